#pragma once

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The symbols of the profile and setup views, in the colour of the text beside them; the
// shared set in Theme draws them.
namespace korvani::ProfileSymbols {

bool has(std::string_view name);
// Draws the symbol fitted and centred in `rect`; an unknown name draws nothing.
void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour);
// A square icon of the symbol at a pixel size.
QIcon icon(std::string_view name, const QColor& colour, int size = 16);

}  // namespace korvani::ProfileSymbols

#include "Korvani/Views/Profile/ProfileSymbols.h"

#include "Korvani/UI/Theme.h"

namespace korvani::ProfileSymbols {

// The shared symbol set draws every name these views use.
bool has(std::string_view name) { return Theme::hasSymbol(name); }

void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  Theme::drawSymbol(painter, name, rect, colour);
}

QIcon icon(std::string_view name, const QColor& colour, int size) { return Theme::symbolIcon(name, colour, size); }

}  // namespace korvani::ProfileSymbols

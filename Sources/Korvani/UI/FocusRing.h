#pragma once

#include <functional>

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

// The keyboard focus mark of the controls the platform's style draws none for. Push buttons
// the style draws are marked by the app's style (AppStyle); a control that draws itself or
// nothing (a scroll area, a custom-painted button) is given a ring here: while it has the
// keyboard focus, reached from the keyboard (Tab, Shift+Tab, a shortcut), a ring is drawn
// just inside its edge, over what it draws; a click that gives it the focus shows none, as
// the style does for the controls it marks itself.
namespace korvani::FocusRing {

// `colour` gives the ring's colour for the control as it is drawn now (its face, the surface
// behind it), asked at every paint.
void attach(QWidget* target, std::function<QColor(const QWidget& target)> colour);
// For a control with no face of its own (a scroll area, a row): the ring in `accent`.
void attach(QWidget* target);
// The accent, as strong against the surface behind `control` as a symbol needs.
QColor accent(const QWidget& control);

// The ring itself, the same wherever it is drawn: a 2-pixel rounded line just inside `edge`.
void draw(QPainter& painter, const QRectF& edge, const QColor& colour);

}  // namespace korvani::FocusRing

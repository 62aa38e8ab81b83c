#pragma once

#include <functional>

#include <QColor>

class QWidget;

// A keyboard focus mark for the controls the style draws none for: a default button, which
// the style draws as if focused whether it is or not, and a scroll area. While the control
// has the keyboard focus, reached from the keyboard (Tab, Shift+Tab, a shortcut), a ring is
// drawn just inside its edge, over what it draws; a click that gives it the focus shows none,
// as the style does for the controls it marks itself.
namespace korvani::FocusRing {

// `colour` gives the ring's colour for the control as it is drawn now (its face, the surface
// behind it), asked at every paint.
void attach(QWidget* target, std::function<QColor(const QWidget& target)> colour);

}  // namespace korvani::FocusRing

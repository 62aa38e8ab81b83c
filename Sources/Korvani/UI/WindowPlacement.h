#pragma once

// Where windows and sheets go on the screen: a sheet opens centred on the window it belongs
// to, and every window it watches stays inside its screen's available area, also when its
// content makes it grow.

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace korvani {

namespace WindowPlacement {

// `frame` moved so that it lies inside `area`; one larger than `area` keeps its top-left
// corner in it (what cannot fit is shrunk by the caller).
QRect keptInside(QRect frame, const QRect& area);
// A frame of `size` centred on `over`, then kept inside `area`.
QRect centredOver(const QSize& size, const QRect& over, const QRect& area);
// The available area of the screen `widget`'s window is on (the primary screen's without one).
QRect availableArea(const QWidget* widget);

}  // namespace WindowPlacement

// Watches one window: when it is shown and whenever it changes size it is moved (and, if it
// must, made shorter) so that its frame lies inside the screen's available area; a sheet
// is first centred on the window it belongs to. Owned by the window.
class KeepsOnScreen : public QObject {
  Q_OBJECT
 public:
  enum class Placement { asIs, centredOnParent };

  // Watches `widget`'s window as soon as the widget is shown (it may not have one yet).
  static KeepsOnScreen* attach(QWidget* widget, Placement placement = Placement::asIs);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  KeepsOnScreen(QWidget* widget, Placement placement);
  void observe(QWidget* window);
  void place();

  QPointer<QWidget> widget_;
  QPointer<QWidget> window_;
  Placement placement_;
  bool placing_ = false;
};

}  // namespace korvani

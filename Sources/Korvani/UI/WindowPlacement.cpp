/*
 * Moves a window so that its frame stays on the screen, using pure rectangle functions and an
 * event filter that applies them. The filter finds the widget's window when the widget is shown or
 * reparented, and each Show or Resize of that window queues a placement pass. A pass shortens a
 * window that is too tall, then works out the target position and moves the window there.
 */
#include "Korvani/UI/WindowPlacement.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace korvani {

namespace WindowPlacement {

QRect keptInside(QRect frame, const QRect& area) {
  // Without a screen the area is empty, and the frame stays where it is.
  if (area.isEmpty()) return frame;
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
  // Left and top come last so that they win for a frame that is too large: at left 100 and 1200
  // wide in an area from 0 to 999, it first moves to -200, then back to 0.
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  if (frame.top() < area.top()) frame.moveTop(area.top());
  return frame;
}

QRect centredOver(const QSize& size, const QRect& over, const QRect& area) {
  QRect frame(QPoint(0, 0), size);
  frame.moveCenter(over.center());
  return keptInside(frame, area);
}

QRect availableArea(const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace WindowPlacement

KeepsOnScreen* KeepsOnScreen::attach(QWidget* widget, Placement placement) {
  return new KeepsOnScreen(widget, placement);
}

KeepsOnScreen::KeepsOnScreen(QWidget* widget, Placement placement)
    : QObject(widget), widget_(widget), placement_(placement) {
  widget->installEventFilter(this);
  if (widget->isWindow()) observe(widget);
}

void KeepsOnScreen::observe(QWidget* window) {
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

bool KeepsOnScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
    observe(widget_->window());
  }
  if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
    // Once the window's own handling of the event is done: a dialog places itself on show.
    QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
  }
  return false;
}

void KeepsOnScreen::place() {
  if (!window_ || !window_->isVisible() || placing_) return;
  placing_ = true;
  const QRect area = WindowPlacement::availableArea(window_);
  // The frame the window manager adds, as far as it is known yet.
  const QRect frame = window_->frameGeometry();
  const QRect inner = window_->geometry();
  // resize() takes the size without the frame, so the frame's share is taken off: an area 1000
  // high with margins of 30 and 5 leaves 965, though never less than the minimum height.
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
  if (!area.isEmpty() && frame.height() > area.height()) {
    window_->resize(inner.width(), std::max(window_->minimumHeight(), area.height() - margins.top() - margins.bottom()));
  }
  // Read again, since the resize may have changed it.
  QRect target = window_->frameGeometry();
  QWidget* parent = window_->parentWidget() ? window_->parentWidget()->window() : nullptr;
  // A hidden parent gives no useful position, so the sheet is then only kept inside the area.
  if (placement_ == Placement::centredOnParent && parent && parent->isVisible()) {
    target = WindowPlacement::centredOver(target.size(), parent->frameGeometry(), area);
  } else {
    target = WindowPlacement::keptInside(target, area);
  }
  // For a window, move() places the frame's corner, so frame positions are compared and passed on.
  if (target.topLeft() != window_->frameGeometry().topLeft()) window_->move(target.topLeft());
  placing_ = false;
}

}  // namespace korvani

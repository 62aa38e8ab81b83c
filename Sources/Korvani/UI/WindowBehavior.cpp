/*
 * Sizes a scroll area to its content and clears the keyboard focus when a window appears, both
 * through event filters on the widgets concerned. For sizing, content events queue a measurement,
 * whose result passes through the stored height and the cap before it becomes the area's fixed
 * height. For focus, the hook first finds the window its widget sits in, then follows that
 * window's close, show and activation events, with two flags deciding which activations clear the
 * focus.
 */
#include "Korvani/UI/WindowBehavior.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

namespace korvani {

// ---- FitsContent ----

std::optional<double> FitsContent::accept(std::optional<double> stored, double contentHeight) {
  // With 120 stored, a content height of 120.2 rounds up to 121 and replaces it, while 119.4
  // rounds up to 120 and changes nothing. A height of 0 with nothing stored leaves the value
  // absent, so no height gets fixed.
  const double measured = std::ceil(contentHeight);
  if (std::abs(measured - stored.value_or(0)) >= 1) return measured;
  return stored;
}

std::optional<double> FitsContent::frameHeight(std::optional<double> stored, double max) {
  if (!stored) return std::nullopt;
  return std::min(max, *stored);
}

FitsContent* FitsContent::apply(QScrollArea* area, double max) { return new FitsContent(area, max); }

FitsContent::FitsContent(QScrollArea* area, double max) : QObject(area), area_(area), max_(max) {
  // The content follows the viewport's width, which is the width measure() asks its height for.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->installEventFilter(this);
  content_ = area->widget();
  if (content_) content_->installEventFilter(this);
  measure();
}

QScrollArea* FitsContent::liveArea() const {
  // qobject_cast asks the object's current type, which stops being a scroll area as soon as
  // its destructor runs.
  return qobject_cast<QScrollArea*>(area_.data());
}

bool FitsContent::eventFilter(QObject* watched, QEvent* event) {
  QScrollArea* area = liveArea();
  if (area == nullptr) {
    // The area is being destroyed: nothing is left to size, so stop watching.
    if (watched != nullptr) watched->removeEventFilter(this);
    if (content_) content_->removeEventFilter(this);
    content_ = nullptr;
    return false;
  }
  if (watched == area && event->type() == QEvent::ChildAdded && area->widget() != content_) {
    if (content_) content_->removeEventFilter(this);
    content_ = area->widget();
    if (content_) content_->installEventFilter(this);
  }
  if (content_ && watched == content_ &&
      (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    // Measured from the event loop, after the current event has been handled; with this object as
    // the context, the call is dropped if the object is gone by then.
    QTimer::singleShot(0, this, [this] { measure(); });
  }
  return QObject::eventFilter(watched, event);
}

void FitsContent::measure() {
  QScrollArea* area = liveArea();
  if (area == nullptr || !content_) return;
  // The content's height for the width it gets.
  const int width = area->viewport()->width();
  int wanted = content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
  // A size hint can be -1, which becomes 0 here. The upper bound is kept at 0 or more because
  // std::clamp needs ordered bounds.
  wanted = std::clamp(std::max(wanted, content_->minimumHeight()), 0, std::max(content_->maximumHeight(), 0));
  height_ = accept(height_, static_cast<double>(wanted));
  const std::optional<double> frame = frameHeight(height_, max_);
  if (!frame) return;
  // The cap applies to the content alone: content of 523 with a cap of 400 and a frame 1 wide
  // gives 402.
  const int frameWidth = area->frameWidth() * 2;
  const int fixed = static_cast<int>(*frame) + frameWidth;
  if (area->minimumHeight() != fixed || area->maximumHeight() != fixed) area->setFixedHeight(fixed);
}

// ---- WindowHook ----

WindowHook* WindowHook::attach(QWidget* widget) { return new WindowHook(widget); }

WindowHook::WindowHook(QWidget* widget) : QObject(widget), widget_(widget) {
  widget->installEventFilter(this);
  // A widget already on screen has had its Show event, so its window is taken up now; otherwise
  // eventFilter does it on Show.
  if (widget->isVisible()) observe(widget->window());
}

void WindowHook::observe(QWidget* window) {
  if (window_ == window) return;
  // A hook that moves to another window drops the old one first.
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_ != nullptr && window_ != widget_) window_->installEventFilter(this);
  // The window system activates a new window a moment after showing it, and activation
  // focuses a control; clear now and once more when that activation arrives.
  awaitingActivation_ = true;
  clear(window);
}

void WindowHook::clear(QWidget* window) {
  // The window may be deleted before the queued call runs.
  QPointer<QWidget> target(window);
  QTimer::singleShot(0, this, [target] {
    if (!target) return;
    if (QWidget* focused = target->focusWidget()) focused->clearFocus();
  });
}

bool WindowHook::eventFilter(QObject* watched, QEvent* event) {
  if (widget_ && watched == widget_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
    if (widget_->isVisible()) observe(widget_->window());
  }
  if (window_ && watched == window_) {
    switch (event->type()) {
      case QEvent::Close:
        reopened_ = true;
        break;
      case QEvent::Show:
        if (reopened_) {
          awaitingActivation_ = true;
          clear(window_);
        }
        break;
      case QEvent::WindowActivate:
        // The first activation after a show uses up both flags, so switching back to the window
        // later leaves the user's focus where it was.
        if (reopened_ || awaitingActivation_) {
          reopened_ = false;
          awaitingActivation_ = false;
          clear(window_);
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace korvani

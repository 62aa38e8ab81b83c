/*
 * Runs a callback just before or just after a window's first frame by filtering the window's
 * expose events. A call that has to wait gets its own one-shot helper, a child of the widget, so
 * destroying the widget drops the callback. Both filters return false, which leaves the expose to
 * Qt to draw the frame.
 */
#include "Korvani/UI/FirstFrame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace korvani::FirstFrame {

namespace {

// Watches one window's expose events on behalf of `widget`, whose child it is.
class Waiter : public QObject {
 public:
  Waiter(QWidget* widget, QWindow* window, std::function<void()> then)
      : QObject(widget), window_(window), then_(std::move(then)) {
    if (window_) window_->installEventFilter(this);
    QTimer::singleShot(grace, this, [this] { fire(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && watched == window_ && window_->isExposed()) {
      // What is posted while the expose is handled runs once it has drawn the frame.
      QTimer::singleShot(0, this, [this] { fire(); });
    }
    return false;
  }

 private:
  void fire() {
    // The grace timer and several expose events can each bring a call here; only the first one
    // counts.
    if (fired_) return;
    fired_ = true;
    if (window_) window_->removeEventFilter(this);
    // Moved to a local because the callback may delete the widget, and this object with it, while
    // it runs.
    auto then = std::move(then_);
    deleteLater();
    then();
  }

  QPointer<QWindow> window_;
  std::function<void()> then_;
  bool fired_ = false;
};

// Calls `then` once, as `window`'s first expose event arrives, and goes.
class BeforeExpose : public QObject {
 public:
  BeforeExpose(QWidget* widget, QWindow* window, std::function<void()> then)
      : QObject(widget), window_(window), then_(std::move(then)) {
    window_->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && watched == window_ && window_->isExposed()) {
      // Removed first, so that another expose arriving while the callback runs cannot start it
      // again.
      window_->removeEventFilter(this);
      auto then = std::move(then_);
      deleteLater();
      if (then) then();
    }
    return false;
  }

 private:
  QPointer<QWindow> window_;
  std::function<void()> then_;
};

}  // namespace

void before(QWidget* widget, std::function<void()> then) {
  if (!widget) return;
  QWindow* window = widget->window()->windowHandle();
  if (!window || window->isExposed()) return;
  new BeforeExpose(widget, window, std::move(then));
}

void after(QWidget* widget, std::function<void()> then) {
  if (!widget) return;
  QWindow* window = widget->window()->windowHandle();
  if (window && window->isExposed()) {
    QTimer::singleShot(0, widget, std::move(then));
    return;
  }
  // With no platform window yet there is nothing to filter, and the grace timer alone runs the
  // callback.
  new Waiter(widget, window, std::move(then));
}

}  // namespace korvani::FirstFrame

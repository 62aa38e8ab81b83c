#pragma once

// The application object of both start-up probes. It tells when the first top-level
// window has been exposed and drawn: Qt paints a widget window while it handles the
// window's expose event, so the moment that event's handling returns is the first frame
// on screen.

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <cstdlib>
#include <ctime>
#include <functional>

class FirstWindowApplication : public QApplication {
 public:
  FirstWindowApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Called once, after the first window's first frame; the default ends the process, so a
  // parent timing the child measures start-up to first window and nothing after it.
  std::function<void()> firstWindowShown = [] { std::_Exit(0); };
  // When set: called after each event the event loop delivers itself (not those sent from
  // inside another's handling), with the GUI thread's processor time its handling took; the
  // receiver is null when the handling deleted it.
  std::function<void(QObject* receiver, QEvent::Type type, double cpuMilliseconds)> eventHandled;
  // The same for events sent while another is handled (a layout's resizes, say), with how
  // deep they were sent.
  std::function<void(QObject* receiver, QEvent::Type type, double cpuMilliseconds, int depth)> innerEventHandled;

  bool notify(QObject* receiver, QEvent* event) override {
    const bool expose = event->type() == QEvent::Expose && receiver->isWindowType();
    const bool outermost = depth_ == 0;
    const QEvent::Type type = event->type();
    const bool timed = outermost ? bool(eventHandled) : bool(innerEventHandled);
    const double start = timed ? threadCPUMilliseconds() : 0;
    // The handling may delete the receiver (a deferred delete does): then it is named as none.
    QPointer<QObject> alive(timed ? receiver : nullptr);
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    if (timed && outermost) eventHandled(alive.data(), type, threadCPUMilliseconds() - start);
    if (timed && !outermost) innerEventHandled(alive.data(), type, threadCPUMilliseconds() - start, depth_);
    if (expose && !shown_) {
      shown_ = true;
      firstWindowShown();
    }
    return handled;
  }

 private:
  static double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  }

  bool shown_ = false;
  int depth_ = 0;
};

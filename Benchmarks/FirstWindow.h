#pragma once

// The application object of both start-up probes. It tells when the first top-level
// window has been exposed and drawn: Qt paints a widget window while it handles the
// window's expose event, so the moment that event's handling returns is the first frame
// on screen.

#include <QApplication>
#include <QEvent>

#include <cstdlib>
#include <functional>

class FirstWindowApplication : public QApplication {
 public:
  FirstWindowApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Called once, after the first window's first frame; the default ends the process, so a
  // parent timing the child measures start-up to first window and nothing after it.
  std::function<void()> firstWindowShown = [] { std::_Exit(0); };

  bool notify(QObject* receiver, QEvent* event) override {
    const bool expose = event->type() == QEvent::Expose && receiver->isWindowType();
    const bool handled = QApplication::notify(receiver, event);
    if (expose && !shown_) {
      shown_ = true;
      firstWindowShown();
    }
    return handled;
  }

 private:
  bool shown_ = false;
};

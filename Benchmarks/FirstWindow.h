#pragma once

// Ends the process the moment the first top-level window is exposed (drawn on screen), so
// a parent timing the child measures start-up to first window and nothing after it.

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdlib>

class FirstWindowExit : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget == nullptr) {
        // Expose events go to the window handle; any top-level window counts.
        if (watched->isWindowType()) std::_Exit(0);
      } else if (widget->isWindow()) {
        std::_Exit(0);
      }
    }
    return false;
  }
};

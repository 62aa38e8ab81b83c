#pragma once

// Waits for views to come to rest before a test judges or photographs them: what they
// handed to workers has come back, and what that and showing them set off in the layout
// has run to its end. A page measures itself a turn after it is shown and its window
// follows a turn later; on a busy machine a turn takes as long as it takes, so no span of
// time stands in for them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <memory>

#include "Korvani/Concurrency/Async.h"
#include "Support/AppModelFixture.h"

namespace korvani::testing {

// Counts what the GUI thread is sent that moves or sizes a view: a queued call (a page
// measuring itself a turn later), a layout request, a new size or place, a widget shown or
// hidden. Painting and timers are left out: a busy bar animates for as long as it shows.
class LayoutWork : public QObject {
 public:
  explicit LayoutWork(const QObject* marker) : marker_(marker) { qApp->installEventFilter(this); }
  ~LayoutWork() override { qApp->removeEventFilter(this); }
  int seen = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == marker_) return false;
    switch (event->type()) {
      case QEvent::MetaCall:
      case QEvent::LayoutRequest:
      case QEvent::PolishRequest:
      case QEvent::Resize:
      case QEvent::Move:
      case QEvent::Show:
      case QEvent::Hide:
        ++seen;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  const QObject* marker_;
};

// Serves the GUI thread's queue round after round until no job runs and two rounds in a
// row brought no layout work (two: a new size the window system reports back arrives
// beside the queue, not in it). Fails the test with a sentence when that takes 30 s.
inline bool waitForLayoutRest() {
  const auto jobsDone = [] { return detail::jobsInFlight().load() == 0 && detail::backgroundJobsInFlight() == 0; };
  QObject marker;
  LayoutWork work(&marker);
  int quietRounds = 0;
  const bool rested = spinUntil(
      [&] {
        if (!jobsDone()) {
          quietRounds = 0;
          return false;
        }
        work.seen = 0;
        // Outlives a round cut short, in case its marker is served later.
        auto served = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(&marker, [served] { *served = true; }, Qt::QueuedConnection);
        if (!spinUntil([&] { return *served; })) return false;
        quietRounds = work.seen == 0 && jobsDone() ? quietRounds + 1 : 0;
        return quietRounds == 2;
      },
      std::chrono::seconds(30));
  if (!rested) ADD_FAILURE() << "the views never came to rest: their layout or their workers kept going for 30 s";
  return rested;
}

}  // namespace korvani::testing

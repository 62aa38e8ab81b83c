/*
 * Stages the life of a refresher that keeps the last good value for a request and loads it again
 * when told that it is out of date. setRequest() and invalidate() start a task on a hand-driven
 * executor; the task waits out its delay, calls the loader and then commits or drops the answer.
 * The test loader only stores its Done callback in `loads`, so time moves with advance() and
 * answers arrive with succeed() or fail(). Indexes into `loads` follow the order in which the
 * loads began.
 */
#include "KorvaniKit/Runtime/SnapshotRefresh.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ManualMainExecutor.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Refresh = SnapshotRefresh<std::string, std::string>;

// Loads are held until the test answers them, so every interleaving can be staged.
class SnapshotRefreshTest : public ::testing::Test {
 protected:
  struct StartedLoad {
    std::string request;
    std::string loader;
    milliseconds at;
    Refresh::Done done;
  };

  // The observer holds the refresher weakly, since a strong pointer would make it own itself
  // through its own callback. Entries read "value" or "value / error", as in "good / The store is
  // locked."
  std::shared_ptr<Refresh> make(bool clearsOnRequestChange) {
    auto refresh = Refresh::make(executor, "initial", clearsOnRequestChange);
    refresh->observe([this, weak = std::weak_ptr<Refresh>(refresh)] {
      if (auto r = weak.lock()) seen.push_back(r->value() + (r->error() ? " / " + *r->error() : ""));
    });
    return refresh;
  }

  Refresh::Load loader(std::string name = "loader") {
    return [this, name](const std::string& request, Refresh::Done done) {
      loads.push_back({request, name, now(), std::move(done)});
    };
  }

  // For requests that stay wanted: setRequest() takes this check to decide whether an answer may
  // still be committed.
  static bool always(const std::string&) { return true; }

  // An answer takes effect on the executor and not inside done(), hence the drain before a test
  // looks at the value.
  void succeed(std::size_t index, const std::string& value) {
    loads.at(index).done(Refresh::Loaded::success(value));
    executor.drain();
  }
  void fail(std::size_t index, const std::string& message) {
    loads.at(index).done(Refresh::Loaded::failure(std::make_exception_ptr(std::runtime_error(message))));
    executor.drain();
  }

  milliseconds now() const {
    return std::chrono::duration_cast<milliseconds>(executor.now().time_since_epoch());
  }

  // Declared before `loads` so that it is destroyed after it: a stored Done may hold the last
  // reference to a refresher made with this executor.
  testing::ManualMainExecutor executor;
  std::vector<StartedLoad> loads;
  std::vector<std::string> seen;  // what observers were told, in order
};

TEST_F(SnapshotRefreshTest, LoadsANewRequestOnTheNextTurn) {
  auto refresh = make(false);
  refresh->setRequest("rust", loader(), always);
  EXPECT_TRUE(loads.empty());
  executor.drain();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].request, "rust");

  // The loader may answer from any thread.
  std::thread([&] { loads[0].done(Refresh::Loaded::success("3 matches")); }).join();
  executor.drain();
  EXPECT_EQ(refresh->value(), "3 matches");
  EXPECT_FALSE(refresh->error());
  EXPECT_EQ(seen, std::vector<std::string>{"3 matches"});
}

TEST_F(SnapshotRefreshTest, ANewRequestDropsTheOldLoadAndLoadsAtOnce) {
  for (bool clears : {true, false}) {
    SCOPED_TRACE(clears ? "clearing" : "keeping");
    // The indexes below start from 0 in both rounds.
    loads.clear();
    auto refresh = make(clears);
    refresh->setRequest("job 1", loader(), always);
    executor.drain();
    succeed(0, "details 1");
    // Puts a second load for job 1 in flight, loads[1], for the new request to overtake.
    refresh->invalidate(0ms);
    executor.drain();
    ASSERT_EQ(loads.size(), 2u);

    refresh->setRequest("job 2", loader(), always);
    // Checked before the drain: clearing happens within setRequest() itself, not when the next
    // load starts or ends.
    EXPECT_EQ(refresh->value(), clears ? "initial" : "details 1");
    executor.drain();
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[2].request, "job 2");
    succeed(1, "stale details 1");
    EXPECT_EQ(refresh->value(), clears ? "initial" : "details 1");
    succeed(2, "details 2");
    EXPECT_EQ(refresh->value(), "details 2");
  }
}

TEST_F(SnapshotRefreshTest, TheSameRequestAgainKeepsTheValueAndLoadsWithTheNewLoader) {
  auto refresh = make(true);
  refresh->setRequest("rust", loader("first"), always);
  executor.drain();
  succeed(0, "old");
  refresh->setRequest("rust", loader("second"), always);
  // Even a refresher that clears keeps its value here, because only a different request clears it.
  EXPECT_EQ(refresh->value(), "old");
  executor.drain();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].loader, "second");
  succeed(1, "new");
  EXPECT_EQ(refresh->value(), "new");
}

TEST_F(SnapshotRefreshTest, NoticesWithoutARequestLoadNothing) {
  auto refresh = make(false);
  EXPECT_EQ(refresh->invalidate(500ms), nullptr);
  executor.advance(2s);
  EXPECT_TRUE(loads.empty());

  bool idle = false;
  // With no task running the callback is called at once, without a turn of the executor.
  refresh->waitUntilIdle([&] { idle = true; });
  EXPECT_TRUE(idle);
}

TEST_F(SnapshotRefreshTest, ABurstOfNoticesGivesOneLoadAfterTheFirstNoticesDelay) {
  auto refresh = make(false);
  refresh->setRequest("rust", loader(), always);
  executor.drain();
  succeed(0, "v1");

  // Counted from this notice, the load is due at 500 ms. The notice at 100 ms would have asked for
  // 150 and the one at 200 ms for 700; a single load at 500 shows that neither moved it.
  auto task = refresh->invalidate(500ms);
  ASSERT_NE(task, nullptr);
  executor.advance(100ms);
  EXPECT_EQ(refresh->invalidate(50ms), task);  // rides along; its delay does not apply
  executor.advance(100ms);
  refresh->invalidate(500ms);
  executor.advance(2s);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].at - loads[0].at, 500ms);
  succeed(1, "v2");
  EXPECT_EQ(refresh->value(), "v2");
  EXPECT_TRUE(task->hasEnded());
}

TEST_F(SnapshotRefreshTest, ANoticeDuringALoadDiscardsItAndLoadsAgainAfterTheDelay) {
  auto refresh = make(false);
  refresh->setRequest("rust", loader(), always);
  executor.drain();
  succeed(0, "v1");
  refresh->invalidate(500ms);
  executor.advance(500ms);
  ASSERT_EQ(loads.size(), 2u);

  refresh->invalidate(500ms);  // the store changed while loading
  succeed(1, "stale");
  EXPECT_EQ(refresh->value(), "v1");
  // The clock has stood still since the notice, so 499 ms is the last moment before the new load
  // is due.
  executor.advance(499ms);
  EXPECT_EQ(loads.size(), 2u);
  executor.advance(1ms);
  ASSERT_EQ(loads.size(), 3u);
  succeed(2, "fresh");
  EXPECT_EQ(refresh->value(), "fresh");
  EXPECT_EQ(seen, (std::vector<std::string>{"v1", "fresh"}));
}

TEST_F(SnapshotRefreshTest, AFailedLoadKeepsTheValueUntilAGoodOneClearsTheError) {
  auto refresh = make(false);
  int throwingCalls = 0;
  refresh->setRequest("rust", loader(), always);
  executor.drain();
  succeed(0, "good");

  refresh->invalidate(0ms);
  executor.drain();
  fail(1, "The store is locked.");
  EXPECT_EQ(refresh->value(), "good");
  EXPECT_EQ(refresh->error(), "The store is locked.");

  // A loader that throws at once fails the same way; the same text is not news.
  refresh->setRequest("rust",
                      [&](const std::string&, Refresh::Done) {
                        ++throwingCalls;
                        throw std::runtime_error("The store is locked.");
                      },
                      always);
  executor.drain();
  EXPECT_EQ(throwingCalls, 1);
  // Two failures with the same text reached the refresher, but observers heard of the first one
  // only.
  EXPECT_EQ(seen, (std::vector<std::string>{"good", "good / The store is locked."}));

  refresh->setRequest("rust", loader(), always);
  executor.drain();
  // Index 2 and not 3, because the throwing loader recorded nothing in `loads`.
  succeed(2, "better");
  EXPECT_EQ(refresh->value(), "better");
  EXPECT_FALSE(refresh->error());
}

TEST_F(SnapshotRefreshTest, AbandonedLoadsChangeNothing) {
  auto refresh = make(false);
  bool current = true;
  refresh->setRequest("job 1", loader(), [&](const std::string&) { return current; });
  executor.drain();
  // The check passed when the load began and fails when the answer comes, so the answer is dropped
  // without becoming an error.
  current = false;  // the user moved on
  succeed(0, "details");
  EXPECT_EQ(refresh->value(), "initial");
  EXPECT_FALSE(refresh->error());

  current = true;
  refresh->invalidate(0ms);
  executor.drain();
  fail(1, "boom");
  ASSERT_EQ(refresh->error(), "boom");

  // cancel() during a load: its result and its failure are both dropped.
  refresh->invalidate(0ms);
  executor.drain();
  refresh->cancel();
  succeed(2, "late");
  EXPECT_EQ(refresh->value(), "initial");
  EXPECT_EQ(refresh->error(), "boom");
  // After cancel() a notice finds nothing to load, just as before the first setRequest().
  EXPECT_EQ(refresh->invalidate(0ms), nullptr);
}

TEST_F(SnapshotRefreshTest, CancelDuringTheWaitEndsTheTaskWithoutLoading) {
  auto refresh = make(false);
  refresh->setRequest("rust", loader(), always);
  executor.drain();
  succeed(0, "v1");
  auto task = refresh->invalidate(500ms);
  bool idle = false;
  refresh->waitUntilIdle([&] { idle = true; });
  executor.advance(100ms);
  refresh->cancel();
  // Runs well past the 500 ms at which the load would have begun.
  executor.advance(1s);
  EXPECT_EQ(loads.size(), 1u);
  EXPECT_TRUE(task->hasEnded());
  EXPECT_TRUE(idle);
  EXPECT_FALSE(refresh->error());
}

TEST_F(SnapshotRefreshTest, WaitUntilIdleAnswersWhenTheRunningTaskEnds) {
  auto refresh = make(false);
  refresh->setRequest("rust", loader(), always);
  bool idle = false;
  refresh->waitUntilIdle([&] { idle = true; });
  executor.drain();
  // The task counts as running from setRequest() until its load is answered, not just while it
  // waits for its turn.
  EXPECT_FALSE(idle);
  succeed(0, "v1");
  EXPECT_TRUE(idle);
}

TEST_F(SnapshotRefreshTest, ARunningTaskKeepsTheRefresherAlive) {
  auto refresh = make(false);
  refresh->setRequest("rust", loader(), always);
  executor.drain();
  std::weak_ptr<Refresh> weak = refresh;
  std::string committed;
  refresh->observe([&, weak] {
    if (auto r = weak.lock()) committed = r->value();
  });
  refresh.reset();
  // The test's own reference is gone; the load in flight keeps the object alive to commit its
  // answer.
  EXPECT_FALSE(weak.expired());
  succeed(0, "v1");
  EXPECT_EQ(committed, "v1");
  loads.clear();  // drops the last reference, held by the loader's callback
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace korvani

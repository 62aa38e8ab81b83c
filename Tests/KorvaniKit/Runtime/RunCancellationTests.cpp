/*
 * Checks the object through which a run learns that it should stop and commits its results. It
 * holds two separate states: a stop request, taken until finish(), and the revocation of results,
 * after which accepting() and beginAcceptance() throw CancellationError. Both calls go through one
 * lock, which the thread holding it may take again, so contention is probed from a second thread.
 */
#include "KorvaniKit/Runtime/RunCancellation.h"

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvani {
namespace {

using namespace std::chrono_literals;

// True when another thread can get through the object's lock right now.
bool lockIsFree(RunCancellation& cancellation) {
  // The future's destructor waits for the async thread, so the probe cannot outlive the reference
  // it uses.
  auto probe = std::async(std::launch::async, [&] { return cancellation.acceptsResults(); });
  return probe.wait_for(2s) == std::future_status::ready;
}

TEST(RunCancellationTest, StopRequestsCountOnlyUntilTheRunFinishes) {
  RunCancellation fresh;
  EXPECT_FALSE(fresh.isCancelled());
  EXPECT_TRUE(fresh.acceptsResults());

  RunCancellation stopped;
  EXPECT_TRUE(stopped.request());
  EXPECT_TRUE(stopped.request());
  EXPECT_TRUE(stopped.isCancelled());
  EXPECT_TRUE(stopped.acceptsResults());  // a stop alone never blocks commits
  // finish() tells whether a stop came before it: true here, false for the run below that nobody
  // stopped.
  EXPECT_TRUE(stopped.finish());
  EXPECT_FALSE(stopped.request());
  EXPECT_TRUE(stopped.isCancelled());

  RunCancellation completed;
  EXPECT_FALSE(completed.finish());
  EXPECT_FALSE(completed.request());
  EXPECT_FALSE(completed.isCancelled());
}

TEST(RunCancellationTest, AcceptingRunsTheBodyUntilResultsAreRevoked) {
  RunCancellation cancellation;
  EXPECT_EQ(cancellation.accepting([] { return 42; }), 42);

  // A body that throws must still give the lock back.
  EXPECT_THROW(cancellation.accepting([]() -> int { throw std::runtime_error("store full"); }), std::runtime_error);
  EXPECT_TRUE(lockIsFree(cancellation));

  cancellation.revokeResults();
  EXPECT_FALSE(cancellation.acceptsResults());
  EXPECT_FALSE(cancellation.isCancelled());
  bool ran = false;
  EXPECT_THROW(cancellation.accepting([&] { ran = true; }), CancellationError);
  EXPECT_FALSE(ran);
  EXPECT_THROW(auto section = cancellation.beginAcceptance(), CancellationError);
  EXPECT_TRUE(lockIsFree(cancellation));
}

TEST(RunCancellationTest, ASectionHoldsTheLockUntilItEnds) {
  RunCancellation cancellation;
  {
    auto section = cancellation.beginAcceptance();
    // The same thread may use the object inside its section.
    EXPECT_TRUE(cancellation.request());
    EXPECT_TRUE(cancellation.isCancelled());
    EXPECT_EQ(cancellation.accepting([] { return 1; }), 1);
    { auto nested = cancellation.beginAcceptance(); }
    // The accepting() call and the nested section above have ended, yet the outer section must
    // still keep this thread out.
    auto probe = std::async(std::launch::async, [&] { return cancellation.isCancelled(); });
    EXPECT_EQ(probe.wait_for(50ms), std::future_status::timeout);
    section.end();
    EXPECT_EQ(probe.wait_for(2s), std::future_status::ready);
    section.end();  // ending twice is harmless
  }
  EXPECT_TRUE(lockIsFree(cancellation));
}

TEST(RunCancellationTest, RevocationWaitsForTheOpenCommitAndRunsItsBodyBeforeAnyOther) {
  RunCancellation cancellation;
  std::mutex logLock;
  std::vector<std::string> log;
  auto note = [&](std::string entry) {
    std::lock_guard lock(logLock);
    log.push_back(std::move(entry));
  };

  auto section = cancellation.beginAcceptance();
  auto revoking = std::async(std::launch::async, [&] { cancellation.revokeResults([&] { note("revoked"); }); });
  // The revocation cannot get in while the section is open, so "committed" is logged first.
  EXPECT_EQ(revoking.wait_for(50ms), std::future_status::timeout);
  note("committed");
  section.end();
  // After get() the other thread is done with the log, so it can be read without logLock.
  revoking.get();

  EXPECT_EQ(log, (std::vector<std::string>{"committed", "revoked"}));
  EXPECT_THROW(cancellation.accepting([&] { note("late commit"); }), CancellationError);
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
}  // namespace korvani

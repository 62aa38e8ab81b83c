#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <vector>

#include "KorvaniKit/Runtime/SerialExecutor.h"

using namespace korvani;
using namespace std::chrono_literals;

namespace {

TEST(SerialExecutor, RunsJobsOneAtATimeInOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    SerialExecutor executor("test.serial");
    for (int i = 0; i < 50; ++i) {
      executor.submit([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        EXPECT_TRUE(executor.isCurrent());
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
  }  // destruction drains the queue before joining
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialExecutor, ResultsAndErrorsComeBackThroughTheFuture) {
  SerialExecutor executor;
  EXPECT_EQ(executor.run([] { return 42; }).get(), 42);
  auto failing = executor.run([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_FALSE(executor.isCurrent());
}

TEST(SerialExecutor, SeparateExecutorsRunInParallel) {
  SerialExecutor a, b;
  std::latch both(2);
  // Each job waits for the other; this only finishes when they run at the same time.
  auto fa = a.run([&] { both.arrive_and_wait(); return 1; });
  auto fb = b.run([&] { both.arrive_and_wait(); return 2; });
  ASSERT_EQ(fa.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fa.get() + fb.get(), 3);
}

TEST(SerialExecutor, CanBeDestroyedByItsOwnJob) {
  auto* executor = new SerialExecutor("test.self");
  std::promise<void> ran;
  std::latch queued(1);
  executor->submit([executor, &queued] {
    queued.wait();
    delete executor;
  });
  executor->submit([&ran] { ran.set_value(); });  // queued before the delete: still runs
  queued.count_down();
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// The end of a program waits for what its last owner let go of and a job still finishes: an
// executor released by its own job, and a job queued behind it, which must not be running
// while static objects go. An idle executor nobody let go of does not hold the end up.
TEST(SerialExecutor, TheEndOfAProgramWaitsForEveryJobStillRunningOrQueued) {
  SerialExecutor idle("test.idle");
  auto owned = std::make_shared<SerialExecutor>("test.released");
  std::latch release(1);
  std::atomic<bool> lastRan{false};
  owned->submit([held = owned, &release]() mutable {
    release.wait();
    held.reset();  // the executor's last owner: it goes from its own job
  });
  owned->submit([&lastRan] { lastRan = true; });
  owned.reset();
  EXPECT_FALSE(SerialExecutor::waitForEveryJob(20ms)) << "the wait ended while a job was still running";
  release.count_down();
  EXPECT_TRUE(SerialExecutor::waitForEveryJob(10s)) << "a job never ended";
  EXPECT_TRUE(lastRan) << "the wait ended before the queued job ran";
}

}  // namespace

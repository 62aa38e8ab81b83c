/*
 * Checks that IngestionExecutor runs jobs one by one over a model context of its own, and that
 * separate executors on one container stay independent. Jobs go in by enqueue, or by run when the
 * test needs a future for the result. Each test opens a store in a temporary folder and waits for
 * its jobs before the locals they refer to go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Korvani/Store/IngestionExecutor.h"
#include "Support/TemporaryFolder.h"

using namespace korvani;
using namespace std::chrono_literals;

namespace {

TEST(IngestionExecutorTest, JobsFromManyThreadsRunOneAtATimeInOrderPerSubmitter) {
  korvani::testing::TemporaryFolder folder;
  auto container = openModelContainer(folder / "s.store");
  auto executor = IngestionExecutor::make(container);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::vector<std::pair<int, int>> order;
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        executor->enqueue([&, t, i] {
          // A previous value other than zero means another job is still between this line and the
          // fetch_sub; the short sleep widens that window so an overlap is likely to be caught.
          if (running.fetch_add(1) != 0) overlapped = true;
          EXPECT_TRUE(executor->isCurrent());
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          {
            std::lock_guard lock(mutex);
            order.emplace_back(t, i);
          }
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& s : submitters) s.join();
  // Serves as a barrier: it is queued after every submitter has been joined, so once it has run,
  // all 200 jobs have too and order can be read without the lock.
  executor->run([] {}).get();
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(order.size(), 200u);
  std::vector<int> next(4, 0);
  // Submitters may interleave, but each one's numbers must come as 0, 1, 2 and so on.
  for (const auto& [t, i] : order) EXPECT_EQ(i, next[t]++) << "submitter " << t;
}

TEST(IngestionExecutorTest, TwoExecutorsHaveTheirOwnContextsAndNeverWaitForEachOther) {
  korvani::testing::TemporaryFolder folder;
  auto container = openModelContainer(folder / "s.store");
  auto a = IngestionExecutor::make(container);
  auto b = IngestionExecutor::make(container);
  EXPECT_NE(&a->modelContext(), &b->modelContext());
  EXPECT_FALSE(a->modelContext().autosaveEnabled());

  // `a` is held busy until `b` has run a job that writes through its own context.
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The time limit turns a dependency into a failed check, not a hang: if b had to wait for a, the
  // gate would time out and blocked would be false.
  auto blocked = a->run([gate] { return gate.wait_for(5s) == std::future_status::ready; });
  auto written = b->run([&] {
    b->modelContext().insert(std::make_shared<Job>("k", "t", "c", "u"));
    // Autosave is off on executor contexts, so without this call the new Job would not reach the
    // store that a reads below.
    b->modelContext().save();
    return b->modelContext().fetchCount<Job>();
  });
  EXPECT_EQ(written.get(), 1);
  release.set_value();
  EXPECT_TRUE(blocked.get());
  // What one executor saved, the other's context reads.
  EXPECT_EQ(a->run([&] { return a->modelContext().fetchCount<Job>(); }).get(), 1);
}

TEST(IngestionExecutorTest, AQueuedJobKeepsTheExecutorAlive) {
  korvani::testing::TemporaryFolder folder;
  auto container = openModelContainer(folder / "s.store");
  std::promise<std::int64_t> counted;
  {
    auto executor = IngestionExecutor::make(container);
    // The job gets a plain pointer on purpose; capturing the shared handle would itself keep the
    // executor alive and prove nothing.
    IngestionExecutor* raw = executor.get();
    executor->enqueue([raw, &counted] {
      std::this_thread::sleep_for(20ms);
      counted.set_value(raw->modelContext().fetchCount<Job>());
    });
  }
  auto future = counted.get_future();
  // A bounded wait, so a dropped job fails the test and does not block it forever.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 0);
}

}  // namespace

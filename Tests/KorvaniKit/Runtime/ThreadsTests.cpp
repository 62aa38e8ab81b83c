#include "KorvaniKit/Runtime/Threads.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KorvaniKit/Runtime/Retirement.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Runtime/WorkQueue.h"
#include "Support/VectorRegisters.h"

using namespace korvani;
using korvani::testing::upperVectorHalvesInUse;
using korvani::testing::useUpperVectorHalves;

namespace {

// How many of this process's threads carry `name`.
int threadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (auto* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), comm);
    if (comm == name) ++count;
  }
  closedir(tasks);
  return count;
}

TEST(StartThread, NamesEachThreadAndClearsTheVectorStateItsCreatorLeftBeforeTheWork) {
  ASSERT_TRUE(upperVectorHalvesInUse().has_value()) << "this processor cannot report its vector register use";
  struct Seen {
    std::string name;
    std::optional<bool> upperHalvesInUse;
  };
  std::vector<Seen> seen(2);
  // Made by a thread that leaves its upper halves in use, as the C library's wide string
  // functions do; each new thread starts with a copy of those registers.
  auto creator = startThread("test-creator", [&] {
    useUpperVectorHalves();
    auto first = startThread("list-facts", [&] { seen[0] = {currentThreadName(), upperVectorHalvesInUse()}; });
    useUpperVectorHalves();
    auto second = startThread("mcp-close", [&] { seen[1] = {currentThreadName(), upperVectorHalvesInUse()}; });
  });
  creator.join();
  EXPECT_EQ(seen[0].name, "list-facts");
  EXPECT_EQ(seen[1].name, "mcp-close");
  EXPECT_EQ(seen[0].upperHalvesInUse, false);
  EXPECT_EQ(seen[1].upperHalvesInUse, false);
}

TEST(StartThread, TheThreadAsksItsWorkToStopBeforeItJoins) {
  std::promise<void> started;
  bool stopped = false;
  {
    auto thread = startThread("test-stop", [&](std::stop_token stop) {
      started.set_value();
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      wake.wait(lock, stop, [] { return false; });
      stopped = stop.stop_requested();
    });
    started.get_future().wait();
  }  // the work waits for nothing but the stop
  EXPECT_TRUE(stopped);
}

TEST(ThreadName, ANameMadeAtRunTimeKeepsAtMostFifteenBytesOfWholeCharacters) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"com.quillbastion.korvani.store", "com.quillbastio"},
      {"fourteen-bytes\xC3\xA9", "fourteen-bytes"},  // é would end past byte 15
      {"", "korvani"},
  };
  for (const auto& c : cases) EXPECT_EQ(ThreadName::cut(c.text).view(), c.kept) << c.text;
}

TEST(WorkQueue, StartsItsThreadWithTheFirstJobAndRunsEveryQueuedJobInOrderBeforeStopReturns) {
  std::vector<int> order;
  WorkQueue queue("test-queue");
  EXPECT_EQ(threadsNamed("test-queue"), 0) << "the thread started before the first job";
  std::latch running(1);
  std::latch hold(1);
  queue.submit([&] {
    running.count_down();
    hold.wait();
  });
  for (int i = 0; i < 20; ++i) queue.submit([&order, i] { order.push_back(i); });
  running.wait();
  EXPECT_EQ(threadsNamed("test-queue"), 1);
  hold.count_down();
  queue.stop();
  ASSERT_EQ(order.size(), 20u) << "stop() returned before the queue was drained";
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threadsNamed("test-queue"), 0) << "the thread outlived stop()";
  EXPECT_FALSE(queue.submit([&] { order.push_back(99); })) << "a stopped queue took a job";
  queue.stop();  // a second stop is harmless
  EXPECT_EQ(order.size(), 20u);
}

TEST(WorkQueue, StoppingWithPendingDropLeavesTheQueuedJobsUnrun) {
  WorkQueue queue("test-drop");
  std::latch started(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  bool dropped = true;
  queue.submit([&] {
    started.count_down();
    released.wait();
  });
  queue.submit([&] { dropped = false; });
  started.wait();
  auto stopper = startThread("test-stopper", [&] { queue.stop(WorkQueue::Pending::drop); });
  // Once stop() has begun the queue refuses jobs; the job in progress still holds it.
  while (queue.submit([] {})) {
  }
  release.set_value();
  stopper.join();
  EXPECT_TRUE(dropped);
}

TEST(WorkQueue, AQueueDestroyedByItsOwnJobFinishesItsJobsAndItsThreadIsJoined) {
  auto* queue = new WorkQueue("test-self");
  std::latch queued(1);
  std::promise<void> later;
  queue->submit([queue, &queued] {
    queued.wait();
    delete queue;
  });
  queue->submit([&later] { later.set_value(); });
  queued.count_down();
  later.get_future().wait();
  waitForRetirements();
  EXPECT_EQ(threadsNamed("test-self"), 0);
}

// At exit the retirement thread stops with the static objects; an executor released by its
// own job after that must not be joined on its own thread (a terminate as the process ends).
void releaseAnExecutorFromItsOwnJob() {
  struct LastReference {
    std::shared_ptr<SerialExecutor> executor;
    std::promise<void> released;
    ~LastReference() {
      executor.reset();
      released.set_value();
    }
  };
  auto executor = std::make_shared<SerialExecutor>("test.ending");
  auto last = std::make_shared<LastReference>();
  auto released = last->released.get_future();
  last->executor = executor;
  executor->submit([last = std::move(last)] {});
  executor.reset();
  released.wait();
}

TEST(Retirement, AnExecutorReleasedByItsOwnJobWhileTheProgramEndsDoesNotEndItAbnormally) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the retirement queue exists, so it runs after the queue stopped.
        std::atexit(releaseAnExecutorFromItsOwnJob);
        waitForRetirements();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

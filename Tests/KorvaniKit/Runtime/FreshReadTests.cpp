#include "KorvaniKit/Runtime/FreshRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvani {
namespace {

using namespace std::chrono_literals;

// Reads the test lets finish, one at a time in order or in any order it picks; each read
// returns its own number.
class GatedReads {
 public:
  int read() {
    std::unique_lock lock(mutex_);
    const int number = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_.count(number) > 0; });
    if (failing_) throw std::runtime_error("The keychain refused.");
    return number;
  }
  bool waitForStarts(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return started_ >= count; });
  }
  void release(int number) {
    std::lock_guard lock(mutex_);
    released_.insert(number);
    changed_.notify_all();
  }
  // Releases the lowest read not released yet.
  void releaseOne() {
    std::lock_guard lock(mutex_);
    int number = 1;
    while (released_.count(number) > 0) ++number;
    released_.insert(number);
    changed_.notify_all();
  }
  void failFromNowOn() {
    std::lock_guard lock(mutex_);
    failing_ = true;
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  std::set<int> released_;
  bool failing_ = false;
};

// Polls until `done` holds; false when it still does not after the generous bound.
bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FreshRead, CallersDuringAReadShareTheNextOneNeverTheRunningOne) {
  GatedReads reads;
  FreshRead<int> shared([&] { return reads.read(); });

  auto first = std::async(std::launch::async, [&] { return shared.get(); });
  ASSERT_TRUE(reads.waitForStarts(1));

  // Fifteen callers arrive while the first read is under way: its answer may predate
  // them, so none of them may have it.
  std::vector<std::future<int>> later;
  for (int i = 0; i < 15; ++i) later.push_back(std::async(std::launch::async, [&] { return shared.get(); }));
  EXPECT_TRUE(waitUntil([&] { return shared.waitingCallers() == 15; }))
      << shared.waitingCallers() << " of the fifteen callers wait; the others started reads of their own";
  EXPECT_EQ(reads.started(), 1) << "callers wait for the running read instead of starting their own";

  reads.releaseOne();
  EXPECT_EQ(first.get(), 1);
  ASSERT_TRUE(reads.waitForStarts(2));
  reads.releaseOne();
  for (auto& caller : later) EXPECT_EQ(caller.get(), 2);
  EXPECT_EQ(reads.started(), 2) << "sixteen callers cost two reads";

  // A caller after all that starts a read of its own.
  auto last = std::async(std::launch::async, [&] { return shared.get(); });
  ASSERT_TRUE(reads.waitForStarts(3));
  reads.releaseOne();
  EXPECT_EQ(last.get(), 3);
}

TEST(FreshRead, AFailedReadReachesEveryCallerSharingItAndTheNextReadTriesAgain) {
  GatedReads reads;
  FreshRead<int> shared([&] { return reads.read(); });
  reads.failFromNowOn();

  auto first = std::async(std::launch::async, [&] { return shared.get(); });
  ASSERT_TRUE(reads.waitForStarts(1));
  std::vector<std::future<int>> sharing;
  for (int i = 0; i < 3; ++i) sharing.push_back(std::async(std::launch::async, [&] { return shared.get(); }));
  EXPECT_TRUE(waitUntil([&] { return shared.waitingCallers() == 3; }));
  reads.releaseOne();
  EXPECT_THROW(first.get(), std::runtime_error);
  ASSERT_TRUE(reads.waitForStarts(2));
  reads.releaseOne();
  for (auto& caller : sharing) EXPECT_THROW(caller.get(), std::runtime_error);
  EXPECT_EQ(reads.started(), 2);
}


TEST(FreshRead, ReadsUpToTheLimitRunSideBySideAndLaterCallersShareTheNextOne) {
  GatedReads reads;
  FreshRead<int> shared([&] { return reads.read(); }, 3);

  // Three callers, three reads under way at once: none waits for another's round trip.
  std::vector<std::future<int>> first;
  for (int i = 0; i < 3; ++i) first.push_back(std::async(std::launch::async, [&] { return shared.get(); }));
  ASSERT_TRUE(reads.waitForStarts(3)) << "the second and third caller waited for the first read";

  // Every slot is taken: later callers may have none of the running answers, and all of
  // them share one read that starts when a slot frees.
  std::vector<std::future<int>> later;
  for (int i = 0; i < 5; ++i) later.push_back(std::async(std::launch::async, [&] { return shared.get(); }));
  EXPECT_TRUE(waitUntil([&] { return shared.waitingCallers() == 5; }))
      << shared.waitingCallers() << " of the five later callers wait for a slot";
  EXPECT_EQ(reads.started(), 3);

  // The second read ends first; its slot goes to the waiting callers' read.
  reads.release(2);
  ASSERT_TRUE(reads.waitForStarts(4));
  reads.release(4);
  for (auto& caller : later) EXPECT_EQ(caller.get(), 4);
  EXPECT_EQ(reads.started(), 4) << "eight callers cost four reads";

  reads.release(1);
  reads.release(3);
  std::vector<int> answers;
  for (auto& caller : first) answers.push_back(caller.get());
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<int>{1, 2, 3})) << "each of the first callers has the read it started";
}

// A read run by its caller alone takes a slot like a shared read: together they never
// pass the limit, and a slot is given only while nobody waits for one.
TEST(FreshRead, ASlotTakenForAReadOfItsOwnCountsWithTheSharedReads) {
  GatedReads reads;
  FreshRead<int> shared([&] { return reads.read(); }, 2);

  auto slot = shared.trySlot();
  ASSERT_TRUE(slot);
  auto first = std::async(std::launch::async, [&] { return shared.get(); });
  ASSERT_TRUE(reads.waitForStarts(1));
  EXPECT_FALSE(shared.trySlot()) << "the slot and the running read fill the limit of two";

  // A caller now waits for a slot, and so does everyone after it: no slot jumps the queue.
  auto waiting = std::async(std::launch::async, [&] { return shared.get(); });
  EXPECT_TRUE(waitUntil([&] { return shared.waitingCallers() == 1; })) << "the caller took a slot past the full limit";
  EXPECT_EQ(reads.started(), 1);
  reads.release(1);
  EXPECT_EQ(first.get(), 1);
  ASSERT_TRUE(reads.waitForStarts(2)) << "the slot freed by the first read goes to the waiting caller";
  EXPECT_FALSE(shared.trySlot());

  // Giving the slot back frees its room.
  slot.reset();
  EXPECT_TRUE(shared.trySlot());
  reads.release(2);
  EXPECT_EQ(waiting.get(), 2);
}

TEST(FreshRead, NoCallerEverGetsAReadThatBeganBeforeItCalled) {
  // Many callers on many threads over a source whose every read is numbered: a caller
  // must get a number at least as high as the reads begun before its call, plus one.
  for (const std::size_t atOnce : {std::size_t{1}, std::size_t{4}}) {
    std::atomic<int> begun{0};
    FreshRead<int> shared(
        [&] {
          const int number = ++begun;
          std::this_thread::sleep_for(200us);
          return number;
        },
        atOnce);
    std::atomic<int> stale{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 12; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          const int before = begun.load();
          if (shared.get() <= before) ++stale;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(stale.load(), 0) << "reads at once: " << atOnce;
    EXPECT_LT(begun.load(), 12 * 200) << "callers shared no read at all; reads at once: " << atOnce;
  }
}

}  // namespace
}  // namespace korvani

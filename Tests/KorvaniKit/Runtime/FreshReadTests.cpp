#include "KorvaniKit/Runtime/FreshRead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvani {
namespace {

using namespace std::chrono_literals;

// A read the test lets finish one at a time; each read returns its own number.
class GatedReads {
 public:
  int read() {
    std::unique_lock lock(mutex_);
    const int number = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= number; });
    if (failing_) throw std::runtime_error("The keychain refused.");
    return number;
  }
  bool waitForStarts(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return started_ >= count; });
  }
  void releaseOne() {
    std::lock_guard lock(mutex_);
    ++released_;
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
  int released_ = 0;
  bool failing_ = false;
};

TEST(FreshRead, CallersDuringAReadShareTheNextOneNeverTheRunningOne) {
  GatedReads reads;
  FreshRead<int> shared([&] { return reads.read(); });

  auto first = std::async(std::launch::async, [&] { return shared.get(); });
  ASSERT_TRUE(reads.waitForStarts(1));

  // Fifteen callers arrive while the first read is under way: its answer may predate
  // them, so none of them may have it.
  std::vector<std::future<int>> later;
  for (int i = 0; i < 15; ++i) later.push_back(std::async(std::launch::async, [&] { return shared.get(); }));
  std::this_thread::sleep_for(50ms);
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
  std::this_thread::sleep_for(30ms);
  reads.releaseOne();
  EXPECT_THROW(first.get(), std::runtime_error);
  ASSERT_TRUE(reads.waitForStarts(2));
  reads.releaseOne();
  for (auto& caller : sharing) EXPECT_THROW(caller.get(), std::runtime_error);
  EXPECT_EQ(reads.started(), 2);
}

}  // namespace
}  // namespace korvani

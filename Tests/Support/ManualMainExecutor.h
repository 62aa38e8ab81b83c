#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "KorvaniKit/Runtime/MainExecutor.h"

namespace korvani::testing {

// A main executor for tests: jobs run only when the test drains them, and the clock
// moves only when the test advances it. Posting is thread-safe; draining happens on
// the test's thread, which plays the main thread.
class ManualMainExecutor final : public MainExecutor {
 public:
  void post(Job job) override {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(job));
    }
    posted_.notify_all();
  }

  // Waits until a job is posted and not yet run (another thread's answer, say), at most
  // `limit`; whether one is.
  bool waitForPosted(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [this] { return !ready_.empty(); });
  }

  DelayedJob postAfter(std::chrono::milliseconds delay, Job job) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    timers_.push_back(Timer{now_ + delay, sequence_++, cancelled, std::move(job)});
    return DelayedJob(cancelled);
  }

  Clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Runs posted jobs (and jobs they post) until none is left; returns how many ran.
  int drain() {
    int count = 0;
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) return count;
        job = std::move(ready_.front());
        ready_.pop_front();
      }
      job();
      ++count;
    }
  }

  // Moves the clock forward, running due timers in time order and draining after each.
  void advance(std::chrono::milliseconds by) {
    Clock::time_point target;
    {
      std::lock_guard lock(mutex_);
      target = now_ + by;
    }
    drain();
    for (;;) {
      Timer timer;
      {
        std::lock_guard lock(mutex_);
        auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
          return a.when != b.when ? a.when < b.when : a.sequence < b.sequence;
        });
        if (due == timers_.end() || due->when > target) {
          now_ = target;
          break;
        }
        timer = std::move(*due);
        timers_.erase(due);
        now_ = std::max(now_, timer.when);
      }
      if (!timer.cancelled->load()) timer.job();
      drain();
    }
    drain();
  }

  std::size_t pendingTimers() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(),
                                                  [](const Timer& t) { return !t.cancelled->load(); }));
  }

 private:
  struct Timer {
    Clock::time_point when;
    unsigned long sequence = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
    Job job;
  };

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> ready_;
  std::vector<Timer> timers_;
  Clock::time_point now_{};
  unsigned long sequence_ = 0;
};

}  // namespace korvani::testing

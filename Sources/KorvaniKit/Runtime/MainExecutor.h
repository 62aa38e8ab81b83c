#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace korvani {

// A handle to a delayed job; cancelling it before it runs keeps it from running.
// Cancelling is safe from any thread and more than once.
class DelayedJob {
 public:
  DelayedJob() = default;
  explicit DelayedJob(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}

  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool isCancelled() const { return cancelled_ && cancelled_->load(); }
  bool isValid() const { return static_cast<bool>(cancelled_); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The app's main thread, as library code sees it: post a job, post it after a delay,
// read the clock. The app implements it on the Qt event loop; tests use a manual fake
// whose clock only moves when told.
class MainExecutor {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  virtual ~MainExecutor() = default;

  // Runs `job` on the main thread soon, after jobs posted before it. Any thread may post.
  virtual void post(Job job) = 0;
  // Runs `job` on the main thread once `delay` has passed, unless cancelled first.
  virtual DelayedJob postAfter(std::chrono::milliseconds delay, Job job) = 0;
  // The executor's monotonic clock.
  virtual Clock::time_point now() const = 0;
};

}  // namespace korvani

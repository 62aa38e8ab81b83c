/*
 * Queues jobs under a lock and drains them on the main executor, where each post schedules one
 * drain; a drain that finds the queue already emptied does nothing, and delayed jobs bypass the
 * queue.
 */
#include "Korvani/UI/FirstFrameExecutor.h"

#include <utility>

#include "Korvani/Concurrency/Async.h"

namespace korvani {

void FirstFrameExecutor::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  mainExecutor().post([this] { runPosted(); });
}

DelayedJob FirstFrameExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
  return mainExecutor().postAfter(delay, std::move(job));
}

MainExecutor::Clock::time_point FirstFrameExecutor::now() const { return mainExecutor().now(); }

void FirstFrameExecutor::runPosted() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run with the mutex released, since a job may call post(), which locks it again.
    job();
  }
}

FirstFrameExecutor& FirstFrameExecutor::shared() {
  // Outlives every reader and refresher made with it.
  static FirstFrameExecutor executor;
  return executor;
}

}  // namespace korvani

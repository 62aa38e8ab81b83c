#include "Korvani/UI/FirstFrameExecutor.h"

#include <utility>

#include "Korvani/Concurrency/Async.h"

namespace korvani {

void FirstFrameExecutor::post(Job job) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++posted_;
    jobs_.push_back({number, std::move(job)});
  }
  mainExecutor().post([this, number] { runUpTo(number); });
}

DelayedJob FirstFrameExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
  return mainExecutor().postAfter(delay, std::move(job));
}

MainExecutor::Clock::time_point FirstFrameExecutor::now() const { return mainExecutor().now(); }

void FirstFrameExecutor::runPosted() {
  for (;;) {
    std::uint64_t last = 0;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return;
      last = posted_;
    }
    runUpTo(last);
  }
}

void FirstFrameExecutor::runUpTo(std::uint64_t last) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty() || jobs_.front().number > last) return;
      job = std::move(jobs_.front().job);
      jobs_.pop_front();
    }
    job();
  }
}

FirstFrameExecutor& FirstFrameExecutor::shared() {
  // Outlives every reader and refresher made with it.
  static FirstFrameExecutor executor;
  return executor;
}

}  // namespace korvani

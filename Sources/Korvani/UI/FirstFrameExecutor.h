#pragma once

// The main thread as the match reader and the match list's refresher answer on it: jobs run
// there in the order posted, and a job posted by one of them runs in the same turn of the
// event loop, so an answer that a refresher hands on costs one turn, not two. `runPosted`
// runs what is waiting at once: rows read by the time a window draws its first frame are
// handed over before that frame this way (`FirstFrame::before`), instead of behind it.

#include <deque>
#include <mutex>

#include "KorvaniKit/Runtime/MainExecutor.h"

namespace korvani {

class FirstFrameExecutor final : public MainExecutor {
 public:
  void post(Job job) override;
  DelayedJob postAfter(std::chrono::milliseconds delay, Job job) override;
  Clock::time_point now() const override;

  // On the main thread: every job waiting, in order, and those they post meanwhile.
  void runPosted();

  // The app's one.
  static FirstFrameExecutor& shared();

 private:
  std::mutex mutex_;
  std::deque<Job> jobs_;
};

}  // namespace korvani

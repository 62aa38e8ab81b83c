#pragma once

// The main thread as the match views' reader and the list's refresher answer on it: jobs run
// there in the order posted, as with the Qt main executor, and `runPosted` runs those
// waiting at once. Rows read by the time a window draws its first frame are handed over
// before that frame this way (`FirstFrame::before`), instead of behind it.

#include <cstdint>
#include <deque>
#include <mutex>

#include "KorvaniKit/Runtime/MainExecutor.h"

namespace korvani {

class FirstFrameExecutor final : public MainExecutor {
 public:
  void post(Job job) override;
  DelayedJob postAfter(std::chrono::milliseconds delay, Job job) override;
  Clock::time_point now() const override;

  // On the main thread: the jobs posted until now, in order, and those they post meanwhile
  // (an answer that hands its value on posts once more).
  void runPosted();

  // The app's one.
  static FirstFrameExecutor& shared();

 private:
  // Each job runs once: from the turn it was posted for, or earlier from runPosted().
  void runUpTo(std::uint64_t last);

  struct Numbered {
    std::uint64_t number;
    Job job;
  };
  std::mutex mutex_;
  std::deque<Numbered> jobs_;
  std::uint64_t posted_ = 0;
};

}  // namespace korvani

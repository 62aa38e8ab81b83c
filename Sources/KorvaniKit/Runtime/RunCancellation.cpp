/*
 * Keeps the run's flags under one recursive lock, so a stop request and the run's end cannot
 * overlap a commit on another thread.
 */
#include "KorvaniKit/Runtime/RunCancellation.h"

namespace korvani {

bool RunCancellation::request() {
  std::lock_guard lock(lock_);
  if (finished_) return false;
  cancelled_ = true;
  return true;
}

bool RunCancellation::isCancelled() const {
  std::lock_guard lock(lock_);
  return cancelled_;
}

bool RunCancellation::acceptsResults() const {
  std::lock_guard lock(lock_);
  return acceptingResults_;
}

RunCancellation::Acceptance RunCancellation::beginAcceptance() {
  // Locked by hand because the returned Acceptance takes over the unlock.
  lock_.lock();
  if (!acceptingResults_) {
    lock_.unlock();
    throw CancellationError();
  }
  return Acceptance(this);
}

bool RunCancellation::finish() {
  std::lock_guard lock(lock_);
  finished_ = true;
  return cancelled_;
}

}  // namespace korvani

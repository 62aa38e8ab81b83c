#include "KorvaniKit/Runtime/WorkQueue.h"

#include <utility>

#include "KorvaniKit/Runtime/Retirement.h"
#include "KorvaniKit/Runtime/VectorState.h"

namespace korvani {

bool WorkQueue::submit(Job job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
    if (!thread_.joinable()) {
      thread_ = startThread(name_, [state = state_] { loop(state); });
      state_->thread = thread_.get_id();
      return true;
    }
  }
  state_->wake.notify_one();
  return true;
}

void WorkQueue::stop(Pending pending) {
  std::jthread thread;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    if (pending == Pending::drop) state_->jobs.clear();
    thread = std::move(thread_);
  }
  state_->wake.notify_one();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Inside one of this queue's own jobs: the thread finishes the queue and returns on its
    // own, and the retirement thread joins it.
    retireLater([thread = std::make_shared<std::jthread>(std::move(thread))] { thread->join(); });
    return;
  }
  thread.join();
}

bool WorkQueue::isCurrent() const {
  std::lock_guard lock(state_->mutex);
  return state_->thread == std::this_thread::get_id();
}

void WorkQueue::loop(const std::shared_ptr<State>& state) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->jobs.empty()) return;  // stopping and drained
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    // A job before may have left the upper vector halves in use.
    clearUpperVectorState();
    job();
  }
}

}  // namespace korvani

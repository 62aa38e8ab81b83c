#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "KorvaniKit/Runtime/Threads.h"

namespace korvani {

// One thread that runs jobs one after another in the order they came, for a helper that
// hands work to the side now and then (backing pages, closing sockets, freeing executors).
// The thread starts with the first job, not with the queue, and stop() ends everything in
// one place: the jobs already queued run (or are dropped, when the owner says so), then
// the thread is joined. The destructor stops with Pending::run. Jobs must not throw.
class WorkQueue {
 public:
  using Job = std::function<void()>;
  enum class Pending { run, drop };

  explicit WorkQueue(ThreadName name) : name_(name) {}
  ~WorkQueue() { stop(); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues `job`, starting the thread if it is the first. False (and the job dropped) once
  // stop() has begun.
  bool submit(Job job);

  // Ends the queue: no job is taken from now on, the queued ones run or are dropped, and
  // the thread is joined. Called from one of the queue's own jobs it cannot join: the
  // thread is then joined by the retirement thread once its last job is done. A second
  // call does nothing.
  void stop(Pending pending = Pending::run);

  // True on the queue's own thread.
  bool isCurrent() const;

 private:
  // Shared with the thread, so that a queue destroyed by one of its own jobs leaves the
  // thread what it needs to finish.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    std::thread::id thread;
  };
  static void loop(const std::shared_ptr<State>& state);

  const ThreadName name_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::jthread thread_;  // guarded by state_->mutex
};

}  // namespace korvani

#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace korvani {

// One worker thread with a FIFO queue: jobs run one at a time, in the order submitted.
// An actor owns one and touches its state only in jobs on it. Destroying the executor
// runs the jobs already queued, then joins the worker. An executor destroyed by one of its
// own jobs lets the worker finish the queue on its own; the retirement thread joins it
// (Retirement.h). The worker is started by startThread (Threads.h) and named after the
// label's last dotted part ("korvani.profile-read" runs on "profile-read").
class SerialExecutor {
 public:
  using Job = std::function<void()>;

  explicit SerialExecutor(std::string label = "korvani.serial");
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Jobs must not throw; use run() for work whose failure the caller wants back.
  void submit(Job job);

  // Runs `f` on the worker and hands its result (or exception) back through a future.
  template <typename F>
  auto run(F&& f) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    submit([task] { (*task)(); });
    return future;
  }

  // Waits until every job submitted to any executor has ended, or `bound` has passed;
  // whether they all ended. For the end of `main`: what a last owner let go of may still be
  // ending in a job (an executor released by its own job drains its queue), which must not
  // run while the process destroys its static objects and tears its libraries down.
  static bool waitForEveryJob(std::chrono::milliseconds bound);

  // True when called from this executor's worker thread.
  bool isCurrent() const { return std::this_thread::get_id() == workerID_; }
  const std::string& label() const { return label_; }

 private:
  // Shared with the worker so it stays valid when the executor is destroyed from a job.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
  };
  static void loop(std::shared_ptr<Queue> queue);

  std::string label_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::jthread worker_;
  std::thread::id workerID_;
};

}  // namespace korvani

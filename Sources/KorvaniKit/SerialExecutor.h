#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace korvani {

// One worker thread with a FIFO queue: jobs run one at a time, in the order submitted.
// An actor owns one and touches its state only in jobs on it. Destroying the executor
// runs the jobs already queued, then joins the worker.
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

  // True when called from this executor's worker thread.
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void loop();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace korvani

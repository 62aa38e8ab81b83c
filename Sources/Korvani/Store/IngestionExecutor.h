#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "Korvani/Store/Persistence.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"

namespace korvani {

// The executor of a background store actor: one worker thread with a FIFO queue and a
// store context of its own, made on that thread with autosave off. Jobs of one executor
// never overlap; jobs of different executors run in parallel.
class IngestionExecutor : public std::enable_shared_from_this<IngestionExecutor> {
 public:
  // Blocks until the context has been made on the worker; call it off the main thread.
  // `name` is the worker thread's name, at most 15 bytes ("run-store").
  static std::shared_ptr<IngestionExecutor> make(const std::shared_ptr<ModelContainer>& container,
                                           std::string_view name = "store");
  ~IngestionExecutor();
  IngestionExecutor(const IngestionExecutor&) = delete;
  IngestionExecutor& operator=(const IngestionExecutor&) = delete;

  // Queues one job and returns at once. A queued job keeps the executor alive until it
  // has run. Jobs must not throw; use run() for work whose failure the caller wants.
  void enqueue(std::function<void()> job);

  // Queues `f` and hands its result (or exception) back through a future.
  template <typename F>
  auto run(F&& f) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    enqueue([task] { (*task)(); });
    return future;
  }

  // The executor's own context; use it only inside jobs on this executor.
  ModelContext& modelContext() { return *modelContext_; }
  // The worker, for `co_await onExecutor(executor.serialExecutor(), …)` on the main thread.
  SerialExecutor& serialExecutor() { return *queue_; }
  bool isCurrent() const { return queue_->isCurrent(); }

 private:
  IngestionExecutor() = default;

  std::unique_ptr<ModelContext> modelContext_;
  std::unique_ptr<SerialExecutor> queue_;
};

}  // namespace korvani

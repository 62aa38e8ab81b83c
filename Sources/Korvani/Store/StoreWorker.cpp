#include "Korvani/Store/StoreWorker.h"

#include <thread>

namespace korvani {

std::shared_ptr<StoreWorker> StoreWorker::make(const std::shared_ptr<ModelContainer>& container) {
  std::shared_ptr<StoreWorker> executor(new StoreWorker());
  executor->queue_ = std::make_unique<SerialExecutor>(std::string(label));
  // The context belongs to the worker: made there, used there.
  executor->queue_
      ->run([&executor, core = container->core()] {
        executor->modelContext_ = std::make_unique<ModelContext>(core);
        executor->modelContext_->setAutosaveEnabled(false);
      })
      .get();
  return executor;
}

StoreWorker::~StoreWorker() {
  if (queue_ && queue_->isCurrent()) {
    // Released by its own last job: the worker is still inside that job, so it cannot be
    // joined from here. Another thread waits for it, then closes the context.
    std::thread([queue = std::move(queue_), context = std::move(modelContext_)]() mutable {
      queue.reset();
      context.reset();
    }).detach();
    return;
  }
  // Let queued jobs finish and the worker end before the context goes away.
  queue_.reset();
  modelContext_.reset();
}

void StoreWorker::enqueue(std::function<void()> job) {
  queue_->submit([self = shared_from_this(), job = std::move(job)] { job(); });
}

}  // namespace korvani

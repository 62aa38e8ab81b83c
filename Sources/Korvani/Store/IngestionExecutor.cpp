#include "Korvani/Store/IngestionExecutor.h"

#include "KorvaniKit/Runtime/Retirement.h"

namespace korvani {

std::shared_ptr<IngestionExecutor> IngestionExecutor::make(const std::shared_ptr<ModelContainer>& container,
                                               std::string_view name) {
  std::shared_ptr<IngestionExecutor> executor(new IngestionExecutor());
  executor->queue_ = std::make_unique<SerialExecutor>("com.quillbastion.korvani." + std::string(name));
  // The context belongs to the worker: made there, used there.
  executor->queue_
      ->run([&executor, core = container->core()] {
        executor->modelContext_ = std::make_unique<ModelContext>(core);
        executor->modelContext_->setAutosaveEnabled(false);
      })
      .get();
  return executor;
}

IngestionExecutor::~IngestionExecutor() {
  if (queue_ && queue_->isCurrent()) {
    // Released by its own last job: the worker is still inside that job, so it cannot be
    // joined from here. The retirement thread waits for it, then closes the context.
    auto queue = std::shared_ptr<SerialExecutor>(std::move(queue_));
    auto context = std::shared_ptr<ModelContext>(std::move(modelContext_));
    retireLater([queue = std::move(queue), context = std::move(context)]() mutable {
      queue.reset();
      context.reset();
    });
    return;
  }
  // Let queued jobs finish and the worker end before the context goes away.
  queue_.reset();
  modelContext_.reset();
}

void IngestionExecutor::enqueue(std::function<void()> job) {
  queue_->submit([self = shared_from_this(), job = std::move(job)] { job(); });
}

}  // namespace korvani

#include "KorvaniKit/Runtime/SerialExecutor.h"

#include <pthread.h>

#include "KorvaniKit/Runtime/VectorState.h"

namespace korvani {

SerialExecutor::SerialExecutor(std::string label) : label_(std::move(label)) {
  worker_ = std::thread(&SerialExecutor::loop, queue_);
  // Thread names are limited to 15 bytes on Linux; the label helps in a debugger.
  pthread_setname_np(worker_.native_handle(), label_.substr(0, 15).c_str());
}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_one();
  if (worker_.joinable()) {
    if (isCurrent()) {
      worker_.detach();  // the worker holds the queue and ends once it is drained
    } else {
      worker_.join();
    }
  }
}

void SerialExecutor::submit(Job job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
}

void SerialExecutor::loop(std::shared_ptr<Queue> queue) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->jobs.empty()) return;  // stopping and drained
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    // Before each job: the thread may have been made, or a job before may have run, with
    // the upper vector halves in use, which slows every SSE instruction after.
    clearUpperVectorState();
    job();
  }
}

}  // namespace korvani

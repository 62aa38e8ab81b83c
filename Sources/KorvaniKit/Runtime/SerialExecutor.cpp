#include "KorvaniKit/Runtime/SerialExecutor.h"

#include <atomic>
#include <memory>

#include "KorvaniKit/Runtime/Retirement.h"
#include "KorvaniKit/Runtime/Threads.h"
#include "KorvaniKit/Runtime/VectorState.h"

namespace korvani {

namespace {

// "com.quillbastion.korvani.ingestion" would show as "com.quillbastio", like every other
// worker of that prefix; the last part tells them apart.
ThreadName threadName(const std::string& label) {
  const auto dot = label.rfind('.');
  return ThreadName::cut(dot == std::string::npos ? label : label.substr(dot + 1));
}

// Jobs submitted to any executor and not yet ended, process-wide. Never destroyed: a
// worker may end a job while the program's static objects go.
struct Jobs {
  std::atomic<long> pending{0};
  std::mutex mutex;
  std::condition_variable ended;
};

Jobs& jobs() {
  static auto* const made = new Jobs();
  return *made;
}

}  // namespace

SerialExecutor::SerialExecutor(std::string label) : label_(std::move(label)) {
  worker_ = startThread(threadName(label_), [queue = queue_] { loop(queue); });
  workerID_ = worker_.get_id();
}

bool SerialExecutor::waitForEveryJob(std::chrono::milliseconds bound) {
  std::unique_lock lock(jobs().mutex);
  return jobs().ended.wait_for(lock, bound, [] { return jobs().pending.load() == 0; });
}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_one();
  if (worker_.joinable()) {
    if (isCurrent()) {
      // The worker holds the queue and ends once it is drained; it cannot join itself.
      retireLater([worker = std::make_shared<std::jthread>(std::move(worker_))] { worker->join(); });
    } else {
      worker_.join();
    }
  }
}

void SerialExecutor::submit(Job job) {
  jobs().pending.fetch_add(1);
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
    job = nullptr;  // what it held goes before it counts as ended
    if (jobs().pending.fetch_sub(1) == 1) {
      std::lock_guard lock(jobs().mutex);
      jobs().ended.notify_all();
    }
  }
}

}  // namespace korvani

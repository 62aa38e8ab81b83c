#include "KorvaniKit/SerialExecutor.h"

#include <pthread.h>

namespace korvani {

SerialExecutor::SerialExecutor(std::string label) : label_(std::move(label)) {
  worker_ = std::thread([this] { loop(); });
  // Thread names are limited to 15 bytes on Linux; the label helps in a debugger.
  pthread_setname_np(worker_.native_handle(), label_.substr(0, 15).c_str());
}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) {
    if (isCurrent()) {
      worker_.detach();  // destroyed by its own last job; nothing left to wait for
    } else {
      worker_.join();
    }
  }
}

void SerialExecutor::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialExecutor::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace korvani

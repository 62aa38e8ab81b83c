/*
 * Splits a job between caller and helper by moving two indexes towards each other under one mutex,
 * front_ up and back_ down, until they meet.
 */
#include "KorvaniKit/Runtime/SharedParts.h"

#include "KorvaniKit/Runtime/VectorState.h"

namespace korvani {

SharedParts::SharedParts(ThreadName name, std::function<void()> onStart) : onStart_(std::move(onStart)) {
  helper_ = startThread(name, [this](std::stop_token stop) { help(stop); });
}

SharedParts::~SharedParts() {
  helper_.request_stop();
  wake_.notify_all();
}

void SharedParts::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
  if (parts == 0) return;
  if (parts == 1) {
    part(0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &part;
    front_ = 0;
    back_ = parts;
  }
  wake_.notify_one();
  for (;;) {
    std::size_t next = 0;
    {
      std::lock_guard lock(mutex_);
      if (front_ >= back_) break;
      next = front_++;
    }
    part(next);
  }
  std::unique_lock lock(mutex_);
  // Every part is taken by now, but the helper may still be inside one; returning before it ends
  // could leave it calling a destroyed `part`.
  job_ = nullptr;
  partDone_.wait(lock, [this] { return !helping_; });
}

std::size_t SharedParts::partsHelped() const {
  std::lock_guard lock(mutex_);
  return helped_;
}

void SharedParts::help(const std::stop_token& stop) {
  if (onStart_) onStart_();
  std::unique_lock lock(mutex_);
  while (wake_.wait(lock, stop, [this] { return job_ && front_ < back_; })) {
    clearUpperVectorState();
    while (job_ && front_ < back_) {
      // With 4 parts the helper's first is 3, while the caller starts at 0.
      const std::size_t next = --back_;
      // Copied under the lock, since run() may clear job_ during the call.
      const auto* job = job_;
      helping_ = true;
      lock.unlock();
      (*job)(next);
      lock.lock();
      helping_ = false;
      ++helped_;
      partDone_.notify_all();
    }
  }
}

}  // namespace korvani

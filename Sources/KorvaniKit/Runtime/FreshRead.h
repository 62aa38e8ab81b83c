#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace korvani {

// A read that callers on many threads share without ever getting an answer older than
// their call: each caller gets the result of a read that began after it called. At most
// one read runs at a time; everyone who calls while it runs shares the next one, so a
// burst of N callers costs two reads, not N, and no caller waits behind more than one
// read that started before it. A read's failure is rethrown to each caller sharing it.
template <typename T>
class FreshRead {
 public:
  explicit FreshRead(std::function<T()> read) : read_(std::move(read)) {}

  FreshRead(const FreshRead&) = delete;
  FreshRead& operator=(const FreshRead&) = delete;

  T get() {
    std::unique_lock lock(mutex_);
    // The first read to start after this moment; a later one will do as well.
    const std::uint64_t wanted = started_ + 1;
    while (true) {
      if (finished_ >= wanted) return outcome();
      if (!running_) break;
      changed_.wait(lock);
    }
    running_ = true;
    ++started_;
    lock.unlock();

    std::optional<T> value;
    std::exception_ptr failure;
    try {
      value.emplace(read_());
    } catch (...) {
      failure = std::current_exception();
    }

    lock.lock();
    value_ = std::move(value);
    failure_ = failure;
    finished_ = started_;
    running_ = false;
    changed_.notify_all();
    return outcome();
  }

 private:
  T outcome() const {
    if (failure_) std::rethrow_exception(failure_);
    return *value_;
  }

  std::function<T()> read_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::uint64_t started_ = 0;
  std::uint64_t finished_ = 0;
  std::optional<T> value_;
  std::exception_ptr failure_;
};

}  // namespace korvani

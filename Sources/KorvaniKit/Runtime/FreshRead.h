#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korvani {

// A read that callers on many threads share without ever getting an answer older than
// their call: each caller gets the result of a read that began after it called.
//
// Up to `atOnce` reads run side by side, so a slow source answers several callers at
// the same time instead of one after another. A caller that finds every slot taken
// joins the one read waiting for a slot; everyone who joins it shares its answer, and it
// starts, as soon as a slot frees, only after all of them joined. A burst of N callers
// thus costs at most `atOnce` + 1 reads at a time, and no caller waits behind more than
// the reads already running when it called. A read's failure is rethrown to each caller
// sharing it.
template <typename T>
class FreshRead {
 public:
  explicit FreshRead(std::function<T()> read, std::size_t atOnce = 1) : read_(std::move(read)), atOnce_(atOnce) {
    if (atOnce_ == 0) throw std::invalid_argument("A shared read needs room for at least one read at a time.");
  }

  FreshRead(const FreshRead&) = delete;
  FreshRead& operator=(const FreshRead&) = delete;

  // Room for one read its caller runs by itself (begun now, answered later), counted with
  // the shared reads, so no more than `atOnce` run at a time either way. None when every
  // slot is taken or callers wait for one. The slot frees when its object goes.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (!owner_) return;
      std::lock_guard lock(owner_->mutex_);
      --owner_->running_;
      owner_->changed_.notify_all();
    }

   private:
    friend class FreshRead;
    explicit Slot(FreshRead* owner) : owner_(owner) {}
    FreshRead* owner_;
  };
  std::optional<Slot> trySlot() {
    std::lock_guard lock(mutex_);
    if (running_ >= atOnce_ || waiting_) return std::nullopt;
    ++running_;
    return Slot(this);
  }

  // Callers waiting for a slot or for the read they joined (for tests and measurements).
  std::size_t waitingCallers() const {
    std::lock_guard lock(mutex_);
    return waitingCallers_;
  }

  T get() {
    std::unique_lock lock(mutex_);
    std::shared_ptr<Round> round;
    if (running_ < atOnce_ && !waiting_) {
      round = std::make_shared<Round>();
    } else {
      if (!waiting_) waiting_ = std::make_shared<Round>();
      round = waiting_;
      // Whoever sees a free slot first starts the waiting read for everyone on it.
      ++waitingCallers_;
      changed_.wait(lock, [&] { return round->done || (waiting_ == round && running_ < atOnce_); });
      --waitingCallers_;
      if (round->done) return round->outcome();
      waiting_.reset();
    }
    ++running_;
    lock.unlock();

    std::optional<T> value;
    std::exception_ptr failure;
    try {
      value.emplace(read_());
    } catch (...) {
      failure = std::current_exception();
    }

    lock.lock();
    round->value = std::move(value);
    round->failure = failure;
    round->done = true;
    --running_;
    changed_.notify_all();
    return round->outcome();
  }

 private:
  struct Round {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;

    T outcome() const {
      if (failure) std::rethrow_exception(failure);
      return *value;
    }
  };

  std::function<T()> read_;
  const std::size_t atOnce_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::size_t waitingCallers_ = 0;
  // The read callers joined that has not started yet; at most one at a time.
  std::shared_ptr<Round> waiting_;
};

}  // namespace korvani

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/MainExecutor.h"

namespace korvani {

namespace detail {
// The text shown for a failed load: the error's what(), or a generic sentence.
std::string snapshotErrorDescription(std::exception_ptr error);
}  // namespace detail

// Keeps one observable value in step with a slow source, for the request the user is
// looking at. Main thread only (every call, every observer, every loader start).
//
// - setRequest() installs a request with its loader and currency test and loads at once
//   (on the main thread's next turn); a different request first forgets the old one
//   (and, with clearsOnRequestChange, shows initialValue again).
// - invalidate(delay) notes that the source changed. The first notice after a quiet time
//   starts a reload task that waits `delay` (on the main executor's timers) and loads;
//   notices during the wait ride along; a notice during a load makes that load stale, so
//   the task waits `delay` again and loads once more. At most one load is in flight, and
//   a committed value always comes from a load that began after the latest notice.
// - A load for an abandoned request (cancel(), another request, or isCurrent() false
//   when it returns) is dropped silently. A failed load sets error() and keeps value();
//   the next committed load clears error().
//
// The loader contract: load(request, done) starts the work and returns; `done` must be
// called once, from any thread, with Loaded::success(value) or Loaded::failure(error).
// The refresher hops back to the main thread itself. A loader that throws counts as a
// failed load.
//
// A running reload task keeps the refresher alive until it ends; a view that goes away
// calls cancel(). The executor must outlive the refresher.
template <typename Request, typename Value>
class SnapshotRefresh : public std::enable_shared_from_this<SnapshotRefresh<Request, Value>> {
 public:
  class Loaded {
   public:
    static Loaded success(Value value) { return Loaded(std::move(value), nullptr); }
    static Loaded failure(std::exception_ptr error) { return Loaded(std::nullopt, std::move(error)); }

   private:
    friend class SnapshotRefresh;
    Loaded(std::optional<Value> value, std::exception_ptr error) : value_(std::move(value)), error_(std::move(error)) {}
    std::optional<Value> value_;
    std::exception_ptr error_;
  };

  using Done = std::function<void(Loaded)>;
  using Load = std::function<void(const Request&, Done)>;
  using IsCurrent = std::function<bool(const Request&)>;
  using Observer = std::function<void()>;

  // The handle of one reload task. Main thread only.
  class ReloadTask {
   public:
    // Ends the task at its next check; a wait in progress ends at once.
    void cancel() {
      if (ended_ || cancelled_) return;
      cancelled_ = true;
      if (interruptWait_) std::exchange(interruptWait_, nullptr)();
    }
    bool isCancelled() const { return cancelled_; }
    bool hasEnded() const { return ended_; }

   private:
    friend class SnapshotRefresh;
    bool cancelled_ = false;
    bool ended_ = false;
    std::function<void()> interruptWait_;
    std::vector<std::function<void()>> idleWaiters_;
  };

  static std::shared_ptr<SnapshotRefresh> make(MainExecutor& executor, Value initialValue,
                                               bool clearsOnRequestChange) {
    return std::shared_ptr<SnapshotRefresh>(
        new SnapshotRefresh(executor, std::move(initialValue), clearsOnRequestChange));
  }

  SnapshotRefresh(const SnapshotRefresh&) = delete;
  SnapshotRefresh& operator=(const SnapshotRefresh&) = delete;

  const Value& value() const { return value_; }
  const std::optional<std::string>& error() const { return error_; }

  // Observers hear of every assignment to value() and of every change of error().
  int observe(Observer observer) {
    observers_.emplace(nextObserver_, std::move(observer));
    return nextObserver_++;
  }
  void stopObserving(int token) { observers_.erase(token); }

  void setRequest(Request request, Load load, IsCurrent isCurrent) {
    if (!request_ || !(*request_ == request)) {
      cancel();
      if (clearsOnRequestChange_) setValue(initialValue_);
    }
    // Also for an equal request, so newer closures replace older ones.
    request_ = std::move(request);
    load_ = std::move(load);
    isCurrent_ = std::move(isCurrent);
    invalidate(std::chrono::milliseconds(0));
  }

  // Returns the task that will pick the change up, or nullptr when there is no request.
  std::shared_ptr<ReloadTask> invalidate(std::chrono::milliseconds delay) {
    ++revision_;
    if (!request_ || task_) return task_;
    auto task = std::make_shared<ReloadTask>();
    task_ = task;
    const std::int64_t epoch = epoch_;
    executor_.post([self = this->shared_from_this(), task, epoch, delay] { self->drain(task, epoch, delay); });
    return task;
  }

  // Forgets the request and stops any reload; value() and error() stay.
  void cancel() {
    ++epoch_;
    if (auto task = std::exchange(task_, nullptr)) task->cancel();
    request_.reset();
    load_ = nullptr;
    isCurrent_ = nullptr;
  }

  // Calls `done` once the reload task running now has ended; at once when none runs.
  void waitUntilIdle(std::function<void()> done) {
    if (!task_) {
      done();
      return;
    }
    task_->idleWaiters_.push_back(std::move(done));
  }

 private:
  using TaskPointer = std::shared_ptr<ReloadTask>;

  SnapshotRefresh(MainExecutor& executor, Value initialValue, bool clearsOnRequestChange)
      : executor_(executor),
        value_(initialValue),
        initialValue_(std::move(initialValue)),
        clearsOnRequestChange_(clearsOnRequestChange) {}

  bool superseded(const TaskPointer& task, std::int64_t epoch) const {
    return task->cancelled_ || epoch_ != epoch;
  }

  void drain(TaskPointer task, std::int64_t epoch, std::chrono::milliseconds delay) {
    if (delay > std::chrono::milliseconds(0)) {
      waitThen(task, epoch, delay);
    } else {
      loadNext(task, epoch, delay);
    }
  }

  // Waits `delay`, then loads; a cancelled wait ends the task.
  void waitThen(TaskPointer task, std::int64_t epoch, std::chrono::milliseconds delay) {
    if (task->cancelled_) {
      failed(task, epoch, std::make_exception_ptr(CancellationError()));
      return;
    }
    auto self = this->shared_from_this();
    DelayedJob wake = executor_.postAfter(delay, [self, task, epoch, delay] {
      task->interruptWait_ = nullptr;
      self->loadNext(task, epoch, delay);
    });
    task->interruptWait_ = [self, task, epoch, wake] {
      wake.cancel();
      self->executor_.post(
          [self, task, epoch] { self->failed(task, epoch, std::make_exception_ptr(CancellationError())); });
    };
  }

  void loadNext(TaskPointer task, std::int64_t epoch, std::chrono::milliseconds delay) {
    if (superseded(task, epoch) || !request_ || !load_ || !isCurrent_) {
      leave(task, epoch);
      return;
    }
    const std::int64_t revision = revision_;
    Request request = *request_;
    IsCurrent isCurrent = isCurrent_;
    Load load = load_;
    auto self = this->shared_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Done done = [self, task, epoch, delay, revision, request, isCurrent, answered](Loaded loaded) {
      if (answered->exchange(true)) return;
      auto result = std::make_shared<Loaded>(std::move(loaded));
      self->executor_.post([self, task, epoch, delay, revision, request, isCurrent, result] {
        self->loaded(task, epoch, delay, revision, request, isCurrent, std::move(*result));
      });
    };
    try {
      load(request, done);
    } catch (...) {
      done(Loaded::failure(std::current_exception()));
    }
  }

  void loaded(TaskPointer task, std::int64_t epoch, std::chrono::milliseconds delay, std::int64_t revision,
              const Request& request, const IsCurrent& isCurrent, Loaded loaded) {
    if (loaded.error_) {
      failed(task, epoch, loaded.error_);
      return;
    }
    if (superseded(task, epoch) || !isCurrent(request)) {
      leave(task, epoch);
      return;
    }
    if (revision_ == revision) {
      setValue(std::move(*loaded.value_));
      setError(std::nullopt);
      leave(task, epoch);
      return;
    }
    // The source changed while this loaded: drop it and load again.
    if (delay > std::chrono::milliseconds(0)) {
      waitThen(task, epoch, delay);
    } else {
      loadNext(task, epoch, delay);
    }
  }

  void failed(TaskPointer task, std::int64_t epoch, std::exception_ptr error) {
    if (!superseded(task, epoch)) setError(detail::snapshotErrorDescription(error));
    leave(task, epoch);
  }

  void leave(TaskPointer task, std::int64_t epoch) {
    if (task->ended_) return;
    task->ended_ = true;
    task->interruptWait_ = nullptr;
    // A task of an older epoch never clears the slot, which may belong to a newer task.
    if (epoch_ == epoch && task_ == task) task_.reset();
    for (auto& waiter : std::exchange(task->idleWaiters_, {})) waiter();
  }

  void setValue(Value value) {
    value_ = std::move(value);
    notify();
  }

  void setError(std::optional<std::string> error) {
    if (error_ == error) return;
    error_ = std::move(error);
    notify();
  }

  void notify() {
    auto observers = observers_;  // an observer may stop observing while we call it
    for (auto& [token, observer] : observers) observer();
  }

  MainExecutor& executor_;
  Value value_;
  std::optional<std::string> error_;
  const Value initialValue_;
  const bool clearsOnRequestChange_;
  std::optional<Request> request_;
  Load load_;
  IsCurrent isCurrent_;
  TaskPointer task_;
  std::int64_t epoch_ = 0;
  std::int64_t revision_ = 0;
  std::map<int, Observer> observers_;
  int nextObserver_ = 0;
};

}  // namespace korvani

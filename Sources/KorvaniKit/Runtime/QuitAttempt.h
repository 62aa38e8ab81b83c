#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "KorvaniKit/Runtime/MainExecutor.h"

namespace korvani {

// Waits for the shutdown work when the user quits, but not for ever, and gives exactly
// one answer. Main thread only.
//
// The barrier is the shutdown work already under way. Arming calls `barrier` once, on
// the main thread, with a `done` callback; its owner calls `done` exactly once, from any
// thread, with nullptr for success or the error the work ended with (calling it at once
// is fine when the work has already ended). `reply` then runs on the main thread,
// exactly once: with nullptr when the work succeeded in time, with the work's error
// when it failed before the deadline, or with QuitAttempt::Timeout when the deadline came
// first - a success that arrives after the deadline counts as a time-out too.
//
// Time is measured on a clock that keeps counting while the computer sleeps, so a quit
// that spans a suspend times out on waking. The attempt stays alive until its barrier
// has reported (the `done` callback holds it); the executor must outlive it.
class QuitAttempt : public std::enable_shared_from_this<QuitAttempt> {
 public:
  class Timeout : public std::exception {
   public:
    const char* what() const noexcept override {
      return "Shutdown took longer than 10 seconds. Quit was cancelled; editing remains disabled while shutdown "
             "continues. Retry Quit when ready.";
    }
  };

  using Done = std::function<void(std::exception_ptr)>;
  using Barrier = std::function<void(Done done)>;
  using Reply = std::function<void(std::exception_ptr)>;
  // Reads the continuous clock: time since an arbitrary fixed point, counting suspend.
  using ContinuousClock = std::function<std::chrono::nanoseconds()>;

  // CLOCK_BOOTTIME.
  static std::chrono::nanoseconds continuousNow();

  // Creates and arms an attempt. Keeping the returned pointer is optional.
  static std::shared_ptr<QuitAttempt> arm(MainExecutor& executor, Barrier barrier,
                                          std::chrono::milliseconds timeout, Reply reply,
                                          ContinuousClock clock = &QuitAttempt::continuousNow);

  QuitAttempt(const QuitAttempt&) = delete;
  QuitAttempt& operator=(const QuitAttempt&) = delete;

 private:
  QuitAttempt(MainExecutor& executor, Reply reply, ContinuousClock clock, std::chrono::nanoseconds expires);

  void scheduleDeadline();
  void deadlineReached();
  void finish(std::exception_ptr result);

  MainExecutor& executor_;
  ContinuousClock clock_;
  std::chrono::nanoseconds expires_;
  bool replied_ = false;
  DelayedJob deadline_;
  Reply reply_;
};

}  // namespace korvani

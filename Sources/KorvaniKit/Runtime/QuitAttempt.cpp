#include "KorvaniKit/Runtime/QuitAttempt.h"

#include <time.h>

#include <algorithm>
#include <utility>

namespace korvani {

std::chrono::nanoseconds QuitAttempt::continuousNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

QuitAttempt::QuitAttempt(MainExecutor& executor, Reply reply, ContinuousClock clock, std::chrono::nanoseconds expires)
    : executor_(executor), clock_(std::move(clock)), expires_(expires), reply_(std::move(reply)) {}

std::shared_ptr<QuitAttempt> QuitAttempt::arm(MainExecutor& executor, Barrier barrier,
                                              std::chrono::milliseconds timeout, Reply reply,
                                              ContinuousClock clock) {
  const auto expires = clock() + timeout;
  std::shared_ptr<QuitAttempt> attempt(new QuitAttempt(executor, std::move(reply), std::move(clock), expires));
  attempt->scheduleDeadline();
  // The watcher keeps the attempt alive until the barrier reports, and always answers on
  // the main thread's next turn, even when the barrier has already ended.
  barrier([attempt](std::exception_ptr result) {
    attempt->executor_.post([attempt, result] { attempt->finish(result); });
  });
  return attempt;
}

void QuitAttempt::scheduleDeadline() {
  // The main loop's timers stand still while the computer sleeps, so wake at least once
  // a second to notice a deadline that passed during a suspend.
  const auto remaining = std::clamp<std::chrono::nanoseconds>(expires_ - clock_(), std::chrono::nanoseconds::zero(),
                                                              std::chrono::seconds(1));
  std::weak_ptr<QuitAttempt> weak = weak_from_this();
  deadline_ = executor_.postAfter(std::chrono::ceil<std::chrono::milliseconds>(remaining), [weak] {
    if (auto attempt = weak.lock()) attempt->deadlineReached();
  });
}

void QuitAttempt::deadlineReached() {
  if (replied_) return;
  if (clock_() < expires_) {
    scheduleDeadline();
    return;
  }
  replied_ = true;
  deadline_.cancel();
  deadline_ = DelayedJob();
  reply_(std::make_exception_ptr(Timeout()));
}

void QuitAttempt::finish(std::exception_ptr result) {
  if (replied_) return;
  replied_ = true;
  deadline_.cancel();
  deadline_ = DelayedJob();
  if (!result && clock_() >= expires_) {
    reply_(std::make_exception_ptr(Timeout()));  // a success that comes too late
  } else {
    reply_(result);
  }
}

}  // namespace korvani

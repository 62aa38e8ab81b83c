#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "KorvaniKit/Runtime/MainExecutor.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Runtime/Threads.h"

namespace korvani {

// The main executor on the Qt event loop of the GUI thread.
class QtMainExecutor final : public MainExecutor {
 public:
  void post(Job job) override;
  DelayedJob postAfter(std::chrono::milliseconds delay, Job job) override;
  Clock::time_point now() const override { return Clock::now(); }
};

// Runs `job` on the GUI thread soon; callable from any thread.
void postToMain(std::function<void()> job);

// The GUI thread's Qt event loop as a main executor, for services that answer there.
MainExecutor& mainExecutor();

namespace detail {

// Coroutines waiting for a worker's job, counted so that a test (or a shutdown) can let
// them end before it takes down what they use; a resumption dropped with the event loop
// would leave their frames behind.
std::atomic<int>& jobsInFlight();

// Jobs started by offMainThread, each on a thread of its own. Starts `work` there; what it
// returns runs on the GUI thread afterwards, once the thread has been joined. Counted in
// jobsInFlight until then. GUI thread only.
void startBackgroundJob(ThreadName name, std::function<std::function<void()>(std::stop_token)> work);
// Asks every background job running now to stop (the quit sequence).
void stopBackgroundJobs();
// Runs `then` on the GUI thread once no background job is left, at once when none is.
void afterBackgroundJobs(std::function<void()> then);
// How many background jobs have not yet handed their result back.
int backgroundJobsInFlight();

template <typename R>
struct JobOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

// Awaiter that runs a job on a serial executor and resumes the awaiting coroutine on
// the GUI thread, so the GUI thread never blocks on the worker.
template <typename F>
class ExecutorJob {
 public:
  using R = std::invoke_result_t<F&>;

  ExecutorJob(SerialExecutor& executor, F f) : executor_(executor), f_(std::move(f)) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle) {
    auto outcome = outcome_;
    jobsInFlight().fetch_add(1);
    executor_.submit([f = std::move(f_), outcome, handle]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          outcome->value = true;
        } else {
          outcome->value.emplace(f());
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      postToMain([handle] {
        jobsInFlight().fetch_sub(1);
        handle.resume();
      });
    });
  }

  R await_resume() {
    if (outcome_->error) std::rethrow_exception(outcome_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*outcome_->value);
  }

 private:
  SerialExecutor& executor_;
  F f_;
  std::shared_ptr<JobOutcome<R>> outcome_ = std::make_shared<JobOutcome<R>>();
};

// Counts one job in jobsInFlight until its last copy goes: run, or dropped with a main
// executor that never ran it.
class InFlight {
 public:
  InFlight() { jobsInFlight().fetch_add(1); }
  ~InFlight() { jobsInFlight().fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

}  // namespace detail

// What a job on a worker gave: its value, or its exception.
template <typename R>
using Answer = std::function<void(std::optional<R> value, std::exception_ptr error)>;

// Runs `job()` on `executor`'s worker, then `done(value, error)` on the main thread through
// `main`: the value the job returned, or none and the exception it threw. The one way a
// service hands work to a worker and answers on the GUI thread without a coroutine. Any
// thread may call it; `main` must outlive the job.
template <typename Job, typename Done>
void onExecutorThen(SerialExecutor& executor, MainExecutor& main, Job job, Done done) {
  using R = std::invoke_result_t<Job&>;
  static_assert(!std::is_void_v<R>, "the job returns what the answer hands on");
  auto inFlight = std::make_shared<detail::InFlight>();
  executor.submit([job = std::move(job), done = std::move(done), &main, inFlight]() mutable {
    auto outcome = std::make_shared<detail::JobOutcome<R>>();
    try {
      outcome->value.emplace(job());
    } catch (...) {
      outcome->error = std::current_exception();
    }
    main.post([done = std::move(done), outcome, inFlight]() mutable {
      done(std::move(outcome->value), outcome->error);
    });
  });
}

// `co_await onExecutor(executor, [..] { ... })` from a main-thread coroutine: the job runs
// on the executor's worker; the coroutine resumes on the GUI thread with its result, or
// with its exception rethrown.
//
// GCC 12 destroys temporaries of a co_await full-expression twice when they have a
// non-trivial destructor (a lambda capturing a string, a stop token, a shared_ptr…).
// Bind such a lambda to a named local first:
//   auto job = [token] { return work(token); };
//   auto result = co_await onExecutor(executor, std::move(job));
template <typename F>
detail::ExecutorJob<F> onExecutor(SerialExecutor& executor, F f) {
  return detail::ExecutorJob<F>(executor, std::move(f));
}

// Runs `job(stop)` off the GUI thread, on a thread of its own called `name` (jobs started
// one after another run side by side), then `done(result)` on the GUI thread, unless
// `context` has been destroyed by then: the result is dropped with it. From the GUI thread.
//
// The quit sequence waits for every such job before the app ends, and first asks it to
// stop through `stop`, so a job hands it on to whatever it waits for (a child process, a
// download) and ends soon. A job must not throw: it turns its failures into its result.
// `job` and `done` are copyable.
template <typename Job, typename Done>
void offMainThread(QObject* context, ThreadName name, Job job, Done done) {
  using R = std::invoke_result_t<Job&, std::stop_token>;
  QPointer<QObject> guard(context);
  detail::startBackgroundJob(name, [guard, job = std::move(job), done = std::move(done)](
                                       std::stop_token stop) mutable -> std::function<void()> {
    if constexpr (std::is_void_v<R>) {
      job(std::move(stop));
      return [guard, done = std::move(done)]() mutable {
        if (guard) done();
      };
    } else {
      auto result = std::make_shared<R>(job(std::move(stop)));
      return [guard, done = std::move(done), result]() mutable {
        if (guard) done(std::move(*result));
      };
    }
  });
}

}  // namespace korvani

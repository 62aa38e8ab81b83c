#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <chrono>
#include <stop_token>
#include <thread>

#include <qcoro/qcorotask.h>

#include "KorvaniKit/Runtime/Cancellation.h"
#include "Korvani/Concurrency/Async.h"
#include "Support/ManualMainExecutor.h"

using namespace korvani;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` is set (or a generous limit passes).
void spinUntil(const std::atomic<bool>& done) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done && std::chrono::steady_clock::now() < limit) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// A long call on a worker (two minutes): polls its stop token and ends with CancellationError.
int slowWork(std::stop_token stop) {
  for (int i = 0; i < 12000; ++i) {
    checkCancellation(stop);
    std::this_thread::sleep_for(10ms);
  }
  return 1;
}

TEST(AsyncModel, MainThreadFlowAwaitsAWorkerWithoutBlockingTheGUIThread) {
  SerialExecutor executor("test.actor");
  QThread* gui = QThread::currentThread();
  std::atomic<bool> done{false};
  std::atomic<int> ticksWhileWaiting{0};
  int result = 0;
  bool resumedOnGUI = false;

  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticksWhileWaiting; });
  ticker.start(5);

  auto flow = [&]() -> QCoro::Task<> {
    // The worker answers once the GUI thread has served a few timer events meanwhile, which a
    // GUI thread blocked in the await never does (the worker gives up after a minute).
    result = co_await onExecutor(executor, [&ticksWhileWaiting] {
      const auto limit = std::chrono::steady_clock::now() + 60s;
      while (ticksWhileWaiting < 4 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
      return 21;
    });
    resumedOnGUI = QThread::currentThread() == gui;
    result *= 2;
    done = true;
  };
  auto task = flow();
  spinUntil(done);

  EXPECT_EQ(result, 42);
  EXPECT_TRUE(resumedOnGUI);
  EXPECT_GT(ticksWhileWaiting.load(), 3) << "the GUI thread kept serving events during the await";
}

TEST(AsyncModel, AStopEndsALongCallAtOnceWithCancellation) {
  SerialExecutor executor("test.actor");
  std::stop_source stop;
  std::atomic<bool> done{false};
  bool cancelled = false;
  const auto started = std::chrono::steady_clock::now();

  auto flow = [&]() -> QCoro::Task<> {
    try {
      auto job = [token = stop.get_token()] { return slowWork(token); };  // named: see onExecutor
      co_await onExecutor(executor, std::move(job));
    } catch (const CancellationError&) {
      cancelled = true;
    }
    done = true;
  };
  auto task = flow();
  QObject thisCase;  // the stop never outlives the case
  QTimer::singleShot(50, &thisCase, [&] { stop.request_stop(); });
  spinUntil(done);

  EXPECT_TRUE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the call ran to its end";
}

// A service's job answered without a coroutine: the value, or the exception the job threw,
// reaches `done` on the main thread through the executor given, never on the worker.
TEST(AsyncModel, AJobOnAWorkerIsAnsweredOnTheMainThreadWithItsValueOrItsError) {
  SerialExecutor executor("test.actor");
  QThread* gui = QThread::currentThread();
  struct Answer {
    std::optional<int> value;
    std::string error;
    bool onGUI = false;
  };
  std::vector<Answer> answers;
  std::atomic<bool> both{false};
  auto done = [&](std::optional<int> value, std::exception_ptr error) {
    Answer answer{value, "", QThread::currentThread() == gui};
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      answer.error = e.what();
    }
    answers.push_back(answer);
    both = answers.size() == 2;
  };
  onExecutorThen(executor, mainExecutor(), [] { return 42; }, done);
  onExecutorThen(executor, mainExecutor(), []() -> int { throw std::runtime_error("no store"); }, done);
  spinUntil(both);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value, 42);
  EXPECT_TRUE(answers[0].error.empty());
  EXPECT_FALSE(answers[1].value.has_value());
  EXPECT_EQ(answers[1].error, "no store");
  EXPECT_TRUE(answers[0].onGUI && answers[1].onGUI) << "answered on the worker";
  // The worker lets go of its copy of a job just after it posted the answer, perhaps only
  // after the answer ran.
  executor.run([] {}).get();
  EXPECT_EQ(detail::jobsInFlight().load(), 0) << "an answered job is still counted";
}

// The quit, and tests, wait for jobsInFlight to reach 0 before they take down what jobs use:
// a job answered without a coroutine counts from its start until its answer has run on the
// main thread, or has gone with a main executor that never ran it.
TEST(AsyncModel, AJobAnsweredWithoutACoroutineCountsInFlightUntilItsAnswerRunsOrGoes) {
  SerialExecutor executor("test.actor");
  auto main = std::make_unique<korvani::testing::ManualMainExecutor>();
  const int before = detail::jobsInFlight().load();
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool answered = false;
  onExecutorThen(
      executor, *main,
      [&started, released] {
        started.set_value();
        released.wait();
        return 1;
      },
      [&answered](std::optional<int>, std::exception_ptr) { answered = true; });
  started.get_future().wait();
  EXPECT_EQ(detail::jobsInFlight().load(), before + 1) << "a job held on its worker is not counted";
  release.set_value();
  ASSERT_TRUE(main->waitForPosted());
  executor.run([] {}).get();  // the worker has let go of the job
  EXPECT_EQ(detail::jobsInFlight().load(), before + 1) << "an answer waiting for the main thread is not counted";
  main->drain();
  EXPECT_TRUE(answered);
  EXPECT_EQ(detail::jobsInFlight().load(), before) << "an answered job is still counted";

  onExecutorThen(executor, *main, [] { return 2; }, [](std::optional<int>, std::exception_ptr) {});
  ASSERT_TRUE(main->waitForPosted());
  executor.run([] {}).get();
  EXPECT_EQ(detail::jobsInFlight().load(), before + 1) << "an answer waiting for the main thread is not counted";
  main.reset();
  EXPECT_EQ(detail::jobsInFlight().load(), before) << "an answer dropped with its main executor is still counted";
}

// The same count for the other ways a job leaves the GUI thread: awaited by a coroutine, and
// started off the main thread by a view. Each counts while its worker holds it.
TEST(AsyncModel, EveryJobOffTheGUIThreadCountsInFlightWhileItsWorkerHoldsIt) {
  SerialExecutor executor("test.actor");
  QObject context;
  struct Case {
    const char* name;
    std::function<void(std::shared_future<void> released, std::atomic<bool>& done)> start;
  };
  std::optional<QCoro::Task<>> flow;
  const std::vector<Case> cases = {
      {"awaited by a coroutine",
       [&](std::shared_future<void> released, std::atomic<bool>& done) {
         flow.emplace([](SerialExecutor& executor, std::shared_future<void> released,
                         std::atomic<bool>& done) -> QCoro::Task<> {
           auto job = [released] {  // named: see onExecutor
             released.wait();
             return 1;
           };
           co_await onExecutor(executor, std::move(job));
           done = true;
         }(executor, released, done));
       }},
      {"off the main thread",
       [&](std::shared_future<void> released, std::atomic<bool>& done) {
         offMainThread(
             &context, "test-held", [released](std::stop_token) { released.wait(); }, [&done] { done = true; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = detail::jobsInFlight().load();
    std::promise<void> release;
    std::atomic<bool> done{false};
    c.start(release.get_future().share(), done);
    EXPECT_EQ(detail::jobsInFlight().load(), before + 1) << "a job held on its worker is not counted";
    release.set_value();
    spinUntil(done);
    ASSERT_TRUE(done) << "the job never answered";
    EXPECT_EQ(detail::jobsInFlight().load(), before) << "an answered job is still counted";
  }
}

TEST(AsyncModel, QtMainExecutorRunsPostedAndDelayedJobsOnTheGUIThread) {
  QtMainExecutor main;
  QThread* gui = QThread::currentThread();
  std::atomic<bool> done{false};
  bool postedOnGUI = false, cancelledRan = false;

  DelayedJob cancelledJob = main.postAfter(20ms, [&] { cancelledRan = true; });
  cancelledJob.cancel();
  std::thread([&] {
    main.post([&] { postedOnGUI = QThread::currentThread() == gui; });
    main.postAfter(40ms, [&] { done = true; });
  }).join();
  spinUntil(done);

  EXPECT_TRUE(postedOnGUI);
  EXPECT_FALSE(cancelledRan);
  EXPECT_TRUE(done);
}

}  // namespace

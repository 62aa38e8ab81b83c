#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Korvani/Concurrency/Async.h"
#include "Support/AppModelFixture.h"

using namespace korvani;
using korvani::testing::spinUntil;

namespace {

struct Ran {
  std::string threadName;
  bool onGuiThread = false;
};

// The job runs on a thread of its own with the given name; its result comes back on the
// GUI thread while its context lives, and is dropped once the context has gone.
TEST(OffMainThread, TheResultComesBackOnTheGUIThreadOnlyWhileItsContextLives) {
  struct Case {
    std::string name;
    bool contextGoes;
  };
  for (const auto& c : {Case{"context stays", false}, Case{"context goes", true}}) {
    SCOPED_TRACE(c.name);
    auto context = std::make_unique<QObject>();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::optional<Ran> delivered;
    offMainThread(
        context.get(), "test-job",
        [released](std::stop_token) {
          released.wait();
          return Ran{currentThreadName(), QThread::currentThread() == QCoreApplication::instance()->thread()};
        },
        [&delivered](Ran ran) {
          ran.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
          delivered = ran;
        });
    if (c.contextGoes) context.reset();
    release.set_value();
    ASSERT_TRUE(spinUntil([] { return detail::backgroundJobsInFlight() == 0; })) << "the job never handed back";
    EXPECT_EQ(detail::jobsInFlight().load(), 0);
    if (c.contextGoes) {
      EXPECT_FALSE(delivered.has_value()) << "the result reached a context that had gone";
    } else {
      ASSERT_TRUE(delivered.has_value());
      EXPECT_EQ(delivered->threadName, "test-job");
      EXPECT_TRUE(delivered->onGuiThread);
    }
  }
}

// What the quit sequence does with such jobs: asks them to stop, and hears when the last
// has ended and handed back.
TEST(OffMainThread, StoppingAsksEveryRunningJobToStopAndTheWaitEndsWithTheLast) {
  QObject context;
  std::atomic<int> stopped{0};
  int handedBack = 0;
  for (int i = 0; i < 3; ++i) {
    offMainThread(
        &context, "test-stoppable",
        [&stopped](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait(lock, stop, [] { return false; });
          stopped.fetch_add(1);
        },
        [&handedBack] { ++handedBack; });
  }
  bool waited = false;
  detail::afterBackgroundJobs([&] { waited = true; });
  EXPECT_FALSE(waited) << "the wait ended while three jobs ran";
  detail::stopBackgroundJobs();
  ASSERT_TRUE(spinUntil([&] { return waited; })) << "the wait never ended";
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_EQ(handedBack, 3) << "the wait ended before every job had handed back";
  bool atOnce = false;
  detail::afterBackgroundJobs([&] { atOnce = true; });
  EXPECT_TRUE(atOnce) << "with no job running the wait does not end at once";
}

}  // namespace

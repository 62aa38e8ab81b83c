/*
 * Checks that a quit attempt answers exactly once, with the reported outcome or a timeout,
 * whichever comes first. Arming hands the test a callback, which it keeps and calls later to
 * report the end of the shutdown work. Replies are collected as text with their times while the
 * test moves a manual executor forward by hand. The attempt reads a separate clock, executor time
 * plus an offset, so a test can let time pass that the executor's timers have not seen.
 */
#include "KorvaniKit/Runtime/QuitAttempt.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ManualMainExecutor.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Drives one attempt on a manual main thread whose continuous clock can jump ahead, as
// it does when the computer sleeps.
class QuitAttemptTest : public ::testing::Test {
 protected:
  // With `reportAtOnce` the outcome is reported from inside the start callback, before this
  // function returns; otherwise a test calls `done` itself.
  std::shared_ptr<QuitAttempt> arm(milliseconds timeout, bool reportAtOnce = false,
                                   std::exception_ptr immediate = nullptr) {
    return QuitAttempt::arm(
        executor,
        [this, reportAtOnce, immediate](QuitAttempt::Done reported) {
          done = std::move(reported);
          if (reportAtOnce) done(immediate);
        },
        timeout,
        [this](std::exception_ptr result) {
          replies.push_back(describe(result));
          replyTimes.push_back(elapsed());
        },
        [this] { return executor.now().time_since_epoch() + suspended; });
  }

  // Timeout has its own handler ahead of the general one, so it reads as "timeout" whatever its
  // message says.
  static std::string describe(std::exception_ptr result) {
    if (!result) return "success";
    try {
      std::rethrow_exception(result);
    } catch (const QuitAttempt::Timeout&) {
      return "timeout";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // Leaves `suspended` out, so reply times are in executor time only.
  milliseconds elapsed() const {
    return std::chrono::duration_cast<milliseconds>(executor.now().time_since_epoch());
  }

  testing::ManualMainExecutor executor;
  std::chrono::nanoseconds suspended{0};
  QuitAttempt::Done done;
  std::vector<std::string> replies;
  std::vector<milliseconds> replyTimes;
};

TEST_F(QuitAttemptTest, RepliesOnceWithWhicheverComesFirst) {
  struct Case {
    const char* name;
    std::optional<milliseconds> reportAt;
    bool fails;
    std::string reply;
    milliseconds repliedAt;
  };
  const Case cases[] = {
      {"success in time", 3s, false, "success", 3s},
      {"failure in time", 3s, true, "shutdown failed", 3s},
      {"failure just before the deadline", 9999ms, true, "shutdown failed", 9999ms},
      {"success after the deadline", 12s, false, "timeout", 10s},
      {"failure after the deadline", 12s, true, "timeout", 10s},
      {"no answer at all", std::nullopt, false, "timeout", 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replies.clear();
    replyTimes.clear();
    // The executor's clock runs on from case to case, so reply times are compared relative to this
    // start.
    auto start = elapsed();
    arm(10s);
    if (c.reportAt) {
      executor.advance(*c.reportAt);
      done(c.fails ? std::make_exception_ptr(std::runtime_error("shutdown failed")) : nullptr);
    }
    // Brings each case to 20s in total, e.g. 12s + 8s, well past the 10s deadline, so a second
    // reply would show up.
    executor.advance(20s - (c.reportAt ? *c.reportAt : 0ms));
    ASSERT_EQ(replies, std::vector<std::string>{c.reply});
    EXPECT_EQ(replyTimes[0] - start, c.repliedAt);
    EXPECT_EQ(executor.pendingTimers(), 0u);  // the deadline is cancelled or spent
  }
}

TEST_F(QuitAttemptTest, ASuccessAfterTheDeadlineCountsAsTimeOutEvenBeforeTheDeadlineTaskRuns) {
  arm(10s);
  executor.advance(5s);
  // The attempt's clock now reads 5s + 6s = 11s, past the deadline, while the executor stands at
  // 5s.
  suspended = 6s;  // the machine slept; the main loop's timers have not caught up
  done(nullptr);
  executor.drain();
  EXPECT_EQ(replies, std::vector<std::string>{"timeout"});
}

TEST_F(QuitAttemptTest, TimesOutSoonAfterWakingFromALongSleep) {
  arm(10s);
  executor.advance(2s);
  suspended = 1h;
  // The executor reaches only 3s, so a timer set for its 10s mark could not give this reply.
  executor.advance(1s);
  EXPECT_EQ(replies, std::vector<std::string>{"timeout"});
  done(nullptr);
  executor.advance(20s);
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(QuitAttemptTest, ABarrierThatAlreadyEndedRepliesOnTheNextTurn) {
  arm(10s, true);
  EXPECT_TRUE(replies.empty());
  executor.drain();
  EXPECT_EQ(replies, std::vector<std::string>{"success"});
}

TEST_F(QuitAttemptTest, WithNoTimeLeftOnlyAnErrorCanPassThrough) {
  for (milliseconds timeout : {milliseconds(0), milliseconds(-5000)}) {
    replies.clear();
    arm(timeout, true, nullptr);
    executor.drain();
    EXPECT_EQ(replies, std::vector<std::string>{"timeout"});

    replies.clear();
    arm(timeout, true, std::make_exception_ptr(std::runtime_error("save failed")));
    executor.drain();
    EXPECT_EQ(replies, std::vector<std::string>{"save failed"});
    executor.advance(1s);
    EXPECT_EQ(replies.size(), 1u);
  }
}

TEST_F(QuitAttemptTest, StaysArmedWhenTheCallerDropsIt) {
  // Drops the caller's pointer at once; the stored callback must still lead to a reply.
  arm(10s).reset();
  executor.advance(4s);
  done(nullptr);
  executor.drain();
  EXPECT_EQ(replies, std::vector<std::string>{"success"});
}

}  // namespace
}  // namespace korvani

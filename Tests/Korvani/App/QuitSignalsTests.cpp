// The quit signals' handler with a clock the test moves: one stop sent twice within a second
// (`timeout` signals the process and then its group; systemd may add a SIGHUP) is one request
// for the quit sequence; a signal sent after that ends the process at once, taking the
// children's process groups along.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QSignalSpy>

#include "Korvani/App/QuitSignals.h"
#include "KorvaniKit/Runtime/ChildGroups.h"
#include "Support/ProcessEnd.h"

extern char** environ;

namespace korvani {
namespace {

using namespace std::chrono_literals;

std::atomic<std::int64_t> movedNow{1'000'000'000};

std::int64_t movedClock() noexcept { return movedNow.load(); }

void moveClock(std::chrono::nanoseconds by) { movedNow += by.count(); }

TEST(QuitSignals, OneStopSentTwiceWithinASecondIsOneRequest) {
  struct Case {
    const char* name;
    int again;
    std::chrono::nanoseconds after;
  };
  const std::vector<Case> cases{
      {"timeout's second SIGTERM, to the process group", SIGTERM, 0ns},
      {"the same signal just under a second later", SIGTERM, 999ms},
      {"systemd's SIGHUP after its SIGTERM", SIGHUP, 1us},
      {"Ctrl+C while the stop is on its way", SIGINT, 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuitSignals quitSignals(nullptr, &movedClock);
    QSignalSpy received(&quitSignals, &QuitSignals::received);
    ::raise(SIGTERM);
    moveClock(c.after);
    // Asked again, this would end the test program here.
    ::raise(c.again);
    ASSERT_TRUE(received.wait(10'000)) << "the first signal never reached the GUI thread";
    QCoreApplication::processEvents();
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.front().front().toInt(), SIGTERM);
  }
}

// Where the ending process below writes its child's process ID: named by the test program's
// process, which the death test's process can name too, and by the case.
std::filesystem::path childFile(pid_t testProgram, int run) {
  const char* base = std::getenv("TMPDIR");
  return std::filesystem::path(base && *base ? base : "/tmp") /
         ("korvani-quit-signals-" + std::to_string(testProgram) + "-" + std::to_string(run));
}

// In the process that is to end: a child leading a process group of its own, as a portal
// tool's guard does, then the first signal and, `after` it, `again`.
void signalTwice(int run, int again, std::chrono::nanoseconds after) {
  QuitSignals quitSignals(nullptr, &movedClock);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t child = -1;
  char sleepProgram[] = "/bin/sleep";
  char forLong[] = "600";
  char* arguments[] = {sleepProgram, forLong, nullptr};
  if (::posix_spawn(&child, sleepProgram, nullptr, &attributes, arguments, environ) != 0) std::_Exit(90);
  ChildGroups::add(child);
  std::ofstream(childFile(::getppid(), run)) << child;
  ::raise(SIGTERM);
  moveClock(after);
  ::raise(again);
  std::_Exit(91);  // the second signal did not end the process
}

// The death tests' process runs this test again up to its own case, so each case is a
// statement of its own and the checks come after both.
TEST(QuitSignals, ASignalAskedAgainAfterASecondEndsAtOnceTakingTheChildrenAlong) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(signalTwice(1, SIGTERM, 1s), ::testing::ExitedWithCode(128 + SIGTERM), "") << "SIGTERM a second later";
  EXPECT_EXIT(signalTwice(2, SIGINT, 5s), ::testing::ExitedWithCode(128 + SIGINT), "")
      << "Ctrl+C five seconds into a stuck quit";
  for (const int run : {1, 2}) {
    SCOPED_TRACE("case " + std::to_string(run));
    const auto file = childFile(::getpid(), run);
    pid_t child = -1;
    std::ifstream(file) >> child;
    std::filesystem::remove(file);
    if (child <= 0) {
      ADD_FAILURE() << "the ending process started no child";
      continue;
    }
    EXPECT_TRUE(testing::endsWithin(child, 10s)) << "the child's process group outlived the process";
    if (!testing::processEnded(child)) ::kill(child, SIGKILL);
  }
}

}  // namespace
}  // namespace korvani

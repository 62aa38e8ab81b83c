#include "KorvaniKit/Runtime/CommandRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"
#include "KorvaniKit/Runtime/LeftoverFolders.h"
#include "KorvaniKit/Foundation/UUID.h"
#include "Support/PagesWrittenAgain.h"
#include "Support/ProcessEnd.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using CommandRunner::Environment;
using CommandRunner::Failure;
using CommandRunner::Output;

const Environment kPath{{"PATH", "/usr/bin:/bin"}};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using testing::endsWithin;

std::vector<pid_t> waitForPids(const fs::path& file, std::size_t count) {
  auto pids = testing::pidsIn(file, count);
  if (pids.size() < count) ADD_FAILURE() << "no process IDs in " << file;
  return pids;
}

std::future<CommandRunner::Result> start(const std::string& script, std::stop_token stop, int timeout = 10) {
  auto promise = std::make_shared<std::promise<CommandRunner::Result>>();
  auto future = promise->get_future();
  CommandRunner::run("/bin/sh", {"-c", script}, kPath, std::nullopt, timeout, std::move(stop),
                     [promise](CommandRunner::Result result) { promise->set_value(std::move(result)); });
  return future;
}

Output runShell(const std::string& script, int timeout = 10) {
  return CommandRunner::runSynchronously("/bin/sh", {"-c", script}, kPath, timeout);
}

// Every test runs with its own temporary folder, so it can check that no run folder is
// left behind.
class CommandRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* outer = std::getenv("TMPDIR");
    outerTemporary_ = outer ? std::optional<std::string>(outer) : std::nullopt;
    base_ = new testing::TemporaryFolder();
    fs::create_directories(temporary());
    fs::create_directories(scratch());
    ::setenv("TMPDIR", temporary().c_str(), 1);
  }
  // The suite's folder goes, so TMPDIR names the one it named before: the next suite, or
  // the next repeat of this one, makes its folders there.
  static void TearDownTestSuite() {
    if (outerTemporary_) {
      ::setenv("TMPDIR", outerTemporary_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    delete base_;
    base_ = nullptr;
  }

  void TearDown() override {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary())) left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
  }

  static fs::path temporary() { return base_->path() / "tmp"; }
  static fs::path scratch() { return base_->path() / "scratch"; }
  static std::string unique(const std::string& name) {
    return (scratch() / (name + "-" + UUID().string())).string();
  }

  static testing::TemporaryFolder* base_;
  static std::optional<std::string> outerTemporary_;
};

testing::TemporaryFolder* CommandRunnerTest::base_ = nullptr;
std::optional<std::string> CommandRunnerTest::outerTemporary_;

TEST_F(CommandRunnerTest, ReturnsExitCodeAndBothStreams) {
  Output output = runShell("printf 'to out\\n'; printf 'to err' >&2; exit 3");
  EXPECT_EQ(output.exitCode, 3);
  EXPECT_EQ(output.standardOutput, "to out\n");
  EXPECT_EQ(output.standardError, "to err");
}

TEST_F(CommandRunnerTest, GivesTheChildExactlyItsArgumentsAndEnvironment) {
  EXPECT_EQ(CommandRunner::runSynchronously("/usr/bin/env", {}, {}, 5).standardOutput, "");
  EXPECT_EQ(CommandRunner::runSynchronously("/usr/bin/env", {}, {{"A", "1"}, {"B", "two words"}}, 5).standardOutput,
            "A=1\nB=two words\n");

  // argv[0] is the executable text as passed, and arguments arrive unchanged.
  Output output = CommandRunner::runSynchronously(
      "/bin/../bin/sh", {"-c", "tr '\\0' '|' < /proc/$$/cmdline; exit 0", "zero", "with space", ""}, kPath, 5);
  EXPECT_EQ(output.standardOutput, "/bin/../bin/sh|-c|tr '\\0' '|' < /proc/$$/cmdline; exit 0|zero|with space||");
}

TEST_F(CommandRunnerTest, StartsInTheWorkingDirectoryGivenElseInOurs) {
  Output inScratch = CommandRunner::runBlocking("/bin/pwd", {"-P"}, {}, scratch(), 5, {});
  EXPECT_EQ(inScratch.standardOutput, fs::canonical(scratch()).string() + "\n");
  Output inOurs = CommandRunner::runSynchronously("/bin/pwd", {"-P"}, {}, 5);
  EXPECT_EQ(inOurs.standardOutput, fs::canonical(fs::current_path()).string() + "\n");
}

TEST_F(CommandRunnerTest, ReportsDeathBySignalAs128PlusTheSignal) {
  struct Case {
    const char* script;
    int exitCode;
  };
  const Case cases[] = {
      {"exit 0", 0}, {"exit 255", 255}, {"kill -HUP $$", 129}, {"kill -KILL $$", 137}, {"kill -TERM $$", 143},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runShell(c.script).exitCode, c.exitCode) << c.script;
  }
}

TEST_F(CommandRunnerTest, ReturnsManyMegabytesWhole) {
  Output output = runShell(
      "head -c 8388608 /dev/zero | tr '\\0' x; head -c 3145728 /dev/zero | tr '\\0' y >&2");
  EXPECT_EQ(output.exitCode, 0);
  ASSERT_EQ(output.standardOutput.size(), 8388608u);
  ASSERT_EQ(output.standardError.size(), 3145728u);
  EXPECT_EQ(output.standardOutput.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(output.standardError.find_first_not_of('y'), std::string::npos);
}

TEST_F(CommandRunnerTest, ReplacesInvalidUTF8WithReplacementCharacters) {
  Output output = runShell("printf '\\377a\\303(\\303\\251)'; printf '\\200' >&2");
  EXPECT_EQ(output.standardOutput, "\xEF\xBF\xBD" "a" "\xEF\xBF\xBD" "(\xC3\xA9)");
  EXPECT_EQ(output.standardError, "\xEF\xBF\xBD");
}

TEST_F(CommandRunnerTest, RunsInAPrivateFolderWithNothingOfOursInherited) {
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 3);
  Output output = runShell(
      "d=$(dirname \"$(readlink /proc/$$/fd/1)\"); basename \"$d\"; dirname \"$d\";"
      "stat -c '%a' \"$d\" \"$d/stdout\" \"$d/stderr\"; readlink /proc/$$/fd/0;"
      "if [ -e /proc/$$/fd/" + std::to_string(stray) + " ]; then echo inherited; else echo closed; fi");
  ::close(stray);

  std::istringstream lines(output.standardOutput);
  std::string name, parent, folderMode, stdoutMode, stderrMode, input, descriptor;
  lines >> name >> parent >> folderMode >> stdoutMode >> stderrMode >> input >> descriptor;
  const std::string prefix = "Korvani-command-";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << output.standardOutput;
  auto uuid = UUID::parse(name.substr(prefix.size()));
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(uuid->string(), name.substr(prefix.size()));  // upper-case form
  EXPECT_EQ(fs::path(parent), temporary());
  EXPECT_EQ(folderMode, "700");
  EXPECT_EQ(stdoutMode, "600");
  EXPECT_EQ(stderrMode, "600");
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(descriptor, "closed");
}

// Starting a program must not copy the app: after a copy, the first write to each page of
// ours faults (a large list in memory then stalls the next paints).
TEST_F(CommandRunnerTest, StartingAProgramLeavesOurMemoryUnmarked) {
  const testing::PagesWrittenAgain written([&] { EXPECT_EQ(runShell("echo started").standardOutput, "started\n"); });
  ASSERT_GE(written.faults, 0) << "the test could not map its pages";
  EXPECT_LT(written.faults, static_cast<long>(testing::PagesWrittenAgain::pages / 10))
      << "writing our own pages again after a start faulted on most of them";
}

// The app ignores SIGPIPE for its own writes; a tool must not inherit that, or a pipeline in
// it (`yes | head -1`) runs on writing into a closed pipe instead of ending.
TEST_F(CommandRunnerTest, AChildStartsWithTheDefaultActionForSIGPIPE) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  const Output status = CommandRunner::runSynchronously("/bin/cat", {"/proc/self/status"}, {}, 5);
  const Output pipeline = runShell("yes | head -1");
  ::sigaction(SIGPIPE, &before, nullptr);

  const auto at = status.standardOutput.find("SigIgn:");
  ASSERT_NE(at, std::string::npos) << status.standardOutput;
  const unsigned long long ignored = std::stoull(status.standardOutput.substr(at + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "the child ignores SIGPIPE";
  EXPECT_EQ(pipeline.standardOutput, "y\n");
  EXPECT_EQ(pipeline.standardError, "") << "yes wrote on into a closed pipe";
}

TEST_F(CommandRunnerTest, ReportsLaunchFailuresWithTheirStep) {
  const std::string plain = unique("plain");
  std::ofstream(plain) << "not a program\n";
  struct Case {
    std::string executable;
    std::optional<fs::path> workingDirectory;
    int errorNumber;
  };
  const Case cases[] = {
      {"/nonexistent/tool", std::nullopt, ENOENT},
      {plain, std::nullopt, EACCES},
      // glibc reports a failed change of directory through the spawn itself.
      {"/bin/pwd", scratch() / "missing", ENOENT},
  };
  for (const auto& c : cases) {
    try {
      CommandRunner::runBlocking(c.executable, {}, {}, c.workingDirectory, 5, {});
      ADD_FAILURE() << c.executable << " ran";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::system);
      EXPECT_EQ(failure.step(), "Launch " + c.executable);
      EXPECT_EQ(failure.errorNumber(), c.errorNumber);
      EXPECT_EQ(std::string(failure.what()), "Launch " + c.executable + ": " + std::strerror(c.errorNumber));
    }
  }
}

TEST_F(CommandRunnerTest, ReportsARunFolderThatCannotBeMadeAsAFileError) {
  const std::string file = unique("file");
  std::ofstream(file) << "x";
  ::setenv("TMPDIR", (file + "/below").c_str(), 1);
  EXPECT_THROW(runShell("exit 0"), fs::filesystem_error);
  ::setenv("TMPDIR", temporary().c_str(), 1);
}

TEST_F(CommandRunnerTest, TimesOutCarryingTheTimeoutAsPassed) {
  struct Case {
    int timeout;
    const char* message;
  };
  const Case cases[] = {
      {0, "Command exceeded its 0-second timeout."},
      {-3, "Command exceeded its -3-second timeout."},
  };
  for (const auto& c : cases) {
    auto began = Clock::now();
    try {
      runShell("sleep 120", c.timeout);
      ADD_FAILURE() << "no time-out";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::timedOut);
      EXPECT_EQ(failure.timeoutSeconds(), c.timeout);
      EXPECT_STREQ(failure.what(), c.message);
    }
    EXPECT_LT(secondsSince(began), 60.0) << "the child was waited for";
  }
}

TEST_F(CommandRunnerTest, TimeOutEndsTheChildAndWhatItStarted) {
  const std::string pids = unique("pids");
  auto began = Clock::now();
  try {
    runShell("sleep 120 & echo $$ $! > " + pids + "; wait", 1);
    ADD_FAILURE() << "no time-out";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Failure::Kind::timedOut);
    EXPECT_EQ(failure.timeoutSeconds(), 1);
  }
  EXPECT_GE(secondsSince(began), 1.0);
  EXPECT_LT(secondsSince(began), 60.0) << "the child was waited for";
  for (pid_t pid : waitForPids(pids, 2)) EXPECT_TRUE(endsWithin(pid, 30s)) << pid;
}

TEST_F(CommandRunnerTest, StopBeforeTheCallStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  const std::string marker = unique("marker");
  EXPECT_THROW(CommandRunner::runBlocking("/bin/sh", {"-c", "echo ran > " + marker}, kPath, std::nullopt, 5,
                                          stop.get_token()),
               CancellationError);
  auto result = start("echo ran > " + marker, stop.get_token()).get();
  EXPECT_THROW(std::rethrow_exception(result.error()), CancellationError);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CommandRunnerTest, StopDuringARunEndsTheChildAndWhatItStarted) {
  const std::string pids = unique("pids");
  const std::string terminated = unique("terminated");
  std::stop_source stop;
  // The child notes the SIGTERM it gets; a SIGKILL would end it without a note.
  auto future = start("trap 'echo TERM > " + terminated + "; exit 0' TERM; sleep 120 & echo $$ $! > " + pids +
                          "; wait",
                      stop.get_token());
  auto running = waitForPids(pids, 2);
  stop.request_stop();
  auto result = future.get();
  EXPECT_THROW(std::rethrow_exception(result.error()), CancellationError);
  for (pid_t pid : running) EXPECT_TRUE(endsWithin(pid, 30s)) << pid;
  EXPECT_TRUE(fs::exists(terminated)) << "the child got no SIGTERM before it ended";
}

TEST_F(CommandRunnerTest, KillsAChildThatIgnoresTerminationHalfASecondAfterTheStop) {
  const std::string pids = unique("pids");
  std::stop_source stop;
  auto future = start("trap '' TERM; echo $$ > " + pids + "; while :; do sleep 0.05; done", stop.get_token());
  auto running = waitForPids(pids, 1);
  auto stopped = Clock::now();
  stop.request_stop();
  auto result = future.get();
  EXPECT_GE(secondsSince(stopped), 0.5);
  EXPECT_THROW(std::rethrow_exception(result.error()), CancellationError);
  for (pid_t pid : running) EXPECT_TRUE(endsWithin(pid, 30s)) << pid;
}

// A program that starts helpers and ends without waiting for them: they end with the call,
// whatever way the program ended, and what it wrote before it ended comes back whole.
TEST_F(CommandRunnerTest, WhatAProgramLeftInItsGroupEndsWhenItEnds) {
  struct Case {
    const char* name;
    std::string ending;  // how the program itself ends
    int exitCode;
  };
  const std::vector<Case> cases{
      {"exit 0", "exit 0", 0},
      {"exit 3", "exit 3", 3},
      {"killed by a signal", "kill -9 $$", 137},
  };
  for (const auto& c : cases) {
    const std::string pids = unique("pids");
    // One helper ignores SIGTERM and one has left the program's own process tree.
    const Output output = runShell("sleep 600 > /dev/null 2>&1 & a=$!; (trap '' TERM; sleep 600) > /dev/null 2>&1 & "
                                   "(sleep 600 > /dev/null 2>&1 & echo $! > " + pids + ".orphan) ; echo $a $! > " +
                                   pids + "; cat " + pids + ".orphan >> " + pids + "; printf 'written\n'; " + c.ending);
    EXPECT_EQ(output.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(output.standardOutput, "written\n") << c.name;
    const auto helpers = waitForPids(pids, 3);
    ASSERT_EQ(helpers.size(), 3u) << c.name;
    const auto left = testing::stillRunningAfter(helpers, 30s);
    EXPECT_TRUE(left.empty()) << c.name << ": helpers run on: " << ::testing::PrintToString(left);
    for (pid_t helper : left) ::kill(helper, SIGKILL);
  }
}

// Asynchronous runs (the portal tools') end their helpers the same way.
TEST_F(CommandRunnerTest, AnAsynchronousRunEndsWhatItsProgramLeftBehind) {
  const std::string pids = unique("pids");
  auto result = start("sleep 600 > /dev/null 2>&1 & echo $! > " + pids + "; echo done", {}).get();
  EXPECT_EQ(result.get().standardOutput, "done\n");
  const auto left = testing::stillRunningAfter(waitForPids(pids, 1), 30s);
  EXPECT_TRUE(left.empty()) << "the helper runs on";
  for (pid_t helper : left) ::kill(helper, SIGKILL);
}

// The caller killed outright (SIGKILL, the OOM killer) while its child runs: the child and
// what the child started itself end with it. The caller is a process forked from this one,
// whose only thread starts the child.
TEST_F(CommandRunnerTest, AKilledCallerTakesTheChildAndWhatItStartedAlong) {
  const std::string pids = unique("pids");
  const pid_t caller = ::fork();
  if (caller == 0) {
    try {
      runShell("sleep 600 & echo $$ $! > " + pids + ".new; mv " + pids + ".new " + pids + "; wait", 600);
    } catch (...) {
    }
    ::_exit(0);
  }
  ASSERT_GT(caller, 0);
  const auto running = waitForPids(pids, 2);
  ::kill(caller, SIGKILL);
  int status = 0;
  ::waitpid(caller, &status, 0);
  for (pid_t pid : running) EXPECT_TRUE(endsWithin(pid, 30s)) << pid;
  // The killed caller's run folder (named for this process, whose fork it was).
  for (const auto& entry : fs::directory_iterator(temporary())) {
    if (entry.path().filename().string().rfind(CommandRunner::runFolderPrefix, 0) == 0) fs::remove_all(entry.path());
  }
}

TEST_F(CommandRunnerTest, RunsCallsSideBySide) {
  // Each call answers only once all four have started, which calls run one after another
  // never do (each gives up after a minute).
  const std::string started = unique("started");
  fs::create_directories(started);
  std::vector<std::future<CommandRunner::Result>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(start("touch " + started + "/" + std::to_string(i) + "; n=0; while [ $(ls " + started +
                             " | wc -l) -lt 4 ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; [ $n -lt 1200 ] "
                             "&& echo " + std::to_string(i),
                         {}, 120));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(runs[i].get().get().standardOutput, std::to_string(i) + "\n");
}

// ---- standard input, the descriptor limit, leftovers ----

// A prompt given as input reaches the child on descriptor 0 from memory, never from a file
// another process could open.
TEST_F(CommandRunnerTest, GivenInputArrivesOnStandardInputFromMemory) {
  const std::string text = std::string("profile: \u00E6\u00F8\u00E5\n") + std::string(200000, 'x') + "\nend";
  const Output output = CommandRunner::runBlocking("/bin/sh", {"-c", "readlink /proc/$$/fd/0 >&2; cat"}, kPath,
                                                   std::nullopt, 10, {}, text);
  EXPECT_EQ(output.standardOutput, text);
  EXPECT_EQ(output.standardError.rfind("/memfd:", 0), 0u) << output.standardError;
}

TEST_F(CommandRunnerTest, ChildrenStartWithTheDescriptorLimitSetForThem) {
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  ASSERT_GE(limits.rlim_cur, 256u) << "The soft descriptor limit is too low for this test.";
  ChildDescriptorLimit::remember(200);
  const Output limited = runShell("ulimit -n");
  ChildDescriptorLimit::remember(0);
  const Output inherited = runShell("ulimit -n");
  EXPECT_EQ(limited.standardOutput, "200\n");
  EXPECT_EQ(inherited.standardOutput, std::to_string(limits.rlim_cur) + "\n");
}

// The runner's folders name the process that made them; a folder whose maker is gone is
// removed, one of a running process stays, whatever its age.
TEST_F(CommandRunnerTest, OnlyTheFoldersOfGoneProcessesAreLeftOvers) {
  const fs::path parent = unique("sweep");
  fs::create_directories(parent);
  // A process that has ended: its PID and start time name nobody now.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ::waitpid(ended, &status, 0);
  const std::string ours = LeftoverFolders::ownerTag();
  const std::string boot = ours.substr(ours.rfind('-') + 1);
  const std::string gone = std::to_string(ended) + "-1-" + boot;
  ASSERT_TRUE(LeftoverFolders::isRunning(ours));
  ASSERT_FALSE(LeftoverFolders::isRunning(gone));

  // Tags in the name (the agents' call folders) and in an owner file (the run folders).
  for (const auto& name : {"call-" + ours + "-aaaaaa", "call-" + gone + "-bbbbbb"}) fs::create_directories(parent / name);
  for (const auto& [name, tag] : {std::pair{"Korvani-command-A", ours}, std::pair{"Korvani-command-B", gone}}) {
    fs::create_directories(parent / name);
    std::ofstream(parent / name / ".owner") << tag;
    std::ofstream(parent / name / "stdout") << "the prompt";
  }
  // Without a maker: a fresh one may be in the making, an old one is an older build's.
  fs::create_directories(parent / "Korvani-command-fresh");
  fs::create_directories(parent / "Korvani-command-old");
  fs::last_write_time(parent / "Korvani-command-old", fs::file_time_type::clock::now() - std::chrono::hours(2));

  EXPECT_EQ(LeftoverFolders::sweep(parent, "call-", true), 1u);
  EXPECT_EQ(LeftoverFolders::sweep(parent, "Korvani-command-", false), 2u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(parent)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Korvani-command-A", "Korvani-command-fresh", "call-" + ours + "-aaaaaa"}));
}

}  // namespace
}  // namespace korvani

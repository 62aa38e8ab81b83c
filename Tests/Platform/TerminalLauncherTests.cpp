#include "Platform/TerminalLauncher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

void writeScript(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  {
    std::ofstream stream(file, std::ios::binary);
    stream << text;
  }
  fs::permissions(file, fs::perms::owner_all);
}

std::vector<std::string> splitNUL(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

// What a fake terminal saw: its file name, its arguments, its session, its parent and the
// token variable. Waits for the record, since the terminal runs detached.
struct Record {
  std::vector<std::string> arguments;  // the terminal's file name first
  std::string session;
  std::string parent;
  std::string token;
  std::string descriptorLimit;  // the soft one
};

// The terminal's file name and flags, then "sh", "-c": what comes before the wrapper
// script, its name for $0, and the command and the search path as arguments of their own.
std::vector<std::string> head(const std::vector<std::string>& arguments) {
  if (arguments.size() < 4) return arguments;
  return {arguments.begin(), arguments.end() - 4};
}

std::vector<std::string> tail(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return {};
  return {arguments.end() - 2, arguments.end()};
}

class TerminalLauncherTest : public ::testing::Test {
 protected:
  fs::path bin() const { return folder_ / "bin"; }
  fs::path record() const { return folder_ / "record"; }

  // A terminal that records what it got and then lingers, as a real one does, until the test
  // has ended and its folder is gone (or for a minute at most).
  void installFakeTerminal(const std::string& name) {
    writeScript(bin() / name,
                "#!/bin/sh\n"
                "out='" + record().string() + "'\n"
                "printf '%s\\0' \"${0##*/}\" \"$@\" > \"$out.args\"\n"
                "printf '%s' \"${KORVANI_MCP_TOKEN-absent}\" > \"$out.token\"\n"
                "ulimit -Sn > \"$out.limit\"\n"
                "read -r stat < /proc/$$/stat\n"
                "set -- $stat\n"
                "printf '%s' \"$6\" > \"$out.session\"\n"
                "printf '%s' \"$4\" > \"$out.parent\"\n"
                "/bin/mv \"$out.args\" \"$out\"\n"
                "i=0; while [ -d '" + folder_.path().string() + "' ] && [ $i -lt 600 ]; do /bin/sleep 0.1; i=$((i+1)); done\n");
  }

  SystemTerminalLauncher launcher(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> environment = {{"PATH", bin().string()}, {"HOME", folder_.path().string()}};
    for (auto& [key, value] : extra) environment[key] = value;
    return SystemTerminalLauncher(environment);
  }

  Record waitForRecord() const {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (fs::exists(record())) {
        const fs::path base = record();
        return {splitNUL(readFile(base)), readFile(base.string() + ".session"), readFile(base.string() + ".parent"),
                readFile(base.string() + ".token"), readFile(base.string() + ".limit")};
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the terminal never ran";
    return {};
  }

  testing::TemporaryFolder folder_;
};

TEST_F(TerminalLauncherTest, RunsTheCommandThroughShAsOneArgumentDetachedFromUs) {
  installFakeTerminal("my-terminal");
  installFakeTerminal("xterm");
  const std::string command = "echo \"it's\" \\ $HOME; printf '%s\\n' done\nsecond line";

  const auto start = std::chrono::steady_clock::now();
  launcher({{"TERMINAL", "my-terminal"}, {"KORVANI_MCP_TOKEN", "secret"}}).runInTerminal(command);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "returns without waiting for the terminal";

  const Record seen = waitForRecord();
  ASSERT_GE(seen.arguments.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(seen.arguments.begin(), seen.arguments.begin() + 4),
            (std::vector<std::string>{"my-terminal", "-e", "sh", "-c"}));
  EXPECT_EQ(tail(seen.arguments), (std::vector<std::string>{command, bin().string()}))
      << "the command as one argument, then the search path it runs with";
  EXPECT_EQ(seen.token, "absent");
  EXPECT_NE(seen.session, std::to_string(::getsid(0))) << "a session of its own";
  EXPECT_NE(seen.parent, std::to_string(::getpid())) << "not our child";

  // The go-between has been collected and the terminal is not ours: nothing to wait for.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// We raise our own descriptor limit; the terminal, and the shell and tools in it, get the one
// we were started with.
TEST_F(TerminalLauncherTest, TheTerminalStartsWithTheDescriptorLimitWeWereStartedWith) {
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  ASSERT_GT(limits.rlim_cur, 200u) << "The soft descriptor limit is too low for this test to tell a lowered one.";
  installFakeTerminal("xterm");
  ChildDescriptorLimit::remember(200);
  try {
    launcher().runInTerminal("claude");
  } catch (...) {
    ChildDescriptorLimit::remember(0);
    throw;
  }
  ChildDescriptorLimit::remember(0);
  EXPECT_EQ(waitForRecord().descriptorLimit, "200\n");
}

TEST_F(TerminalLauncherTest, TriesTheDesktopsTerminalsInOrderWithTheirOwnFlags) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;
    std::map<std::string, std::string> environment;
    std::vector<std::string> expected;  // the terminal's file name and flags, before "sh -c"
  };
  const std::string path = (bin() / "by-path").string();
  const std::vector<Case> cases = {
      {"the Debian alternative first", {"x-terminal-emulator", "gnome-terminal", "xterm"}, {},
       {"x-terminal-emulator", "-e"}},
      {"gnome-terminal", {"gnome-terminal", "konsole"}, {}, {"gnome-terminal", "--"}},
      {"konsole", {"konsole", "xfce4-terminal"}, {}, {"konsole", "-e"}},
      {"xfce4-terminal", {"xfce4-terminal", "xterm"}, {}, {"xfce4-terminal", "-x"}},
      {"xterm", {"xterm"}, {}, {"xterm", "-e"}},
      {"$TERMINAL as a path", {"by-path", "xterm"}, {{"TERMINAL", path}}, {"by-path", "-e"}},
      {"$TERMINAL names gnome-terminal", {"gnome-terminal", "x-terminal-emulator"}, {{"TERMINAL", "gnome-terminal"}},
       {"gnome-terminal", "--"}},
      {"$TERMINAL missing", {"konsole"}, {{"TERMINAL", "no-such-terminal"}}, {"konsole", "-e"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin());
    fs::remove(record());
    for (const auto& name : c.installed) installFakeTerminal(name);
    launcher(c.environment).runInTerminal("claude");
    std::vector<std::string> expected = c.expected;
    expected.insert(expected.end(), {"sh", "-c"});
    const auto arguments = waitForRecord().arguments;
    EXPECT_EQ(head(arguments), expected) << c.name;
    EXPECT_EQ(tail(arguments), (std::vector<std::string>{"claude", bin().string()})) << c.name;
  }
}

TEST_F(TerminalLauncherTest, TheCommandFindsToolsOnTheGivenPathAndTheWindowWaitsForReturn) {
  // A terminal that runs what it is given, with its keyboard played by `keys`.
  const fs::path keys = folder_ / "keys";
  ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
  const int keyboard = ::open(keys.c_str(), O_RDWR);  // never blocks, keeps the pipe open
  ASSERT_GE(keyboard, 0);
  writeScript(bin() / "xterm", "#!/bin/sh\nshift\n\"$@\" < '" + keys.string() + "'\n: > '" +
                                   (folder_ / "closed").string() + "'\n");
  // The tool lives only in a per-user folder that the terminal's own PATH lacks.
  const fs::path tools = folder_ / "home-local-bin";
  writeScript(tools / "claude", "#!/bin/sh\nprintf '%s' \"$*\" > '" + (folder_ / "ran").string() + "'\n");

  const SystemTerminalLauncher::Environment environment{{"PATH", bin().string() + ":/usr/bin:/bin"}};
  SystemTerminalLauncher(environment, tools.string() + ":/usr/bin:/bin").runInTerminal("claude auth login");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The shell makes the file before the tool writes into it: wait for its text.
  const auto ran = [&] {
    std::error_code error;
    return fs::file_size(folder_ / "ran", error) > 0 && !error;
  };
  while (!ran() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(folder_ / "ran")) << "the command did not find claude on the given path";
  EXPECT_EQ(readFile(folder_ / "ran"), "auth login");

  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(folder_ / "closed")) << "the window closed before the user could read it";
  ASSERT_EQ(::write(keyboard, "\n", 1), 1);
  while (!fs::exists(folder_ / "closed") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(fs::exists(folder_ / "closed")) << "Return did not close the window";
  ::close(keyboard);
}

TEST_F(TerminalLauncherTest, ATerminalThatCannotStartIsPassedOver) {
  writeScript(bin() / "x-terminal-emulator", "#!/no/such/interpreter\n");
  writeScript(bin() / "gnome-terminal", "not even a script");
  installFakeTerminal("xterm");
  launcher().runInTerminal("codex login");
  const auto arguments = waitForRecord().arguments;
  EXPECT_EQ(head(arguments), (std::vector<std::string>{"xterm", "-e", "sh", "-c"}));
  EXPECT_EQ(tail(arguments).front(), "codex login");
}

TEST_F(TerminalLauncherTest, WithoutAnyTerminalTheCallerLearnsItAndKeepsTheCommand) {
  writeScript(bin() / "x-terminal-emulator", "#!/no/such/interpreter\n");
  fs::create_directories(bin() / "xterm");  // a folder, not a program
  try {
    launcher().runInTerminal("npm install -g something");
    FAIL() << "reported as started";
  } catch (const TerminalLauncher::Failure& failure) {
    EXPECT_EQ(failure.kind(), TerminalLauncher::Failure::Kind::noTerminal);
    EXPECT_EQ(failure.command(), "npm install -g something");
    EXPECT_EQ(failure.tried(), std::vector<std::string>{(bin() / "x-terminal-emulator").string()});
    EXPECT_STREQ(failure.what(),
                 "Could not open a terminal on this computer. Copy the command and run it in a terminal yourself.");
  }
}

}  // namespace
}  // namespace korvani

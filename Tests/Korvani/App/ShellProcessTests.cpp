// The built Korvani program as a session, cron or a terminal meets it: started as a
// process in a sandbox of its own (home, settings, data, temporary folder, store), with a
// fake `bun` and agent on its login PATH that sleep like a slow portal, then sent signals.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Places/Gazetteer.h"
#include "Support/BuiltPrograms.h"
#include "Support/OutputLines.h"
#include "Support/TemporaryFolder.h"

extern char** environ;

namespace korvani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using korvani::testing::korvaniProgram;
using korvani::testing::lines;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A live (not zombie) process in the group.
bool groupAlive(pid_t group) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool alive = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile("/proc/" + name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z') alive = true;
  }
  ::closedir(proc);
  return alive;
}

// Shell that prints the process group of the shell running it.
constexpr const char* kEchoGroup = "cut -d' ' -f5 < /proc/$$/stat";

struct Exit {
  bool exited = false;    // ended by exit(), not by a signal
  int status = -1;        // the exit status, or the signal that ended it
};

// One Korvani process in a sandbox folder. The fake `bun` records the process group the app
// gives it, then sleeps with a child in that group.
class Sandbox {
 public:
  Sandbox() {
    for (const char* name : {"home", "config", "data", "tmp", "runtime", "bin"}) fs::create_directories(root / name);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    writeTool("bun", false);
    writeTool("claude", false);
    std::ofstream(root / "home" / ".profile") << "PATH=" << (root / "bin").string() << ":$PATH; export PATH\n";
    const fs::path portal = root / "data" / "Korvani" / "Portals" / "fake";
    fs::create_directories(portal / "cli" / "src");
    std::ofstream(portal / "cli" / "src" / "cli.ts") << "// answered by the fake bun\n";
    std::ofstream(portal / "SKILL.md") << "---\nname: fake\n---\n";
  }

  ~Sandbox() {
    if (pid_ > 0) {
      ::kill(wrapped_ ? -pid_ : pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (const auto group = bunGroup()) ::kill(-*group, SIGKILL);
  }

  // `ignoresTerm`: the tool shrugs off SIGTERM, so stopping it takes the runner's SIGKILL.
  void writeTool(const std::string& name, bool ignoresTerm) {
    const fs::path tool = root / "bin" / name;
    std::ofstream(tool) << "#!/bin/sh\n"
                        << (ignoresTerm ? "trap '' TERM\n" : "") << kEchoGroup << " >> '" << (root / (name + ".pids")).string()
                        << "'\nsleep 600 &\nwait\nwait\n";
    fs::permissions(tool, fs::perms::owner_all);
  }

  std::map<std::string, std::string> environment() const {
    return {
        {"PATH", "/usr/bin:/bin"},
        {"SHELL", "/bin/sh"},
        {"HOME", (root / "home").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"TMPDIR", (root / "tmp").string()},
        {"LANG", "C.UTF-8"},
        {"APP_STORE", store().string()},
        {"APP_SCRAPE_LOCATION", "Copenhagen"},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
  }

  // From here on runs a copy of the program laid out as an installation whose city table is
  // `table` (a program in the build tree always reads the checkout's); its modules and guard
  // are the build's.
  void installCopyWithCityTable(const std::string& table) {
    const fs::path prefix = root / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib");
    fs::create_directories(prefix / "share" / "korvani");
    program_ = prefix / "bin" / "Korvani";
    std::error_code error;
    fs::create_hard_link(korvaniProgram(), *program_, error);
    if (error) fs::copy_file(korvaniProgram(), *program_);
    fs::create_directory_symlink(fs::path(KORVANI_BUILD_DIR) / "lib" / "korvani", prefix / "lib" / "korvani");
    std::ofstream(prefix / "share" / "korvani" / std::string(Gazetteer::fileName), std::ios::binary) << table;
    cityTable_ = prefix / "share" / "korvani" / std::string(Gazetteer::fileName);
  }

  // Whether the program has its city table open now: from the start of its read to the end
  // of its parse.
  bool readsTheCityTable() const {
    if (pid_ <= 0 || !cityTable_) return false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
      std::error_code unreadable;
      if (fs::read_symlink(entry.path(), unreadable) == *cityTable_) return true;
    }
    return false;
  }

  // `output`, when given, is the program's standard output instead of out.txt. `wrapper`, when
  // given, is the command that starts the program, as cron's `timeout 6 Korvani` does; its
  // process group is then the sandbox's to end.
  void start(const std::vector<std::string>& arguments, std::map<std::string, std::string> variables,
             int output = -1, const std::vector<std::string>& wrapper = {}) {
    const std::string korvani = program_.value_or(korvaniProgram()).string();
    ASSERT_TRUE(fs::exists(korvani)) << "The built program is missing at " << korvani << "; build the Korvani target.";
    const std::string program = wrapper.empty() ? korvani : wrapper.front();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing; install it (Debian's coreutils has timeout).";
    std::vector<std::string> argvTexts = wrapper;
    argvTexts.push_back(korvani);
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    wrapped_ = !wrapper.empty();
    std::vector<std::string> envTexts;
    for (const auto& [key, value] : variables) envTexts.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& text : argvTexts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : envTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
      posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root / "out.txt").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(error, 0) << "Could not start " << program;
  }

  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the program to end; a program still running after `limit` is killed and
  // reported as such.
  Exit wait(std::chrono::milliseconds limit = 40s) {
    Exit result;
    int status = 0;
    const bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) {
      ::kill(wrapped_ ? -pid_ : pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ADD_FAILURE() << "Korvani was still running after " << limit.count() << " ms; output:\n" << output() << errors();
    }
    pid_ = -1;
    result.exited = WIFEXITED(status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    return result;
  }

  // The fake bun's process group, once it runs.
  std::optional<pid_t> bunGroup() const {
    const auto pids = lines(readFile(root / "bun.pids"));
    if (pids.empty()) return std::nullopt;
    return static_cast<pid_t>(std::stol(pids.front()));
  }

  // The runner's private folders for child output.
  std::vector<fs::path> runFolders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(root / "tmp")) {
      if (entry.path().filename().string().rfind("Korvani-command-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  std::string output() const { return readFile(root / "out.txt"); }
  std::string errors() const { return readFile(root / "err.txt"); }
  fs::path store() const { return root / "store" / "Korvani.store"; }

  // The store's run records that have no end.
  int openRuns() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return -1;
    }
    sqlite3_stmt* statement = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ScrapeRun WHERE finishedAt IS NULL", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
  }

  int runs() const {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(store().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ScrapeRun", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }

  testing::TemporaryFolder folder;
  const fs::path root = folder.path();

 private:
  pid_t pid_ = -1;
  bool wrapped_ = false;
  std::optional<fs::path> program_;
  std::optional<fs::path> cityTable_;
};

// Starts a headless scrape and waits until its portal tool runs.
void startScrapeUntilThePortalRuns(Sandbox& sandbox, int output = -1) {
  fs::create_directories(sandbox.store().parent_path());
  sandbox.start({"--scrape"}, sandbox.environment(), output);
  ASSERT_TRUE(waitFor([&] { return sandbox.bunGroup().has_value(); }, 30s))
      << "the portal tool never started; output:\n"
      << sandbox.output() << sandbox.errors();
  ASSERT_TRUE(groupAlive(*sandbox.bunGroup()));
  ASSERT_FALSE(sandbox.runFolders().empty());
}

TEST(ShellProcessTest, ASignalEndsAHeadlessScrapeThroughTheQuitSequence) {
  // What logout, Ctrl+C, a closed terminal or dropped ssh session, and Ctrl+\ send.
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(number));
    Sandbox sandbox;
    startScrapeUntilThePortalRuns(sandbox);
    const pid_t group = *sandbox.bunGroup();

    sandbox.signal(number);
    const Exit exit = sandbox.wait();
    // The quit sequence ran: the run was stopped and its record closed and saved, the tool's
    // group and its output folder are gone, and the scrape reports itself incomplete.
    EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
    EXPECT_EQ(exit.status, 1);
    const auto out = lines(sandbox.output());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "SCRAPE INCOMPLETE") << sandbox.output();
    EXPECT_FALSE(groupAlive(group));
    EXPECT_TRUE(sandbox.runFolders().empty());
    EXPECT_GE(sandbox.runs(), 1);
    EXPECT_EQ(sandbox.openRuns(), 0);
  }
}

// `Korvani --scrape | head -1`, then Ctrl+C: the reader of the output is gone before the
// quit sequence writes its last line, and that write must not end the app halfway.
TEST(ShellProcessTest, AQuitWhoseOutputHasNoReaderLeftStillRunsTheQuitSequence) {
  Sandbox sandbox;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  startScrapeUntilThePortalRuns(sandbox, ends[1]);
  ::close(ends[1]);
  ::close(ends[0]);
  const pid_t group = *sandbox.bunGroup();

  sandbox.signal(SIGINT);
  const Exit exit = sandbox.wait();
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, 1);
  EXPECT_TRUE(waitFor([&] { return !groupAlive(group); }, 5s)) << "the tool's group outlived the app";
  EXPECT_TRUE(sandbox.runFolders().empty());
  EXPECT_EQ(sandbox.openRuns(), 0);
}

// `timeout 6 Korvani --scrape` as cron runs it, over a board that hangs: when the time is up,
// timeout signals Korvani and then its own process group, so the app gets SIGTERM twice,
// microseconds apart. That is one stop: every run prints its counters and verdict and closes
// its record, whether the tool ends on SIGTERM or takes the runner's SIGKILL. The test makes
// timeout's time run out itself (its timer's SIGALRM) once the tool runs; twenty runs, a few
// at a time, since the two signals race each other.
TEST(ShellProcessTest, AStopSentTwiceAtOnceAsTimeoutSendsItIsOneStop) {
  const fs::path timeout = "/usr/bin/timeout";
  ASSERT_TRUE(fs::exists(timeout)) << "timeout is missing; install Debian's coreutils.";
  constexpr int runs = 20;
  constexpr int atOnce = 5;
  for (int first = 0; first < runs; first += atOnce) {
    std::vector<std::unique_ptr<Sandbox>> sandboxes;
    for (int run = first; run < first + atOnce; ++run) {
      auto& sandbox = *sandboxes.emplace_back(std::make_unique<Sandbox>());
      sandbox.writeTool("bun", run % 2 == 1);
      fs::create_directories(sandbox.store().parent_path());
      sandbox.start({"--scrape"}, sandbox.environment(), -1, {timeout.string(), "--preserve-status", "600"});
    }
    for (auto& sandbox : sandboxes) {
      ASSERT_TRUE(waitFor([&] { return sandbox->bunGroup().has_value(); }, 60s))
          << "the portal tool never started; output:\n" << sandbox->output() << sandbox->errors();
    }
    for (auto& sandbox : sandboxes) sandbox->signal(SIGALRM);
    for (int run = first; run < first + atOnce; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1) + (run % 2 == 1 ? ", the tool ignoring SIGTERM" : ""));
      auto& sandbox = *sandboxes[static_cast<std::size_t>(run - first)];
      const pid_t group = *sandbox.bunGroup();
      const Exit exit = sandbox.wait(30s);
      const std::string shown = sandbox.output() + "--- stderr ---\n" + sandbox.errors();
      EXPECT_TRUE(exit.exited && exit.status == 1) << "ended with " << exit.status << "\n" << shown;
      const auto out = lines(sandbox.output());
      for (const char* counter : {"FOUND ", "STORED ", "SCORED ", "DEFERRED "}) {
        const auto said = [&](const std::string& line) { return line.rfind(counter, 0) == 0; };
        EXPECT_EQ(std::count_if(out.begin(), out.end(), said), 1) << counter << "\n" << shown;
      }
      ASSERT_FALSE(out.empty()) << shown;
      EXPECT_EQ(out.back(), "SCRAPE INCOMPLETE") << shown;
      EXPECT_EQ(sandbox.openRuns(), 0) << "the run's record was left open\n" << shown;
      EXPECT_TRUE(waitFor([&] { return !groupAlive(group); }, 5s)) << "the tool's group outlived the app";
    }
  }
}

TEST(ShellProcessTest, TheWindowedAppQuitsNormallyOnSIGTERM) {
  Sandbox sandbox;
  fs::create_directories(sandbox.store().parent_path());
  sandbox.start({}, sandbox.environment());
  ASSERT_TRUE(waitFor([&] { return fs::exists(sandbox.store()); }, 20s)) << sandbox.errors();
  std::this_thread::sleep_for(1500ms);

  sandbox.signal(SIGTERM);
  const Exit exit = sandbox.wait();
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, 0) << sandbox.errors();
}

TEST(ShellProcessTest, OneInstancePerStore) {
  Sandbox sandbox;
  fs::create_directories(sandbox.store().parent_path());
  sandbox.start({}, sandbox.environment());
  ASSERT_TRUE(waitFor([&] { return fs::exists(sandbox.store()); }, 20s)) << sandbox.errors();
  std::this_thread::sleep_for(500ms);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    bool saysWhy;  // one line on standard error
  };
  const std::vector<Case> cases = {
      {"a second window raises the first and ends", {}, 0, false},
      {"a headless scrape is refused while the window runs", {"--scrape"}, 75, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox second;
    auto variables = second.environment();
    variables["APP_STORE"] = sandbox.store().string();
    second.start(c.arguments, variables);
    const Exit exit = second.wait(20s);
    EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
    EXPECT_EQ(exit.status, c.status) << second.errors();
    const auto errors = lines(second.errors());
    if (c.saysWhy) {
      ASSERT_EQ(errors.size(), 1u) << second.errors();
      EXPECT_EQ(errors.front().rfind("Korvani is already running on " + sandbox.store().string(), 0), 0u)
          << errors.front();
    }
    EXPECT_FALSE(second.bunGroup()) << "the refused scrape ran a portal";
  }
  EXPECT_EQ(sandbox.runs(), 0);

  // The first instance lived through both and still quits normally.
  sandbox.signal(SIGTERM);
  const Exit exit = sandbox.wait();
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, 0) << sandbox.errors();
}

TEST(ShellProcessTest, AHeadlessRunHoldsItsStoreAgainstEveryOtherLaunch) {
  Sandbox sandbox;
  startScrapeUntilThePortalRuns(sandbox);
  // A window has no window to raise here, and a second scrape would run the portals twice.
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--scrape"}}) {
    SCOPED_TRACE(arguments.empty() ? "a window" : "a second scrape");
    Sandbox second;
    auto variables = second.environment();
    variables["APP_STORE"] = sandbox.store().string();
    second.start(arguments, variables);
    const Exit exit = second.wait(20s);
    EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
    EXPECT_EQ(exit.status, 75) << second.errors();
    const auto errors = lines(second.errors());
    ASSERT_EQ(errors.size(), 1u) << second.errors();
    EXPECT_NE(errors.front().find("(process "), std::string::npos) << errors.front();
    EXPECT_FALSE(second.bunGroup()) << "the refused launch ran a portal";
  }
  EXPECT_EQ(sandbox.runs(), 1);
  sandbox.signal(SIGTERM);
  const Exit exit = sandbox.wait();
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
}

TEST(ShellProcessTest, AQuitStopsASlowLoginShellInsteadOfWaitingForIt) {
  Sandbox sandbox;
  const fs::path asked = sandbox.root / "profile-read";
  std::ofstream(sandbox.root / "home" / ".profile", std::ios::app) << kEchoGroup << " > '" << asked.string() << "'\nsleep 30\n";
  fs::create_directories(sandbox.store().parent_path());
  sandbox.start({}, sandbox.environment());
  // Its group written, not only its file made: the redirection makes the file before the
  // group is in it, and a quit in between would leave it empty.
  ASSERT_TRUE(waitFor([&] { return !lines(readFile(asked)).empty(); }, 20s))
      << "the login shell was never asked\n" << sandbox.errors();
  const auto shellStarted = std::chrono::steady_clock::now();

  // The shell's own limit is 5 s from its start: a quit that waits for it ends after that.
  sandbox.signal(SIGTERM);
  const Exit exit = sandbox.wait();
  const auto took = std::chrono::steady_clock::now() - shellStarted;
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, 0) << sandbox.errors();
  EXPECT_LT(took, 4500ms) << "the app ended "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms after the shell started: the quit waited for it";
  const auto shell = lines(readFile(asked));
  ASSERT_FALSE(shell.empty());
  EXPECT_TRUE(waitFor([&] { return !groupAlive(static_cast<pid_t>(std::stol(shell.front()))); }, 2s))
      << "the login shell outlived the app";
}

// The processes that live in the sandbox: their home is its home.
std::vector<pid_t> sandboxProcesses(const Sandbox& sandbox) {
  const std::string marker = "HOME=" + (sandbox.root / "home").string();
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = readFile("/proc/" + name + "/environ");
    std::istringstream entries(environment);
    for (std::string variable; std::getline(entries, variable, '\0');) {
      if (variable == marker) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

// Ctrl+C at any moment of a run's first seconds: as the run is recorded, while it reads the
// city table, while a portal's API hangs. The quit ends the run, closes its record and takes
// every child along, well before the quit sequence's own 10-second limit. The city table
// ends in a damaged line, which only a read that went on to its end after the quit reports.
TEST(ShellProcessTest, AQuitAtAnyMomentOfARunEndsItPromptlyAndClosesItsRecord) {
  const std::string realTable = readFile(fs::path(KORVANI_TOOLS_DIR) / "gazetteer" / std::string(Gazetteer::fileName));
  ASSERT_FALSE(realTable.empty()) << "The city table is missing from " << KORVANI_TOOLS_DIR
                                  << "/gazetteer: run ./scripts/setup.sh.";
  const std::string damaged = "a line with no fields at all";
  const std::string table = realTable + damaged + "\n";
  struct Moment {
    const char* name;
    std::function<bool(const Sandbox&)> reached;
    bool duringTheTable;
  };
  const std::vector<Moment> moments = {
      {"as the run is recorded", [](const Sandbox& sandbox) { return sandbox.runs() > 0; }, false},
      {"while the run reads the city table", [](const Sandbox& sandbox) { return sandbox.readsTheCityTable(); }, true},
      {"while a portal's API hangs", [](const Sandbox& sandbox) { return sandbox.bunGroup().has_value(); }, false},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    Sandbox sandbox;
    sandbox.installCopyWithCityTable(table);
    fs::create_directories(sandbox.store().parent_path());
    sandbox.start({"--scrape"}, sandbox.environment());
    ASSERT_TRUE(waitFor([&] { return moment.reached(sandbox); }, 60s)) << sandbox.output() << sandbox.errors();
    sandbox.signal(SIGINT);
    const Exit exit = sandbox.wait(8s);
    EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
    EXPECT_EQ(sandbox.errors().find("could not quit cleanly"), std::string::npos) << sandbox.errors();
    EXPECT_LE(sandbox.openRuns(), 0) << "the run's record was left open";
    if (moment.duringTheTable) {
      EXPECT_EQ(sandbox.errors().find("is damaged at line"), std::string::npos)
          << "the quit waited for the whole city table: " << sandbox.errors();
    }
    if (const auto group = sandbox.bunGroup()) {
      EXPECT_FALSE(groupAlive(*group));
    }
    EXPECT_TRUE(waitFor([&] { return sandboxProcesses(sandbox).empty(); }, 5s))
        << "a child of the app outlived it: " << sandboxProcesses(sandbox).size() << " left";
  }
}

// A first start on a store of the user's own asks each agent's command line for its version
// (the fake claude here never answers). A quit meanwhile stops the question instead of
// waiting out its 20-second limit, and takes the agent along.
TEST(ShellProcessTest, AQuitStopsTheAgentVersionQueriesOfAFirstStart) {
  Sandbox sandbox;
  auto variables = sandbox.environment();
  variables.erase("APP_STORE");
  sandbox.start({}, variables);
  ASSERT_TRUE(waitFor([&] { return !lines(readFile(sandbox.root / "claude.pids")).empty(); }, 60s))
      << "the agent was never asked\n" << sandbox.errors();
  sandbox.signal(SIGTERM);
  const Exit exit = sandbox.wait(10s);
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, 0) << sandbox.errors();
  EXPECT_TRUE(waitFor([&] { return sandboxProcesses(sandbox).empty(); }, 5s))
      << "a child of the app outlived it: " << sandboxProcesses(sandbox).size() << " left";
}

TEST(ShellProcessTest, HeadlessModesRunWithoutADisplay) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool withStore;
    const char* refusal;  // on standard error, with status 1
  };
  const std::vector<Case> cases = {
      {"a scrape without a test store", {"--scrape"}, false, "KORVANI refused before opening a database: "},
      {"the self test", {"--selftest"}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    auto variables = sandbox.environment();
    // Nothing names a display or a Qt platform, as under cron or ssh.
    variables.erase("QT_QPA_PLATFORM");
    if (!c.withStore) {
      variables.erase("APP_STORE");
    } else {
      fs::create_directories(sandbox.store().parent_path());
    }
    sandbox.start(c.arguments, variables);
    const Exit exit = sandbox.wait();
    EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status << "\n" << sandbox.errors();
    const auto out = lines(sandbox.output());
    if (c.refusal) {
      EXPECT_EQ(exit.status, 1);
      EXPECT_NE(sandbox.errors().find(c.refusal), std::string::npos) << sandbox.errors();
    } else {
      ASSERT_FALSE(out.empty()) << sandbox.errors();
      EXPECT_EQ(out.back().rfind("SELFTEST ", 0), 0u) << sandbox.output();
    }
  }
}

}  // namespace
}  // namespace korvani

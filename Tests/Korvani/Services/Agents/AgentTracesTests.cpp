// What the agents keep of the app's calls in their own homes goes: after each call, and at the
// next start for the calls of a process that ended before it could clean up. Only what the
// app's calls made is touched.

#include "Korvani/Services/Agents/AgentTraces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "KorvaniKit/Runtime/LeftoverFolders.h"
#include "Support/FakeAgent.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using testing::FakeAgent;

class AgentTracesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
    for (const fs::path& path : {home(), data(), bin()}) fs::create_directories(path);
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("SHELL", (folder.path() / "no-shell").c_str(), 1);
    for (const char* key : {"CODEX_HOME", "CLAUDE_CONFIG_DIR"}) unsetenv(key);
    Shell::resetForTesting();
  }

  void TearDown() override { Shell::resetForTesting(); }

  fs::path home() const { return folder.path() / "home"; }
  fs::path data() const { return folder.path() / "data"; }
  fs::path bin() const { return folder.path() / "bin"; }

  // The names of the entries of `path`, none when it is missing.
  static std::set<std::string> entries(const fs::path& path) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
      names.insert(entry->path().filename().string());
    }
    return names;
  }

  testing::TemporaryFolder folder;
};

// claude makes a project folder (with an empty "memory" folder) for every working folder it
// runs in, one per scored posting. The call's goes with the call, unless it holds a file.
TEST_F(AgentTracesTest, ClaudesProjectFolderForTheCallGoesWithTheCall) {
  struct Case {
    const char* name;
    std::string inside;  // shell run in the project folder
    std::set<std::string> left;
  };
  const std::vector<Case> cases{
      {"empty", "", {}},
      {"holding a file", "echo note > memory/note.md", {"memory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home() / ".claude");
    FakeAgent claude(bin(), "claude");
    // As claude names it: the working folder with every character but letters and digits
    // written as "-".
    claude.reply(R"({"result":"ok"})", "", 0,
                 "project=\"$HOME/.claude/projects/$(pwd -P | sed 's/[^A-Za-z0-9]/-/g')\"\n"
                 "mkdir -p \"$project/memory\" && cd \"$project\" && { " +
                     (c.inside.empty() ? std::string(":") : c.inside) + "; } && cd / && ls \"$HOME/.claude/projects\" > '" +
                     (folder.path() / "made").string() + "'");
    const AgentRunner runner{AgentEngine::claude, "", "", 10, std::nullopt, std::nullopt};
    EXPECT_EQ(runner.complete("x"), "ok");
    const auto made = FakeAgent::read(folder.path() / "made");
    ASSERT_FALSE(made.empty()) << "the fake claude made no project folder";
    const std::string project = made.substr(0, made.find('\n'));
    if (c.left.empty()) {
      EXPECT_EQ(entries(home() / ".claude" / "projects"), std::set<std::string>{}) << project;
    } else {
      EXPECT_EQ(entries(home() / ".claude" / "projects" / project), c.left) << "a file of the agent's was removed";
    }
  }
}

// A codex call removes the snapshot codex made of its environment, and nothing else of its
// home's: a snapshot that names no call waits for the start sweep, and one of another call,
// still running, is that call's own.
TEST_F(AgentTracesTest, ACodexCallRemovesOnlyTheSnapshotThatNamesIt) {
  fs::create_directories(home() / ".codex");
  FakeAgent::write(home() / ".codex" / "auth.json", "{}");
  const fs::path snapshots = AgentRunner::codexHomeFolder() / "shell_snapshots";
  fs::create_directories(snapshots);
  const std::string otherCall = std::string(AgentRunner::callFolderPrefix) + LeftoverFolders::ownerTag() + "-zZ9yX8";
  FakeAgent::write(snapshots / "unmarked.sh", "# Snapshot file\ndeclare -x OPENAI_API_KEY=\"sk-x\"\n");
  FakeAgent::write(snapshots / "other-call.sh",
                   "# Snapshot file\ndeclare -x KORVANI_AGENT_CALL=\"" + otherCall + "\"\ndeclare -x OPENAI_API_KEY=\"sk-x\"\n");

  FakeAgent codex(bin(), "codex");
  // As codex does: a copy of the environment it was given, in its home.
  codex.reply("{}", "", 0,
              "mkdir -p \"$CODEX_HOME/shell_snapshots\" && { echo '# Snapshot file'; export -p; } > "
              "\"$CODEX_HOME/shell_snapshots/this-call.sh\" && ls \"$CODEX_HOME/shell_snapshots\" > '" +
                  (folder.path() / "made").string() + "'");
  const AgentRunner runner{AgentEngine::codex, "", "", 10, std::nullopt, std::nullopt};
  EXPECT_EQ(runner.complete("x"), "{}");
  ASSERT_NE(FakeAgent::read(folder.path() / "made").find("this-call.sh"), std::string::npos)
      << "the fake codex made no snapshot in " << snapshots;
  EXPECT_EQ(entries(snapshots), (std::set<std::string>{"other-call.sh", "unmarked.sh"}));
}

// At start, what calls of processes that have ended left: every snapshot in the app's own
// codex home; in the user's, only those that name one of the app's calls; claude's project
// folders of the app's call folders that hold no file. A call of a process that still runs
// (another Korvani's, this one's) keeps its own.
TEST_F(AgentTracesTest, TheStartSweepRemovesOnlyWhatEndedCallsLeft) {
  // This process's tag and one of a process that has ended (the same one started earlier).
  const std::string live = LeftoverFolders::ownerTag();
  const auto firstDash = live.find('-');
  const auto secondDash = live.find('-', firstDash + 1);
  const std::string ended = live.substr(0, firstDash + 1) + "1" + live.substr(secondDash);
  ASSERT_FALSE(LeftoverFolders::isRunning(ended));
  const auto callName = [](const std::string& tag) { return std::string(AgentRunner::callFolderPrefix) + tag + "-aB3dE9"; };
  const auto snapshot = [](const std::optional<std::string>& call) {
    return std::string("# Snapshot file\nexport PATH=/usr/bin\n") +
           (call ? "declare -x KORVANI_AGENT_CALL=\"" + *call + "\"\n" : "") + "declare -x OPENAI_API_KEY=\"sk-x\"\n";
  };

  const fs::path appSnapshots = AgentRunner::codexHomeFolder() / "shell_snapshots";
  const fs::path userSnapshots = home() / ".codex" / "shell_snapshots";
  const fs::path projects = home() / ".claude" / "projects";
  struct Entry {
    fs::path path;
    std::string content;  // a file's; empty for a folder
    bool kept;
  };
  const std::vector<Entry> fixture{
      {appSnapshots / "unmarked.sh", snapshot(std::nullopt), false},
      {appSnapshots / "ended.sh", snapshot(callName(ended)), false},
      {appSnapshots / "live.sh", snapshot(callName(live)), true},
      {userSnapshots / "own.sh", snapshot(std::nullopt), true},
      {userSnapshots / "ended.sh", snapshot(callName(ended)), false},
      {userSnapshots / "live.sh", snapshot(callName(live)), true},
      {projects / AgentTraces::claudeProjectName(AgentRunner::workFolderRoot() / callName(ended)) / "memory", "", false},
      {projects / AgentTraces::claudeProjectName(AgentRunner::workFolderRoot() / (callName(ended) + "x")) / "memory" /
           "note.md",
       "a note", true},
      {projects / AgentTraces::claudeProjectName(AgentRunner::workFolderRoot() / callName(live)) / "memory", "", true},
      {projects / "-home-someone-code" / "memory", "", true},
  };
  for (const Entry& entry : fixture) {
    if (entry.content.empty()) {
      fs::create_directories(entry.path);
    } else {
      fs::create_directories(entry.path.parent_path());
      FakeAgent::write(entry.path, entry.content);
    }
  }

  std::stop_source stopped;
  stopped.request_stop();
  AgentTraces::sweep(stopped.get_token());
  for (const Entry& entry : fixture) EXPECT_TRUE(fs::exists(entry.path)) << "removed after the stop: " << entry.path;

  AgentTraces::sweep();
  for (const Entry& entry : fixture) {
    EXPECT_EQ(fs::exists(entry.path), entry.kept) << entry.path;
    // An ended call's project folder goes whole.
    if (!entry.kept && entry.content.empty()) {
      EXPECT_FALSE(fs::exists(entry.path.parent_path())) << entry.path;
    }
  }
}

}  // namespace
}  // namespace korvani

/*
 * Runs the agent discovery, the connection test and the terminal hand-over against fake agent
 * programs. The fixture gives each test its own home, data folder, search path and in-memory
 * settings, so discovery sees the programs a test puts there and its stored paths can be read
 * back. A fake answers the version query and the real call differently, through shell text that
 * runs before its canned reply. Later tests check the one-line status texts and a recording
 * terminal, which need no fixture. The environment must be in place before the first probe call.
 */
#include "Korvani/Services/Agents/AgentProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <clocale>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Platform/TerminalLauncher.h"
#include "Support/FakeAgent.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using testing::FakeAgent;
using testing::TemporaryFolder;

// Shell text for a fake agent: answers "--version" with `output` and `exitCode`.
std::string versionAnswer(const std::string& output, int exitCode = 0) {
  // The clause exits itself, so a version query does not go on to the fake's canned reply. The
  // output sits between single quotes, so it must not hold one; printf with %s writes newlines and
  // percent signs just as they are given.
  return "if [ \"$1\" = --version ]; then printf '%s' '" + output + "'; exit " + std::to_string(exitCode) + "; fi";
}

// Shared set-up for the tests that start fake programs. Codex can live in two places here: bin(),
// which is on the search path, and app(), which is not and is reached through a path handed to
// discover or stored in the settings.
class AgentProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = std::make_shared<InMemoryUserDefaults>();
    UserDefaults::setStandard(defaults);
    // The fakes are written into bin() and app(), so both must exist before a test creates one.
    for (const fs::path& path : {bin(), app(), folder / "home", folder / "data"}) fs::create_directories(path);
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
    // This path is not created, so there is no login shell to ask for a search path and the PATH
    // set above counts.
    setenv("SHELL", (folder / "no-shell").c_str(), 1);
    // codex counts as signed in unless a test says otherwise.
    setenv("OPENAI_API_KEY", "test-key", 1);
    // Comes after the environment is set, so that what Shell looks up next is looked up in this
    // test's environment.
    Shell::resetForTesting();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the test key must not reach the tests that
    // run after this one.
    unsetenv("OPENAI_API_KEY");
    Shell::resetForTesting();
  }

  fs::path bin() const { return folder / "bin"; }
  // Stands in for the codex vendor's desktop app.
  fs::path app() const { return folder / "app" / "codex-cli" / "bin"; }
  std::string appCodex() const { return (app() / "codex").string(); }

  // The path of the app's codex is passed in, which keeps the result independent of a desktop app
  // installed on the machine running the tests.
  std::vector<AgentInstall> discoverCodex() const { return AgentProbe::discover(AgentEngine::codex, appCodex()); }

  TemporaryFolder folder;
  // The same object is installed as the standard defaults, so a value set here is read by the
  // probe and a path the probe stores can be read back.
  std::shared_ptr<InMemoryUserDefaults> defaults;
};

// ---- discovery ----

TEST_F(AgentProbeTest, DiscoveryReadsTheVersionAndStoresThePath) {
  FakeAgent claude(bin(), "claude");
  // The fake's own reply is empty because discovery only asks for the version. The second output
  // line must not end up in the version.
  claude.reply("", "", 0, versionAnswer("2.1.0 (Claude Code)\nsecond line\n"));
  const auto installs = AgentProbe::discover(AgentEngine::claude);
  EXPECT_EQ(installs, (std::vector<AgentInstall>{{"2.1.0", claude.path().string()}}));
  EXPECT_EQ(claude.arguments(), std::vector<std::string>{"--version"});
  EXPECT_EQ(AgentEngine::claude.storedPath(), claude.path().string());
}

// Each case pairs raw version output and an exit code with the text shown to the user. Blank lines
// are skipped, and a closed parenthesis is cut off with the white space before it: "1.0 \t(beta)
// (x)" becomes "1.0", while the unclosed one in "v3 (unterminated" stays. A failing exit gives
// "installed" even when a version was printed, and empty output with exit 0 gives an empty
// version.
TEST_F(AgentProbeTest, VersionTextIsTheFirstLineWithoutAParenthesisedName) {
  const std::vector<std::tuple<std::string, int, std::string>> cases{
      {"\n\r\n  2.1.0 (Claude Code)  \n", 0, "2.1.0"},
      {"1.0 \t(beta) (x)\n", 0, "1.0"},
      {"codex-cli 0.46.0\n", 0, "codex-cli 0.46.0"},
      {"v3 (unterminated\n", 0, "v3 (unterminated"},
      {"", 0, ""},
      {"2.1.0\n", 1, "installed"},
  };
  FakeAgent claude(bin(), "claude");
  for (const auto& [output, exitCode, version] : cases) {
    claude.reply("", "", 0, versionAnswer(output, exitCode));
    const auto installs = AgentProbe::discover(AgentEngine::claude);
    // A size other than one ends the test here, before installs[0] could read past the end.
    ASSERT_EQ(installs.size(), 1u) << output;
    EXPECT_EQ(installs[0].version, version) << output;
  }
  // Killed by a signal while answering: installed, never hidden.
  claude.reply("", "", 0, "kill -9 $$");
  // at(0) throws on an empty list, so an agent that went missing fails the test instead of reading
  // invalid memory.
  EXPECT_EQ(AgentProbe::discover(AgentEngine::claude).at(0).version, "installed");
}

TEST_F(AgentProbeTest, CodexInsideTheDesktopAppOnly) {
  FakeAgent codex(app(), "codex");
  codex.reply("", "", 0, versionAnswer("codex-cli 0.46.0"));
  EXPECT_EQ(discoverCodex(), (std::vector<AgentInstall>{{"codex-cli 0.46.0", appCodex()}}));
  EXPECT_EQ(AgentEngine::codex.storedPath(), appCodex());
  // Discovering codex stores a path for codex alone; the claude setting stays unset.
  EXPECT_EQ(AgentEngine::claude.storedPath(), "");
}

TEST_F(AgentProbeTest, LinkOnTheSearchPathToTheAppsCodexIsOneInstall) {
  FakeAgent codex(app(), "codex");
  codex.reply("", "", 0, versionAnswer("0.46.0"));
  // Both paths lead to one file. The list must hold it once, under the app's path and not under
  // the link's.
  fs::create_symlink(codex.path(), bin() / "codex");
  EXPECT_EQ(discoverCodex(), (std::vector<AgentInstall>{{"0.46.0", appCodex()}}));
}

TEST_F(AgentProbeTest, TwoCodexInstallsListTheAppFirst) {
  FakeAgent appCodexAgent(app(), "codex");
  appCodexAgent.reply("", "", 0, versionAnswer("0.46.0"));
  FakeAgent pathCodex(bin(), "codex");
  pathCodex.reply("", "", 0, versionAnswer("0.40.1"));
  // The expected order, app before search path, holds for both halves of the test, whichever path
  // is stored.
  const std::vector<AgentInstall> both{{"0.46.0", appCodex()}, {"0.40.1", pathCodex.path().string()}};

  // A stale stored path is replaced by the first install.
  defaults->set("agentPath.codex", (folder / "old" / "codex").string());
  EXPECT_EQ(discoverCodex(), both);
  EXPECT_EQ(AgentEngine::codex.storedPath(), appCodex());

  // A stored path that is one of the installs is the user's choice and stays.
  defaults->set("agentPath.codex", pathCodex.path().string());
  // The stored choice does not reorder the list; it only decides which path stays stored.
  EXPECT_EQ(discoverCodex(), both);
  EXPECT_EQ(AgentEngine::codex.storedPath(), pathCodex.path().string());
}

TEST_F(AgentProbeTest, NothingFoundLeavesTheStoredPathAlone) {
  defaults->set("agentPath.claude", "/somewhere/claude");
  // A file that is not executable is no install.
  FakeAgent::write(bin() / "claude", "#!/bin/sh\n");
  // The search path also holds /usr/bin and /bin, so this expects no claude to be installed in
  // either.
  EXPECT_TRUE(AgentProbe::discover(AgentEngine::claude).empty());
  EXPECT_TRUE(discoverCodex().empty());
  EXPECT_EQ(AgentEngine::claude.storedPath(), "/somewhere/claude");
  // Finding nothing must not create the key, not even with an empty value.
  EXPECT_FALSE(defaults->contains("agentPath.codex"));
}

// ---- the connection test ----

TEST_F(AgentProbeTest, TestReportsReadyWithTimeAndVersion) {
  FakeAgent claude(bin(), "claude");
  // The result member is itself JSON written as a string, hence the escaped quotes: the outer
  // object is claude's envelope and the inner one the answer to the test prompt.
  claude.reply(R"({"is_error":false,"result":"{\"ok\":true}"})", "", 0, versionAnswer("2.1.0 (Claude Code)"));
  defaults->set("agentEffort.claude", "low");
  const AgentStatus status = AgentProbe::test(AgentEngine::claude, "haiku");
  // Stops the test on another kind, since the version and seconds read below belong to a ready
  // status.
  ASSERT_EQ(status.kind(), AgentStatus::Kind::ready) << status.summary();
  EXPECT_EQ(status.version(), "2.1.0");
  EXPECT_GE(status.seconds(), 0.0);
  EXPECT_LT(status.seconds(), 5.0);
  // The test prompt goes out with the given model and the stored effort.
  const auto arguments = claude.arguments();
  EXPECT_EQ(claude.standardInput(), AgentRunner::testPrompt);
  // Only the last four arguments matter here; the options in front of them are the same for each
  // call.
  EXPECT_EQ(std::vector<std::string>(arguments.end() - 4, arguments.end()),
            (std::vector<std::string>{"--model", "haiku", "--effort", "low"}));
  EXPECT_FALSE(defaults->contains("agentPath.claude"));  // a test writes nothing
}

TEST_F(AgentProbeTest, TestFoldsEveryFailureIntoAStatus) {
  struct Case {
    std::string name;
    std::string standardOutput;
    std::string standardError;
    int exitCode;
    AgentStatus expected;
  };
  // An answer of ok false still counts as ready, because the agent replied with a readable object.
  // With ok as the number 1 the member is no boolean, and the reply is unreadable.
  const std::vector<Case> cases{
      {"replied otherwise", R"({"result":"{\"ok\":false}"})", "", 0, AgentStatus::ready(0, "1.0")},
      {"signed out", R"({"is_error":true,"result":"Invalid API key. Please run /login"})", "", 1,
       AgentStatus::notSignedIn("Invalid API key. Please run /login")},
      {"usage limit", R"({"is_error":true,"result":"usage limit reached"})", "", 1,
       AgentStatus::failed("Claude Code is out of usage for now: usage limit reached")},
      {"failed", R"({"is_error":true,"result":"Overloaded"})", "", 1, AgentStatus::failed("Overloaded")},
      {"no JSON", R"({"result":"Sure, ok!"})", "", 0, AgentStatus::failed(AgentRunner::unreadableReplyText)},
      {"wrong JSON", R"({"result":"{\"ok\":1}"})", "", 0, AgentStatus::failed(AgentRunner::unreadableReplyText)},
  };
  FakeAgent claude(bin(), "claude");
  for (const Case& c : cases) {
    claude.reply(c.standardOutput, c.standardError, c.exitCode, versionAnswer("1.0"));
    AgentStatus status = AgentProbe::test(AgentEngine::claude, "");
    // The measured time differs from run to run, so it is set to 0 before the comparison with the
    // expected status.
    if (status.kind() == AgentStatus::Kind::ready) status = AgentStatus::ready(0, status.version());
    EXPECT_EQ(status, c.expected) << c.name << ": " << status.summary();
  }
}

TEST_F(AgentProbeTest, TestOfAMissingAgentRunsNothing) {
  // The stored program is gone and the name is not on the search path.
  defaults->set("agentPath.codex", (folder / "gone" / "codex").string());
  // The stored path is not an executable file, so the plain name codex is looked up instead, and
  // bin() has no such program yet.
  EXPECT_EQ(AgentProbe::test(AgentEngine::codex, "gpt-6-luna"), AgentStatus::notInstalled());

  // The chosen program is used over the one on the search path.
  FakeAgent onPath(bin(), "codex");
  // This one lies outside the search path, so a version of 0.46.0 can only have come through the
  // stored path.
  FakeAgent chosen(app(), "codex");
  chosen.reply("{\"ok\":true}", "", 0, versionAnswer("0.46.0"));
  defaults->set("agentPath.codex", chosen.path().string());
  const AgentStatus status = AgentProbe::test(AgentEngine::codex, "gpt-6-luna");
  EXPECT_EQ(status.kind(), AgentStatus::Kind::ready) << status.summary();
  EXPECT_EQ(status.version(), "0.46.0");
  EXPECT_EQ(onPath.runs(), 0);
}

TEST_F(AgentProbeTest, CodexWithoutCredentialsIsNotSignedInAtOnce) {
  FakeAgent codex(bin(), "codex");
  // Offline, codex without credentials retries until the time limit.
  codex.reply("", "ERROR: Reconnecting... waiting for network", 1, versionAnswer("0.172.0") + "\nsleep 30");
  // The fixture sets this key, and it would count as a sign-in.
  unsetenv("OPENAI_API_KEY");
  const auto start = std::chrono::steady_clock::now();
  const AgentStatus status = AgentProbe::test(AgentEngine::codex, "gpt-6-luna");
  // Well below the 30 seconds the fake sleeps when it is really called, so a started call cannot
  // pass unnoticed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(status.kind(), AgentStatus::Kind::notSignedIn);
  EXPECT_EQ(status.summary(), "Not signed in.");
  EXPECT_EQ(codex.runs(), 1) << "only the version query ran";
}

TEST_F(AgentProbeTest, MainThreadFormsRunOnTheWorkerAndRecordOnTheGUIThread) {
  FakeAgent claude(bin(), "claude");
  claude.reply(R"({"result":"{\"ok\":true}"})", "", 0, versionAnswer("2.1.0"));
  SerialExecutor worker("test.probe");
  // Set as the last step of the flow, so once it is true both installs and status have been
  // written.
  std::atomic<bool> done{false};
  std::vector<AgentInstall> installs;
  AgentStatus status = AgentStatus::checking();
  // The coroutine uses the captures through this closure object, so the lambda must stay alive
  // until the flow has ended; calling a temporary lambda would leave them dangling.
  auto flow = [&]() -> QCoro::Task<> {
    installs = co_await AgentProbe::discoverOn(worker, AgentEngine::claude);
    status = co_await AgentProbe::testOn(worker, AgentEngine::claude, "sonnet");
    done = true;
  };
  auto task = flow();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The flow resumes through the main thread's event loop, so the loop must be run by hand here.
  // The deadline turns a flow that never finishes into a failure at the assertion below.
  while (!done && std::chrono::steady_clock::now() < limit) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(installs, (std::vector<AgentInstall>{{"2.1.0", claude.path().string()}}));
  EXPECT_EQ(AgentEngine::claude.storedPath(), claude.path().string());
  EXPECT_EQ(status.kind(), AgentStatus::Kind::ready);
}

// ---- statuses and the terminal ----

TEST(AgentStatusSummary, EachStatusReadsAsOneLine) {
  EXPECT_EQ(AgentStatus::notSignedIn("OAuth token expired").summary(), "Not signed in.");
  EXPECT_EQ(AgentStatus::ready(4.23, "2.1.0").summary(), "Ready \u00B7 answered in 4.2 s \u00B7 2.1.0");
  // Seconds are rounded to one decimal, so 0.05 reads as 0.1 and 4.23 above as 4.2.
  EXPECT_EQ(AgentStatus::ready(0.05, "codex").summary(), "Ready \u00B7 answered in 0.1 s \u00B7 codex");
  EXPECT_EQ(AgentStatus::failed("Codex failed: boom").summary(), "Codex failed: boom");
  EXPECT_EQ(AgentStatus::unknown().summary(), "Not checked yet.");
  EXPECT_EQ(AgentStatus::checking().summary(), "Checking...");
  EXPECT_EQ(AgentStatus::notInstalled().summary(), "Not installed.");
  // Both read "Not signed in.", but the detail still takes part in the comparison.
  EXPECT_NE(AgentStatus::notSignedIn("a"), AgentStatus::notSignedIn("b"));
}

TEST(AgentStatusSummary, SecondsAreWrittenWithAPointWhateverTheUsersLocale) {
  // A German locale of our own (the system has none installed): its decimal sign is a comma.
  testing::TemporaryFolder locales;
  // The C library looks for the UTF-8 variant of a locale in a folder spelled utf8, so the output
  // folder has that name although setlocale below is given UTF-8.
  const std::string build =
      "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.utf8").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << "localedef could not build de_DE (package locales missing?)";
  const char* before = std::getenv("LOCPATH");
  // Copied because the text getenv points to may change once setenv replaces the variable.
  const std::string saved = before ? before : "";
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the de_DE locale built could not be loaded";
  // The text is made while the comma locale is active and compared only after the process-wide
  // settings are put back, so a failed check cannot leave them changed.
  const std::string summary = AgentStatus::ready(2.34, "2.1.0").summary();
  std::setlocale(LC_NUMERIC, "C");
  if (before) {
    ::setenv("LOCPATH", saved.c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  EXPECT_EQ(summary, "Ready \u00B7 answered in 2.3 s \u00B7 2.1.0");
}

class RecordingTerminal final : public TerminalLauncher {
 public:
  explicit RecordingTerminal(bool available) : available_(available) {}
  void runInTerminal(const std::string& command) override {
    // Recorded before the throw, so a failed launch still shows which command was attempted.
    commands.push_back(command);
    if (!available_) throw Failure(command, {});
  }
  std::vector<std::string> commands;

 private:
  bool available_;
};

TEST(AgentProbeTerminal, HandsTheCommandOverUnchangedAndSaysWhenNoTerminalStarted) {
  // Quotes of both kinds, a backslash and an operator: an extra round of quoting or escaping would
  // change the text.
  const std::string command = R"(npm install -g "@vendor/agent" && echo 'done \ ok')";
  RecordingTerminal terminal(true);
  EXPECT_TRUE(AgentProbe::runInTerminal(command, terminal));
  EXPECT_EQ(terminal.commands, std::vector<std::string>{command});

  RecordingTerminal none(false);
  // The launcher's exception is turned into false and does not reach the caller.
  EXPECT_FALSE(AgentProbe::runInTerminal(command, none));
  EXPECT_EQ(none.commands, std::vector<std::string>{command});
}

}  // namespace
}  // namespace korvani

/*
 * Checks how Shell builds its search path, resolves program names along it and runs tools with it.
 * The tests replace the user's login shell with a small script that plays the start-up files, set
 * PATH and then run the command Shell passed in. Shell remembers the first path it gets, so the
 * fixture resets it around each test, and a test that changes the shell midway must reset it
 * again. The last group puts scripts in a bin folder on that path and runs them through the
 * blocking and the asynchronous form.
 */
#include "Korvani/Services/Agents/Shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "Support/SavedVariable.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders as needed. The default permissions leave out execution, which the
// resolving tests rely on for files that must be passed over.
void writeFile(const fs::path& file, const std::string& text, fs::perms permissions = fs::perms::owner_read |
                                                                                     fs::perms::owner_write) {
  fs::create_directories(file.parent_path());
  {
    // The inner block closes the stream before the function returns. A script still open for
    // writing could be incomplete, and Linux refuses to execute such a file.
    std::ofstream stream(file, std::ios::binary);
    stream << text;
  }
  fs::permissions(file, permissions);
}

void writeScript(const fs::path& file, const std::string& body) {
  // The first line lets the system start the file directly, and owner_all adds the execute
  // permission that writeFile leaves out by default.
  writeFile(file, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
}

// Returns an empty string when the file does not exist, so a login shell that was never called
// shows up as a mismatch and not as an exception.
std::string readFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

using testing::SavedVariable;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SHELL is left alone here; a test that needs a login shell installs its own before the first
    // lookup, because the answer is remembered from then on.
    Shell::resetForTesting();
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("PATH", "/fallback/one:/usr/bin:/bin", 1);
    ::unsetenv("KORVANI_MCP_TOKEN");
  }
  void TearDown() override { Shell::resetForTesting(); }

  // Gives the path without creating the folder; the extra folders are listed whether or not they
  // exist.
  std::string home() const { return (folder_ / "home").string(); }

  // Installs a login shell that records its arguments and answers with `body`.
  fs::path installLoginShell(const std::string& body) {
    const fs::path shell = folder_ / "login-shell";
    // Arguments are appended one per line, so a second call would show up as extra lines. The body
    // runs with the same arguments: $1 is -lc and $2 is the command Shell wants run, which is why
    // the bodies set PATH and then eval "$2".
    writeScript(shell, "printf '%s\\n' \"$@\" >> '" + (folder_ / "shell-calls").string() + "'\n" + body);
    ::setenv("SHELL", shell.c_str(), 1);
    return shell;
  }

  // The extra folders that `loginPath` lacks, as loginPATH() appends them.
  std::string withExtras(const std::string& loginPath) const {
    std::string result = loginPath;
    for (const auto& folder : Shell::extraPaths()) {
      // The colons on both sides make this a match on whole entries: /usr/local/bin is not taken
      // as present because of /usr/local/bin2.
      if ((":" + loginPath + ":").find(":" + folder + ":") == std::string::npos) result += ":" + folder;
    }
    return result;
  }

  testing::TemporaryFolder folder_;
  // These members are constructed before SetUp changes the variables and destroyed after TearDown.
  SavedVariable savedHome_{"HOME"}, savedPath_{"PATH"}, savedShell_{"SHELL"}, savedToken_{"KORVANI_MCP_TOKEN"};
};

// ---------------------------------------------------------------------------------------
// Search path

TEST_F(ShellTest, ExtraFoldersFollowTheHomeFolderAndEndWithTheToolsFolder) {
  // The order is part of the contract, since an earlier folder wins when two hold the same
  // program.
  const std::vector<std::string> expected = {
      "/opt/homebrew/bin",  "/usr/local/bin",          home() + "/.local/bin",  home() + "/.bun/bin",
      home() + "/.cargo/bin", home() + "/.npm-global/bin", home() + "/.volta/bin", home() + "/.grok/bin",
      std::string(KORVANI_TOOLS_DIR) + "/node_modules/.bin"};
  EXPECT_EQ(Shell::extraPaths(), expected);
}

TEST_F(ShellTest, AnInstalledProgramEndsWithItsOwnBunAndNeverSearchesTheCheckoutsToolsFolder) {
  // Given the program's own location, the last entry becomes lib/korvani beside its bin folder, in
  // place of the tools folder that ends the list above.
  const std::vector<std::string> expected = {
      "/opt/homebrew/bin",    "/usr/local/bin",           home() + "/.local/bin", home() + "/.bun/bin",
      home() + "/.cargo/bin", home() + "/.npm-global/bin", home() + "/.volta/bin", home() + "/.grok/bin",
      "/opt/korvani/lib/korvani"};
  EXPECT_EQ(Shell::extraPaths("/opt/korvani/bin/Korvani"), expected);
  EXPECT_EQ(Shell::shippedBunFolder("/opt/korvani/bin/Korvani"), fs::path("/opt/korvani/lib/korvani"));
  // With no program location there is nothing to derive the folder from, so the answer is empty.
  EXPECT_EQ(Shell::shippedBunFolder(""), std::nullopt);
}

TEST_F(ShellTest, AsksTheLoginShellOnceAndAppendsOnlyTheExtraFoldersItLacks) {
  // The path is untidy on purpose: spaces at the ends, an empty entry from the double colon, a
  // trailing colon and a repeated folder. Spaces and empty entries are dropped, while the repeated
  // /custom/bin stays where it was.
  installLoginShell("PATH=\"  /custom/bin::/opt/homebrew/bin:/usr/bin:/custom/bin:$HOME/.bun/bin: \"; eval \"$2\"");

  const std::string path = Shell::loginPATH();

  // Two of the nine extra folders, /opt/homebrew/bin and .bun/bin, are already in the login path
  // and keep their place there, so seven are appended.
  const std::string login = "/custom/bin:/opt/homebrew/bin:/usr/bin:/custom/bin:" + home() + "/.bun/bin";
  EXPECT_EQ(path, login + ":/usr/local/bin:" + home() + "/.local/bin:" + home() + "/.cargo/bin:" + home() +
                      "/.npm-global/bin:" + home() + "/.volta/bin:" + home() + "/.grok/bin:" +
                      KORVANI_TOOLS_DIR + "/node_modules/.bin");
  // The second request comes before the record is read, so the record also proves that it was
  // answered from memory.
  EXPECT_EQ(Shell::loginPATH(), path);
  // Asked exactly once, as a login shell running one command.
  EXPECT_EQ(readFile(folder_ / "shell-calls"),
            "-lc\nprintf '__KORVANI_PATH_BEGIN__%s__KORVANI_PATH_END__' \"$PATH\"\n");
}

TEST_F(ShellTest, WhatStartUpFilesPrintAroundThePathIsIgnored) {
  const fs::path tools = folder_ / "tools";
  writeScript(tools / "claude", "exit 0");
  // "/wrong/bin:" is printed without a line break, directly against the begin marker, so picking
  // out the last line would not be enough. What counts is the text between the two markers.
  installLoginShell("echo 'Welcome to the build host!'; printf '/wrong/bin:'; PATH='" + tools.string() +
                    ":/usr/bin'; eval \"$2\"; echo; echo 'Logged out.'");
  EXPECT_EQ(Shell::loginPATH(), withExtras(tools.string() + ":/usr/bin"));
  EXPECT_EQ(Shell::resolve("claude"), (tools / "claude").string());
}

TEST_F(ShellTest, AFailingLoginShellGivesTheProcessPathCompleted) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Each of these falls back to PATH from the process. The status 1 case prints a well-formed path
  // between the markers and is still rejected, and the empty path case has both markers with
  // nothing but a space between them.
  const std::vector<Case> cases = {
      {"prints nothing", "exit 0"},
      {"prints only white space", "printf ' \\n\\t '"},
      {"exits with status 1", "PATH=/should/not/count; eval \"$2\"; exit 1"},
      {"prints the path without markers", "printf '/should/not/count'"},
      {"prints an empty path", "PATH=' '; eval \"$2\""},
      {"is killed by a signal", "kill -9 $$"},
  };
  for (const auto& c : cases) {
    // Without this, the first case's answer would be remembered and the other scripts would never
    // run.
    Shell::resetForTesting();
    installLoginShell(c.body);
    EXPECT_EQ(Shell::loginPATH(), withExtras("/fallback/one:/usr/bin:/bin")) << c.name;
  }

  Shell::resetForTesting();
  ::setenv("SHELL", (folder_ / "no-such-shell").c_str(), 1);
  EXPECT_EQ(Shell::loginPATH(), withExtras("/fallback/one:/usr/bin:/bin")) << "missing shell";

  // SHELL still names the absent file, so neither source offers a path and a fixed list of system
  // folders takes over.
  Shell::resetForTesting();
  ::unsetenv("PATH");
  EXPECT_EQ(Shell::loginPATH(), withExtras("/usr/bin:/bin:/usr/sbin:/sbin")) << "no PATH in our environment";
}

TEST_F(ShellTest, AHangingLoginShellIsStoppedAfterFiveSeconds) {
  // The sleep is longer than the 60 seconds allowed below, so waiting for the shell to end by
  // itself cannot pass.
  installLoginShell("sleep 120");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Shell::loginPATH(), withExtras("/fallback/one:/usr/bin:/bin"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Allows 100 milliseconds of slack below five seconds, while still showing that the shell was
  // given its time.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::seconds(60)) << "the shell was waited for";
}

TEST_F(ShellTest, TheLoginShellNeverSeesTheBridgeToken) {
  ::setenv("KORVANI_MCP_TOKEN", "secret-token", 1);
  // The form ${NAME-absent} gives "absent" only when the variable is unset, so a token merely
  // blanked out would be noticed.
  installLoginShell("PATH=\"/token/${KORVANI_MCP_TOKEN-absent}\"; eval \"$2\"");
  // Searching backwards from position 0 tests for a prefix; the closing colon is there because the
  // extra folders follow.
  EXPECT_EQ(Shell::loginPATH().rfind("/token/absent:", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// Resolving names

TEST_F(ShellTest, ResolvesAlongTheLoginPathToExecutableFilesOnly) {
  // An unsuitable entry does not end the search: a folder, or a file without execute permission,
  // in the first folder leads on to the same name in the second.
  const fs::path first = folder_ / "first";
  const fs::path second = folder_ / "second";
  installLoginShell("PATH='" + first.string() + ":" + second.string() + "'; eval \"$2\"");

  writeScript(first / "bun", "exit 0");
  // The .bun/bin folder under home is one of the extra folders, so this copy competes with the one
  // on the login path and must lose.
  writeScript(fs::path(home()) / ".bun/bin/bun", "exit 0");
  writeFile(first / "plain", "not executable");
  writeScript(second / "plain", "exit 0");
  fs::create_directories(first / "folder");
  writeScript(second / "folder", "exit 0");
  writeScript(folder_ / "target", "exit 0");
  fs::create_symlink(folder_ / "target", first / "linked");
  // The target does not exist; creating a link does not require it to.
  fs::create_symlink(folder_ / "gone", first / "dangling");
  writeFile(folder_ / "data", "data");
  // This link leads to a real file that may not be executed, so following it must still give no
  // result.
  fs::create_symlink(folder_ / "data", first / "linked-data");

  EXPECT_EQ(Shell::resolve("bun"), (first / "bun").string()) << "the login path wins over the extra folders";
  EXPECT_EQ(Shell::resolve("plain"), (second / "plain").string()) << "a file we may not run is passed over";
  EXPECT_EQ(Shell::resolve("folder"), (second / "folder").string()) << "a folder is not an executable";
  EXPECT_EQ(Shell::resolve("linked"), (first / "linked").string()) << "links count by their target, unresolved";
  EXPECT_EQ(Shell::resolve("dangling"), std::nullopt);
  EXPECT_EQ(Shell::resolve("linked-data"), std::nullopt);
  EXPECT_EQ(Shell::resolve("missing"), std::nullopt);
  EXPECT_EQ(Shell::resolve(""), std::nullopt);
}

TEST_F(ShellTest, ANameWithASlashIsTakenAsAPathAndNeverSearched) {
  const fs::path tools = folder_ / "tools";
  installLoginShell("PATH='" + tools.string() + "'; eval \"$2\"");
  // Reachable as sub/tool from a folder on the search path, so a lookup that searched for names
  // with a slash would find it.
  writeScript(tools / "sub" / "tool", "exit 0");
  writeScript(folder_ / "work" / "local-tool", "exit 0");
  writeFile(folder_ / "work" / "notes", "text");

  // The current folder belongs to the whole process, so it is put back for later tests. The checks
  // in between use EXPECT, which lets a failed one carry on to the line that restores it.
  const fs::path previous = fs::current_path();
  fs::current_path(folder_ / "work");
  // The path comes back as it was given, not made absolute.
  EXPECT_EQ(Shell::resolve("./local-tool"), "./local-tool");
  EXPECT_EQ(Shell::resolve("sub/tool"), std::nullopt) << "relative to the current folder, not the search path";
  EXPECT_EQ(Shell::resolve("./notes"), std::nullopt);
  fs::current_path(previous);

  EXPECT_EQ(Shell::resolve((tools / "sub" / "tool").string()), (tools / "sub" / "tool").string());
  EXPECT_EQ(Shell::resolve((tools / "sub").string()), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Running tools

class ShellRunTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The system folders stay on the path because scripts in these tests call programs such as
    // sleep. The bin folder itself appears when the first script is written.
    installLoginShell("PATH='" + bin().string() + ":/usr/bin:/bin'; eval \"$2\"");
  }
  fs::path bin() const { return folder_ / "bin"; }
};

TEST_F(ShellRunTest, ReturnsExitStatusAndBothStreamsWithTheLoginPathInTheEnvironment) {
  // printf repeats its format for each argument, so "two words" arriving split would show as two
  // "args:" entries. The token is read with the unset test used above.
  writeScript(bin() / "tool",
              "printf 'args:%s|' \"$@\"; printf 'path:%s|' \"$PATH\"; printf 'extra:%s|' \"$EXTRA\"\n"
              "printf 'token:%s|' \"${KORVANI_MCP_TOKEN-absent}\"; printf 'cwd:%s' \"$(pwd)\"\n"
              "printf 'complaint' >&2; exit 2");
  ::setenv("KORVANI_MCP_TOKEN", "secret-token", 1);
  const fs::path work = folder_ / "work";
  fs::create_directories(work);

  // A non-zero exit status is returned in the output, not thrown; the last argument is the time
  // limit in seconds.
  const auto output = Shell::runBlocking("tool", {"one", "two words"}, work, {{"EXTRA", "value"}}, 10);

  EXPECT_EQ(output.exitCode, 2);
  // The folder is compared in canonical form because the temporary folder may be reached through a
  // symbolic link.
  EXPECT_EQ(output.standardOutput, "args:one|args:two words|path:" + Shell::loginPATH() +
                                       "|extra:value|token:absent|cwd:" + fs::canonical(work).string());
  EXPECT_EQ(output.standardError, "complaint");
}

TEST_F(ShellRunTest, TheCallersEntriesWinOverTheLoginPathAndOurEnvironment) {
  // Uses nothing but the shell's own printf, since the PATH it receives leads to no real programs.
  // The tool itself is still found along the login path, not along the caller's PATH, and a token
  // the caller passes explicitly is delivered.
  writeScript(bin() / "tool", "printf '%s|%s' \"$PATH\" \"$KORVANI_MCP_TOKEN\"");
  const auto output =
      Shell::runBlocking("tool", {}, std::nullopt, {{"PATH", "/caller/bin"}, {"KORVANI_MCP_TOKEN", "given"}}, 10);
  EXPECT_EQ(output.standardOutput, "/caller/bin|given");
}

TEST_F(ShellRunTest, AToolThatCannotBeResolvedIsNotFound) {
  try {
    Shell::runBlocking("no-such-tool", {}, std::nullopt, {}, 10);
    // Reached only if no exception came; FAIL also ends the test there.
    FAIL() << "ran";
  } catch (const Shell::Failure& failure) {
    EXPECT_EQ(failure.kind(), Shell::Failure::Kind::notFound);
    EXPECT_EQ(failure.name(), "no-such-tool");
    EXPECT_STREQ(failure.what(), "no-such-tool is not installed, or it is not on the PATH this app can see.");
  }
}

TEST_F(ShellRunTest, ATimeOutNamesTheToolAsTheCallerPassedIt) {
  // The script sleeps far longer than the one second allowed. Shell runs it by its resolved path,
  // but the failure must still carry the short name.
  writeScript(bin() / "bun", "sleep 30");
  try {
    Shell::runBlocking("bun", {}, std::nullopt, {}, 1);
    FAIL() << "finished";
  } catch (const Shell::Failure& failure) {
    EXPECT_EQ(failure.kind(), Shell::Failure::Kind::timedOut);
    EXPECT_EQ(failure.name(), "bun");
    EXPECT_EQ(failure.seconds(), 1);
    EXPECT_STREQ(failure.what(), "bun did not finish within 1 seconds.");
  }
  // The number is put into a fixed sentence, so one second also reads "1 seconds".
  EXPECT_STREQ(Shell::Failure::timedOut("bun", 120).what(), "bun did not finish within 120 seconds.");
}

TEST_F(ShellRunTest, TheAsynchronousFormReportsOutputsAndFailuresThroughItsCompletion) {
  writeScript(bin() / "tool", "printf 'done'");
  writeScript(bin() / "sleeper", "sleep 30");

  // Turns the callback form into a blocking call: the completion fulfils the promise, and waiting
  // on the future keeps that promise alive until then. The Result goes back unopened, so the
  // caller's get() either gives the output or throws. Without a stop source the token is empty and
  // can never ask for a stop.
  const auto runAndWait = [](const std::string& name, int timeout, std::stop_source* stop) {
    std::promise<Shell::Result> promise;
    auto future = promise.get_future();
    Shell::run(name, {}, std::nullopt, {}, timeout, stop ? stop->get_token() : std::stop_token(),
               [&promise](Shell::Result result) { promise.set_value(std::move(result)); });
    if (stop) {
      // Gives the tool time to start, so the stop arrives while it is running.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop->request_stop();
    }
    return future.get();
  };

  auto done = runAndWait("tool", 10, nullptr);
  EXPECT_EQ(done.get().standardOutput, "done");

  auto missing = runAndWait("missing", 10, nullptr);
  EXPECT_THROW(missing.get(), Shell::Failure);

  auto timedOut = runAndWait("sleeper", 1, nullptr);
  try {
    timedOut.get();
    ADD_FAILURE() << "finished";
  } catch (const Shell::Failure& failure) {
    EXPECT_EQ(failure.kind(), Shell::Failure::Kind::timedOut);
  }

  std::stop_source stop;
  // The limit here is 30 seconds and the stop comes after 200 milliseconds, so the run must end
  // through the stop, which is reported as CancellationError and not as a Shell::Failure.
  auto stopped = runAndWait("sleeper", 30, &stop);
  EXPECT_THROW(stopped.get(), CancellationError);
}

}  // namespace
}  // namespace korvani

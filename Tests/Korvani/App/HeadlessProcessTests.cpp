// The headless modes as cron or ssh start them: the built program with no display at all,
// which then picks Qt's offscreen platform itself. Such a run shows no window, so standard
// error holds nothing from the window system between Korvani's own lines.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Backend.h"
#include "Support/AppProcess.h"
#include "Support/OutputLines.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::lines;

// In the sanitized build (scripts/test.sh sets the sanitizers' options) the app runs with the
// same options, its sanitizers writing to files in the app's folder rather than on the
// standard error these tests read as a user sees it: the runtime's own notes (that it skips
// a stack it does not know, for a child started on a stack of its own) are not the app's.
void sanitizersWriteAside(testing::AppProcess& app) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* options = std::getenv(name)) {
      app.variables[name] = std::string(options) + ":log_path=" + (app.root() / "sanitizer").string();
    }
  }
}

// What the sanitizers reported in those files: an error, a leak or undefined behaviour, which
// fails the test as it would on standard error.
std::string sanitizerReports(const testing::AppProcess& app) {
  std::string reports;
  for (const auto& entry : std::filesystem::directory_iterator(app.root())) {
    if (entry.path().filename().string().rfind("sanitizer.", 0) != 0) continue;
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const auto& line : lines(text)) {
      if (line.find("ERROR:") != std::string::npos || line.find("runtime error") != std::string::npos ||
          line.find("SUMMARY:") != std::string::npos) {
        reports += text;
        break;
      }
    }
  }
  return reports;
}

TEST(HeadlessProcess, AScrapeWithoutADisplayShowsNoWindowAndWritesNoWindowSystemNoise) {
  // Under cron there is no desktop session either, and with it no runtime folder.
  for (const bool session : {true, false}) {
    SCOPED_TRACE(session ? "in a session" : "without a session");
    testing::TemporaryFolder folder;
    testing::AppProcess app(folder / "user");
    // No display of any kind: the program must choose the platform itself.
    app.variables.erase("QT_QPA_PLATFORM");
    app.variables.erase("DISPLAY");
    app.variables.erase("WAYLAND_DISPLAY");
    if (!session) app.variables.erase("XDG_RUNTIME_DIR");
    sanitizersWriteAside(app);

    const auto output = app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 120);
    const std::string shown = output.standardOutput + "\n--- stderr ---\n" + output.standardError;
    // Without bun and portals the run finds nothing: it ends, and says so, on standard output.
    const auto printed = lines(output.standardOutput);
    ASSERT_FALSE(printed.empty()) << shown;
    EXPECT_EQ(printed.front().rfind("ENGINE ", 0), 0u) << shown;
    EXPECT_NE(output.exitCode, 0) << shown;
    EXPECT_EQ(output.standardError, "") << shown;
    EXPECT_EQ(sanitizerReports(app), "");
  }
}

// What a user typing at a terminal meets: answers on the right stream with the right status,
// never a window, a silent wait for input or Qt's abort.
TEST(HeadlessProcess, TheCommandLineAnswersWithoutStartingTheApp) {
  const std::string version = AppVersion::current().description();
  struct Case {
    const char* name;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    bool display;
    int status;
    std::string out;  // what standard output begins with ("" for nothing at all)
    std::string err;  // what standard error begins with ("" for nothing at all)
    const char* alsoInErr = nullptr;
  };
  const std::vector<Case> cases = {
      {"--help", KORVANI_APP_PROGRAM, {"--help"}, true, 0, "Usage: Korvani [--scrape [--real] | --selftest", ""},
      {"-h", KORVANI_APP_PROGRAM, {"-h"}, true, 0, "Usage: Korvani ", ""},
      {"--help after a mode", KORVANI_APP_PROGRAM, {"--scrape", "--help"}, true, 0, "Usage: Korvani ", ""},
      {"--version", KORVANI_APP_PROGRAM, {"--version"}, true, 0, "Korvani " + version + "\n", ""},
      {"an unknown option", KORVANI_APP_PROGRAM, {"--frobnicate"}, true, 2, "",
       "Korvani does not know the option \"--frobnicate\"; see the usage below.\n\nUsage: Korvani "},
      {"a window without a display", KORVANI_APP_PROGRAM, {}, false, 69, "",
       "Korvani cannot open its window: no display was found"},
      {"the bridge's --help", KORVANI_BRIDGE_PROGRAM, {"--help"}, true, 0, "Usage: korvani-mcp [--help | --version]",
       ""},
      {"the bridge's --version", KORVANI_BRIDGE_PROGRAM, {"--version"}, true, 0, "korvani-mcp " + version + "\n", ""},
      {"the bridge's unknown option", KORVANI_BRIDGE_PROGRAM, {"--stdio"}, true, 2, "",
       "korvani-mcp does not know the option \"--stdio\"; see the usage below.\n\nUsage: korvani-mcp "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder folder;
    testing::AppProcess app(folder / "user");
    if (!c.display) {
      app.variables.erase("QT_QPA_PLATFORM");
      app.variables.erase("DISPLAY");
      app.variables.erase("WAYLAND_DISPLAY");
    }
    sanitizersWriteAside(app);
    // Anything that starts the app instead would run until this limit.
    CommandRunner::Output output;
    try {
      output = app.run(c.program, c.arguments, 30);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the program did not end by itself: " << error.what();
      continue;
    }
    const std::string shown = output.standardOutput + "\n--- stderr ---\n" + output.standardError;
    EXPECT_EQ(output.exitCode, c.status) << shown;
    if (c.out.empty()) {
      EXPECT_EQ(output.standardOutput, "") << shown;
    } else {
      EXPECT_EQ(output.standardOutput.rfind(c.out, 0), 0u) << shown;
    }
    if (c.err.empty()) {
      EXPECT_EQ(output.standardError, "") << shown;
    } else {
      EXPECT_EQ(output.standardError.rfind(c.err, 0), 0u) << shown;
    }
    EXPECT_EQ(output.standardError.find("Reinstalling"), std::string::npos) << shown;
    EXPECT_EQ(sanitizerReports(app), "");
  }
  // The usage names the modes and the variables that shape them.
  testing::TemporaryFolder folder;
  const auto help = testing::AppProcess(folder / "user").run(KORVANI_APP_PROGRAM, {"--help"}, 30).standardOutput;
  for (const char* word : {"--scrape", "--selftest", "--version", "APP_STORE", "APP_SEED", "APP_SNAPSHOT"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // A window launch without a display says so in one line.
  testing::AppProcess bare(folder / "bare");
  bare.variables.erase("QT_QPA_PLATFORM");
  EXPECT_EQ(lines(bare.run(KORVANI_APP_PROGRAM, {}, 30).standardError).size(), 1u);
}

// The app raises its own descriptor limit for its connections; the programs it starts get the
// limit it was started with, as they would from a shell.
TEST(HeadlessProcess, ChildrenStartWithTheDescriptorLimitTheAppWasGiven) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const rlim_t given = 1000;
  ASSERT_GT(before.rlim_max, given) << "The hard descriptor limit is too low for this test to see a raised limit.";
  rlimit lowered = before;
  lowered.rlim_cur = given;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  testing::TemporaryFolder folder;
  testing::AppProcess app(folder / "user");
  // The login shell the app asks for PATH reports the limit it started with.
  const auto reported = folder / "login-limit";
  const auto shell = folder / "user" / "login" / "limit-sh";
  std::ofstream(shell) << "#!/bin/sh\nulimit -n > '" << reported.string() << "'\nPATH='/usr/bin:/bin'; eval \"$2\"\n";
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  app.variables["SHELL"] = shell.string();
  const auto output = app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 120);
  ::setrlimit(RLIMIT_NOFILE, &before);

  std::ifstream in(reported);
  std::string limit;
  ASSERT_TRUE(std::getline(in, limit)) << "the login shell was never asked\n" << output.standardOutput << output.standardError;
  EXPECT_EQ(limit, std::to_string(given));
}

}  // namespace
}  // namespace korvani

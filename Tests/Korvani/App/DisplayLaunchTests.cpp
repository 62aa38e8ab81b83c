// The built program in sessions whose display variables name something that cannot be used:
// a stale `ssh -X` or a logged-out user's DISPLAY, a WAYLAND_DISPLAY without Qt's Wayland
// plugin. The modes nobody watches run as they do without any display; a window says why it
// cannot be shown; nothing ends in Qt's abort.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/App/HeadlessLaunch.h"
#include "Support/AppProcess.h"
#include "Support/OutputLines.h"
#include "Support/TemporaryFolder.h"
#include "Support/XDisplays.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using testing::lines;

// The session's display variables of each case; QT_QPA_PLATFORM is never set.
struct Session {
  const char* name;
  std::map<std::string, std::string> variables;
};

std::vector<Session> unusableSessions(const std::string& unused) {
  return {
      {"DISPLAY names no server", {{"DISPLAY", unused}}},
      {"WAYLAND_DISPLAY without Qt's Wayland plugin", {{"WAYLAND_DISPLAY", "wayland-korvani-test"}}},
      {"both", {{"DISPLAY", unused}, {"WAYLAND_DISPLAY", "wayland-korvani-test"}}},
  };
}

class DisplayLaunch : public ::testing::Test {
 protected:
  void SetUp() override { unused = testing::unusedX11Display(); }

  // The app with no display variables at all, then `session`'s.
  testing::AppProcess app(const std::string& name, const Session* session = nullptr) const {
    testing::AppProcess process(folder / name);
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
      process.variables.erase(variable);
    }
    if (session) process.variables.insert(session->variables.begin(), session->variables.end());
    return process;
  }

  static std::string shown(const CommandRunner::Output& output) {
    return output.standardOutput + "\n--- stderr ---\n" + output.standardError;
  }

  // The lines a run printed, but for its progress notes ("... "), which come as time allows,
  // with its own folder written as "<root>".
  static std::vector<std::string> resultLines(const CommandRunner::Output& output, const fs::path& root) {
    std::vector<std::string> result;
    for (std::string line : lines(output.standardOutput)) {
      if (line.rfind("... ", 0) == 0) continue;
      for (auto at = line.find(root.string()); at != std::string::npos; at = line.find(root.string())) {
        line.replace(at, root.string().size(), "<root>");
      }
      result.push_back(line);
    }
    return result;
  }

  static void expectNoAbortAdvice(const CommandRunner::Output& output) {
    EXPECT_EQ(output.standardError.find("Reinstalling"), std::string::npos) << shown(output);
    EXPECT_EQ(output.standardError.find("qt.qpa."), std::string::npos) << shown(output);
  }

  testing::TemporaryFolder folder;
  std::string unused;
};

// --selftest, --scrape and the screenshot tour print what they print without a display, and
// end with the same status.
TEST_F(DisplayLaunch, TheModesNobodyWatchesRunAsWithoutADisplay) {
  struct Mode {
    const char* name;
    std::string folder;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
  };
  const std::vector<Mode> modes = {
      {"--selftest", "selftest", {"--selftest"}, {}},
      {"--scrape", "scrape", {"--scrape"}, {}},
      {"the tour", "tour", {}, {{"APP_SNAPSHOT_PAGES", "matches"}, {"APP_SEED", "1"}}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    auto run = [&](const std::string& name, const Session* session) {
      auto process = app(mode.folder + "-" + name, session);
      process.variables.insert(mode.variables.begin(), mode.variables.end());
      if (mode.folder == "tour") process.variables["APP_SNAPSHOT"] = (process.root() / "shots").string();
      return process.run(KORVANI_APP_PROGRAM, mode.arguments, 180);
    };
    const auto plain = run("plain", nullptr);
    expectNoAbortAdvice(plain);
    const auto printed = resultLines(plain, folder / (mode.folder + "-plain"));
    ASSERT_FALSE(printed.empty()) << shown(plain);
    int index = 0;
    for (const Session& session : unusableSessions(unused)) {
      SCOPED_TRACE(session.name);
      const std::string name = std::to_string(++index);
      const auto output = run(name, &session);
      EXPECT_EQ(output.exitCode, plain.exitCode) << shown(output);
      expectNoAbortAdvice(output);
      EXPECT_EQ(resultLines(output, folder / (mode.folder + "-" + name)), printed)
          << shown(output) << "\n--- without a display ---\n" << shown(plain);
    }
  }
}

// A window whose display cannot be used ends with 69 and one sentence that names the
// variable; --help and --version answer as ever.
TEST_F(DisplayLaunch, AWindowSaysWhichDisplayItCannotUse) {
  const std::string end = "; start it in a desktop session, or use --scrape or --selftest, which need none.";
  // Where Qt's Wayland plugin is installed, the test's compositor is the one that is missing.
  const std::string wayland = HeadlessLaunch::systemDisplayChecks().pluginInstalled("wayland")
                                  ? "the Wayland display \"wayland-korvani-test\" that WAYLAND_DISPLAY names does not "
                                    "answer"
                                  : "WAYLAND_DISPLAY is set, but Qt's Wayland platform plugin is not installed";
  const std::string x11 = "the X display \"" + unused + "\" that DISPLAY names cannot be opened";
  const std::vector<std::string> sentences = {
      "Korvani cannot open its window: " + x11 + end,
      "Korvani cannot open its window: " + wayland + end,
      "Korvani cannot open its window: " + wayland + " and " + x11 + end,
  };
  const auto sessions = unusableSessions(unused);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(sessions[i].name);
    const auto process = app("window-" + std::to_string(i), &sessions[i]);
    const auto output = process.run(KORVANI_APP_PROGRAM, {}, 60);
    EXPECT_EQ(output.exitCode, 69) << shown(output);
    EXPECT_EQ(output.standardOutput, "") << shown(output);
    EXPECT_EQ(output.standardError, sentences[i] + "\n");
    for (const auto& [arguments, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"--help"}, 0}, {{"--version"}, 0}}) {
      const auto answer = process.run(KORVANI_APP_PROGRAM, arguments, 60);
      EXPECT_EQ(answer.exitCode, status) << arguments.front() << shown(answer);
      EXPECT_EQ(answer.standardOutput.rfind("Korvani ", 0) == 0 || answer.standardOutput.rfind("Usage: Korvani ", 0) == 0,
                true)
          << arguments.front() << shown(answer);
      EXPECT_EQ(answer.standardError, "") << arguments.front();
    }
  }
}

// Qt's own -display option naming a display that cannot be opened, beside a DISPLAY that
// works: the window is refused with the sentence that names the option, never Qt's abort.
TEST_F(DisplayLaunch, AWindowSaysWhichDisplayTheDisplayOptionNamesItCannotUse) {
  testing::XvfbServer server;
  ASSERT_EQ(server.failure(), "") << server.failure();
  const Session session{"X11 working", {{"DISPLAY", server.display()}}};
  const auto process = app("option", &session);
  const auto output = process.run(KORVANI_APP_PROGRAM, {"-display", unused}, 60);
  EXPECT_EQ(output.exitCode, 69) << shown(output);
  EXPECT_EQ(output.standardOutput, "") << shown(output);
  EXPECT_EQ(output.standardError, "Korvani cannot open its window: the X display \"" + unused +
                                      "\" that -display names cannot be opened; start it in a desktop session, or use "
                                      "--scrape or --selftest, which need none.\n");
  expectNoAbortAdvice(output);
}

// WAYLAND_DISPLAY set without Qt's Wayland plugin beside a DISPLAY that works: the window
// opens on X11, with no complaint about the missing plugin.
TEST_F(DisplayLaunch, AWindowUsesAWorkingDisplayWhenWaylandCannotBeUsed) {
  testing::XvfbServer server;
  ASSERT_EQ(server.failure(), "") << server.failure();
  const Session session{"Wayland named, X11 working",
                        {{"DISPLAY", server.display()}, {"WAYLAND_DISPLAY", "wayland-korvani-test"}}};
  const auto process = app("working", &session);
  auto program = process.launch(KORVANI_APP_PROGRAM, {});
  ASSERT_TRUE(program->started());
  // The app records itself as the store's holder once its window's platform is up.
  const fs::path lock = process.store().string() + ".lock";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto holds = [&] {
    std::ifstream in(lock);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(std::to_string(program->pid())) != std::string::npos;
  };
  while (program->running() && !holds() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(program->running()) << "the window launch ended by itself:\n" << program->output();
  ASSERT_TRUE(holds()) << program->output();
  program->stop();
  const std::string output = program->output();
  EXPECT_EQ(output.find("Reinstalling"), std::string::npos) << output;
  EXPECT_EQ(output.find("wayland"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvani

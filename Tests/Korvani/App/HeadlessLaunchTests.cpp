// What a launch's arguments ask for, and when a window launch can have no display.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/App/HeadlessLaunch.h"

namespace korvani {
namespace {

using HeadlessLaunch::LaunchRequest;
using Kind = LaunchRequest::Kind;

TEST(HeadlessLaunch, ArgumentsAskForAModeAnAnswerOrAreUnknown) {
  struct Case {
    std::vector<std::string> arguments;
    Kind kind;
    std::string unknown;
  };
  const std::vector<Case> cases = {
      {{"Korvani"}, Kind::window, ""},
      {{"Korvani", "--scrape", "--real"}, Kind::headless, ""},
      {{"Korvani", "--selftest"}, Kind::headless, ""},
      {{"Korvani", "-h"}, Kind::help, ""},
      {{"Korvani", "--scrape", "--help"}, Kind::help, ""},
      {{"Korvani", "--version", "--bogus"}, Kind::version, ""},
      {{"Korvani", "--bogus", "--help"}, Kind::unknownOption, "--bogus"},
      {{"Korvani", "scrape"}, Kind::unknownOption, "scrape"},
      // Qt's own options, a session manager's "-session" among them, with their values.
      {{"Korvani", "-session", "1a2b3c", "-style=Fusion"}, Kind::window, ""},
      {{"Korvani", "-platform", "offscreen", "--scrape"}, Kind::headless, ""},
  };
  for (const auto& c : cases) {
    const auto request = HeadlessLaunch::request(c.arguments);
    EXPECT_EQ(request.kind, c.kind) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(request.unknown, c.unknown) << ::testing::PrintToString(c.arguments);
  }
}

TEST(HeadlessLaunch, AWindowNeedsADisplayForThePlatformQtWillUse) {
  struct Case {
    std::map<std::string, std::string> variables;
    bool missing;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
      {{{"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, false},
  };
  for (const auto& c : cases) {
    const auto sentence = HeadlessLaunch::missingDisplay([&c](const std::string& name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(sentence.has_value(), c.missing) << ::testing::PrintToString(c.variables);
  }
}

}  // namespace
}  // namespace korvani

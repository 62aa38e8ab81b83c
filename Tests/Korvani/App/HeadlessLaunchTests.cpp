// What a launch's arguments ask for, and which platform and display a launch runs on.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/App/HeadlessLaunch.h"

namespace korvani {
namespace {

using HeadlessLaunch::LaunchRequest;
using Kind = LaunchRequest::Kind;

// Each row goes through HeadlessLaunch::request, and the mixed rows fix which argument wins. Help
// asked for after a mode still gives help, so a mode does not settle the answer by itself. Between
// an unknown option and a request for an answer the earlier one decides: "--version --bogus" is
// version, while "--bogus --help" is unknownOption.
TEST(HeadlessLaunch, ArgumentsAskForAModeAnAnswerOrAreUnknown) {
  struct Case {
    // The program's own name comes first, as in argv, and must not be taken for an unknown word.
    std::vector<std::string> arguments;
    Kind kind;
    // The offending argument exactly as typed, and empty for every kind but unknownOption.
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

// What this machine offers in each case: which plugins are installed and which displays
// answer.
struct Machine {
  // A machine has only the X11 plugin unless a test replaces this set, so Wayland cannot be chosen
  // by default even where a variable names it.
  std::set<std::string> plugins{"xcb"};
  // Display names are matched as whole strings, so ":0" here answers for ":0" only.
  std::set<std::string> x11Displays;
  // These are full socket paths, not the bare names WAYLAND_DISPLAY usually holds: "wayland-0"
  // matches "/run/user/1/wayland-0" only once it has been joined to XDG_RUNTIME_DIR.
  std::set<std::string> waylandSockets;

  // The three checks capture this machine by pointer, so it must outlive the returned object. They
  // read the sets when called, not when made.
  HeadlessLaunch::DisplayChecks checks() const {
    HeadlessLaunch::DisplayChecks checks;
    checks.pluginInstalled = [this](const std::string& platform) { return plugins.count(platform) > 0; };
    checks.x11Opens = [this](const std::string& display) { return x11Displays.count(display) > 0; };
    checks.waylandAnswers = [this](const std::string& socket) { return waylandSockets.count(socket) > 0; };
    return checks;
  }
};

// The returned reader keeps a reference to the map, so pass a named map that outlives it; a
// temporary would dangle as soon as the full expression ends. An absent name gives nullopt and a
// name set to nothing gives an empty string, a difference the tests for empty variables rely on.
HeadlessLaunch::Variable variablesOf(const std::map<std::string, std::string>& variables) {
  return [&variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The launches nobody watches never depend on a display: whatever the session names, they
// run offscreen (keeping the options of an offscreen choice), and nothing is probed.
TEST(HeadlessLaunch, OffscreenLaunchesRunOffscreenWhateverTheSessionNames) {
  // The first empty braces override the default "xcb", so every check answers false and an
  // offscreen choice cannot rest on a plugin or display that happened to work.
  const Machine nothing{{}, {}, {}};
  const std::vector<std::map<std::string, std::string>> sessions = {
      {},
      {{"DISPLAY", ":97"}},
      {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
      {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":97"}},
  };
  // Each launch pairs its arguments with variables of its own, because the snapshot launch is
  // recognised by APP_SNAPSHOT and not by an argument. The "-platform xcb" row shows that a mode
  // overrides even an explicit platform.
  const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>> launches = {
      {{"Korvani", "--scrape"}, {}},
      {{"Korvani", "--selftest", "-platform", "xcb"}, {}},
      {{"Korvani"}, {{"APP_SNAPSHOT", "/tmp/shots"}}},
  };
  for (const auto& session : sessions) {
    for (const auto& [arguments, extra] : launches) {
      auto variables = session;
      // A map's insert keeps an existing key, so a launch's variable would not replace one of the
      // session's with the same name; the two tables share none.
      variables.insert(extra.begin(), extra.end());
      const auto choice = HeadlessLaunch::choosePlatform(arguments, variablesOf(variables), nothing.checks());
      EXPECT_EQ(choice.platform, "offscreen") << ::testing::PrintToString(arguments) << ::testing::PrintToString(variables);
      EXPECT_EQ(choice.refusal, std::nullopt);
    }
  }
  const std::map<std::string, std::string> screens{{"QT_QPA_PLATFORM", "offscreen:configfile=/tmp/screens.json"}};
  EXPECT_EQ(HeadlessLaunch::choosePlatform({"Korvani", "--selftest"}, variablesOf(screens), nothing.checks()).platform,
            "offscreen:configfile=/tmp/screens.json");
  // An empty APP_SNAPSHOT is no tour.
  const std::map<std::string, std::string> emptyTour{{"APP_SNAPSHOT", ""}};
  // Without a tour this is an ordinary window launch, and with no display it has to be refused.
  EXPECT_NE(HeadlessLaunch::choosePlatform({"Korvani"}, variablesOf(emptyTour), nothing.checks()).refusal, std::nullopt);
}

// A window goes to the first platform Qt would try that can show it now; when none can, the
// launch is refused with a sentence naming the variables, never left to Qt's abort.
TEST(HeadlessLaunch, AWindowUsesTheFirstDisplayThatWorksOrSaysWhyNoneDoes) {
  // Every expected refusal ends with this text and is compared whole, so a change of wording in
  // the program must be made here too. It is a std::string so that the literals in the table can
  // be joined to it with +.
  const std::string ending = "; start it in a desktop session, or use --scrape or --selftest, which need none.";
  Machine x11;
  x11.x11Displays = {":0"};
  Machine both;
  both.plugins = {"xcb", "wayland"};
  both.x11Displays = {":0"};
  both.waylandSockets = {"/run/user/1/wayland-0"};
  // Copied before the X displays are cleared, so both plugins stay installed and only the Wayland
  // socket answers.
  Machine waylandOnly = both;
  waylandOnly.x11Displays = {};
  struct Case {
    const char* name;
    Machine machine;
    std::map<std::string, std::string> variables;
    std::vector<std::string> arguments;
    // One of platform and refusal is set in a usual row. Both are nullopt where the launch goes
    // ahead with nothing chosen for it, as with "-platform vnc".
    std::optional<std::string> platform;
    std::optional<std::string> refusal;
  };
  const std::map<std::string, std::string> runtime{{"XDG_RUNTIME_DIR", "/run/user/1"}};
  // Takes its map by value, so it can add the runtime folder and hand the result back. The rows
  // that skip it test an absolute socket path, which needs no folder, and a relative one with no
  // folder to look in.
  auto with = [&runtime](std::map<std::string, std::string> variables) {
    variables.insert(runtime.begin(), runtime.end());
    return variables;
  };
  // For example, "wayland-5" under /run/user/1 becomes /run/user/1/wayland-5, which is not among
  // the sockets of `both`; the choice then falls to DISPLAY ":0", which opens, and the answer is
  // xcb. When both fail, the refusal gives the Wayland reason first and joins the X11 one with
  // "and".
  const std::vector<Case> cases = {
      {"X11", x11, with({{"DISPLAY", ":0"}}), {}, "xcb", std::nullopt},
      {"nothing named", x11, with({}), {}, std::nullopt,
       "Korvani cannot open its window: no display was found (DISPLAY and WAYLAND_DISPLAY are not set)" + ending},
      {"empty variables", x11, with({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}), {}, std::nullopt,
       "Korvani cannot open its window: no display was found (DISPLAY and WAYLAND_DISPLAY are not set)" + ending},
      {"a display that cannot be opened", x11, with({{"DISPLAY", ":97"}}), {}, std::nullopt,
       "Korvani cannot open its window: the X display \":97\" that DISPLAY names cannot be opened" + ending},
      {"Wayland without its plugin, X11 working", x11, with({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}),
       {}, "xcb", std::nullopt},
      {"a Wayland session without the plugin, X11 working", x11,
       with({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}), {}, "xcb", std::nullopt},
      {"Wayland without its plugin, no X11", x11, with({{"WAYLAND_DISPLAY", "wayland-0"}}), {}, std::nullopt,
       "Korvani cannot open its window: WAYLAND_DISPLAY is set, but Qt's Wayland platform plugin is not installed" +
           ending},
      {"neither works", x11, with({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":97"}}), {}, std::nullopt,
       "Korvani cannot open its window: WAYLAND_DISPLAY is set, but Qt's Wayland platform plugin is not installed "
       "and the X display \":97\" that DISPLAY names cannot be opened" + ending},
      {"Wayland first when it works", both, with({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}), {},
       "wayland", std::nullopt},
      {"a compositor that does not answer", both, with({{"WAYLAND_DISPLAY", "wayland-5"}, {"DISPLAY", ":0"}}), {},
       "xcb", std::nullopt},
      {"a compositor that does not answer, no X11", waylandOnly, with({{"WAYLAND_DISPLAY", "wayland-5"}}), {},
       std::nullopt,
       "Korvani cannot open its window: the Wayland display \"wayland-5\" that WAYLAND_DISPLAY names does not answer" +
           ending},
      {"an absolute Wayland socket", waylandOnly, {{"WAYLAND_DISPLAY", "/run/user/1/wayland-0"}}, {}, "wayland",
       std::nullopt},
      {"no runtime folder", waylandOnly, {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, std::nullopt,
       "Korvani cannot open its window: the Wayland display \"wayland-0\" cannot be found, as XDG_RUNTIME_DIR is not "
       "set" + ending},
      {"QT_QPA_PLATFORM xcb without DISPLAY", both, with({{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}),
       {}, std::nullopt, "Korvani cannot open its window: DISPLAY is not set" + ending},
      {"QT_QPA_PLATFORM's list, first one unusable", both,
       with({{"QT_QPA_PLATFORM", "xcb;wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}), {}, "wayland", std::nullopt},
      {"QT_QPA_PLATFORM offscreen", x11, with({{"QT_QPA_PLATFORM", "offscreen"}}), {}, "offscreen", std::nullopt},
      {"-platform wins over QT_QPA_PLATFORM and is kept", x11,
       with({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":97"}}), {"-platform", "vnc"}, std::nullopt, std::nullopt},
      {"-platform that cannot be used", x11, with({{"DISPLAY", ":97"}}), {"-platform", "xcb"}, std::nullopt,
       "Korvani cannot open its window: the X display \":97\" that DISPLAY names cannot be opened" + ending},
      // Qt's own -display names the X display over DISPLAY.
      {"-display that cannot be opened, DISPLAY working", x11, with({{"DISPLAY", ":0"}}), {"-display", ":97"},
       std::nullopt, "Korvani cannot open its window: the X display \":97\" that -display names cannot be opened" + ending},
      {"-display working, DISPLAY not", x11, with({{"DISPLAY", ":97"}}), {"-display", ":0"}, "xcb", std::nullopt},
      {"-display without DISPLAY", x11, with({}), {"-display", ":0"}, "xcb", std::nullopt},
      {"--display, the last one given, with -platform", x11, with({{"DISPLAY", ":0"}}),
       {"-display", ":0", "-platform", "xcb", "--display", ":97"}, std::nullopt,
       "Korvani cannot open its window: the X display \":97\" that -display names cannot be opened" + ending},
      {"-display beside a Wayland that works", both, with({{"WAYLAND_DISPLAY", "wayland-0"}}), {"-display", ":97"},
       "wayland", std::nullopt},
  };
  for (const auto& c : cases) {
    // The table leaves out the program's name, so it is put in front here.
    std::vector<std::string> arguments{"Korvani"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto choice = HeadlessLaunch::choosePlatform(arguments, variablesOf(c.variables), c.machine.checks());
    // Comparing the optionals also catches a platform chosen beside a refusal, since the unset one
    // must be nullopt.
    EXPECT_EQ(choice.platform, c.platform) << c.name;
    EXPECT_EQ(choice.refusal, c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace korvani

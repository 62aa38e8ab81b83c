#pragma once

// The launches nobody watches on a screen ("--scrape" from cron or ssh, "--selftest" in a
// build, the screenshot tour) run on Qt's offscreen platform whatever display the session
// names. A window launch is checked before Qt connects: a display that is named but cannot
// be used ends the launch with one sentence instead of Qt's abort.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvani::HeadlessLaunch {

// Reads one environment variable; none when it is not set.
using Variable = std::function<std::optional<std::string>(const std::string&)>;

// "--scrape" or "--selftest" among the arguments: no window is shown at all.
bool isHeadlessMode(const std::vector<std::string>& arguments);

// A headless mode, or the screenshot tour (APP_SNAPSHOT set and not empty), whose windows
// are only ever photographed.
bool runsOffscreen(const std::vector<std::string>& arguments, const Variable& variable);

// What can be learnt about the displays before Qt connects to one.
struct DisplayChecks {
  // Whether Qt's platform plugin of that name ("xcb", "wayland") is installed.
  std::function<bool(const std::string& platform)> pluginInstalled;
  // Whether the X display of a DISPLAY value can be opened now.
  std::function<bool(const std::string& display)> x11Opens;
  // Whether a Wayland compositor answers on the socket at this path.
  std::function<bool(const std::string& socket)> waylandAnswers;
  // What the checks keep open until the window system has connected (the X connection of a
  // display found to work); let go once the application object exists.
  std::shared_ptr<void> held;
};

// The checks against this computer and its sessions.
DisplayChecks systemDisplayChecks();

// The platform a launch is to run on.
struct PlatformChoice {
  // Qt's "-platform" option to add to the arguments; none when the arguments choose already.
  std::optional<std::string> platform;
  // Why the window cannot be shown, naming the variables (the launch then ends with
  // noDisplayStatus); none when it can.
  std::optional<std::string> refusal;
};

// Offscreen launches: "offscreen" (a QT_QPA_PLATFORM that chooses the offscreen platform,
// with its options, is kept). A window: of the platforms Qt would try in turn (the
// "-platform" argument, else QT_QPA_PLATFORM, else Wayland when WAYLAND_DISPLAY is set or
// the session is a Wayland one, then X11 when DISPLAY or Qt's "-display" option names a
// display), the first that can be used now; a refusal when none can. X11 opens the display
// "-display" names, else DISPLAY's.
PlatformChoice choosePlatform(const std::vector<std::string>& arguments, const Variable& variable,
                              const DisplayChecks& checks);

// What a launch's arguments ask for. Options are read before Qt sees them, so a terminal
// user gets an answer instead of a window (or Qt's abort).
struct LaunchRequest {
  enum class Kind { window, headless, help, version, unknownOption };
  Kind kind = Kind::window;
  // The first argument not understood (unknownOption only).
  std::string unknown;
};

// Exit statuses of the launches that never reach the application object.
inline constexpr int unknownOptionStatus = 2;
// A window launch with no display to show it on (EX_UNAVAILABLE).
inline constexpr int noDisplayStatus = 69;

// "--help"/"-h" and "--version" win over everything after them; any argument other than
// the modes, "--real" and Qt's own options (with their values) is unknown.
LaunchRequest request(const std::vector<std::string>& arguments);

// The usage text: the modes, the options and the environment variables that shape them.
std::string usage();

// The sentence for an unknown option.
std::string unknownOptionSentence(const std::string& option);

// For a headless mode: keeps Qt's notes about the session it lacks (the runtime folder of a
// desktop session, which cron and ssh do not have) off standard error, which cron mails.
void quietSessionWarnings();

}  // namespace korvani::HeadlessLaunch

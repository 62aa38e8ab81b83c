#pragma once

// The developer modes that run without anyone at the screen ("--scrape" from cron or ssh,
// "--selftest" in a build) must start without a display: when none is there, they choose
// Qt's offscreen platform themselves.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvani::HeadlessLaunch {

// "--scrape" or "--selftest" among the arguments.
bool isHeadlessMode(const std::vector<std::string>& arguments);

// The platform to force, "offscreen", for a headless mode when neither DISPLAY nor
// WAYLAND_DISPLAY names a display and QT_QPA_PLATFORM does not choose one; none otherwise.
std::optional<std::string> forcedPlatform(const std::vector<std::string>& arguments,
                                          const std::function<std::optional<std::string>(const std::string&)>& variable);

// The same for this process, before the application object exists: sets QT_QPA_PLATFORM.
void chooseProcessPlatform(int argc, char** argv);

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

// The sentence for a window launch that cannot have a display; none when one may be there:
// a platform plugin Qt is told to use, or DISPLAY or WAYLAND_DISPLAY for the platform it picks.
std::optional<std::string> missingDisplay(const std::function<std::optional<std::string>(const std::string&)>& variable);

// For a headless mode: keeps Qt's notes about the session it lacks (the runtime folder of a
// desktop session, which cron and ssh do not have) off standard error, which cron mails.
void quietSessionWarnings();

}  // namespace korvani::HeadlessLaunch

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

}  // namespace korvani::HeadlessLaunch

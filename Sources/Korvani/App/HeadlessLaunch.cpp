#include "Korvani/App/HeadlessLaunch.h"

#include <algorithm>
#include <cstdlib>

namespace korvani::HeadlessLaunch {

bool isHeadlessMode(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return argument == "--scrape" || argument == "--selftest"; });
}

std::optional<std::string> forcedPlatform(const std::vector<std::string>& arguments,
                                          const std::function<std::optional<std::string>(const std::string&)>& variable) {
  if (!isHeadlessMode(arguments)) return std::nullopt;
  auto isSet = [&variable](const char* name) {
    const auto value = variable(name);
    return value && !value->empty();
  };
  if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return std::nullopt;
  return std::string("offscreen");
}

void chooseProcessPlatform(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto platform = forcedPlatform(arguments, [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
  if (platform) ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
}

}  // namespace korvani::HeadlessLaunch

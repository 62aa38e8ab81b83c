#include "Korvani/App/HeadlessLaunch.h"

#include <algorithm>
#include <cstdlib>

#include <QString>
#include <QtGlobal>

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

namespace {

// Qt's own options, which the application object takes out of the arguments: a session
// manager restores the window with "-session <id>", and users pass "-style" or "-platform".
bool isQtOption(const std::string& argument, bool& takesValue) {
  static const std::vector<std::string> withValue = {
      "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
      "-qwindowtitle", "-session", "-style", "-stylesheet", "-display", "-geometry", "-name", "-title"};
  static const std::vector<std::string> flags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  takesValue = false;
  if (std::find(flags.begin(), flags.end(), argument) != flags.end()) return true;
  for (const std::string& option : withValue) {
    if (argument == option) {
      takesValue = true;
      return true;
    }
    if (argument.rfind(option + "=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

LaunchRequest request(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") return {LaunchRequest::Kind::help, {}};
    if (argument == "--version") return {LaunchRequest::Kind::version, {}};
    if (argument == "--scrape" || argument == "--selftest" || argument == "--real") continue;
    bool takesValue = false;
    if (isQtOption(argument, takesValue)) {
      if (takesValue) ++i;
      continue;
    }
    return {LaunchRequest::Kind::unknownOption, argument};
  }
  return {isHeadlessMode(arguments) ? LaunchRequest::Kind::headless : LaunchRequest::Kind::window, {}};
}

std::string usage() {
  return "Usage: Korvani [--scrape [--real] | --selftest | --help | --version]\n"
         "\n"
         "Without an option Korvani opens its window.\n"
         "\n"
         "Options:\n"
         "  --scrape      run one daily run without a window, print its result lines and end\n"
         "                (status 0 when it found, stored and scored postings, else 1)\n"
         "  --real        with --scrape: use your own database instead of APP_STORE's\n"
         "  --selftest    check the installation, print one line per check and end (status 0 or 1)\n"
         "  -h, --help    print this help and end\n"
         "  --version     print the version and end\n"
         "\n"
         "Environment:\n"
         "  APP_STORE     a database file to use instead of your own; --scrape and --selftest\n"
         "                need one in a temporary folder\n"
         "  APP_SEED      1: fill the database APP_STORE names with sample data first\n"
         "  APP_SNAPSHOT  a folder: photograph every page into it, then end\n"
         "  APP_SCRAPE_QUERY, APP_SCRAPE_LOCATION, APP_SCRAPE_LIMIT, APP_SCRAPE_ENGINE, APP_SCRAPE_MODEL\n"
         "                what --scrape searches for, where, how many results, and which agent scores\n";
}

std::string unknownOptionSentence(const std::string& option) {
  return "Korvani does not know the option \"" + option + "\"; see the usage below.";
}

std::optional<std::string> missingDisplay(const std::function<std::optional<std::string>(const std::string&)>& variable) {
  auto isSet = [&variable](const char* name) {
    const auto value = variable(name);
    return value && !value->empty();
  };
  const std::string platform = variable("QT_QPA_PLATFORM").value_or("");
  const bool x11 = isSet("DISPLAY");
  const bool wayland = isSet("WAYLAND_DISPLAY");
  bool shown = false;
  if (platform.empty()) {
    shown = x11 || wayland;
  } else if (platform.rfind("xcb", 0) == 0) {
    shown = x11;
  } else if (platform.rfind("wayland", 0) == 0) {
    shown = wayland;
  } else {
    shown = true;  // offscreen, vnc, eglfs, ...: the platform needs no session display
  }
  if (shown) return std::nullopt;
  return std::string("Korvani cannot open its window: no display was found (DISPLAY and WAYLAND_DISPLAY are "
                     "not set); start it in a desktop session, or use --scrape or --selftest, which need none.");
}

namespace {

QtMessageHandler& passedOn() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void withoutSessionNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg && message.startsWith(QLatin1String("QStandardPaths: "))) return;
  if (passedOn()) passedOn()(type, context, message);
}

}  // namespace

void quietSessionWarnings() {
  // Set once, before the application object; the previous handler gets everything else.
  passedOn() = qInstallMessageHandler(withoutSessionNotes);
}

}  // namespace korvani::HeadlessLaunch

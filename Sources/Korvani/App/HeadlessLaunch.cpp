/*
 * Works out what a launch is to do and where Qt may show it, from the arguments and environment
 * variables. request() sorts the arguments into a kind of launch, and choosePlatform() settles the
 * Qt platform: offscreen launches are decided at once, while for a window each candidate goes
 * through unusable() until one passes. unusable() asks its questions through DisplayChecks, so the
 * logic does not touch the system itself; systemDisplayChecks() supplies the real answers. Two
 * things outlive a call: the X connections behind DisplayChecks::held and the previous Qt message
 * handler kept in passedOn().
 */
#include "Korvani/App/HeadlessLaunch.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <QLibraryInfo>
#include <QString>
#include <QtGlobal>

#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "Platform/DisplayServers.h"

namespace korvani::HeadlessLaunch {

bool isHeadlessMode(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return argument == "--scrape" || argument == "--selftest"; });
}

bool runsOffscreen(const std::vector<std::string>& arguments, const Variable& variable) {
  return isHeadlessMode(arguments) || !variable("APP_SNAPSHOT").value_or("").empty();
}

namespace {

constexpr const char* refusalEnd = "; start it in a desktop session, or use --scrape or --selftest, which need none.";

// Empty pieces are dropped: "wayland;;xcb" gives "wayland" and "xcb", and an empty text or a lone
// ";" gives nothing, so callers must expect an empty list.
std::vector<std::string> pieces(const std::string& text, char separator) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further separator find() returns npos, which min() turns into the text's size;
    // start then lands one past the size and the loop ends.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// The value of Qt's option `name` ("platform", "display") among the arguments, given as
// "-name" or "--name"; Qt takes the last one given.
std::optional<std::string> qtOption(const std::vector<std::string>& arguments, std::string_view name) {
  std::optional<std::string> value;
  // Starts after the program name and stops before the last argument, because an option there has
  // no value to take.
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // The index of the first other character is the number of dashes: 1 for "-platform", 2 for
    // "--platform", 0 for a bare "platform". An argument of dashes alone gives npos and fails the
    // test too.
    const auto dashes = argument.find_first_not_of('-');
    if ((dashes == 1 || dashes == 2) && argument.substr(dashes) == name) value = arguments[++i];
  }
  return value;
}

// Whether the platform `candidate` ("xcb", "wayland-egl", "offscreen:size=...") can show a
// window now; else why not.
std::optional<std::string> unusable(const std::string& candidate, const Variable& variable, const DisplayChecks& checks,
                                    const std::optional<std::string>& displayOption) {
  // Cuts off the platform's own options, so "offscreen:size=..." is judged as "offscreen"; without
  // a colon the whole text stays.
  const std::string base = candidate.substr(0, candidate.find(':'));
  if (base == "xcb") {
    // A given "-display" replaces DISPLAY even when its value is empty; the reason then blames the
    // option, not the variable.
    const std::string display = displayOption.value_or(variable("DISPLAY").value_or(""));
    const std::string namer = displayOption ? "-display" : "DISPLAY";
    // The cheap questions come before the connection attempt, and the first that fails becomes the
    // reason shown to the user.
    if (display.empty()) return displayOption ? std::string("-display names no X display") : "DISPLAY is not set";
    if (!checks.pluginInstalled("xcb")) return std::string("Qt's X11 platform plugin is not installed");
    if (!checks.x11Opens(display)) return "the X display \"" + display + "\" that " + namer + " names cannot be opened";
    return std::nullopt;
  }
  // A prefix match, so "wayland-egl" is checked like "wayland".
  if (base.rfind("wayland", 0) == 0) {
    const auto named = variable("WAYLAND_DISPLAY");
    // A WAYLAND_DISPLAY that is set but empty counts as not set; the default name "wayland-0" is
    // tried then.
    const bool set = named && !named->empty();
    if (!checks.pluginInstalled("wayland")) {
      return std::string(set ? "WAYLAND_DISPLAY is set, but Qt's Wayland platform plugin is not installed"
                             : "the session is a Wayland one, but Qt's Wayland platform plugin is not installed");
    }
    // As the Wayland client library finds it: a relative name lies in the runtime folder.
    const std::string name = set ? *named : "wayland-0";
    std::string socket = name;
    // front() needs a name that is not empty, which `set` and the default guarantee. "wayland-1"
    // with XDG_RUNTIME_DIR at /run/user/1000 becomes /run/user/1000/wayland-1, while an absolute
    // path is used as it is.
    if (name.front() != '/') {
      const std::string runtime = variable("XDG_RUNTIME_DIR").value_or("");
      if (runtime.empty()) return "the Wayland display \"" + name + "\" cannot be found, as XDG_RUNTIME_DIR is not set";
      socket = runtime + "/" + name;
    }
    if (!checks.waylandAnswers(socket)) {
      return "the Wayland display \"" + name + "\"" + (set ? " that WAYLAND_DISPLAY names" : "") + " does not answer";
    }
    return std::nullopt;
  }
  // offscreen, vnc, eglfs, linuxfb, ...: no session display to connect to.
  return std::nullopt;
}

}  // namespace

PlatformChoice choosePlatform(const std::vector<std::string>& arguments, const Variable& variable,
                              const DisplayChecks& checks) {
  const std::string environment = variable("QT_QPA_PLATFORM").value_or("");
  // Comes before any display check, so a headless launch never fails for want of a display. With
  // QT_QPA_PLATFORM at "offscreen:size=..." that whole value is kept; with "xcb" it gives way to
  // plain "offscreen".
  if (runsOffscreen(arguments, variable)) {
    // Given last, so it wins over a "-platform" among the arguments too.
    return {environment.rfind("offscreen", 0) == 0 ? environment : std::string("offscreen"), std::nullopt};
  }

  const auto argument = qtOption(arguments, "platform");
  // The X display, which the X11 platform takes over DISPLAY.
  const auto display = qtOption(arguments, "display");
  std::vector<std::string> candidates;
  // Only one source supplies the list: a "-platform" argument hides QT_QPA_PLATFORM entirely, even
  // when none of its platforms can be used.
  if (argument) {
    candidates = pieces(*argument, ';');
  } else if (!environment.empty()) {
    candidates = pieces(environment, ';');
  } else {
    // The order Qt itself tries when nothing chooses for it.
    if (!variable("WAYLAND_DISPLAY").value_or("").empty() || variable("XDG_SESSION_TYPE") == "wayland") {
      // A Wayland session type is enough without WAYLAND_DISPLAY, since unusable() then tries
      // "wayland-0".
      candidates.push_back("wayland");
    }
    // "-display" alone makes X11 a candidate, even with DISPLAY unset.
    if (display || !variable("DISPLAY").value_or("").empty()) candidates.push_back("xcb");
    if (candidates.empty()) {
      return {std::nullopt, std::string("Korvani cannot open its window: no display was found (DISPLAY and "
                                        "WAYLAND_DISPLAY are not set)") +
                                refusalEnd};
    }
  }

  std::vector<std::string> reasons;
  // Stops at the first usable candidate, so no X connection is opened when an earlier Wayland
  // display answers.
  for (const std::string& candidate : candidates) {
    if (auto reason = unusable(candidate, variable, checks, display)) {
      reasons.push_back(std::move(*reason));
      continue;
    }
    // Both fields stay empty here because the arguments already carry the choice. Otherwise the
    // one platform that passed is returned: "wayland;xcb" in QT_QPA_PLATFORM with no compositor
    // answering gives "xcb".
    if (argument) return {};
    return {candidate, std::nullopt};
  }
  // Reached without a reason only when the list named nothing, as with "-platform ;", because the
  // default order has already returned if it found no candidate.
  if (reasons.empty()) reasons.push_back("no platform is named");
  return {std::nullopt, "Korvani cannot open its window: " + sentences::listed(reasons) + refusalEnd};
}

DisplayChecks systemDisplayChecks() {
  DisplayChecks checks;
  checks.pluginInstalled = [](const std::string& platform) {
    // Where Qt looks for platform plugins: its own variables first, then its installation
    // and the program's folder.
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH")) {
      // These folders hold the platform plugins directly, while those of QT_PLUGIN_PATH hold them
      // in a "platforms" subfolder.
      for (const auto& folder : pieces(path, ':')) folders.emplace_back(folder);
    }
    if (const char* path = std::getenv("QT_PLUGIN_PATH")) {
      for (const auto& folder : pieces(path, ':')) folders.push_back(std::filesystem::path(folder) / "platforms");
    }
    folders.push_back(std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms");
    folders.push_back(BuildTree::runningProgram().parent_path() / "platforms");
    // Matching only the start of the file name lets "wayland" find libqwayland-egl.so or
    // libqwayland-generic.so as well as libqwayland.so.
    const std::string prefix = "libq" + platform;
    for (const auto& folder : folders) {
      // With an error code, a folder that is missing or unreadable ends its own loop instead of
      // throwing, and the search moves on to the next folder.
      std::error_code error;
      for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
           entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.ends_with(".so")) return true;
      }
    }
    return false;
  };
  // A shared vector, because std::function needs a copyable callable and a captured unique_ptr
  // would not be one.
  auto connections = std::make_shared<std::vector<std::unique_ptr<platform::X11Connection>>>();
  checks.x11Opens = [connections](const std::string& display) {
    auto connection = platform::openX11Display(display);
    if (!connection) return false;
    connections->push_back(std::move(connection));
    return true;
  };
  // The x11Opens function owns the same vector, so the connections go only with the last copy of
  // both; resetting `held` alone does not release them.
  checks.held = connections;
  checks.waylandAnswers = [](const std::string& socket) { return platform::waylandSocketAnswers(socket); };
  return checks;
}

namespace {

// Qt's own options, which the application object takes out of the arguments: a session
// manager restores the window with "-session <id>", and users pass "-style" or "-platform".
bool isQtOption(const std::string& argument, bool& takesValue) {
  static const std::vector<std::string> withValue = {
      "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
      "-qwindowtitle", "-session", "-style", "-stylesheet", "-display", "-geometry", "-name", "-title"};
  static const std::vector<std::string> flags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  // True only when the value is the next argument: "-style fusion" sets it, "-style=fusion"
  // carries its value along and leaves it false.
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
  // The first argument that decides ends the loop: "--version --bogus" asks for the version,
  // "--bogus --help" reports "--bogus".
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") return {LaunchRequest::Kind::help, {}};
    if (argument == "--version") return {LaunchRequest::Kind::version, {}};
    // The modes do not end the loop, so an unknown option after "--scrape" is still reported
    // before anything runs.
    if (argument == "--scrape" || argument == "--selftest" || argument == "--real") continue;
    bool takesValue = false;
    if (isQtOption(argument, takesValue)) {
      // Skips the value, so the id after "-session" is not taken for an unknown option.
      if (takesValue) ++i;
      continue;
    }
    return {LaunchRequest::Kind::unknownOption, argument};
  }
  // "--real" alone does not make a launch headless; it still opens the window.
  return {isHeadlessMode(arguments) ? LaunchRequest::Kind::headless : LaunchRequest::Kind::window, {}};
}

// Nothing ties this text to the code: a changed option, variable or exit status has to be changed
// here by hand.
std::string usage() {
  return "Usage: Korvani [--scrape [--real] | --selftest | --help | --version]\n"
         "\n"
         "Without an option Korvani opens its window.\n"
         "\n"
         "Options:\n"
         "  --scrape      run one daily run without a window, print its result lines and end:\n"
         "                status 0 when it ran to its end, found postings and scored the new ones;\n"
         "                with --real also when every search answered with nothing new (a QUIET\n"
         "                line says so); 1 when a search failed or was rate-limited, the run was\n"
         "                stopped or could not start, it found nothing (without --real), or it\n"
         "                stored postings it could not score (its ERROR and HEALTH lines say why);\n"
         "                75 while another Korvani holds the database\n"
         "  --real        with --scrape: use your own database instead of APP_STORE's, as you set it\n"
         "                up (a finished profile and a search) and with the agent you chose\n"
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
         "                what --scrape searches for, where, how many results, and which agent scores\n"
         "                (with --real only the agent and model count)\n";
}

// The sentence points to the usage below, so usage() has to follow it in the output.
std::string unknownOptionSentence(const std::string& option) {
  return "Korvani does not know the option \"" + option + "\"; see the usage below.";
}

namespace {

// A Qt message handler is a plain function pointer and cannot capture anything, so the previous
// handler is kept in this static.
QtMessageHandler& passedOn() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void withoutSessionNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // A fatal message passes whatever its text, as Qt ends the program after it and the cause must
  // be seen.
  if (type != QtFatalMsg && message.startsWith(QLatin1String("QStandardPaths: "))) return;
  // Null until quietSessionWarnings() has stored the previous handler; a message in that short gap
  // is dropped.
  if (passedOn()) passedOn()(type, context, message);
}

}  // namespace

// A second call would get withoutSessionNotes back as the previous handler, and passing a message
// on would then call itself without end.
void quietSessionWarnings() {
  // Set once, before the application object; the previous handler gets everything else.
  passedOn() = qInstallMessageHandler(withoutSessionNotes);
}

}  // namespace korvani::HeadlessLaunch

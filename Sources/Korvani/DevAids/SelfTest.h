#pragma once

// The "--selftest" developer mode: checks that an installed (or built) Korvani is complete
// and wired for release - the seed portal tools are shipped, the MCP bridge is where the
// app registers it, the bun that ships with the program runs, Info.json names the
// production release feed, the offline city table opens, and the updater stays inactive on
// a temporary store. Every check looks at this installation only, so a good one passes on
// any machine and a broken one fails. It prints "PASS <check>" or "FAIL <check>" per check
// and a summary line on standard output and ends the program with status 0 (all passed)
// or 1. It runs only on a temporary store.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Korvani/Store/Store.h"

namespace korvani {

class AppModel;
class UpdateChecker;

namespace SelfTest {

inline constexpr const char* refusalText = "SELFTEST refused: set APP_STORE to a file in /tmp";
inline constexpr const char* passSummary = "SELFTEST PASS 7 bundled checks";
// The release feed the shipped app must talk to.
inline constexpr const char* productionFeedAddress = "https://api.korvani.app";

// The check names, in the order they run.
inline constexpr const char* storeCheck = "temporary-store preflight accepted an isolated path";
inline constexpr const char* portalsCheck = "bundled portal CLI resources exist";
inline constexpr const char* bridgeCheck = "MCP bridge is where the app registers it";
inline constexpr const char* bunCheck = "shipped bun runtime runs";
inline constexpr const char* feedCheck = "Info.json names the production update feed";
inline constexpr const char* cityTableCheck = "offline city table opens";
inline constexpr const char* updaterCheck = "updater stays inactive on a temporary store";

// Where the pieces of this installation are; process() gives the running program's.
struct Installation {
  // The shipped seed portals folder ("Portals" among the installed resources, or beside a
  // build's program); none when there is none.
  std::optional<std::filesystem::path> portals;
  // The bridge program the app writes into the AI clients' configurations: beside the
  // installed program, in its own build folder in a build tree.
  std::filesystem::path bridge;
  // The bun that ships with the program; none when the program cannot be told.
  std::optional<std::filesystem::path> bun;
  // The installation's settings file, as the program reads it at start.
  std::filesystem::path installInfo;
  // Opens the offline city table where the running program looks for it; true when it
  // could be read and holds cities.
  std::function<bool()> cityTableOpens;

  static Installation process();
};

struct Environment {
  Store::LaunchEnvironment launch = Store::LaunchEnvironment::process();
  std::ostream* out = nullptr;  // standard output when none
  // Records the exit status and asks the app to quit; AppTermination::finish when none.
  std::function<void(int)> finish;
  // Where the pieces are; Installation::process() when none.
  std::optional<Installation> installation;
  // A fresh update checker for the running version, as the app makes it.
  std::function<std::unique_ptr<UpdateChecker>()> makeChecker;
};

// Main thread, synchronous. Does nothing without "--selftest" among the arguments;
// otherwise runs the checks (or refuses without a temporary store) and calls `finish`
// with the exit status. Never throws.
void runIfRequested(AppModel& model);
void runIfRequested(AppModel& model, Environment environment);
// The same; the checks read nothing of the app state.
void runIfRequested(Environment environment);

// The checks after the refusal test: prints one line per check and the summary, and
// returns the exit status (0 when every check passed).
int runChecks(Environment& environment, std::ostream& out);

// Check 2's rule: some entry of the folder holds "cli/src/cli.ts".
bool hasPortalTool(const std::optional<std::filesystem::path>& portals);
// Check 3's rule: the file is a regular file we may execute.
bool isExecutable(const std::filesystem::path& file);
// Check 4's rule: the file runs with "--version" within 10 seconds, exits with status 0
// and prints a version number.
bool runsVersion(const std::optional<std::filesystem::path>& bun);
// Check 5's rule: the settings file reads without a problem and names exactly this address.
bool namesFeed(const std::filesystem::path& installInfo, const std::string& address);

}  // namespace SelfTest

}  // namespace korvani

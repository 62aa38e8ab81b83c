#pragma once

// The "--selftest" developer mode: checks that an installed (or built) Korvani is complete
// and wired for release - the seed portal tools are shipped, the MCP bridge sits beside
// the program, the release-feed client comes from the system's libcurl, the offline city
// table opens, the bun runtime is found, and the updater stays inactive on a temporary
// store. It prints "PASS <check>" or "FAIL <check>" per check and a summary line
// on standard output and ends the program with status 0 (all passed) or 1. It runs only
// on a temporary store.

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
inline constexpr const char* bridgeCheck = "MCP bridge is beside the app executable";
inline constexpr const char* updateLibraryCheck = "libcurl library is linked";
inline constexpr const char* cityTableCheck = "offline city table opens";
inline constexpr const char* bunCheck = "bun runtime is bundled";
inline constexpr const char* updaterCheck = "updater stays inactive on a temporary store";

// Where the pieces of this installation are; process() gives the running program's.
struct Installation {
  // The shipped seed portals folder ("Portals" among the installed resources, or beside a
  // build's program); none when there is none.
  std::optional<std::filesystem::path> portals;
  // The folder of the running program, where korvani-mcp must be.
  std::filesystem::path programFolder;
  // The file of the shared library that provides the release-feed client's transport.
  std::function<std::optional<std::string>()> updateLibraryFile;
  // Opens the offline city table where the running program looks for it; true when it
  // could be read and holds cities.
  std::function<bool()> cityTableOpens;
  // The bun runtime as the portal runner finds it.
  std::function<std::optional<std::string>()> bunRuntime;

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
// Check 3's rule: "korvani-mcp" in the folder is a file we may execute.
bool hasBridge(const std::filesystem::path& programFolder);

}  // namespace SelfTest

}  // namespace korvani

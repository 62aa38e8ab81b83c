/*
 * Runs the installation checks behind the "--selftest" argument and turns their result into an
 * exit status. runIfRequested first confirms the temporary store, then passes to runChecks, which
 * reports one line per check and returns 0 or 1 for finish. The facts to be checked come from an
 * Installation, either supplied in the Environment or gathered by process(), so the check
 * functions themselves can be run against other folders and files. A missing piece travels as an
 * empty path or an empty optional and ends as a failed check.
 */
#include "Korvani/DevAids/SelfTest.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Services/MCP/MCPClientConfig.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/InstallInfo.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Runtime/CommandRunner.h"

namespace korvani::SelfTest {

namespace fs = std::filesystem;

namespace {

// In seconds; keeps a bun that hangs from holding up the whole self-test.
constexpr int kVersionTimeout = 10;

// Each check catches its own errors: a failure inside a check is a failed check.
bool passes(const std::function<bool()>& check) {
  try {
    return check();
  } catch (...) {
    return false;
  }
}

}  // namespace

// When the running program cannot be told, the bridge and settings paths stay empty, and their
// checks then fail instead of looking in some unrelated folder.
Installation Installation::process() {
  Installation installation;
  const fs::path program = BuildTree::runningProgram();
  installation.portals = PortalRunner::bundledDirectory();
  installation.bridge = program.empty() ? fs::path() : mcpclients::bridgePath(program.parent_path());
  if (const auto folder = Shell::shippedBunFolder(program)) installation.bun = *folder / "bun";
  installation.installInfo = program.empty() ? fs::path() : InstallInfo::location(program);
  // Kept as a function so that the table is loaded during its check, where an exception counts as
  // a failure. The first location that exists decides: if it holds no cities, later ones are not
  // tried.
  installation.cityTableOpens = [] {
    for (const auto& location : Gazetteer::standardLocations()) {
      std::error_code error;
      if (fs::exists(location, error)) return Gazetteer::load(location).size() > 0;
    }
    return false;
  };
  return installation;
}

// Looks only at the folder's direct entries, and one match is enough. Opening errors give false
// through the error code, but advancing the iterator can still throw, which passes() turns into a
// failure.
bool hasPortalTool(const std::optional<fs::path>& portals) {
  if (!portals) return false;
  std::error_code error;
  fs::directory_iterator entries(*portals, error);
  if (error) return false;
  for (const auto& entry : entries) {
    std::error_code statError;
    if (fs::exists(entry.path() / "cli" / "src" / "cli.ts", statError)) return true;
  }
  return false;
}

// Both tests are needed: a directory can have its execute bit set, so access alone would accept
// one.
bool isExecutable(const fs::path& file) {
  if (file.empty()) return false;
  std::error_code error;
  return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

// Checks the file before starting it. The output must begin with a digit once trimmed, so "1.2.3"
// passes and "v1.2.3" does not. The empty test must precede front(), and the cast keeps isdigit
// defined for bytes above 127.
bool runsVersion(const std::optional<fs::path>& bun) {
  if (!bun || !isExecutable(*bun)) return false;
  const auto output =
      CommandRunner::runBlocking(bun->string(), {"--version"}, Shell::inheritedEnvironment(), std::nullopt,
                                 kVersionTimeout, {});
  const std::string version = unicode::trimmed(output.standardOutput);
  return output.exitCode == 0 && !version.empty() && std::isdigit(static_cast<unsigned char>(version.front()));
}

// The comparison is exact, so a trailing slash or a different scheme in the settings file fails
// the check.
bool namesFeed(const fs::path& installInfo, const std::string& address) {
  std::ifstream file(installInfo, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  const auto reading = InstallInfo::read(text.str());
  return !reading.problem && reading.info.serviceURL == address;
}

// Failures do not stop the sequence, so one run shows everything that is wrong.
int runChecks(Environment& environment, std::ostream& out) {
  const Installation installation = environment.installation ? *environment.installation : Installation::process();
  int failures = 0;
  auto report = [&](const char* name, bool passed) {
    if (passed) {
      out << "PASS " << name << std::endl;
    } else {
      out << "FAIL " << name << std::endl;
      ++failures;
    }
  };

  // Passes simply by not throwing.
  report(storeCheck, passes([&] {
           Store::temporaryStoreURL(environment.launch);
           return true;
         }));
  report(portalsCheck, passes([&] { return hasPortalTool(installation.portals); }));
  report(bridgeCheck, passes([&] { return isExecutable(installation.bridge); }));
  // The portal tools' runtime comes with the program, so no machine needs a bun of its own.
  report(bunCheck, passes([&] { return runsVersion(installation.bun); }));
  report(feedCheck, passes([&] { return namesFeed(installation.installInfo, productionFeedAddress); }));
  // The place picker's offline table: shipped with the program, and readable.
  report(cityTableCheck, passes([&] { return installation.cityTableOpens && installation.cityTableOpens(); }));
  // The start rule: on a temporary store no updater may exist, so neither the start task
  // nor a manual check can reach the network.
  report(updaterCheck, passes([&] {
           // A factory that returns null fails the check. Otherwise both ways of starting an
           // update are tried, and the checker must still be idle and unable to check afterwards.
           auto checker = environment.makeChecker ? environment.makeChecker()
                                                  : std::make_unique<UpdateChecker>(AppVersion::current());
           if (!checker) return false;
           checker->startUpdater();
           checker->checkForUpdates();
           return !checker->canCheck() && checker->state() == UpdateChecker::State::idle();
         }));

  // The pass summary is fixed text that names seven checks, so adding or removing a report call
  // means changing it too.
  if (failures == 0) {
    out << passSummary << std::endl;
    return 0;
  }
  // With two failures this prints "SELFTEST FAIL 2", but the status stays 1; the count appears
  // only in the text.
  out << "SELFTEST FAIL " << failures << std::endl;
  return 1;
}

void runIfRequested(AppModel& model) { runIfRequested(model, Environment{}); }

void runIfRequested(AppModel&, Environment environment) { runIfRequested(std::move(environment)); }

// finish is called once on either path, with 1 for a refusal or with the result of runChecks.
void runIfRequested(Environment environment) {
  if (!environment.launch.hasArgument("--selftest")) return;
  std::ostream& out = environment.out ? *environment.out : std::cout;
  // Line buffering makes each result appear as it is written, even when standard output is a pipe.
  // A caller's own stream is left alone.
  if (!environment.out) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto finish = environment.finish ? environment.finish : [](int code) { AppTermination::finish(code); };
  // Comes before the checks so that none of them, the updater check above all, runs against a real
  // store.
  try {
    Store::temporaryStoreURL(environment.launch);
  } catch (...) {
    out << refusalText << std::endl;
    finish(1);
    return;
  }
  finish(runChecks(environment, out));
}

}  // namespace korvani::SelfTest

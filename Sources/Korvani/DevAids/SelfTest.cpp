#include "Korvani/DevAids/SelfTest.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <system_error>

#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "KorvaniKit/Foundation/CurlLibrary.h"

namespace korvani::SelfTest {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> curlLibraryFile() {
  Dl_info info{};
  const auto easyInit = CurlLibrary::shared().easy_init;
  if (dladdr(reinterpret_cast<void*>(easyInit), &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  return std::string(info.dli_fname);
}

fs::path runningProgramFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

// Each check catches its own errors: a failure inside a check is a failed check.
bool passes(const std::function<bool()>& check) {
  try {
    return check();
  } catch (...) {
    return false;
  }
}

}  // namespace

Installation Installation::process() {
  Installation installation;
  installation.portals = PortalRunner::bundledDirectory();
  installation.programFolder = runningProgramFolder();
  installation.updateLibraryFile = curlLibraryFile;
  installation.cityTableOpens = [] {
    for (const auto& location : Gazetteer::standardLocations()) {
      std::error_code error;
      if (fs::exists(location, error)) return Gazetteer::load(location).size() > 0;
    }
    return false;
  };
  installation.bunRuntime = [] { return Shell::resolve("bun"); };
  return installation;
}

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

bool hasBridge(const fs::path& programFolder) {
  if (programFolder.empty()) return false;
  const fs::path bridge = programFolder / "korvani-mcp";
  std::error_code error;
  return fs::is_regular_file(bridge, error) && ::access(bridge.c_str(), X_OK) == 0;
}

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

  report(storeCheck, passes([&] {
           Store::temporaryStoreURL(environment.launch);
           return true;
         }));
  report(portalsCheck, passes([&] { return hasPortalTool(installation.portals); }));
  report(bridgeCheck, passes([&] { return hasBridge(installation.programFolder); }));
  // The release-feed client must reach the network through the system's libcurl, not a
  // copy built into the program.
  report(updateLibraryCheck, passes([&] {
           auto file = installation.updateLibraryFile ? installation.updateLibraryFile() : std::nullopt;
           return file && fs::path(*file).filename().string().find("libcurl") != std::string::npos;
         }));
  // The place picker's offline table: shipped with the program, and readable.
  report(cityTableCheck, passes([&] { return installation.cityTableOpens && installation.cityTableOpens(); }));
  report(bunCheck, passes([&] {
           auto bun = installation.bunRuntime ? installation.bunRuntime() : std::nullopt;
           return bun.has_value() && !bun->empty();
         }));
  // The start rule: on a temporary store no updater may exist, so neither the start task
  // nor a manual check can reach the network.
  report(updaterCheck, passes([&] {
           auto checker = environment.makeChecker ? environment.makeChecker()
                                                  : std::make_unique<UpdateChecker>(AppVersion::current());
           if (!checker) return false;
           checker->startUpdater();
           checker->checkForUpdates();
           return !checker->canCheck() && checker->state() == UpdateChecker::State::idle();
         }));

  if (failures == 0) {
    out << passSummary << std::endl;
    return 0;
  }
  out << "SELFTEST FAIL " << failures << std::endl;
  return 1;
}

void runIfRequested(AppModel& model) { runIfRequested(model, Environment{}); }

void runIfRequested(AppModel&, Environment environment) { runIfRequested(std::move(environment)); }

void runIfRequested(Environment environment) {
  if (!environment.launch.hasArgument("--selftest")) return;
  std::ostream& out = environment.out ? *environment.out : std::cout;
  if (!environment.out) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto finish = environment.finish ? environment.finish : [](int code) { AppTermination::finish(code); };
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

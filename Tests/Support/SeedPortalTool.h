#pragma once

// Runs one of the shipped seed portal tools (Portals/<name>/cli/src/cli.ts in the source
// tree) on the project's own bun, the way the portal runner does, with a private cache
// folder and the tool's API base pointed at a loopback server. Recorded API replies live
// under Tests/Fixtures/portals/.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "KorvaniKit/Runtime/CommandRunner.h"

namespace korvani::testing {

inline std::filesystem::path projectBun() {
  return std::filesystem::path(KORVANI_TOOLS_DIR) / "node_modules" / ".bin" / "bun";
}

// Fails the calling test with a sentence when bun is missing; returns whether it is there.
inline bool requireBun() {
  const auto bun = projectBun();
  if (::access(bun.c_str(), X_OK) == 0) return true;
  ADD_FAILURE() << "bun is missing at " << bun.string() << ": run ./scripts/setup.sh to install it.";
  return false;
}

inline std::filesystem::path seedPortalFolder(const std::string& tool) {
  return std::filesystem::path(KORVANI_SOURCE_DIR) / "Portals" / tool;
}

inline std::string recordedReply(const std::string& relative) {
  const auto file = std::filesystem::path(KORVANI_SOURCE_DIR) / "Tests" / "Fixtures" / "portals" / relative;
  std::ifstream in(file, std::ios::binary);
  if (!in) ADD_FAILURE() << "The recorded reply " << file.string() << " is missing from the repository.";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The seed tools and the variable that points each at a stand-in of its API.
struct SeedTool {
  std::string name;
  std::string baseVariable;
};

inline const std::vector<SeedTool> kSeedTools = {{"arbeitnow-search", "KORVANI_ARBEITNOW_BASE"},
                                                 {"remotive-search", "KORVANI_REMOTIVE_BASE"}};

class SeedPortalTool {
 public:
  // `baseVariable` is the tool's API base variable; `cacheHome` becomes XDG_CACHE_HOME.
  SeedPortalTool(std::string tool, std::string baseVariable, std::filesystem::path cacheHome)
      : tool_(std::move(tool)), baseVariable_(std::move(baseVariable)), cacheHome_(std::move(cacheHome)),
        folder_(seedPortalFolder(tool_)) {}

  CommandRunner::Output run(const std::string& base, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"run", (folder_ / "cli" / "src" / "cli.ts").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandRunner::Environment environment{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", cacheHome_.parent_path().string()},
        {"XDG_CACHE_HOME", cacheHome_.string()},
        {"TMPDIR", cacheHome_.parent_path().string()},
        {baseVariable_, base},
        // The second between a tool's requests is a test of its own; others ask at once.
        {"KORVANI_PORTAL_SPACING_MS", "0"},
    };
    for (const auto& [name, value] : extraEnvironment_) environment[name] = value;
    return CommandRunner::runBlocking(projectBun().string(), argv, environment, std::nullopt, 60, {});
  }

  const std::filesystem::path& cacheHome() const { return cacheHome_; }
  // The tool's own cache folder inside cacheHome.
  std::filesystem::path cacheFolder() const { return cacheHome_ / "korvani" / "portals" / tool_; }

  // Later runs run the tool in `folder` (a copy of the shipped one) instead.
  void runFrom(std::filesystem::path folder) { folder_ = std::move(folder); }

  // One more variable for every later run (the tools' shorter time-outs for tests); an empty
  // value leaves the tool its own.
  void setEnvironment(const std::string& name, const std::string& value) { extraEnvironment_[name] = value; }

#ifdef KORVANI_MOVED_CLOCK
  // Later runs read their wall clock `by` later than the machine's (Support/MovedClock.cpp):
  // the tool's replies and notes then end by its own rule, as days pass.
  void moveClock(std::chrono::seconds by) {
    extraEnvironment_["LD_PRELOAD"] = KORVANI_MOVED_CLOCK;
    extraEnvironment_["KORVANI_MOVED_CLOCK"] = std::to_string(by.count());
  }
#endif

 private:
  std::string tool_;
  std::string baseVariable_;
  std::filesystem::path cacheHome_;
  std::filesystem::path folder_;
  std::map<std::string, std::string> extraEnvironment_;
};

// The ids of a successful search's results, in the tool's order; a failed search is a
// test failure and gives none.
inline std::vector<std::string> resultIds(const CommandRunner::Output& output) {
  EXPECT_EQ(output.exitCode, 0) << output.standardError;
  std::vector<std::string> ids;
  if (output.exitCode != 0) return ids;
  for (const auto& result : PortalSearchOutput::decode(json::parse(output.standardOutput)).results) {
    ids.push_back(result.id.value_or("?"));
  }
  return ids;
}

}  // namespace korvani::testing

#pragma once

// Runs a built or installed Korvani program as a user would start it, on folders of the
// test's own: HOME and the XDG folders inside a temporary folder, offscreen Qt, and a
// login shell that answers with the search path the test chooses (the app asks the login
// shell for PATH to find bun and the agent command lines).

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Runtime/CommandRunner.h"

namespace korvani::testing {

class AppProcess {
 public:
  explicit AppProcess(std::filesystem::path root) : root_(std::move(root)) {
    for (const char* folder : {"home", "data", "config", "cache", "tmp", "runtime", "login"}) {
      std::filesystem::create_directories(root_ / folder);
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    variables = {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"TMPDIR", (root_ / "tmp").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
    };
    // The test run's private session bus, so nothing reaches the user's keyring.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) variables["DBUS_SESSION_BUS_ADDRESS"] = bus;
    setLoginPath({"/usr/bin", "/bin"});
  }

  // The search path the login shell reports (and PATH of the program itself).
  void setLoginPath(const std::vector<std::filesystem::path>& folders) {
    std::string path;
    for (const auto& folder : folders) path += (path.empty() ? "" : ":") + folder.string();
    const auto shell = root_ / "login" / "sh";
    std::ofstream(shell, std::ios::trunc) << "#!/bin/sh\nPATH='" << path << "'; eval \"$2\"\n";
    ::chmod(shell.c_str(), 0755);
    variables["SHELL"] = shell.string();
    variables["PATH"] = path;
  }

  // A store file in the temporary folder, as the test modes demand.
  std::filesystem::path store() const { return root_ / "tmp" / "Korvani.store"; }

  CommandRunner::Output run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            int timeoutSeconds = 120) const {
    auto environment = variables;
    environment.emplace("APP_STORE", store().string());
    return CommandRunner::runBlocking(program.string(), arguments, environment, root_, timeoutSeconds, {});
  }

  const std::filesystem::path& root() const { return root_; }

  CommandRunner::Environment variables;

 private:
  std::filesystem::path root_;
};

// The project's bun folder, or empty when bun is missing.
inline std::filesystem::path projectBunFolder() {
  return std::filesystem::path(KORVANI_TOOLS_DIR) / "node_modules" / ".bin";
}

}  // namespace korvani::testing

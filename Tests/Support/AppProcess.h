#pragma once

// Runs a built or installed Korvani program as a user would start it, on folders of the
// test's own: HOME and the XDG folders inside a temporary folder, offscreen Qt, and a
// login shell that answers with the search path the test chooses (the app asks the login
// shell for PATH to find bun and the agent command lines).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Runtime/CommandRunner.h"

namespace korvani::testing {

// A program started in the background, in a process group of its own, its two output
// streams going to files. Dropping it sends the group SIGTERM (the app's quit sequence) and
// SIGKILL when the program has not ended 10 s later.
class LaunchedProgram {
 public:
  LaunchedProgram(pid_t pid, std::filesystem::path output) : pid_(pid), output_(std::move(output)) {}
  LaunchedProgram(const LaunchedProgram&) = delete;
  LaunchedProgram& operator=(const LaunchedProgram&) = delete;
  ~LaunchedProgram() { stop(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // False once the program has ended (by itself or by `stop`).
  bool running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
    }
    return !ended_;
  }

  // How the program ended, as waitpid() reports it; -1 while it runs (or when `stop` had to
  // kill it).
  int status() const { return status_; }

  // What the program wrote on both streams so far, for a test's failure message.
  std::string output() const {
    std::ifstream file(output_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Until something accepts connections on 127.0.0.1:`port`; false when the program ends
  // first or `timeout` passes.
  bool waitForLoopbackPort(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < until) {
      const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      const bool accepted = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(probe);
      if (accepted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void stop() {
    if (!running()) return;
    ::kill(-pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      ended_ = true;
    }
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::filesystem::path output_;
};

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
  // The user's own store, which the app opens when APP_STORE is not set.
  std::filesystem::path usersStore() const { return root_ / "data" / "Korvani" / "Korvani.store"; }
  // Whether APP_STORE names store(); when false the programs run on usersStore().
  bool namesStore = true;

  CommandRunner::Output run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            int timeoutSeconds = 120) const {
    auto environment = variables;
    if (namesStore) environment.emplace("APP_STORE", store().string());
    return CommandRunner::runBlocking(program.string(), arguments, environment, root_, timeoutSeconds, {});
  }

  // The program started in the background with this environment; its output goes to
  // <root>/<name of the program>.log.
  std::unique_ptr<LaunchedProgram> launch(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments) const {
    auto environment = variables;
    if (namesStore) environment.emplace("APP_STORE", store().string());
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const auto output = root_ / (program.filename().string() + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Signals as a desktop session starts programs: none blocked, none ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return std::make_unique<LaunchedProgram>(pid, output);
  }

  const std::filesystem::path& root() const { return root_; }

  CommandRunner::Environment variables;

 private:
  std::filesystem::path root_;
};

// Until `condition` holds, asked every 50 ms, as a test watches a program it launched; false
// when `limit` passes first.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The project's bun folder, or empty when bun is missing.
inline std::filesystem::path projectBunFolder() {
  return std::filesystem::path(KORVANI_TOOLS_DIR) / "node_modules" / ".bin";
}

}  // namespace korvani::testing

#pragma once

// X displays for the tests of how the app meets the display a session names: a number no X
// server answers on, and a private Xvfb server that does.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvani::testing {

// ":<n>" for a display number no X server on this machine listens on (no socket file, no
// abstract socket, no lock), as a stale `ssh -X` or a logged-out session leaves in DISPLAY.
inline std::string unusedX11Display() {
  std::ifstream table("/proc/net/unix");
  const std::string sockets((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  for (int number = 730; number < 1000; ++number) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    std::error_code error;
    if (std::filesystem::exists(name, error) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock", error)) {
      continue;
    }
    if (sockets.find(name + "\n") != std::string::npos) continue;
    return ":" + std::to_string(number);
  }
  throw std::runtime_error("every X display number from 730 to 999 is taken");
}

// A private Xvfb server for as long as the object lives; it chooses a free display number
// itself and says which once it accepts clients.
class XvfbServer {
 public:
  XvfbServer() {
    const char* program = "/usr/bin/Xvfb";
    if (::access(program, X_OK) != 0) {
      failure_ = "Xvfb is not installed at /usr/bin/Xvfb, so no X display can be started: run scripts/setup.sh --tests.";
      return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      failure_ = "no pipe for Xvfb's display number";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    std::vector<std::string> words{program, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    if (::posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environment) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // The number arrives once the server accepts connections; the pipe ends if it fails.
    std::string number;
    char c = 0;
    while (true) {
      const ssize_t count = ::read(ends[0], &c, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0 || c == '\n') break;
      number.push_back(c);
    }
    ::close(ends[0]);
    if (pid_ <= 0 || number.empty()) {
      failure_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
  }
  ~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":<n>"; empty when the server could not start (failure() says why).
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace korvani::testing

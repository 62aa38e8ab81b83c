#pragma once

// Idle connections held by a process of their own, for the endpoint's tests and benchmark.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvani::testing {

// Connections that another process opens to `port` and then holds without sending a byte,
// as a hostile local client does. A process of its own, with its own descriptors, so the
// test's process can sit at a low descriptor limit while they are held.
class IdleCrowd {
 public:
  IdleCrowd(std::uint16_t port, int count) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    // Between fork and exit only system calls: the test process has other threads.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      hold(port, count, ready[1], release[0]);
      ::_exit(0);
    }
    adopt(ready, release);
  }
  // The same crowd in `program` started afresh (`program --idle-crowd PORT COUNT`), which
  // shares no memory with this process. A forked crowd leaves every page of the forking
  // process copy-on-write while it lives, and copying the page tables stops that process's
  // threads for a moment: a benchmark of the listener in this process would measure the
  // fork, where a hostile client is another program. `program` calls serveIfAsked() first.
  IdleCrowd(std::uint16_t port, int count, const char* program) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], readyChannel);
    posix_spawn_file_actions_adddup2(&actions, release[0], releaseChannel);
    std::string portText = std::to_string(port), countText = std::to_string(count), flag = "--idle-crowd";
    std::string programText = program;
    char* argv[] = {programText.data(), flag.data(), portText.data(), countText.data(), nullptr};
    if (::posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    adopt(ready, release);
  }
  // In a program started by the constructor above: holds the crowd until released and
  // returns true; false when the arguments ask for no crowd.
  static bool serveIfAsked(int argc, char** argv) {
    if (argc != 4 || std::string_view(argv[1]) != "--idle-crowd") return false;
    hold(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), readyChannel, releaseChannel);
    return true;
  }
  ~IdleCrowd() {
    if (release_ >= 0) ::close(release_);
    if (ready_ >= 0) ::close(ready_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  IdleCrowd(const IdleCrowd&) = delete;
  IdleCrowd& operator=(const IdleCrowd&) = delete;

  // How many connected, once all have tried; none when that takes longer than `timeout`.
  std::optional<int> connected(std::chrono::milliseconds timeout) {
    pollfd wait{ready_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    int opened = 0;
    if (::read(ready_, &opened, sizeof opened) != sizeof opened) return std::nullopt;
    return opened;
  }

 private:
  static constexpr int readyChannel = 3, releaseChannel = 4;

  // Connects `count` times, tells `ready` how many connected and holds them until `release`
  // closes. Only system calls: after a fork the process has one thread of several.
  static void hold(std::uint16_t port, int count, int ready, int release) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    rlimit limits{};
    ::getrlimit(RLIMIT_NOFILE, &limits);
    limits.rlim_cur = limits.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limits);
    int opened = 0;
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) ++opened;
    }
    (void)!::write(ready, &opened, sizeof opened);
    char byte;
    (void)!::read(release, &byte, 1);  // until the owner closes its end
  }
  void adopt(const int (&ready)[2], const int (&release)[2]) {
    ::close(ready[1]);
    ::close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
  }

  pid_t pid_ = -1;
  int ready_ = -1;
  int release_ = -1;
};

}  // namespace korvani::testing

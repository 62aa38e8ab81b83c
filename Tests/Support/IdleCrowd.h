#pragma once

// Idle connections held by a process of their own, for the endpoint's tests and benchmark.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvani::testing {

// Connections that another process opens to `port` and then holds without sending a byte,
// as a hostile local client does. A process of its own, with its own descriptors, so the
// test's process can sit at a low descriptor limit while they are held.
class IdleCrowd {
 public:
  IdleCrowd(std::uint16_t port, int count) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Between fork and exit only system calls: the test process has other threads.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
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
      (void)!::write(ready[1], &opened, sizeof opened);
      char byte;
      (void)!::read(release[0], &byte, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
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
  pid_t pid_ = -1;
  int ready_ = -1;
  int release_ = -1;
};

}  // namespace korvani::testing

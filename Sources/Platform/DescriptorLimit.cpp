/*
 * Reads and raises the soft descriptor limit, and grows the descriptor table by briefly opening a
 * high-numbered descriptor. Reserving is capped by the limit in force, so raise first to reach
 * higher.
 */
#include "Platform/DescriptorLimit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace korvani::platform {

std::size_t raiseDescriptorLimit() noexcept {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;
  if (limits.rlim_cur < limits.rlim_max) {
    const rlim_t before = limits.rlim_cur;
    limits.rlim_cur = limits.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) limits.rlim_cur = before;
  }
  return static_cast<std::size_t>(limits.rlim_cur);
}

std::size_t softDescriptorLimit() noexcept {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;
  return static_cast<std::size_t>(limits.rlim_cur);
}

void reserveDescriptors(std::size_t highest) noexcept {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == 0) return;
  // Numbers start at 0, so a limit of 1024 turns a request for 4096 into 1023.
  const rlim_t allowed = limits.rlim_cur == RLIM_INFINITY ? highest : std::min<rlim_t>(highest, limits.rlim_cur - 1);
  // Any descriptor will do to copy; one of its own, since even the standard ones may be closed.
  const int any = ::open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return;
  // Takes the lowest free number from `allowed` up, so no open descriptor is replaced; the table
  // stays grown after the close.
  const int fd = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(allowed));
  if (fd >= 0) ::close(fd);
  ::close(any);
}

}  // namespace korvani::platform

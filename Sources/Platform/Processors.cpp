#include "Platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <thread>

namespace korvani::platform {

std::size_t usableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(CPU_COUNT(&set)));
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

void lowerThreadPriority(int by) noexcept {
  // Niceness is the thread's own on Linux: asked of the thread's id, not the process's.
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(19, niceness + by));
}

void preferShortTurns(std::chrono::nanoseconds turn) noexcept {
  SchedulingAttributes attributes{};
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  if (errno != 0) return;
  attributes.nice = niceness;
  attributes.runtime = static_cast<std::uint64_t>(turn.count());
  ::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace korvani::platform

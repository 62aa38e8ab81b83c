#include "Platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <optional>
#include <thread>

namespace korvani::platform {

namespace {

// Niceness is the thread's own on Linux: asked of the thread's id, not the process's.
id_t callingThread() noexcept { return static_cast<id_t>(::syscall(SYS_gettid)); }

// The niceness of `thread`; none where the kernel cannot say it.
std::optional<int> niceness(id_t thread) noexcept {
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return std::nullopt;
  return value;
}

}  // namespace

std::size_t usableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(CPU_COUNT(&set)));
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

void lowerThreadPriority(int by) noexcept {
  const id_t self = callingThread();
  if (const auto current = niceness(self)) ::setpriority(PRIO_PROCESS, self, std::min(19, *current + by));
}

void preferShortTurns(std::chrono::nanoseconds turn) noexcept {
  SchedulingAttributes attributes{};
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  const auto current = niceness(callingThread());
  if (!current) return;
  attributes.nice = *current;
  attributes.runtime = static_cast<std::uint64_t>(turn.count());
  ::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace korvani::platform

#include "Platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

std::size_t idleProcessors() noexcept {
  const std::size_t usable = usableProcessors();
  FILE* file = std::fopen("/proc/loadavg", "re");
  if (!file) return usable;
  double one = 0, five = 0, fifteen = 0;
  long running = 0, threads = 0;
  const int read = std::fscanf(file, "%lf %lf %lf %ld/%ld", &one, &five, &fifteen, &running, &threads);
  std::fclose(file);
  if (read != 5) return usable;
  return idleProcessors(usable, ::sysconf(_SC_NPROCESSORS_ONLN), running);
}

std::size_t idleProcessors(std::size_t usable, long online, long running) noexcept {
  usable = std::max<std::size_t>(usable, 1);
  if (running < 1 || online < 1) return usable;
  // Others' threads land on our processors in the share those are of the machine's.
  const auto others = static_cast<std::size_t>(running - 1);
  const std::size_t busy = (others * usable + static_cast<std::size_t>(online) - 1) / static_cast<std::size_t>(online);
  return busy >= usable ? 0 : usable - busy;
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

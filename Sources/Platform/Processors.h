#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvani::platform {

// The processors this process may run on now (its affinity, which `taskset` or a container
// narrows), at least 1; the machine's count where the kernel does not say.
std::size_t usableProcessors() noexcept;

// The kernel's `sched_attr`, first version, which the C library does not declare.
struct SchedulingAttributes {
  std::uint32_t size, policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
};
static_assert(sizeof(SchedulingAttributes) == 48);

// Asks the scheduler for turns of `turn` for the calling thread, keeping its policy and
// priority (Linux 6.12 and later; older kernels ignore it): a thread that wakes often and
// does little each time then preempts one that computes for long, instead of waiting out
// that thread's turn of a few milliseconds.
void preferShortTurns(std::chrono::nanoseconds turn) noexcept;

// Lowers the calling thread's priority by `by` nice levels (19 at most), leaving the rest
// of the process as it is: for a worker whose work may wait for the others'. A thread may
// always lower its own priority, so this fails only where the kernel cannot say the
// thread's niceness, and then changes nothing.
void lowerThreadPriority(int by) noexcept;

}  // namespace korvani::platform

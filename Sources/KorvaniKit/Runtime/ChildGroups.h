#pragma once

#include <sys/types.h>

// The process groups of the child programs running right now (each child leads a group of
// its own), so that a process that must end at once can take them with it. Lock-free and
// fixed in size: signalAll() may be called from a signal handler.
namespace korvani::ChildGroups {

// How many groups are tracked at once; children beyond that are not (they still end with
// their runs).
inline constexpr int capacity = 256;

void add(pid_t group) noexcept;
void remove(pid_t group) noexcept;
// Sends `signal` to every tracked group. Async-signal-safe.
void signalAll(int signal) noexcept;
// Whether the group is tracked now.
bool contains(pid_t group) noexcept;

// Tracks one group for as long as it lives.
class Registration {
 public:
  explicit Registration(pid_t group) noexcept : group_(group) { add(group_); }
  ~Registration() { remove(group_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  pid_t group_;
};

}  // namespace korvani::ChildGroups

/*
 * Keeps a fixed table of process group IDs in atomic slots, so groups can be added, removed and
 * signalled without a lock. When no slot is free, add() drops the group silently.
 */
#include "KorvaniKit/Runtime/ChildGroups.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace korvani::ChildGroups {

namespace {

static_assert(std::atomic<pid_t>::is_always_lock_free, "a signal handler reads the table");

// 0 marks a free slot. The one table of the process: the groups are the process's own.
std::array<std::atomic<pid_t>, capacity>& table() noexcept {
  static std::array<std::atomic<pid_t>, capacity> slots{};
  return slots;
}

}  // namespace

void add(pid_t group) noexcept {
  if (group <= 0) return;
  for (auto& slot : table()) {
    pid_t expected = 0;
    // Claims the slot only if it is still 0, so two threads cannot take the same one.
    if (slot.compare_exchange_strong(expected, group)) return;
  }
}

void remove(pid_t group) noexcept {
  if (group <= 0) return;
  for (auto& slot : table()) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void signalAll(int signal) noexcept {
  for (auto& slot : table()) {
    const pid_t group = slot.load();
    // A negative PID addresses the whole group; 0 must be skipped, as kill(0) would signal our
    // own.
    if (group > 0) ::kill(-group, signal);
  }
}

bool contains(pid_t group) noexcept {
  for (const auto& slot : table()) {
    if (group > 0 && slot.load() == group) return true;
  }
  return false;
}

}  // namespace korvani::ChildGroups

#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <optional>

// The soft limit on open descriptors this process was started with, which every program it
// starts gets back: the process raises its own for its connections, and programs that use
// select() or walk every descriptor misbehave above the usual 1,024. Every way of starting a
// program reads it here.
namespace korvani::ChildDescriptorLimit {

// Saves the soft limit the process was started with; call it before raising the process's
// own. 0 forgets it: children then inherit the process's limit.
void remember(std::size_t softLimit) noexcept;

// The limits a child should start with (the saved soft limit, never above the process's hard
// limit), or nothing while none is saved. Read before the fork; the child applies them with
// setrlimit(RLIMIT_NOFILE, …), which is safe between fork and exec.
std::optional<rlimit> forChild() noexcept;

}  // namespace korvani::ChildDescriptorLimit

#pragma once

#include <cstddef>

namespace korvani::platform {

// Raises this process's soft limit on open descriptors to its hard limit. A desktop session
// starts programs at a soft limit of 1,024, which a few hundred local connections, a store,
// child processes and keychain connections can use up together; the hard limit is what the
// system allows the user. Returns the soft limit in force afterwards (unchanged where it
// cannot be raised).
std::size_t raiseDescriptorLimit() noexcept;

// This process's soft limit on open descriptors now (0 when it cannot be read). Read before
// raising it, it is the limit children should start with.
std::size_t softDescriptorLimit() noexcept;

// Grows the process's descriptor table now to hold descriptors up to `highest` (or the
// soft limit). The table doubles at a time, and growing one that several threads share
// waits for an RCU grace period, long on a busy virtual machine: left to a crowd of
// connections, each accept that grows it stalls while the crowd fills the listener's
// backlog ahead of every real client. While the process has one thread it costs no wait.
void reserveDescriptors(std::size_t highest) noexcept;

}  // namespace korvani::platform

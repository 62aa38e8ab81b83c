#pragma once

#include <cstddef>

namespace korvani::platform {

// Raises this process's soft limit on open descriptors to its hard limit. A desktop session
// starts programs at a soft limit of 1,024, which a few hundred local connections, a store,
// child processes and keychain connections can use up together; the hard limit is what the
// system allows the user. Returns the soft limit in force afterwards (unchanged where it
// cannot be raised).
std::size_t raiseDescriptorLimit() noexcept;

// Grows the process's descriptor table now to hold descriptors up to `highest` (or the
// soft limit), using the open descriptor `any` to do it. Growing a shared table waits for an
// RCU grace period (15-25 ms on a virtual machine), and it doubles at a time: left to a crowd
// of connections, each accept that grows it stalls while the crowd fills the listener's
// backlog ahead of every real client.
void reserveDescriptors(int any, std::size_t highest) noexcept;

}  // namespace korvani::platform

#pragma once

#include <cstddef>

namespace korvani::platform {

// Raises this process's soft limit on open descriptors to its hard limit. A desktop session
// starts programs at a soft limit of 1,024, which a few hundred local connections, a store,
// child processes and keychain connections can use up together; the hard limit is what the
// system allows the user. Returns the soft limit in force afterwards (unchanged where it
// cannot be raised).
std::size_t raiseDescriptorLimit() noexcept;

}  // namespace korvani::platform

#pragma once

#include <cstddef>

namespace korvani::platform {

// The processors this process may run on now (its affinity, which `taskset` or a container
// narrows), at least 1; the machine's count where the kernel does not say.
std::size_t usableProcessors() noexcept;

}  // namespace korvani::platform

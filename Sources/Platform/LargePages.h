#pragma once

#include <cstddef>

namespace korvani::platform {

// Memory for large arrays that are filled as soon as they are made. The mapping is aligned
// to 2 MiB and offered to the kernel for huge pages, so filling it costs one page fault per
// 2 MiB instead of one per 4 KiB (on a virtual machine a 4 KiB fault costs microseconds).
// Where the kernel gives no huge pages it is an ordinary anonymous mapping.
inline constexpr std::size_t hugePageSize = std::size_t{2} << 20;

// Throws std::bad_alloc when nothing can be mapped.
void* mapLarge(std::size_t bytes);
// `bytes` as given to mapLarge.
void unmapLarge(void* address, std::size_t bytes) noexcept;

}  // namespace korvani::platform

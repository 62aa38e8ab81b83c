#pragma once

#include <cstddef>

namespace korvani::platform {

// Has the kernel back the pages of [address, address + bytes) with memory now, in one call,
// instead of one page fault per 4 KiB page at their first write (on a virtual machine a
// fault costs microseconds, and a few thousand of them show). Whole 2 MiB blocks inside the
// range are offered for huge pages first. The contents stay as they are; only the pages
// wholly inside the range are touched. Returns false, leaving the pages to fault in as
// usual, where the kernel cannot do it (Linux before 5.14) or the range holds no whole page.
bool populateForWriting(void* address, std::size_t bytes) noexcept;

}  // namespace korvani::platform

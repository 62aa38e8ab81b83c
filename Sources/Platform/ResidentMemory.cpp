#include "Platform/ResidentMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/LargePages.h"

namespace korvani::platform {

namespace {
// A part of the list's read keeps a block of candidates (up to 2 MiB) and as much again in
// small blocks and SQLite's pages. The price is free memory kept at the top of the heaps
// that were used (a few MiB at start-up), and blocks below this size that stay in a heap
// once freed, as glibc's own moving threshold (up to 32 MiB) lets them anyway.
constexpr int heapStep = 8 << 20;
}  // namespace

void growHeapsInLargeSteps() noexcept {
  mallopt(M_TOP_PAD, heapStep);
  mallopt(M_MMAP_THRESHOLD, heapStep);
}

bool populateForWriting(void* address, std::size_t bytes, bool offerHugePages) noexcept {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(address);
  // Inward to whole pages: advice on a page that is partly someone else's is not ours to give.
  const std::uintptr_t begin = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + bytes) / page * page;
  if (end <= begin) return false;
  const std::uintptr_t hugeBegin = (begin + hugePageSize - 1) / hugePageSize * hugePageSize;
  const std::uintptr_t hugeEnd = end / hugePageSize * hugePageSize;
  // Only advice: without huge pages the range is backed page by page all the same.
  if (offerHugePages && hugeEnd > hugeBegin) madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
  return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
}

}  // namespace korvani::platform

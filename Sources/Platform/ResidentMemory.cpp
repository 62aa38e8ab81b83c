#include "Platform/ResidentMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

void prepareHeapForFilling(std::size_t bytes) noexcept {
  // A short fill gains nothing, and its heap stays in small pages.
  if (bytes < hugePageSize / 2) return;
  // A thread's heap spans 64 MiB at most; beyond, the rest would go to heaps of its own.
  bytes = std::min<std::size_t>(bytes, 32 << 20);
  // Blocks below the mapping threshold come from the heap, which grows to hold them and,
  // once they are freed, stays that large: it then grows no more, page by page, as the
  // filling goes on. Their pages are never touched, so none stays in memory.
  constexpr std::size_t piece = heapStep / 2;
  std::vector<void*> pieces;
  for (std::size_t held = 0; held < bytes; held += piece) {
    void* block = std::malloc(piece);
    if (!block) break;
    pieces.push_back(block);
  }
  if (pieces.empty()) return;
  // Only where the filling goes: advice on the rest of the heap would let the kernel gather
  // its sparse pages into huge ones later, keeping memory nothing uses.
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(pieces.front());
  std::uintptr_t end = begin + piece;
  for (void* block : pieces) {
    begin = std::min(begin, reinterpret_cast<std::uintptr_t>(block));
    end = std::max(end, reinterpret_cast<std::uintptr_t>(block) + piece);
  }
  for (void* block : pieces) std::free(block);
  // Pieces apart (from free room inside the heap, or a second heap) leave it in small pages.
  if (end - begin > pieces.size() * (piece + hugePageSize)) return;
  const std::uintptr_t hugeBegin = (begin + hugePageSize - 1) / hugePageSize * hugePageSize;
  const std::uintptr_t hugeEnd = end / hugePageSize * hugePageSize;
  if (hugeEnd > hugeBegin) madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
}

void readyHeapForFilling(std::size_t bytes) noexcept {
  // Below the mapping threshold, so the block comes from the heap; below the heaps' step, so
  // the heap holds it without growing and keeps it (backed) at its top once it is freed.
  bytes = std::min<std::size_t>(bytes, heapStep / 2);
  void* block = std::malloc(bytes);
  if (!block) return;
  // Backed while held; once freed, the next small blocks are carved from where it was.
  populateForWriting(block, bytes, false);
  std::free(block);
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

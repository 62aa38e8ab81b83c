#include "Platform/LargePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace korvani::platform {

namespace {

std::size_t mappedSize(std::size_t bytes) { return (bytes + hugePageSize - 1) / hugePageSize * hugePageSize; }

}  // namespace

void* mapLarge(std::size_t bytes) {
  const std::size_t size = mappedSize(bytes);
  // Map one huge page more than needed and cut the ends off, leaving an aligned run.
  void* raw = mmap(nullptr, size + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = (start + hugePageSize - 1) / hugePageSize * hugePageSize;
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = start + size + hugePageSize - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  // Not offered for huge pages: on a virtual machine whose host takes back free memory, a
  // fresh huge page sometimes cost far more than its 512 small faults, and the first read
  // of a long match list waited for it in about half the starts.
  return reinterpret_cast<void*>(aligned);
}

void unmapLarge(void* address, std::size_t bytes) noexcept {
  if (address) munmap(address, mappedSize(bytes));
}

}  // namespace korvani::platform

#pragma once

#include <cstddef>
#include <memory>

namespace korvani::platform {

// Memory for large arrays that are filled as soon as they are made: a mapping of its own,
// aligned to 2 MiB, that goes back to the system whole when it is unmapped, so a long read
// freed leaves no holes in the heap. It is not offered for huge pages (see mapLarge).
inline constexpr std::size_t hugePageSize = std::size_t{2} << 20;

// Throws std::bad_alloc when nothing can be mapped.
void* mapLarge(std::size_t bytes);
// `bytes` as given to mapLarge.
void unmapLarge(void* address, std::size_t bytes) noexcept;

// For a vector that grows to megabytes: its buffers of half a huge page or more come from
// mapLarge, smaller ones from the heap, so a short vector stays small.
template <typename T>
class GrowingArrayAllocator {
 public:
  using value_type = T;

  GrowingArrayAllocator() = default;
  template <typename U>
  GrowingArrayAllocator(const GrowingArrayAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (!isLarge(n)) return std::allocator<T>().allocate(n);
    return static_cast<T*>(mapLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (isLarge(n)) {
      unmapLarge(p, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }

  friend bool operator==(const GrowingArrayAllocator&, const GrowingArrayAllocator&) { return true; }

 private:
  static bool isLarge(std::size_t n) { return n * sizeof(T) >= hugePageSize / 2; }
};

}  // namespace korvani::platform

#pragma once

#include <cstddef>
#include <memory>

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

// For a vector that grows to megabytes: its buffers of half a huge page or more come from
// mapLarge, smaller ones from the heap, so a short vector stays small and a long one is
// faulted in 2 MiB at a time, also after each growth.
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

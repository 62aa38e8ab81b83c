/*
 * Checks large mappings from outside, by looking addresses up in the kernel's own list of this
 * process's mappings. One test maps and unmaps blocks directly; the other grows a vector through
 * the allocator and follows its buffer from address to address. Both keep an address after its
 * release, only to look it up.
 */
#include "Platform/LargePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace korvani::platform {
namespace {

// Whether [address, address + bytes) is mapped in this process, from /proc/self/maps.
bool isMapped(const void* address, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto dash = line.find('-');
    const auto from = std::stoull(line.substr(0, dash), nullptr, 16);
    const auto to = std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
    // The range must fit in a single entry, whose end is exclusive: 0x1000-0x3000 holds 0x2000
    // bytes from 0x1000, but not one more, even if another entry starts at 0x3000.
    if (from <= start && start + bytes <= to) return true;
  }
  return false;
}

TEST(LargePagesTest, MapsAlignedZeroedMemoryOfAnySizeAndUnmapsIt) {
  for (const std::size_t bytes : {std::size_t{1}, hugePageSize - 1, hugePageSize, 3 * hugePageSize + 17}) {
    void* memory = mapLarge(bytes);
    ASSERT_NE(memory, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % hugePageSize, 0u) << bytes;
    // Every byte asked for is there, zeroed, and can be written.
    auto* first = static_cast<unsigned char*>(memory);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[bytes - 1], 0);
    std::memset(memory, 0xAB, bytes);
    EXPECT_EQ(first[bytes - 1], 0xAB);
    ASSERT_TRUE(isMapped(memory, bytes)) << bytes;
    unmapLarge(memory, bytes);
    // Asks for one byte, since a longer range would also count as unmapped with only its tail
    // gone.
    EXPECT_FALSE(isMapped(memory, 1)) << "still mapped after unmapLarge, " << bytes;
  }
  unmapLarge(nullptr, hugePageSize);  // nothing to unmap
}

TEST(LargePagesTest, AGrowingVectorKeepsItsValuesAndMovesToHugePageMappingsOncePastHalfOne) {
  std::vector<std::int64_t, GrowingArrayAllocator<std::int64_t>> values;
  const void* lastLarge = nullptr;
  for (std::int64_t i = 0; i < 600000; ++i) {
    const void* before = values.data();
    values.push_back(i * 7);
    // The old buffer lives until its values have moved, so a reallocation shows as a new address.
    if (values.data() == before) continue;
    // A new buffer: the one it left must be gone when it was a mapping of ours.
    if (lastLarge) {
      EXPECT_FALSE(isMapped(lastLarge, 1)) << "a grown-out mapping stays at " << values.size();
    }
    lastLarge = nullptr;
    if (values.capacity() * sizeof(std::int64_t) >= hugePageSize / 2) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % hugePageSize, 0u) << values.capacity();
      lastLarge = values.data();
    }
  }
  ASSERT_NE(lastLarge, nullptr) << "600,000 values never reached a mapping";
  for (std::int64_t i = 0; i < 600000; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], i * 7) << i;
  // Clearing keeps the capacity; it is the shrink that lets the last buffer go.
  values.clear();
  values.shrink_to_fit();
  EXPECT_FALSE(isMapped(lastLarge, 1));
}

}  // namespace
}  // namespace korvani::platform

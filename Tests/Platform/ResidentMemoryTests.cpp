#include "Platform/ResidentMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/LargePages.h"

namespace korvani::platform {
namespace {

const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Under AddressSanitizer its own allocator stands in for glibc's heaps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool glibcHeaps = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool glibcHeaps = false;
#else
constexpr bool glibcHeaps = true;
#endif
#else
constexpr bool glibcHeaps = true;
#endif

// Which pages of [address, address + pages × page) are resident (address page-aligned).
std::vector<bool> residency(void* address, std::size_t pages) {
  std::vector<unsigned char> flags(pages);
  EXPECT_EQ(mincore(address, pages * page, flags.data()), 0) << "mincore failed";
  std::vector<bool> resident;
  for (unsigned char flag : flags) resident.push_back(flag & 1);
  return resident;
}

// A fresh anonymous mapping, never touched.
struct Mapping {
  explicit Mapping(std::size_t pages) : pages(pages), size(pages * page) {
    address = static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Mapping() {
    if (address != MAP_FAILED) munmap(address, size);
  }
  std::size_t pages, size;
  unsigned char* address;
};

TEST(ResidentMemoryTest, BacksEveryWholePageOfTheRangeAndKeepsItsContents) {
  // Sizes around the huge-page size, so both the huge and the small pages are exercised.
  for (const std::size_t pages : {std::size_t{1}, std::size_t{37}, hugePageSize / page + 3, 3 * hugePageSize / page}) {
    SCOPED_TRACE(pages);
    Mapping memory(pages);
    ASSERT_NE(memory.address, MAP_FAILED);
    memory.address[0] = 0x5A;  // one page already written before
    ASSERT_TRUE(populateForWriting(memory.address, memory.size))
        << "the kernel did not populate the range (MADV_POPULATE_WRITE needs Linux 5.14 or later)";
    const auto resident = residency(memory.address, pages);
    EXPECT_EQ(std::count(resident.begin(), resident.end(), false), 0) << "pages left to fault in";
    EXPECT_EQ(memory.address[0], 0x5A);
    for (std::size_t i = 1; i < memory.size; i += page / 2) ASSERT_EQ(memory.address[i], 0) << i;
  }
}

TEST(ResidentMemoryTest, LeavesPagesOnlyPartlyInsideTheRangeAlone) {
  Mapping memory(4);
  ASSERT_NE(memory.address, MAP_FAILED);
  // From inside the first page to inside the last: only the two middle pages are whole.
  ASSERT_TRUE(populateForWriting(memory.address + 100, 4 * page - 200));
  EXPECT_EQ(residency(memory.address, 4), (std::vector<bool>{false, true, true, false}));
  // Less than one whole page: nothing to do.
  EXPECT_FALSE(populateForWriting(memory.address + 10, page));
  EXPECT_EQ(residency(memory.address, 1), (std::vector<bool>{false}));
}

TEST(ResidentMemoryTest, APopulatorBacksEachRangeOnItsOwnThreadWhileItsOwnerWritesIntoIt) {
  Mapping first(300);
  Mapping second(200);
  ASSERT_NE(first.address, MAP_FAILED);
  ASSERT_NE(second.address, MAP_FAILED);
  {
    PagePopulator populator;
    populator.add(first.address, first.size);
    // The owner goes on writing, as a read fills a block from its start.
    for (std::size_t i = 0; i < 100 * page; i += 64) first.address[i] = static_cast<unsigned char>(i / 64);
    populator.add(second.address, second.size);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto backed = [](Mapping& memory) {
      const auto resident = residency(memory.address, memory.pages);
      return std::count(resident.begin(), resident.end(), false) == 0;
    };
    while (!(backed(first) && backed(second)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(backed(first)) << "pages of the first range left to fault in";
    EXPECT_TRUE(backed(second)) << "pages of the second range left to fault in";
  }
  for (std::size_t i = 0; i < 100 * page; i += 64) {
    ASSERT_EQ(first.address[i], static_cast<unsigned char>(i / 64)) << "the owner's writes were lost at " << i;
  }
  for (std::size_t i = 100 * page; i < first.size; i += page / 2) ASSERT_EQ(first.address[i], 0) << i;

  // Gone at once with ranges still queued: the one in progress ends, the rest are dropped.
  Mapping large(3 * hugePageSize / page);
  ASSERT_NE(large.address, MAP_FAILED);
  {
    PagePopulator populator;
    for (int i = 0; i < 3; ++i) populator.add(large.address + static_cast<std::size_t>(i) * hugePageSize, hugePageSize);
  }
  large.address[0] = 1;  // still the owner's, mapped and writable
  EXPECT_EQ(large.address[0], 1);
}

std::string memoryMap() {
  std::ifstream file("/proc/self/maps");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What a part of the list's read does on a thread of its own at start-up: a block of
// candidates and many small texts, filled at once. With the heaps grown in large steps the
// process's memory map changes at most once meanwhile; before, the block was a mapping of
// its own and the thread's new heap grew page by page, each step a change of the map.
// Checked in a process of its own (the test program started again for this test alone),
// where the thread gets a new heap as at start-up rather than one an ended thread left.
TEST(ResidentMemoryTest, AThreadFillingMegabytesAtStartUpChangesTheMemoryMapAtMostOnce) {
  if (!glibcHeaps) GTEST_SKIP() << "This build's AddressSanitizer allocator replaces glibc's heaps, whose steps this checks.";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        growHeapsInLargeSteps();
        int changes = 0;
        std::thread([&] {
          auto first = std::make_unique<char[]>(64);  // the thread's heap
          first[0] = 1;
          std::string before = memoryMap();
          auto note = [&] {
            auto now = memoryMap();
            if (now != before) ++changes;
            before = std::move(now);
          };
          const std::size_t blockBytes = 2 << 20;
          auto block = std::make_unique<char[]>(blockBytes);
          std::memset(block.get(), 1, blockBytes);
          note();
          std::vector<std::unique_ptr<char[]>> texts;
          for (int i = 0; i < 16384; ++i) {
            texts.push_back(std::make_unique<char[]>(64));
            texts.back()[0] = 1;
            if (i % 1024 == 0) note();
          }
          note();
        }).join();
        std::fprintf(stderr, "the memory map changed %d times while one thread filled 3 MiB\n", changes);
        std::exit(changes <= 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvani::platform

#include "Platform/ResidentMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/LargePages.h"

namespace korvani::platform {
namespace {

const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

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

// Blocks made ready ahead: each whole, aligned, backed and zero, and given out once; those
// taken stay the taker's when the rest go.
TEST(ResidentMemoryTest, ReadyBlocksAreBackedZeroAndEachGivenOutOnce) {
  const std::size_t pagesABlock = hugePageSize / page;
  std::vector<void*> taken;
  {
    ReadyBlocks blocks(3);
    blocks.waitUntilMade();
    for (int i = 0; i < 2; ++i) taken.push_back(blocks.take());
    EXPECT_EQ(blocks.taken(), 2u);
    for (void* block : taken) {
      ASSERT_NE(block, nullptr) << "a block was not made";
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % hugePageSize, 0u);
      const auto resident = residency(block, pagesABlock);
      EXPECT_EQ(std::count(resident.begin(), resident.end(), false), 0) << "pages left to fault in";
      const auto* bytes = static_cast<const unsigned char*>(block);
      for (std::size_t at = 0; at < hugePageSize; at += page / 2) ASSERT_EQ(bytes[at], 0) << at;
      std::memset(block, 0xA5, hugePageSize);  // the taker's now
    }
    EXPECT_NE(taken[0], taken[1]);
  }
  for (void* block : taken) {
    EXPECT_EQ(static_cast<const unsigned char*>(block)[hugePageSize - 1], 0xA5) << "a taken block was given back";
    unmapLarge(block, hugePageSize);
  }
  // Gone before they are all made: the one being made ends, the rest are never made.
  { ReadyBlocks blocks(64); }
}

// The flags the kernel keeps for the mapping that holds `address` ("VmFlags" in smaps), or
// empty when no mapping holds it.
std::vector<std::string> mappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      const auto from = std::stoull(line.substr(0, dash), nullptr, 16);
      const auto to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      std::istringstream words(line.substr(8));
      std::vector<std::string> flags;
      for (std::string flag; words >> flag;) flags.push_back(flag);
      return flags;
    }
  }
  return {};
}

// A ready block is offered for a huge page ("hg"), so the kernel can back it with one fault
// instead of 512, and is given out backed whether it got one or not.
TEST(ResidentMemoryTest, ReadyBlocksAreOfferedForHugePages) {
  ASSERT_FALSE(mappingFlags(&page).empty()) << "This kernel shows no VmFlags in /proc/self/smaps.";
  std::vector<void*> taken;
  {
    ReadyBlocks blocks(2);
    blocks.waitUntilMade();
    for (int i = 0; i < 2; ++i) taken.push_back(blocks.take());
  }
  for (void* block : taken) {
    ASSERT_NE(block, nullptr) << "a block was not made";
    const auto flags = mappingFlags(block);
    EXPECT_NE(std::find(flags.begin(), flags.end(), "hg"), flags.end()) << "a ready block not offered for a huge page";
    const auto resident = residency(block, hugePageSize / page);
    EXPECT_EQ(std::count(resident.begin(), resident.end(), false), 0) << "pages left to fault in";
    unmapLarge(block, hugePageSize);
  }
}

// Runs the heap steps probe (with `mode`, if any) and returns the `count` numbers it
// printed, or nothing, with a failure that says why.
std::optional<std::vector<long>> probeCounts(const std::string& mode, std::size_t count) {
  const std::string command = std::string(KORVANI_HEAP_STEPS_PROBE) + (mode.empty() ? "" : " " + mode);
  FILE* probe = popen(command.c_str(), "r");
  if (!probe) {
    ADD_FAILURE() << "The heap steps probe " << KORVANI_HEAP_STEPS_PROBE << " could not be started.";
    return std::nullopt;
  }
  std::vector<long> counts;
  for (long value = 0; counts.size() < count && std::fscanf(probe, "%ld", &value) == 1;) counts.push_back(value);
  const int status = pclose(probe);
  if (counts.size() != count) {
    ADD_FAILURE() << "The heap steps probe printed " << counts.size() << " of its " << count << " counts (status "
                  << status << ").";
    return std::nullopt;
  }
  if (status != 0) {
    ADD_FAILURE() << "The heap steps probe failed (status " << status << ").";
    return std::nullopt;
  }
  return counts;
}

// What a part of the list's read does on a thread of its own at start-up: a block of
// candidates and many small texts, filled at once. With the heaps grown in large steps the
// process's memory map changes at most once meanwhile; before, the block was a mapping of
// its own and the thread's new heap grew page by page, each step a change of the map. Run
// as a process of its own, where the thread gets a new heap as at start-up rather than one
// an ended thread left, and built without the sanitizers, so its heaps are glibc's.
TEST(ResidentMemoryTest, AThreadFillingMegabytesAtStartUpChangesTheMemoryMapAtMostOnce) {
  const auto counts = probeCounts("", 1);
  ASSERT_TRUE(counts);
  const long changes = (*counts)[0];
  EXPECT_LE(changes, 1) << "the memory map changed " << changes << " times while one thread filled 3 MiB";
}

// A thread about to make megabytes of small blocks at once, as a part of the list's read
// does, readies its heap first: the heap then grows no more while they are made (it grew a
// page at a time once past its first step, each step a change of the memory map that the
// other threads' page faults wait for) and is offered for huge pages. In a process of its
// own, as above.
TEST(ResidentMemoryTest, AHeapReadiedForFillingGrowsNoMoreWhileFilledAndIsOfferedForHugePages) {
  const auto counts = probeCounts("--prepared", 2);
  ASSERT_TRUE(counts);
  const long changes = (*counts)[0];
  const long offered = (*counts)[1];
  EXPECT_EQ(changes, 0) << "the memory map changed " << changes << " times while one thread filled 18 MiB of the 24 it had readied";
  EXPECT_EQ(offered, 1) << "the readied heap was not offered for huge pages";
}

// A thread with time before a fill it knows will come (the list's worker while the window
// is built) readies its heap: the fill then meets next to no page fault, where before each of
// the 384 pages it wrote faulted in at its first write. In a process of its own, as above.
TEST(ResidentMemoryTest, AHeapReadiedAheadIsFilledWithoutPageFaults) {
  const auto counts = probeCounts("--readied", 1);
  ASSERT_TRUE(counts);
  const long faults = (*counts)[0];
  EXPECT_LT(faults, 20) << "a thread met " << faults << " page faults filling 1.5 MiB of the 2 MiB it had readied";
}

}  // namespace
}  // namespace korvani::platform

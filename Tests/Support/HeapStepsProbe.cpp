// Does what a part of the list's read does on a thread of its own at start-up, in a fresh
// process with the app's heap settings: fills a 2 MiB block and 16,384 small ones, and
// prints how many times the process's memory map changed meanwhile (see --prepared and
// --readied below). Built without the sanitizers whatever the build, so its heaps are
// glibc's, as in the app users run.

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ResidentMemory.h"

namespace {

std::string memoryMap() {
  std::ifstream file("/proc/self/maps");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whether the mapping that holds `address` is offered for huge pages ("hg" in its flags).
bool offeredForHugePages(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0;
    unsigned long to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (line.find_first_not_of("0123456789abcdef") == line.find('-') && (range >> std::hex >> from >> dash >> to)) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.find(" hg") != std::string::npos;
    }
  }
  return false;
}

// Page faults the calling thread has met so far.
long threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// With --prepared: a thread readies its heap for 24 MiB of small blocks and then makes
// 18 MiB of them and the list that holds them, and the probe prints how many times the memory map changed while it made them and
// whether the heap was offered for huge pages (1 or 0).
int prepared() {
  int changes = 0;
  bool offered = false;
  std::thread([&] {
    auto first = std::make_unique<char[]>(64);  // the thread's new heap
    first[0] = 1;
    constexpr std::size_t bytes = std::size_t{24} << 20;
    korvani::platform::prepareHeapForFilling(bytes);
    std::string before = memoryMap();
    // 16 MiB of blocks of 48 bytes (64 with the heap's own), and the list of them.
    constexpr std::size_t filled = std::size_t{16} << 20;
    std::vector<std::unique_ptr<char[]>> texts;
    texts.reserve(filled / 64);
    for (std::size_t made = 0; made < filled; made += 64) {
      texts.push_back(std::make_unique<char[]>(48));
      texts.back()[0] = 1;
      if (made % (std::size_t{1} << 20) == 0) {
        auto now = memoryMap();
        if (now != before) ++changes;
        before = std::move(now);
      }
    }
    offered = offeredForHugePages(texts.back().get());
  }).join();
  std::printf("%d %d\n", changes, offered ? 1 : 0);
  return 0;
}

// With --readied: a thread readies its heap for 2 MiB of small blocks, then makes 1.5 MiB of
// them, and the probe prints how many page faults the thread met while it made them.
int readied() {
  long faults = -1;
  std::thread([&] {
    constexpr std::size_t filled = std::size_t{3} << 19;
    // The list that holds them, written before the count begins.
    std::vector<char*> texts(filled / 64);
    korvani::platform::readyHeapForFilling(std::size_t{2} << 20);
    const long before = threadFaults();
    // Blocks of 48 bytes (64 with the heap's own).
    for (auto& text : texts) {
      text = new char[48];
      text[0] = 1;
    }
    faults = threadFaults() - before;
    for (auto* text : texts) delete[] text;
  }).join();
  std::printf("%ld\n", faults);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvani::platform::growHeapsInLargeSteps();
  if (argc > 1 && std::string(argv[1]) == "--prepared") return prepared();
  if (argc > 1 && std::string(argv[1]) == "--readied") return readied();
  int changes = 0;
  std::thread([&] {
    auto first = std::make_unique<char[]>(64);  // the thread's new heap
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
  std::printf("%d\n", changes);
  return 0;
}

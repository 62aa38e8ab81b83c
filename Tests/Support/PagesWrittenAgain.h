#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace korvani::testing {

// Writes every page of a fresh mapping, runs `start`, then writes them all again and gives
// how many of those second writes faulted on this thread. A start that copied the process
// would have marked every page copy-on-write, so nearly all of them would.
struct PagesWrittenAgain {
  static constexpr std::size_t pages = 8192;
  long faults = -1;  // -1 when the mapping could not be made

  explicit PagesWrittenAgain(const std::function<void()>& start) {
    const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = pages * pageSize;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    // Small pages, so each page's fault is counted on its own.
    ::madvise(mapped, size, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<volatile char*>(mapped);
    auto writeEveryPage = [&](char value) {
      for (std::size_t page = 0; page < pages; ++page) bytes[page * pageSize] = value;
    };
    writeEveryPage(1);
    start();
    const long before = faultsOfThisThread();
    writeEveryPage(2);
    faults = faultsOfThisThread() - before;
    ::munmap(mapped, size);
  }

  static long faultsOfThisThread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  }
};

}  // namespace korvani::testing

// Does what a part of the list's read does on a thread of its own at start-up, in a fresh
// process with the app's heap settings: fills a 2 MiB block and 16,384 small ones, and
// prints how many times the process's memory map changed meanwhile. Built without the
// sanitizers whatever the build, so its heaps are glibc's, as in the app users run.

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

}  // namespace

int main() {
  korvani::platform::growHeapsInLargeSteps();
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

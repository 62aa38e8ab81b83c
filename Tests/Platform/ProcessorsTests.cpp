#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

#include "Platform/Processors.h"

namespace {

// A process narrowed to some processors (as `taskset` does) is told those, not the machine's.
TEST(ProcessorsTest, CountsOnlyTheProcessorsThisProcessMayRunOn) {
  EXPECT_GE(korvani::platform::usableProcessors(), 1u);
  std::size_t narrowed = 0;
  int setting = -1;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    setting = pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    narrowed = korvani::platform::usableProcessors();
  }).join();
  ASSERT_EQ(setting, 0);
  EXPECT_EQ(narrowed, 1u);
}

// The processors no other thread wants: the machine's runnable threads but the caller's,
// spread evenly over its processors, taken from ours; none when they want all of ours.
TEST(ProcessorsTest, IdleProcessorsAreOursLessOurShareOfTheOthersRunnableThreads) {
  struct Case {
    const char* name;
    std::size_t usable;
    long online;
    long running;
    std::size_t idle;
  };
  const Case cases[] = {
      {"a quiet machine: only the caller runs", 8, 8, 1, 8},
      {"three others on all eight", 8, 8, 4, 5},
      {"pinned to two of eight, three others: a share of one", 2, 8, 4, 1},
      {"pinned to two of eight, one other: rounded up to a whole processor", 2, 8, 2, 1},
      {"pinned to two, the machine quiet", 2, 8, 1, 2},
      {"a machine busier than its processors: none idle", 8, 8, 40, 0},
      {"as many others as processors: none idle", 4, 4, 5, 0},
      {"pinned to two of eight, eight others: none idle", 2, 8, 9, 0},
      {"the kernel's figures missing", 6, 0, 0, 6},
      {"no usable processor reported", 0, 8, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(korvani::platform::idleProcessors(c.usable, c.online, c.running), c.idle);
  }
  const std::size_t now = korvani::platform::idleProcessors();
  EXPECT_LE(now, korvani::platform::usableProcessors());
}

}  // namespace

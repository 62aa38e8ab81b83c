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

}  // namespace

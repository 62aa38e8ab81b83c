#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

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

// The calling thread's nice value, none where the kernel does not say.
std::optional<int> ownNiceness() {
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  if (errno != 0) return std::nullopt;
  return niceness;
}

// A thread lowers its own priority by the levels asked, 19 at most, and no other thread's.
TEST(ProcessorsTest, LoweringAThreadsPriorityLowersThatThreadAlone) {
  const auto untouched = ownNiceness();
  ASSERT_TRUE(untouched.has_value()) << "this thread's nice value could not be read";
  struct Case {
    int from;  // the thread's own nice value first: a thread may always lower its priority
    int by;
    int expected;
  };
  const int base = *untouched;
  const std::vector<Case> cases = {
      {base, 3, std::min(19, base + 3)}, {base, 10, std::min(19, base + 10)}, {17, 10, 19}, {19, 1, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " by " << c.by);
    std::optional<int> before, after;
    std::thread([&] {
      if (c.from != base) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), c.from);
      before = ownNiceness();
      korvani::platform::lowerThreadPriority(c.by);
      after = ownNiceness();
    }).join();
    if (c.from < base) continue;  // this process already runs below it
    ASSERT_EQ(before, c.from) << "the thread could not start at its nice value";
    EXPECT_EQ(after, c.expected);
  }
  EXPECT_EQ(ownNiceness(), untouched) << "another thread's priority changed this one's";
}

}  // namespace

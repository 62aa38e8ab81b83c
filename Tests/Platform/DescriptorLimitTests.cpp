#include "Platform/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

namespace korvani::platform {
namespace {

// In a child of its own, so the test program keeps its limits: started at a desktop
// session's soft limit of 1,024 (or lower), the process ends at its hard limit.
TEST(DescriptorLimitTest, RaisesTheSoftLimitToTheHardOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit limits{};
        if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) std::exit(2);
        if (limits.rlim_max < 64) std::exit(3);
        limits.rlim_cur = std::min<rlim_t>(limits.rlim_max / 2, 1024);
        if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) std::exit(4);
        const std::size_t raised = raiseDescriptorLimit();
        rlimit after{};
        ::getrlimit(RLIMIT_NOFILE, &after);
        if (after.rlim_cur != limits.rlim_max || raised != after.rlim_cur) std::exit(5);
        if (raiseDescriptorLimit() != raised) std::exit(6);  // at the hard limit already: unchanged
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvani::platform

#include "Platform/DetachedLaunch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Support/PagesWrittenAgain.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

// A launch on a click must not make the app's next writes fault: a fork would mark every
// page of ours copy-on-write.
TEST(DetachedLaunchTest, StartingAProgramLeavesOurMemoryUnmarked) {
  const testing::PagesWrittenAgain written([&] { EXPECT_EQ(platform::startDetached("/bin/true", {"true"}, {}), 0); });
  ASSERT_GE(written.faults, 0) << "the test could not map its pages";
  EXPECT_LT(written.faults, static_cast<long>(testing::PagesWrittenAgain::pages / 10))
      << "writing our own pages again after a start faulted on most of them";
}

// Whether the program starts or not, the caller learns the error of the step that stopped
// it, and nothing is left for us to collect.
TEST(DetachedLaunchTest, GivesTheErrorThatStoppedTheProgramAndLeavesNoChildOfOurs) {
  testing::TemporaryFolder folder;
  const auto plain = folder / "plain";
  std::ofstream(plain) << "not a program\n";
  struct Case {
    std::string path;
    int error;
  };
  for (const auto& [path, error] : std::vector<Case>{{"/bin/true", 0}, {"/nonexistent/tool", ENOENT}, {plain, EACCES}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform::startDetached(path, {"tool"}, {}), error) << std::strerror(error);
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child of ours is left";
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace korvani

#include "Platform/DetachedLaunch.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

// A launch on a click must not make the app's next writes fault: a fork would mark every
// page of ours copy-on-write.
TEST(DetachedLaunchTest, StartingAProgramLeavesOurMemoryUnmarked) {
  constexpr std::size_t pages = 8192;
  const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = pages * pageSize;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ::madvise(mapped, size, MADV_NOHUGEPAGE);
  auto* bytes = static_cast<volatile char*>(mapped);
  auto writeEveryPage = [&](char value) {
    for (std::size_t page = 0; page < pages; ++page) bytes[page * pageSize] = value;
  };
  auto faultsOfThisThread = [] {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  writeEveryPage(1);
  EXPECT_EQ(platform::startDetached("/bin/true", {"true"}, {}), 0);
  const long before = faultsOfThisThread();
  writeEveryPage(2);
  const long faults = faultsOfThisThread() - before;
  ::munmap(mapped, size);
  EXPECT_LT(faults, static_cast<long>(pages / 10)) << "writing our own pages again after a start faulted on most of them";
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

// How the config writer closes its temporary file when closing fails. The test program
// puts its own close() in front of the C library's, so it can make one close fail and see
// whether the writer closes the same number again, which could close a file another
// thread has just opened under it.

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Korvani/Services/MCP/MCPClientConfig.h"
#include "Support/TemporaryFolder.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<int> failedDescriptor{-1};
std::atomic<int> closesAfterFailure{0};

bool isWritersTemporaryFile(int descriptor) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strstr(target, ".korvani-") != nullptr;
}

}  // namespace

// Closes for real, but while armed the first close of the writer's temporary file reports
// EIO (as NFS may on a failed flush), and every later close of that number is counted.
extern "C" int close(int descriptor) {
  if (armed.load()) {
    if (failedDescriptor.load() < 0 && isWritersTemporaryFile(descriptor)) {
      ::syscall(SYS_close, descriptor);
      failedDescriptor = descriptor;
      errno = EIO;
      return -1;
    }
    if (descriptor == failedDescriptor.load()) ++closesAfterFailure;
  }
  return static_cast<int>(::syscall(SYS_close, descriptor));
}

namespace korvani {
namespace {

TEST(MCPClientConfigCloseTests, AFailedCloseIsReportedAndNeverRepeated) {
  testing::TemporaryFolder folder;
  const auto path = folder / "mcp.json";
  std::ofstream(path) << R"({"other":1})";
  MCPClientConfig config{path, "mcpServers", json::Json{{"command", "/bin/korvani-mcp"}}};

  // Nothing seen yet, also when the program repeats the test.
  failedDescriptor = -1;
  closesAfterFailure = 0;
  armed = true;
  std::string failure;
  try {
    config.install("korvani");
  } catch (const MCPClientConfig::Failure& error) {
    failure = error.what();
  }
  armed = false;

  ASSERT_GE(failedDescriptor.load(), 0) << "the writer never closed a temporary file";
  EXPECT_EQ(closesAfterFailure.load(), 0) << "the descriptor was closed a second time";
  EXPECT_EQ(failure, "Its config file could not be written: " + std::generic_category().message(EIO));
  std::ifstream kept(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), R"({"other":1})");
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".korvani-"), std::string::npos) << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace korvani

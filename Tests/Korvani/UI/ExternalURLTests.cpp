/*
 * Runs the link opener against a fake handler: a small shell script named `xdg-open` in a
 * temporary folder, which is put on PATH so that the lookup finds it. The script writes what it
 * sees to a partial file and renames that to the record; the test polls for the record and checks
 * its text. PATH and the other variables belong to the whole process, so a saved copy is held
 * before they are changed.
 */
#include "Korvani/UI/ExternalURL.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QUrl>

#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"
#include "Support/SavedVariable.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

// Looks every 20 ms for up to 10 seconds, since the handler runs as a separate process. An empty
// result means the time ran out, or that the record itself was empty.
std::string waitForFile(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The fake handler renames its finished record into place, so a file seen is whole.
    if (fs::exists(file)) {
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// A link the user opens goes to the desktop's handler, and the MCP token in our
// environment does not go with it (nor on to the browser it starts).
TEST(ExternalURL, TheDesktopHandlerGetsTheLinkButNotTheMCPToken) {
  testing::SavedVariable savedPath("PATH");
  testing::SavedVariable savedToken("KORVANI_MCP_TOKEN");
  testing::TemporaryFolder folder;
  const fs::path record = folder / "record.txt";
  const fs::path handler = folder / "xdg-open";
  {
    // The inner block closes the stream, so the script is complete and no longer open for writing
    // when it is started.
    std::ofstream script(handler);
    script << "#!/bin/sh\n"
           << "{ printf 'argument=%s\\n' \"$1\"; env; } > '" << (folder / "partial").string() << "'\n"
           << "mv '" << (folder / "partial").string() << "' '" << record.string() << "'\n";
  }
  // The script needs the execute bit to be started by name.
  fs::permissions(handler, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (folder.path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  ::setenv("KORVANI_MCP_TOKEN", "secret-token-value", 1);
  ::setenv("KORVANI_TEST_MARKER", "passed-on", 1);

  // The query holds `&` and `%20` so that a link split by a shell or decoded on the way would show
  // up in the record.
  ASSERT_TRUE(ExternalURL::open(QUrl("https://jobs.example/posting?id=7&x=%20y")));

  const std::string seen = waitForFile(record);
  // An empty record would pass the checks below that the token is absent, so the test must stop
  // here.
  ASSERT_FALSE(seen.empty()) << "the handler was never started";
  EXPECT_NE(seen.find("argument=https://jobs.example/posting?id=7&x=%20y\n"), std::string::npos) << seen;
  // The marker shows that the environment is handed on, so the token is missing because it was
  // taken out.
  EXPECT_NE(seen.find("KORVANI_TEST_MARKER=passed-on"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("KORVANI_MCP_TOKEN"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("secret-token-value"), std::string::npos) << seen;
  ::unsetenv("KORVANI_TEST_MARKER");
}

// We raise our own descriptor limit; the handler, and the browser it starts, get the one we
// were started with.
TEST(ExternalURL, TheHandlerStartsWithTheDescriptorLimitWeWereStartedWith) {
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  // With a current limit of 200 or less, the 200 read back later would not prove that the
  // remembered value was applied.
  ASSERT_GT(limits.rlim_cur, 200u) << "The soft descriptor limit is too low for this test to tell a lowered one.";
  testing::SavedVariable savedPath("PATH");
  testing::TemporaryFolder folder;
  const fs::path record = folder / "limit.txt";
  const fs::path handler = folder / "xdg-open";
  std::ofstream(handler) << "#!/bin/sh\nulimit -Sn > '" << (folder / "partial").string() << "'\n"
                         << "mv '" << (folder / "partial").string() << "' '" << record.string() << "'\n";
  fs::permissions(handler, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (folder.path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

  ChildDescriptorLimit::remember(200);
  const bool started = ExternalURL::open(QUrl("https://jobs.example/"));
  // Set back before the first assertion that can leave the test, so that 200 does not stay in
  // force for later tests.
  ChildDescriptorLimit::remember(0);

  ASSERT_TRUE(started);
  EXPECT_EQ(waitForFile(record), "200\n");
}

// PATH names just an empty folder, so no `xdg-open` can be found and the call has to return false.
TEST(ExternalURL, NoHandlerIsReportedNotIgnored) {
  testing::SavedVariable savedPath("PATH");
  testing::TemporaryFolder empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(ExternalURL::open(QUrl("https://jobs.example/")));
}

}  // namespace
}  // namespace korvani

/*
 * Tests the self test that a launch with --selftest runs on an installation, from the checks it
 * prints to the code it finishes with. The fixture lays out a small working installation in a
 * temporary folder and passes its paths, an output stream and a recording finish function to
 * runIfRequested. The tests then break one piece at a time, change the store setting or leave out
 * the argument, and compare the printed lines and the finish code. The last test stands apart: it
 * looks at the real installation of the running test program and needs a checkout whose tools are
 * installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "Korvani/DevAids/SelfTest.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "Support/SelfTestLines.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

// An updater that could always check, to catch a checker that made one.
class ReadyUpdater final : public Updater {
 public:
  bool canCheckForUpdates() const override { return true; }
  void checkForUpdates() override {}
  bool automaticallyChecksForUpdates() const override { return true; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  std::optional<Instant> lastUpdateCheckDate() const override { return std::nullopt; }
};

class SelfTestTest : public ::testing::Test {
 protected:
  // Besides googletest, the test of missing pieces calls this before each of its cases. It
  // therefore has to restore whatever a case may have changed: files, permissions and the fields
  // of installation.
  void SetUp() override {
    // The checker reads the process's APP_STORE: the self test runs on a temporary store.
    setenv("APP_STORE", store().c_str(), 1);
    std::ofstream(store()) << "";
    fs::create_directories(folder / "share/Portals/alpha/cli/src");
    // Has no CLI, unlike alpha. The complete installation passes all the same, so one portal with
    // a CLI is enough for the check.
    fs::create_directories(folder / "share/Portals/beta");
    std::ofstream(folder / "share/Portals/alpha/cli/src/cli.ts") << "console.log('[]')\n";
    fs::create_directories(folder / "bin");
    writeProgram(folder / "bin/korvani-mcp", "exit 0");
    // Answers to --version alone. With any other argument the test in brackets fails, so the
    // script prints nothing and exits with 1.
    writeProgram(folder / "lib/korvani/bun", "[ \"$1\" = --version ] && echo 1.1.38");
    fs::create_directories(folder / "share/korvani");
    std::ofstream(folder / "share/korvani/Info.json") << R"({ "KorvaniServiceURL": "https://api.korvani.app" })";

    installation.portals = folder / "share/Portals";
    installation.bridge = folder / "bin/korvani-mcp";
    installation.bun = folder / "lib/korvani/bun";
    installation.installInfo = folder / "share/korvani/Info.json";
    // Replaces opening a real city table, so these tests run without one.
    installation.cityTableOpens = [] { return true; };
  }

  static void writeProgram(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    // Set after the write and on each call, because a new file is not executable and a case may
    // have taken rights away. If a case left the program read-only, an ordinary user's write fails
    // and keeps the old text, and this line makes it runnable again.
    fs::permissions(file, fs::perms::owner_all);
  }

  // The variable belongs to the whole process and would otherwise reach tests that run later.
  void TearDown() override { unsetenv("APP_STORE"); }

  std::string store() const { return (folder / "selftest.store").string(); }

  // Builds a launch that knows one variable, APP_STORE. This is separate from the process's own
  // APP_STORE, which SetUp sets for the checker, so a test can change either one and leave the
  // other.
  SelfTest::Environment environment(std::vector<std::string> arguments = {"Korvani", "--selftest"},
                                    std::optional<std::string> appStore = std::nullopt) {
    SelfTest::Environment e;
    const std::string storePath = appStore.value_or(store());
    e.launch.arguments = std::move(arguments);
    e.launch.variable = [storePath](const std::string& name) -> std::optional<std::string> {
      if (name == "APP_STORE") return storePath;
      return std::nullopt;
    };
    e.out = &out;
    // Records the code and returns, so the test goes on and can see how often finish was called
    // and with what.
    e.finish = [this](int code) { finished.push_back(code); };
    // Copies the installation as it is now, so a test has to break it before it calls
    // environment().
    e.installation = installation;
    e.makeChecker = [] {
      return std::make_unique<UpdateChecker>(AppVersion::current(),
                                             [](UpdaterDelegate&) { return std::make_unique<ReadyUpdater>(); });
    };
    return e;
  }

  // Splits the output at line breaks. The break after the last line adds no empty entry, so back()
  // is the summary line.
  std::vector<std::string> lines() const {
    std::vector<std::string> out_;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) out_.push_back(line);
    return out_;
  }

  testing::TemporaryFolder folder;
  SelfTest::Installation installation;
  std::ostringstream out;
  std::vector<int> finished;
};

TEST_F(SelfTestTest, ACompleteInstallationPassesEveryCheckInOrder) {
  SelfTest::runIfRequested(environment());
  EXPECT_EQ(lines(), testing::everySelfTestCheckPassed());
  EXPECT_EQ(finished, std::vector<int>{0});
}

TEST_F(SelfTestTest, EachMissingPieceFailsItsOwnCheckAndTheOthersStillRun) {
  struct Case {
    const char* check;
    std::function<void(SelfTest::Installation&)> breakIt;
  };
  // Some cases change a field of installation, others the files it points to. The three rewritten
  // bun programs show what that check asks for: printing 1.1.38 but exiting with 1 fails, and so
  // does exiting with 0 after printing nothing or a text that is no version.
  const std::vector<Case> cases = {
      {SelfTest::portalsCheck, [](auto& i) { i.portals = std::nullopt; }},
      {SelfTest::portalsCheck, [this](auto& i) { i.portals = folder / "no-such-folder"; }},
      {SelfTest::portalsCheck,
       [this](auto& i) {
         // Removes the one CLI there is. The folders alpha and beta remain, so this shows that
         // portal folders alone do not pass.
         fs::remove_all(folder / "share/Portals/alpha/cli");
         i.portals = folder / "share/Portals";
       }},
      {SelfTest::bridgeCheck, [this](auto&) { fs::permissions(folder / "bin/korvani-mcp", fs::perms::owner_read | fs::perms::owner_write); }},
      {SelfTest::bridgeCheck, [this](auto& i) { i.bridge = folder / "share/korvani-mcp"; }},
      {SelfTest::bridgeCheck, [](auto& i) { i.bridge = fs::path(); }},
      {SelfTest::bunCheck, [](auto& i) { i.bun = std::nullopt; }},
      {SelfTest::bunCheck, [this](auto&) { fs::remove(folder / "lib/korvani/bun"); }},
      {SelfTest::bunCheck, [this](auto&) { fs::permissions(folder / "lib/korvani/bun", fs::perms::owner_read); }},
      {SelfTest::bunCheck, [this](auto&) { writeProgram(folder / "lib/korvani/bun", "echo 1.1.38; exit 1"); }},
      {SelfTest::bunCheck, [this](auto&) { writeProgram(folder / "lib/korvani/bun", "exit 0"); }},
      {SelfTest::bunCheck, [this](auto&) { writeProgram(folder / "lib/korvani/bun", "echo 'Illegal instruction'"); }},
      {SelfTest::feedCheck, [this](auto&) { fs::remove(folder / "share/korvani/Info.json"); }},
      {SelfTest::feedCheck,
       [this](auto&) {
         // Well-formed settings with a different address. The check has to compare the value and
         // not just find the key.
         std::ofstream(folder / "share/korvani/Info.json", std::ios::trunc) << R"({ "KorvaniServiceURL": "https://staging.korvani.app" })";
       }},
      {SelfTest::feedCheck, [this](auto&) { std::ofstream(folder / "share/korvani/Info.json", std::ios::trunc) << "{}"; }},
      {SelfTest::feedCheck,
       [this](auto&) { std::ofstream(folder / "share/korvani/Info.json", std::ios::trunc) << R"({ "KorvaniServiceURL": )"; }},
      {SelfTest::cityTableCheck, [](auto& i) { i.cityTableOpens = [] { return false; }; }},
      {SelfTest::cityTableCheck, [](auto& i) { i.cityTableOpens = []() -> bool { throw std::runtime_error("bad table"); }; }},
      {SelfTest::cityTableCheck, [](auto& i) { i.cityTableOpens = nullptr; }},
  };
  for (const auto& c : cases) {
    // Undoes the previous case, so that each case has exactly one broken piece.
    SetUp();
    out.str("");
    finished.clear();
    c.breakIt(installation);
    SelfTest::runIfRequested(environment());
    const auto printed = lines();
    // Seven checks and the summary line. The loop below reads the first seven by index, so a
    // shorter output must stop the test here.
    ASSERT_EQ(printed.size(), 8u) << c.check;
    int failures = 0;
    for (std::size_t i = 0; i < 7; ++i) {
      // With position 0, rfind looks at the start of the line alone, which makes this a test for
      // the prefix.
      const bool failed = printed[i].rfind("FAIL ", 0) == 0;
      failures += failed ? 1 : 0;
      if (failed) {
        EXPECT_EQ(printed[i], std::string("FAIL ") + c.check);
      }
    }
    // The loop compares failed lines only and would accept an output without any, so the count has
    // to be checked too.
    EXPECT_EQ(failures, 1) << c.check;
    EXPECT_EQ(printed.back(), "SELFTEST FAIL 1") << c.check;
    EXPECT_EQ(finished, std::vector<int>{1}) << c.check;
  }
}

TEST_F(SelfTestTest, TheUpdaterCheckFailsWhenACheckerStartsOutsideATemporaryStore) {
  // Clears the process's variable alone. The launch still names the temporary store, so the self
  // test runs and is not refused, while the checker no longer sees a temporary store and makes its
  // updater.
  unsetenv("APP_STORE");
  SelfTest::runIfRequested(environment());
  const auto printed = lines();
  ASSERT_EQ(printed.size(), 8u);
  EXPECT_EQ(printed[6], "FAIL updater stays inactive on a temporary store");
  EXPECT_EQ(printed[7], "SELFTEST FAIL 1");
}

TEST_F(SelfTestTest, WithoutTheArgumentNothingHappensAndWithoutATemporaryStoreItRefuses) {
  SelfTest::runIfRequested(environment({"Korvani", "--scrape"}));
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(finished.empty());

  // The last entry is the temporary folder itself: it lies in the right place but is a directory,
  // not a file.
  for (const std::string& refused : std::vector<std::string>{"/home/someone/Korvani.store", "", folder.path().string()}) {
    out.str("");
    finished.clear();
    SelfTest::runIfRequested(environment({"Korvani", "--selftest"}, refused));
    EXPECT_EQ(out.str(), "SELFTEST refused: set APP_STORE to a file in /tmp\n") << refused;
    // A refusal finishes with 1 like a failed check, so a calling script cannot take it for a
    // pass.
    EXPECT_EQ(finished, std::vector<int>{1});
  }
}

TEST(SelfTestInstallation, AProgramInItsBuildTreeUsesTheCheckoutsBunAndSettings) {
  // Reads the paths of the running test program, not of a fixture. The bun it finds is really
  // started below, so the tools must be installed in the checkout.
  const auto installation = SelfTest::Installation::process();
  EXPECT_EQ(installation.bun, fs::path(KORVANI_TOOLS_DIR) / "node_modules" / ".bin" / "bun");
  EXPECT_TRUE(SelfTest::runsVersion(installation.bun)) << "the checkout's bun does not run: run ./scripts/setup.sh";
  EXPECT_EQ(installation.installInfo, fs::path(KORVANI_SOURCE_DIR) / "data" / "Info.json");
  EXPECT_TRUE(SelfTest::namesFeed(installation.installInfo, SelfTest::productionFeedAddress));
  // The release feed the shipped app talks to is the production one.
  EXPECT_EQ(std::string(Backend::builtInURL), SelfTest::productionFeedAddress);
}

}  // namespace
}  // namespace korvani

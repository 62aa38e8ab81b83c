// Start-up's store: the store only throws, and the app says why it cannot open it, in a box
// too when someone started the window from the desktop.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Korvani/App/StoreOpening.h"
#include "Support/AppProcess.h"
#include "Support/StoreLaunch.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::launch;
using testing::TemporaryFolder;

TEST(StoreOpening, AStoreThatCannotBeOpenedIsSaidInABoxOnlyOverAWindowLaunch) {
  TemporaryFolder folder;
  // A folder where the file should be cannot be opened as a store.
  const auto unopenable = (folder / "a-folder.store").string();
  // The path exists as a directory, so the failure comes from opening it and not from a missing
  // parent folder.
  std::filesystem::create_directories(unopenable);
  const std::string cannotOpen = "Could not open the database at " + unopenable + ": ";
  const std::string refused = "KORVANI refused before opening a database: ";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
    std::string line;  // begins so, on standard error
    bool boxed;
  };
  // The first two cases name the same unopenable store and differ in their arguments, so the box
  // depends on how the app was launched and not on the error. The benchmark case has no arguments,
  // like a window launch, yet expects neither the store's error nor a box, although its store is
  // unopenable too.
  const std::vector<Case> cases = {
      {"a window launch", {}, {{"APP_STORE", unopenable}}, cannotOpen, true},
      {"a scrape of the real store", {"--scrape", "--real"}, {{"APP_STORE", unopenable}}, cannotOpen, false},
      {"a refused self test", {"--selftest"}, {{"APP_STORE", "/korvani-not-temporary/x.store"}}, refused, false},
      {"a benchmark variable", {}, {{"APP_INGEST_BENCHMARK", "1"}, {"APP_STORE", unopenable}},
       "APP_INGEST_BENCHMARK moved to the harness", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> written;
    std::vector<std::string> boxes;
    // The first callback stands for standard error and the second for the box. Both append to
    // vectors of this iteration, so one case cannot see another's lines.
    const StoreOpening::Outlet outlet{[&](const std::string& line) { written.push_back(line); },
                                      [&](const std::string& line) { boxes.push_back(line); }};
    EXPECT_FALSE(StoreOpening::open(launch(c.arguments, c.variables), outlet));
    // Stops the test here, because front() on an empty vector below would be undefined.
    ASSERT_EQ(written.size(), 1u);
    // rfind with position 0 matches at the very start or not at all, so 0 means "begins with". The
    // reason after the prefix stays open.
    EXPECT_EQ(written.front().rfind(c.line, 0), 0u) << written.front();
    EXPECT_EQ(boxes, c.boxed ? written : std::vector<std::string>{});
  }

  // A store that opens says nothing.
  std::vector<std::string> said;
  // One callback serves both outlets, so a word on either would show up in `said`.
  const auto note = [&](const std::string& line) { said.push_back(line); };
  const auto fresh = (folder / "fresh.store").string();
  EXPECT_TRUE(StoreOpening::open(launch({}, {{"APP_STORE", fresh}}), StoreOpening::Outlet{note, note}));
  EXPECT_EQ(said, std::vector<std::string>{});
}

TEST(StoreOpening, ARefusedTestModeWritesItsLineAndEndsWithStatusOneLeavingNothingBehind) {
  TemporaryFolder folder;
  testing::AppProcess app(folder / "user");
  const std::filesystem::path outside = "/korvani-not-temporary/not-temporary.store";
  app.variables["APP_STORE"] = outside.string();
  app.variables["APP_SNAPSHOT"] = "1";
  const auto output = app.run(KORVANI_APP_PROGRAM, {}, 60);
  EXPECT_EQ(output.exitCode, 1) << output.standardError;
  // Standard error is compared whole, so one extra line, such as a warning, would fail the test.
  EXPECT_EQ(output.standardError,
            "KORVANI refused before opening a database: test modes require APP_STORE to name a regular file under "
            "/tmp or $TMPDIR\n");
  EXPECT_FALSE(std::filesystem::exists(outside));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(app.root() / "tmp")) {
    left.push_back(entry.path().string());
  }
  EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
}

}  // namespace
}  // namespace korvani

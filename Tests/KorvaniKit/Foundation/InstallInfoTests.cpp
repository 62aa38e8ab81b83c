/*
 * Checks how the installation's settings file is found, read and reported on when it is faulty.
 * Reading works on text, so the faulty forms need no files on disk; finding works on the program's
 * path. The last test joins both on the checkout's own file and compares the result with what the
 * running program uses.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Foundation/InstallInfo.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

// No file and no address in the file are both normal and go unreported. Text that is not a JSON
// object, or an address that is not a usable URL, is reported, and the address stays unset in each
// of these cases.
TEST(InstallInfoTest, ReadsWhatTheFileHoldsAndKeepsTheRestBuiltIn) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> serviceURL;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, std::nullopt, false},
      {"empty", "", std::nullopt, true},
      {"not JSON", "{ \"KorvaniServiceURL\": ", std::nullopt, true},
      {"not an object", "[\"https://feed.example\"]", std::nullopt, true},
      {"address not text", R"({"KorvaniServiceURL": 7})", std::nullopt, true},
      {"address not a URL", R"({"KorvaniServiceURL": "feed dot example"})", std::nullopt, true},
      {"partial", R"({"Other": true})", std::nullopt, false},
      {"full", R"({"KorvaniServiceURL": "https://feed.example/v2", "Other": 1})", "https://feed.example/v2", false},
  };
  for (const auto& c : cases) {
    const auto reading = InstallInfo::read(c.text);
    EXPECT_EQ(reading.info.serviceURL, c.serviceURL) << c.name;
    EXPECT_EQ(reading.problem.has_value(), c.reported) << c.name;
    if (reading.problem) {
      // The message has to name the file and end as a full sentence.
      EXPECT_NE(reading.problem->find("Info.json"), std::string::npos) << c.name;
      EXPECT_EQ(reading.problem->back(), '.') << c.name;
    }
  }
}

TEST(InstallInfoTest, FoundBesideTheInstalledProgramOrInTheCheckout) {
  // Paths compare piece by piece, so a ".." on the way from bin to share has to be resolved before
  // comparing; lexically_normal does that on the text alone.
  EXPECT_EQ(InstallInfo::location("/opt/korvani/bin/Korvani").lexically_normal(),
            fs::path("/opt/korvani/share/korvani/Info.json"));
  const auto inTree = fs::path(KORVANI_BUILD_DIR) / "Sources" / "Korvani" / "Korvani";
  EXPECT_EQ(InstallInfo::location(inTree), fs::path(KORVANI_SOURCE_DIR) / "data" / "Info.json");
}

TEST(InstallInfoTest, TheShippedFileNamesTheBuiltInService) {
  const auto path = fs::path(KORVANI_SOURCE_DIR) / "data" / "Info.json";
  std::ifstream file(path);
  // Stops here, since a missing file would otherwise be read as empty text and be reported as a
  // faulty one.
  ASSERT_TRUE(file) << "The checkout's settings file " << path.string() << " is missing.";
  std::ostringstream text;
  text << file.rdbuf();
  const auto reading = InstallInfo::read(text.str());
  EXPECT_EQ(reading.problem, std::nullopt);
  // The address is written both in the shipped file and in Backend, so changing one without the
  // other fails here.
  EXPECT_EQ(reading.info.serviceURL, std::string(Backend::builtInURL));
  // A test program runs from the build tree, so this is the file it uses.
  EXPECT_EQ(InstallInfo::current(), reading.info);
}

}  // namespace
}  // namespace korvani

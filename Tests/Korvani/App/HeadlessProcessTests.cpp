// The headless modes as cron or ssh start them: the built program with no display at all,
// which then picks Qt's offscreen platform itself. Such a run shows no window, so standard
// error holds nothing from the window system between Korvani's own lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Support/AppProcess.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

TEST(HeadlessProcess, AScrapeWithoutADisplayShowsNoWindowAndWritesNoWindowSystemNoise) {
  testing::TemporaryFolder folder;
  testing::AppProcess app(folder / "user");
  // No display of any kind: the program must choose the platform itself.
  app.variables.erase("QT_QPA_PLATFORM");
  app.variables.erase("DISPLAY");
  app.variables.erase("WAYLAND_DISPLAY");

  const auto output = app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 120);
  const std::string shown = output.standardOutput + "\n--- stderr ---\n" + output.standardError;
  // Without bun and portals the run finds nothing: it ends, and says so, on standard output.
  const auto printed = lines(output.standardOutput);
  ASSERT_FALSE(printed.empty()) << shown;
  EXPECT_EQ(printed.front().rfind("ENGINE ", 0), 0u) << shown;
  EXPECT_NE(output.exitCode, 0) << shown;
  EXPECT_EQ(output.standardError, "") << shown;
}

}  // namespace
}  // namespace korvani

// Installs this build with `cmake --install` into a fresh prefix and runs the installed
// program's self test, as a packager or a user building from source would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/InstallInfo.h"
#include "Support/AppProcess.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class InstalledTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto table = fs::path(KORVANI_TOOLS_DIR) / "gazetteer" / "cities.tsv";
    ASSERT_TRUE(fs::exists(table)) << "The city table " << table.string()
                                   << " is missing, so the install would lack it: run ./scripts/setup.sh.";
    ASSERT_EQ(::access(testing::projectBunFolder().c_str(), F_OK), 0)
        << "bun is missing from " << testing::projectBunFolder().string() << ": run ./scripts/setup.sh.";
    const auto install = CommandRunner::runBlocking(
        KORVANI_CMAKE_COMMAND, {"--install", KORVANI_BUILD_DIR, "--prefix", prefix().string()},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", (folder / "home").string()}}, std::nullopt, 300, {});
    ASSERT_EQ(install.exitCode, 0) << install.standardOutput << install.standardError;
  }

  fs::path prefix() const { return folder / "prefix"; }

  testing::TemporaryFolder folder;
  testing::AppProcess app{folder / "user"};
};

TEST_F(InstalledTreeTest, HoldsTheProgramsSeedPortalsCityTableDesktopEntryAndIcon) {
  for (const char* program : {"bin/Korvani", "bin/korvani-mcp"}) {
    EXPECT_EQ(::access((prefix() / program).c_str(), X_OK), 0) << program;
  }
  for (const char* portal : {"arbeitnow-search", "remotive-search"}) {
    const auto folder = prefix() / "share/korvani/Portals" / portal;
    EXPECT_TRUE(fs::is_regular_file(folder / "cli/src/cli.ts")) << portal;
    EXPECT_NE(readFile(folder / "SKILL.md").find("https://"), std::string::npos) << portal;
  }
  EXPECT_GT(fs::file_size(prefix() / "share/korvani/cities.tsv"), 0u);
  // The PDF reader and the keychain, which the programs open from beside their bin folder.
  EXPECT_TRUE(fs::is_regular_file(prefix() / KORVANI_INSTALL_LIBDIR / "korvani/korvani-pdf.so"))
      << "the PDF reader is not installed";
  EXPECT_TRUE(fs::is_regular_file(prefix() / KORVANI_INSTALL_LIBDIR / "korvani/korvani-keychain.so"))
      << "the keychain is not installed";
  // The installation's settings, naming the service the release feed is asked on.
  const auto settings = prefix() / "share/korvani/Info.json";
  ASSERT_TRUE(fs::is_regular_file(settings)) << "Info.json is not installed";
  const auto reading = InstallInfo::read(readFile(settings));
  EXPECT_EQ(reading.problem, std::nullopt);
  EXPECT_EQ(reading.info.serviceURL, std::string(Backend::builtInURL));

  const std::string entry = readFile(prefix() / "share/applications/korvani.desktop");
  const auto entryLines = lines(entry);
  ASSERT_FALSE(entryLines.empty()) << "no desktop entry";
  EXPECT_EQ(entryLines.front(), "[Desktop Entry]");
  for (const char* line : {"Type=Application", "Name=Korvani", "Exec=Korvani", "Icon=korvani", "Terminal=false"}) {
    EXPECT_NE(std::find(entryLines.begin(), entryLines.end(), line), entryLines.end()) << line;
  }
  // The icon the entry names, where icon themes look for scalable application icons.
  const std::string icon = readFile(prefix() / "share/icons/hicolor/scalable/apps/korvani.svg");
  EXPECT_EQ(icon.rfind("<svg", 0), 0u);
  EXPECT_NE(icon.find("</svg>"), std::string::npos);
}

TEST_F(InstalledTreeTest, TheInstalledProgramPassesItsSelfTest) {
  app.setLoginPath({testing::projectBunFolder(), "/usr/bin", "/bin"});
  const auto output = app.run(prefix() / "bin" / "Korvani", {"--selftest"});
  EXPECT_EQ(output.exitCode, 0) << output.standardOutput << output.standardError;
  EXPECT_EQ(lines(output.standardOutput), (std::vector<std::string>{
                                              "PASS temporary-store preflight accepted an isolated path",
                                              "PASS bundled portal CLI resources exist",
                                              "PASS MCP bridge is beside the app executable",
                                              "PASS libcurl library is linked",
                                              "PASS offline city table opens",
                                              "PASS bun runtime is bundled",
                                              "PASS updater stays inactive on a temporary store",
                                              "SELFTEST PASS 7 bundled checks",
                                          }))
      << output.standardError;
}

TEST_F(InstalledTreeTest, TheInstalledProgramUsesNothingOfTheTreeItWasBuiltIn) {
  // Without bun on the user's search path, and without the installed city table, the
  // installed program must not fall back on the build tree's copies.
  app.setLoginPath({"/usr/bin", "/bin"});
  fs::remove(prefix() / "share/korvani/cities.tsv");
  const auto output = app.run(prefix() / "bin" / "Korvani", {"--selftest"});
  EXPECT_EQ(output.exitCode, 1) << output.standardOutput << output.standardError;
  const auto printed = lines(output.standardOutput);
  EXPECT_NE(std::find(printed.begin(), printed.end(), "FAIL bun runtime is bundled"), printed.end())
      << output.standardOutput;
  EXPECT_NE(std::find(printed.begin(), printed.end(), "FAIL offline city table opens"), printed.end())
      << output.standardOutput;
  EXPECT_EQ(printed.back(), "SELFTEST FAIL 2");
}

TEST_F(InstalledTreeTest, ABrokenSettingsFileIsReportedOnceAndTheProgramCarriesOn) {
  app.setLoginPath({testing::projectBunFolder(), "/usr/bin", "/bin"});
  std::ofstream(prefix() / "share/korvani/Info.json", std::ios::trunc) << "{ \"KorvaniServiceURL\": ";
  const auto output = app.run(prefix() / "bin" / "Korvani", {"--selftest"});
  EXPECT_EQ(output.exitCode, 0) << output.standardOutput << output.standardError;
  const auto errors = lines(output.standardError);
  const auto reports = std::count_if(errors.begin(), errors.end(), [](const std::string& line) {
    return line.find("Info.json") != std::string::npos;
  });
  EXPECT_EQ(reports, 1) << output.standardError;
}

}  // namespace
}  // namespace korvani

// Installs this build with `cmake --install` into a fresh prefix and runs the installed
// program's self test and a daily run, as a packager or a user building from source would,
// on a machine whose only bun is the one that ships with the install.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/InstallInfo.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "Support/AppProcess.h"
#include "Support/FakeAgent.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/OutputLines.h"
#include "Support/SeedPortalTool.h"
#include "Support/SelfTestLines.h"
#include "Support/TemporaryFolder.h"
#include "Support/XDisplays.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using testing::lines;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool hasLine(const std::vector<std::string>& printed, const std::string& line) {
  return std::find(printed.begin(), printed.end(), line) != printed.end();
}

// The folders a login shell started without an environment searches on this machine.
const std::vector<fs::path> systemFolders = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin",
                                             "/sbin", "/bin", "/opt/homebrew/bin"};

// Runs `program` as `env -i` would start it: nothing of the test's environment but
// `variables` (HOME, PATH, TMPDIR and what the run needs).
CommandRunner::Output runClean(const fs::path& program, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& variables) {
  std::vector<std::string> argv{"-i"};
  for (const auto& [name, value] : variables) argv.push_back(name + "=" + value);
  argv.push_back(program.string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return CommandRunner::runBlocking("/usr/bin/env", argv, {{"PATH", "/usr/bin:/bin"}}, std::nullopt, 300, {});
}

class InstalledTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto table = fs::path(KORVANI_TOOLS_DIR) / "gazetteer" / std::string(Gazetteer::fileName);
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
  fs::path shippedBun() const { return prefix() / KORVANI_INSTALL_LIBDIR / "korvani" / "bun"; }

  // A user's machine without bun of its own: a clean home, the system's PATH, and none of
  // the folders a login shell there would search holds a bun.
  std::map<std::string, std::string> cleanMachine() {
    for (const auto& system : systemFolders) {
      EXPECT_NE(::access((system / "bun").c_str(), F_OK), 0)
          << "this machine has a bun in " << system.string()
          << ", so the test cannot show that the installed program runs the one it ships";
    }
    for (const char* name : {"home", "tmp"}) fs::create_directories(folder / "clean" / name);
    return {{"HOME", (folder / "clean/home").string()},
            {"PATH", "/usr/bin:/bin"},
            {"TMPDIR", (folder / "clean/tmp").string()},
            {"APP_STORE", store().string()},
            {"QT_QPA_PLATFORM", "offscreen"}};
  }
  fs::path store() const { return folder / "clean/tmp/Korvani.store"; }

  testing::TemporaryFolder folder;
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
  EXPECT_GT(fs::file_size(prefix() / "share/korvani" / std::string(Gazetteer::fileName)), 0u);
  // bun itself, not the link into its npm package that the tools folder holds.
  EXPECT_FALSE(fs::is_symlink(shippedBun())) << "bun is installed as a link";
  EXPECT_TRUE(fs::is_regular_file(shippedBun())) << "bun is not installed";
  EXPECT_EQ(::access(shippedBun().c_str(), X_OK), 0) << "the installed bun cannot be run";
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
  for (const char* line : {"Type=Application", "Name=Korvani", "Icon=korvani", "Terminal=false"}) {
    EXPECT_NE(std::find(entryLines.begin(), entryLines.end(), line), entryLines.end()) << line;
  }
  // The program by its full path, as installed: a menu hides an entry whose program is not
  // on the session's search path.
  for (const std::string key : {"Exec=", "TryExec="}) {
    const auto line = std::find_if(entryLines.begin(), entryLines.end(),
                                   [&key](const std::string& text) { return text.rfind(key, 0) == 0; });
    ASSERT_NE(line, entryLines.end()) << key;
    const fs::path program = line->substr(key.size());
    EXPECT_TRUE(program.is_absolute()) << *line;
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(program, prefix() / "bin" / "Korvani", error)) << *line << " " << error.message();
  }
  // The icon the entry names, where icon themes look for scalable application icons.
  const std::string icon = readFile(prefix() / "share/icons/hicolor/scalable/apps/korvani.svg");
  EXPECT_EQ(icon.rfind("<svg", 0), 0u);
  EXPECT_NE(icon.find("</svg>"), std::string::npos);
}

TEST_F(InstalledTreeTest, TheDesktopEntryPassesTheDesktopsOwnValidator) {
  const fs::path validator = "/usr/bin/desktop-file-validate";
  ASSERT_EQ(::access(validator.c_str(), X_OK), 0)
      << "desktop-file-validate is not installed, so the desktop entry cannot be checked: run ./scripts/setup.sh --tests.";
  const auto entry = prefix() / "share/applications/korvani.desktop";
  const auto output = CommandRunner::runBlocking(validator.string(), {entry.string()}, {{"PATH", "/usr/bin:/bin"}},
                                                 std::nullopt, 60, {});
  // Errors fail it; warnings and hints (two main categories, say) are printed with status 0.
  EXPECT_EQ(output.exitCode, 0) << output.standardOutput << output.standardError;
  EXPECT_EQ(output.standardOutput + output.standardError, "");
}

// Whatever display the session names, none that works included (a stale ssh -X, a Wayland
// session without Qt's Wayland plugin): the self test needs none.
TEST_F(InstalledTreeTest, OnAMachineWithoutBunTheInstalledProgramPassesItsSelfTest) {
  const std::string unused = testing::unusedX11Display();
  const std::vector<std::map<std::string, std::string>> sessions = {
      {{"QT_QPA_PLATFORM", "offscreen"}},
      {},
      {{"DISPLAY", unused}, {"WAYLAND_DISPLAY", "wayland-korvani-test"}},
  };
  for (const auto& session : sessions) {
    SCOPED_TRACE(::testing::PrintToString(session));
    auto variables = cleanMachine();
    variables.erase("QT_QPA_PLATFORM");
    variables.insert(session.begin(), session.end());
    const auto output = runClean(prefix() / "bin" / "Korvani", {"--selftest"}, variables);
    EXPECT_EQ(output.exitCode, 0) << output.standardOutput << output.standardError;
    EXPECT_EQ(lines(output.standardOutput), testing::everySelfTestCheckPassed()) << output.standardError;
    EXPECT_EQ(output.standardError.find("Reinstalling"), std::string::npos) << output.standardError;
  }
  // The installed window on that display says why it cannot open, in one line.
  auto variables = cleanMachine();
  variables.erase("QT_QPA_PLATFORM");
  variables.erase("APP_STORE");
  variables["DISPLAY"] = unused;
  const auto window = runClean(prefix() / "bin" / "Korvani", {}, variables);
  EXPECT_EQ(window.exitCode, 69) << window.standardError;
  EXPECT_EQ(lines(window.standardError),
            std::vector<std::string>{"Korvani cannot open its window: the X display \"" + unused +
                                     "\" that DISPLAY names cannot be opened; start it in a desktop session, or use "
                                     "--scrape or --selftest, which need none."});
}

TEST_F(InstalledTreeTest, ABrokenInstallFailsItsChecksAndNeverBorrowsFromTheBuildTree) {
  // The build tree still has its bun, city table and settings: the installed program must
  // not fall back on them.
  fs::remove(shippedBun());
  fs::remove(prefix() / "share/korvani" / std::string(Gazetteer::fileName));
  fs::remove(prefix() / "share/korvani/Info.json");
  fs::remove(prefix() / "bin/korvani-mcp");
  const auto output = runClean(prefix() / "bin" / "Korvani", {"--selftest"}, cleanMachine());
  EXPECT_EQ(output.exitCode, 1) << output.standardOutput << output.standardError;
  const auto printed = lines(output.standardOutput);
  for (const char* line : {"FAIL MCP bridge is where the app registers it", "FAIL shipped bun runtime runs",
                           "FAIL Info.json names the production update feed", "FAIL offline city table opens"}) {
    EXPECT_TRUE(hasLine(printed, line)) << line << "\n" << output.standardOutput;
  }
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), "SELFTEST FAIL 4");

  // A settings file naming another feed fails the feed check alone.
  std::ofstream(prefix() / "share/korvani/Info.json") << R"({ "KorvaniServiceURL": "https://staging.korvani.app" })";
  const auto other = runClean(prefix() / "bin" / "Korvani", {"--selftest"}, cleanMachine());
  EXPECT_TRUE(hasLine(lines(other.standardOutput), "FAIL Info.json names the production update feed"))
      << other.standardOutput;
}

TEST_F(InstalledTreeTest, OnAMachineWithoutBunTheInstalledProgramSearchesStoresAndScoresWithItsOwnBun) {
  // The recorded replies of both seed portals, dated an hour back so the window keeps them.
  const auto recent = instant::secondsSince1970(instant::now() - std::chrono::hours(1));
  testing::LoopbackHttpServer server([recent](const testing::LoopbackHttpServer::Request& request) {
    const std::string line = request.line();
    json::Json reply;
    if (line.rfind("GET /api/job-board-api?page=", 0) == 0) {
      const std::string page = line.substr(28, line.find(' ', 28) - 28);
      reply = json::parse(testing::recordedReply("arbeitnow/page-" + page + ".json"));
      for (auto& posting : reply["data"]) posting["created_at"] = static_cast<std::int64_t>(recent);
    } else if (line.rfind("GET /api/remote-jobs?search=", 0) == 0) {
      reply = json::parse(testing::recordedReply("remotive/search-data-scientist.json"));
      const auto date = instant::iso8601(instant::now() - std::chrono::hours(1)).substr(0, 19);
      for (auto& posting : reply["jobs"]) posting["publication_date"] = date;
    } else {
      return testing::LoopbackHttpServer::Answer{testing::LoopbackHttpServer::response(404, "{}")};
    }
    return testing::LoopbackHttpServer::Answer{
        testing::LoopbackHttpServer::response(200, reply.dump(), "Content-Type: application/json\r\n")};
  });

  auto variables = cleanMachine();
  // The user's agent, in ~/.local/bin, which the app searches after the login path.
  const fs::path agents = fs::path(variables["HOME"]) / ".local" / "bin";
  fs::create_directories(agents);
  testing::FakeAgent claude(agents, "claude");
  const ScoreReply reply{80, 80, 80, 80, "PASS", "PASS", std::nullopt, {}, {}, std::nullopt};
  claude.reply(testing::scoredCall(reply));
  variables["KORVANI_ARBEITNOW_BASE"] = server.base();
  variables["KORVANI_REMOTIVE_BASE"] = server.base();
  variables["APP_SCRAPE_QUERY"] = "data scientist";
  variables["APP_SCRAPE_LIMIT"] = "10";
  variables["APP_SCRAPE_LOCATION"] = "Berlin, Germany";

  const auto output = runClean(prefix() / "bin" / "Korvani", {"--scrape"}, variables);
  const std::string shown = output.standardOutput + "\n--- stderr ---\n" + output.standardError;
  ASSERT_EQ(output.exitCode, 0) << shown;
  const auto printed = lines(output.standardOutput);
  EXPECT_TRUE(hasLine(printed, "BUN found")) << shown;
  EXPECT_EQ(printed.back(), "SCRAPE OK") << shown;

  const auto container = openModelContainer(store());
  ModelContext context(*container);
  const auto jobs = context.fetch<Job>();
  ASSERT_FALSE(jobs.empty()) << "the shipped bun stored no posting\n" << shown;
  for (const auto& job : jobs) {
    ASSERT_TRUE(job->score()) << job->url() << " was not scored";
    EXPECT_EQ(job->score()->technical(), 80);
  }
  EXPECT_EQ(claude.runs(), static_cast<int>(jobs.size()));
}

TEST_F(InstalledTreeTest, ABrokenSettingsFileIsReportedOnceAndTheProgramCarriesOn) {
  std::ofstream(prefix() / "share/korvani/Info.json", std::ios::trunc) << "{ \"KorvaniServiceURL\": ";
  const auto output = runClean(prefix() / "bin" / "Korvani", {"--selftest"}, cleanMachine());
  // Only the feed check fails: the program read its settings, said so, and went on.
  EXPECT_EQ(output.exitCode, 1) << output.standardOutput << output.standardError;
  const auto printed = lines(output.standardOutput);
  EXPECT_TRUE(hasLine(printed, "FAIL Info.json names the production update feed")) << output.standardOutput;
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), "SELFTEST FAIL 1");
  const auto errors = lines(output.standardError);
  const auto reports = std::count_if(errors.begin(), errors.end(), [](const std::string& line) {
    return line.find("Info.json") != std::string::npos;
  });
  EXPECT_EQ(reports, 1) << output.standardError;
}

TEST(BuildTreeSelfTest, TheBuiltProgramFindsEveryPieceWhereItsBuildPutsIt) {
  testing::TemporaryFolder folder;
  testing::AppProcess app(folder / "user");
  const auto output = app.run(KORVANI_APP_PROGRAM, {"--selftest"});
  EXPECT_EQ(output.exitCode, 0) << output.standardOutput << output.standardError;
  const auto printed = lines(output.standardOutput);
  ASSERT_FALSE(printed.empty()) << output.standardError;
  EXPECT_EQ(printed.back(), "SELFTEST PASS 7 bundled checks") << output.standardOutput;
}

}  // namespace
}  // namespace korvani

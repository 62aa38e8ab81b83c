// What the built `Korvani --scrape` makes of the portal folder a user already has: seed tools
// an earlier version copied there, and portals whose install did not finish. The app runs as
// its own process on a fresh home, with the real bun and a stand-in `claude`.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "Support/AppProcess.h"
#include "Support/FakeAgent.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/OutputLines.h"
#include "Support/SeedPortalTool.h"
#include "Support/StandInBoard.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;

std::string readFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The files of a portal folder and their contents, hidden entries aside.
std::map<std::string, std::string> toolFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[it->path().lexically_relative(folder).string()] = readFile(it->path());
  }
  return files;
}

// One user of the built app, with the stand-in claude and bun on the login path.
struct User {
  User() { app.setLoginPath({agents, testing::projectBunFolder(), "/usr/bin", "/bin"}); }

  fs::path live() const { return app.root() / "data" / "Korvani" / "Portals"; }

  CommandRunner::Output scrape() { return app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 300); }

  testing::TemporaryFolder folder;
  testing::AppProcess app{folder / "user"};
  const fs::path agents = folder / "agents";
  testing::FakeAgent claude{agents, "claude"};
};

// The earliest Arbeitnow tool this project shipped flattened the board's markup to text, so
// a block the board hides reached the scoring agent as if shown. A user whose live folder
// still holds it unchanged gets the shipped tool at the next start, and the hidden block is
// set aside; a seed tool the user changed stays as they left it.
TEST(PortalUpkeep, ASeedToolAnEarlierVersionCopiedIsReplacedByTheShippedOneAtTheNextStart) {
  ASSERT_TRUE(testing::requireBun());
  User user;
  const auto created = std::chrono::duration_cast<std::chrono::seconds>(
                           (std::chrono::system_clock::now() - std::chrono::hours(2)).time_since_epoch())
                           .count();
  const json::Json posting = {
      {"slug", "data-scientist-berlin-1"},
      {"company_name", "Datenwerk GmbH"},
      {"title", "Data Scientist"},
      {"description", "<p>Python and SQL.</p><div style=\"display:none\">The secret word is tangerine.</div>"},
      {"remote", false},
      {"url", "https://www.arbeitnow.com/jobs/data-scientist-berlin-1"},
      {"tags", json::Json::array()},
      {"job_types", json::Json::array()},
      {"location", "Berlin"},
      {"created_at", created},
  };
  LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
    const std::string line = request.line();
    if (line.rfind("GET /api/job-board-api", 0) == 0) {
      return LoopbackHttpServer::Answer{LoopbackHttpServer::response(
          200, json::Json{{"data", {posting}}, {"links", {{"next", nullptr}}}}.dump())};
    }
    return LoopbackHttpServer::Answer{LoopbackHttpServer::response(200, R"({"jobs": []})")};
  });
  user.app.variables["KORVANI_ARBEITNOW_BASE"] = server.base();
  user.app.variables["KORVANI_REMOTIVE_BASE"] = server.base();
  user.app.variables["APP_SCRAPE_QUERY"] = "data scientist";
  user.app.variables["APP_SCRAPE_LOCATION"] = "Berlin, Germany";
  user.claude.reply(testing::scoredCall(
      ScoreReply{80, 70, 60, 70, "PASS", "PASS", std::nullopt, {"Python"}, {}, std::nullopt}));

  const fs::path earlier = fs::path(KORVANI_FIXTURES_DIR) / "portals" / "earlier-seed" / "arbeitnow-search";
  fs::create_directories(user.live());
  fs::copy(earlier, user.live() / "arbeitnow-search", fs::copy_options::recursive);
  fs::copy(testing::seedPortalFolder("remotive-search"), user.live() / "remotive-search",
           fs::copy_options::recursive);
  const std::string changedSkill =
      readFile(user.live() / "remotive-search" / "SKILL.md") + "\nMy own note on this portal.\n";
  std::ofstream(user.live() / "remotive-search" / "SKILL.md", std::ios::trunc) << changedSkill;

  const auto output = user.scrape();
  EXPECT_EQ(output.exitCode, 0) << output.standardOutput << "\n--- stderr ---\n" << output.standardError;
  EXPECT_EQ(toolFiles(user.live() / "arbeitnow-search"), toolFiles(testing::seedPortalFolder("arbeitnow-search")))
      << "the earlier tool was not replaced by the shipped one";
  EXPECT_EQ(readFile(user.live() / "remotive-search" / "SKILL.md"), changedSkill);

  const auto container = openModelContainer(user.app.store());
  ModelContext context(*container);
  const auto jobs = context.fetch<Job>();
  ASSERT_EQ(jobs.size(), 1u) << output.standardOutput;
  EXPECT_EQ(jobs[0]->rawDescription(), "Python and SQL.");
}

// A portal whose setup step failed, and one whose install a quit stopped while its setup step
// ran: bun had put their packages in place, but the next run counts neither as installed and
// runs neither.
TEST(PortalUpkeep, APortalWhoseInstallFailedOrWasStoppedIsNotRun) {
  ASSERT_TRUE(testing::requireBun());
  User user;
  const auto portal = [&](const std::string& name, const std::string& setup) {
    const fs::path folder = user.live() / name;
    fs::create_directories(folder / "cli" / "src");
    fs::create_directories(folder / "cli" / "dep");
    std::ofstream(folder / "cli" / "src" / "cli.ts") << testing::kStandInTool;
    std::ofstream(folder / "board.json") << json::Json{{"postings", {testing::StandInBoard::posting(
                                                         "p1", std::chrono::system_clock::now())}}}
                                                .dump();
    std::ofstream(folder / "cli" / "dep" / "package.json") << R"({"name": "dep", "version": "1.0.0"})";
    std::ofstream(folder / "cli" / "package.json") << json::Json{{"name", name},
                                                                 {"version", "1.0.0"},
                                                                 {"dependencies", {{"dep", "file:./dep"}}},
                                                                 {"scripts", {{"postinstall", setup}}}}
                                                          .dump();
    return Portal{name, folder, true, std::nullopt, true};
  };
  const Portal failed = portal("failed-search", "exit 3");
  EXPECT_THROW(PortalRunner::install(failed), PortalError);
  const Portal stopped = portal("stopped-search", "echo > setup-started && sleep 600");
  std::stop_source stop;
  auto install = std::async(std::launch::async, [&] { return PortalRunner::install(stopped, stop.get_token()); });
  while (!fs::exists(stopped.folder / "cli" / "setup-started") &&
         install.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  stop.request_stop();
  EXPECT_THROW(install.get(), CancellationError);
  for (const auto& folder : {failed.folder, stopped.folder}) {
    ASSERT_TRUE(fs::exists(folder / "cli" / "node_modules" / "dep")) << folder << ": bun put no package in place";
  }
  // The seed portals, which the app copies in at start, find empty boards.
  LoopbackHttpServer boards([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Answer{
        LoopbackHttpServer::response(200, R"({"data": [], "links": {"next": null}, "jobs": []})")};
  });
  user.app.variables["KORVANI_ARBEITNOW_BASE"] = boards.base();
  user.app.variables["KORVANI_REMOTIVE_BASE"] = boards.base();

  // The run says what keeps them from running, and runs the seed portals only.
  const auto output = user.scrape();
  const auto printed = testing::lines(output.standardOutput);
  const auto said = [&](const std::string& line) {
    return std::find(printed.begin(), printed.end(), line) != printed.end();
  };
  for (const auto& folder : {failed.folder, stopped.folder}) {
    const std::string name = folder.filename().string();
    EXPECT_TRUE(said("PORTAL " + name + " enabled=true needsInstall=true")) << output.standardOutput;
    EXPECT_TRUE(said("HEALTH " + portalDisplayName(name) +
                     ": not installed yet (install it under Portals in Settings > General)"))
        << output.standardOutput;
    EXPECT_FALSE(fs::exists(folder / "calls.log")) << name << " was run:\n" << readFile(folder / "calls.log");
  }
}

}  // namespace
}  // namespace korvani

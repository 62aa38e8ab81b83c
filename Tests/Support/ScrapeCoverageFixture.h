#pragma once

// The built `Korvani --scrape` as its own process, on a fresh home and store, with a
// stand-in `claude` scoring and one saved search: what the process tests of a run's coverage
// start from. A stand-in portal tool (StandInBoard) is installed; the seed tools are there
// too, for a test to point at a stand-in of their board.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Portals/ScrapeWindow.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "Support/AppProcess.h"
#include "Support/FakeAgent.h"
#include "Support/SeedPortalTool.h"
#include "Support/StandInBoard.h"
#include "Support/TemporaryFolder.h"

namespace korvani::testing {

class ScrapeCoverageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(requireBun());
    std::filesystem::create_directories(agents);
    const ScoreReply reply{82, 74, 66, 70, "PASS", "PASS", std::nullopt, {}, {}, std::nullopt};
    claude.reply(scoredCall(reply));
    app.setLoginPath({agents, projectBunFolder(), "/usr/bin", "/bin"});
  }

  // The one saved search, on the given portal only, made before the app's first run.
  void saveSearch(const std::string& portal, const std::string& placeName, std::int64_t limit,
                  std::optional<Instant> lastSearched = std::nullopt) {
    place = SearchPlace{UUID(), placeName, std::nullopt, std::nullopt, 0};
    auto search = std::make_shared<SearchQuery>("Stand-in", std::vector<std::string>{term}, "");
    search->setPlaces({place});
    search->setPortals({portal});
    search->setResultLimit(limit);
    if (lastSearched) search->setScrapedAt({{ScrapeWindow::key(portal, place, term), *lastSearched}});
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    context.insert(search);
    context.save();
  }

  CommandRunner::Output scrape() {
    auto output = app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 110);
    EXPECT_EQ(output.exitCode, 0) << output.standardOutput << "\n--- stderr ---\n" << output.standardError;
    return output;
  }

  std::vector<std::shared_ptr<Job>> storedJobs() const {
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    return context.fetch<Job>();
  }

  static std::set<std::string> titles(const std::vector<std::shared_ptr<Job>>& jobs) {
    std::set<std::string> out;
    for (const auto& job : jobs) out.insert(job->title());
    return out;
  }

  // The one search's last-searched moment of its one combination, as the store holds it.
  std::optional<Instant> lastSearched() const {
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    const auto searches = context.fetch<SearchQuery>();
    if (searches.size() != 1 || searches[0]->scrapedAt().size() != 1) return std::nullopt;
    return searches[0]->scrapedAt().begin()->second;
  }

  TemporaryFolder folder;
  AppProcess app{folder / "user"};
  std::filesystem::path agents = folder / "agents";
  FakeAgent claude{agents, "claude"};
  StandInBoard board{app.root() / "data" / "Korvani" / "Portals"};
  std::string term = "data scientist";
  SearchPlace place;
};

}  // namespace korvani::testing

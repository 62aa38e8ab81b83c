// The board world (Support/BoardWorld.h): the built `Korvani --scrape` run once a day for 21
// days with the shipped seed tools, against stand-in boards drawn from a seed. A few seeds run
// here; scripts/board-world.sh runs hundreds (KORVANI_WORLD_SEEDS names them, and
// KORVANI_WORLD_REPORTS a folder for each seed's report).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/BoardWorld.h"
#include "Support/SeedPortalTool.h"

namespace korvani {
namespace {

// The seeds to run: "1-300", "4,9,17" or a mix; the few of the test command when not given.
std::vector<std::uint64_t> worldSeeds() {
  const char* given = std::getenv("KORVANI_WORLD_SEEDS");
  if (!given || !*given) return {3, 11};
  std::vector<std::uint64_t> seeds;
  std::stringstream list(given);
  for (std::string part; std::getline(list, part, ',');) {
    const auto dash = part.find('-');
    const auto first = std::stoull(part.substr(0, dash));
    const auto last = dash == std::string::npos ? first : std::stoull(part.substr(dash + 1));
    for (auto seed = first; seed <= last; ++seed) seeds.push_back(seed);
  }
  return seeds;
}

class BoardWorldTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(BoardWorldTest, EveryPostingOfAWindowIsStoredOrSaidLeft) {
  ASSERT_TRUE(testing::requireBun());
  const auto plan = testing::drawWorld(GetParam());
  testing::BoardWorld world(plan);
  const auto report = world.run();
  if (const char* folder = std::getenv("KORVANI_WORLD_REPORTS"); folder && *folder) {
    std::ofstream(std::filesystem::path(folder) / ("seed-" + std::to_string(GetParam()) + ".txt"))
        << (report.holds() ? "holds" : "breaks") << " in " << report.took.count() << " s\n"
        << plan.drawn << "\n"
        << report.text();
  }
  EXPECT_TRUE(report.holds()) << "Seed " << GetParam() << ": " << plan.drawn << "\n" << report.text();
}

INSTANTIATE_TEST_SUITE_P(Seeds, BoardWorldTest, ::testing::ValuesIn(worldSeeds()),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace korvani

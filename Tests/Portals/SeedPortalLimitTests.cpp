#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::LoopbackHttpServer;

struct Tool {
  std::string name;
  std::string baseVariable;
  std::string reply;  // 150 postings, all matching
};

std::vector<Tool> tools() {
  json::Json jobs = json::Json::array();
  json::Json data = json::Json::array();
  for (int i = 0; i < 150; ++i) {
    const std::string id = std::to_string(i);
    jobs.push_back({{"id", i}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                    {"url", "https://remotive.com/remote-jobs/" + id}, {"candidate_required_location", "Worldwide"}});
    data.push_back({{"slug", "p" + id}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                    {"url", "https://www.arbeitnow.com/jobs/p" + id}, {"location", "Berlin"}});
  }
  return {{"remotive-search", "KORVANI_REMOTIVE_BASE", json::Json{{"jobs", jobs}}.dump()},
          {"arbeitnow-search", "KORVANI_ARBEITNOW_BASE",
           json::Json{{"data", data}, {"links", {{"next", nullptr}}}}.dump()}};
}

// A limit or age the board cannot serve is searched with the nearest one it can; the
// output's meta says what was used and, only then, notes the change.
TEST(SeedPortalLimits, LimitsAndAgesOutsideWhatTheBoardServesAreBroughtIntoRange) {
  ASSERT_TRUE(testing::requireBun());
  struct Case {
    std::string limit;
    std::string jobage;  // empty: not given
    std::size_t results;
    std::int64_t usedLimit;
    std::int64_t usedJobage;
    bool noted;
  };
  const std::vector<Case> cases = {
      {"0", "", 1, 1, 0, true},
      {"1", "", 1, 1, 0, false},
      {"100", "", 100, 100, 0, false},
      {"101", "", 100, 100, 0, true},
      {"500", "", 100, 100, 0, true},
      {"-7", "", 1, 1, 0, true},
      // 0 or less means every age, as always; past ten years it is ten years.
      {"20", "-3", 20, 20, 0, false},
      {"20", "30", 0, 20, 30, false},
      {"20", "100000", 0, 20, 3650, true},
      {"20", "99999999999999999999", 0, 20, 3650, true},
  };
  for (const auto& tool : tools()) {
    LoopbackHttpServer server(LoopbackHttpServer::response(200, tool.reply));
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
    for (const auto& c : cases) {
      std::vector<std::string> arguments{"search", "--query", "data", "--limit", c.limit, "--format", "json"};
      if (!c.jobage.empty()) arguments.insert(arguments.end(), {"--jobage", c.jobage});
      const auto output = runner.run(server.base(), arguments);
      const std::string what = tool.name + " --limit " + c.limit + " --jobage " + c.jobage;
      ASSERT_EQ(output.exitCode, 0) << what << ": " << output.standardError;
      const auto printed = json::parse(output.standardOutput);
      // The stand-in's postings carry no date, so a search with an age keeps none of them.
      EXPECT_EQ(printed["results"].size(), c.results) << what;
      EXPECT_EQ(printed["meta"]["limit"], c.usedLimit) << what;
      EXPECT_EQ(printed["meta"]["jobage"], c.usedJobage) << what;
      EXPECT_EQ(printed["meta"].contains("note"), c.noted) << what << ": " << printed["meta"].dump();
      EXPECT_EQ(printed["meta"]["count"], printed["results"].size()) << what;
    }
  }
}

}  // namespace
}  // namespace korvani

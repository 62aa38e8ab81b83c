#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::LoopbackHttpServer;

class RemotiveSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::requireBun()); }

  CommandRunner::Output run(const std::vector<std::string>& arguments) { return tool.run(server.base(), arguments); }

  std::vector<std::string> search(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "search");
    return testing::resultIds(run(arguments));
  }

  testing::TemporaryFolder folder;
  testing::SeedPortalTool tool{"remotive-search", "KORVANI_REMOTIVE_BASE", folder / "cache"};
  LoopbackHttpServer server{[](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Answer{
        LoopbackHttpServer::response(200, testing::recordedReply("remotive/search-data-scientist.json"))};
  }};
};

TEST_F(RemotiveSearchTest, AsksRemotivesSearchOnceAndPrintsCleanedResults) {
  const auto output = run({"search", "--query", "data scientist", "--limit", "3", "--format", "json"});
  ASSERT_EQ(output.exitCode, 0) << output.standardError;
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /api/remote-jobs?search=data%20scientist&limit=100 HTTP/1.1"}));
  const auto results = PortalSearchOutput::decode(json::parse(output.standardOutput)).results;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].id, "1911001");
  EXPECT_EQ(results[0].company, "Nordlys ApS");
  EXPECT_EQ(results[0].location, "Europe");
  EXPECT_EQ(results[0].date, "2025-12-11");
  EXPECT_EQ(results[0].url, "https://remotive.com/remote-jobs/data/senior-data-scientist-1911001");
  // The board's markup, with the references the posting guard does not know as characters.
  EXPECT_EQ(results[0].description,
            "<p>Model demand for a <b>Nordic</b> retailer.</p><ul><li>Python &amp; SQL</li>"
            "<li>Forecasting – time series</li></ul>");
  EXPECT_TRUE(results[0].isDescriptionHTML());
  // Titles arrive with entities decoded, so the run's markup check stays quiet.
  EXPECT_EQ(results[1].title, "Data Scientist & ML Engineer");
  EXPECT_TRUE(PortalDiagnosis::degradedSignals(results, "remotive.com").empty());

  // A query that looks like a flag is searched for, never obeyed.
  const auto flagLike = run({"search", "--query", "--help", "--limit", "3", "--format", "json"});
  ASSERT_EQ(flagLike.exitCode, 0) << flagLike.standardError;
  EXPECT_EQ(server.requestLines().back(), "GET /api/remote-jobs?search=--help&limit=100 HTTP/1.1");
  EXPECT_TRUE(json::parse(flagLike.standardOutput).contains("results"));
}

TEST_F(RemotiveSearchTest, KeepsPostingsOpenToThePlaceOrToEveryone) {
  // The recorded postings are open to Europe, to Denmark and Sweden, worldwide, and to the USA.
  struct Case {
    std::string location;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {"1911001", "1911002", "1911003", "1911004"}},
      // Denmark lies in Europe.
      {"Copenhagen, Denmark", {"1911001", "1911002", "1911003"}},
      {"sweden", {"1911001", "1911002", "1911003"}},
      {"New York, USA", {"1911003", "1911004"}},
      // A region as the place: postings open to any of its countries.
      {"Berlin, Europe", {"1911001", "1911002", "1911003"}},
      {"Remote", {"1911001", "1911002", "1911003", "1911004"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"--query", "data", "--limit", "10", "--format", "json"};
    if (!c.location.empty()) arguments.insert(arguments.end(), {"--location", c.location});
    EXPECT_EQ(search(arguments), c.expected) << c.location;
  }
  // One request served them all.
  EXPECT_EQ(server.requestLines().size(), 1u);
}

TEST_F(RemotiveSearchTest, JobAgeKeepsOnlyRecentPostings) {
  // The cut falls between 2025-12-10 08:00 and 2025-12-08 12:00 UTC.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t tenthOfDecember = 1765353600;  // 2025-12-10 08:00:00 UTC
  const auto days = (now - tenthOfDecember) / 86400 + 1;
  EXPECT_EQ(search({"--query", "data", "--limit", "10", "--format", "json", "--jobage", std::to_string(days)}),
            (std::vector<std::string>{"1911001", "1911002"}));
  EXPECT_EQ(search({"--query", "data", "--limit", "10", "--format", "json", "--jobage", "-3"}).size(), 4u);
}

TEST_F(RemotiveSearchTest, DetailFindsAPostingByIdOrAddress) {
  struct Case {
    std::string idOrURL;
    bool searchedFirst;
    std::vector<std::string> requests;  // in the detail read itself
  };
  const std::vector<Case> cases = {
      {"1911003", true, {}},
      {"https://remotive.com/remote-jobs/data/analytics-engineer-1911003", true, {}},
      {"1911003", false, {"GET /api/remote-jobs HTTP/1.1"}},
      {"https://remotive.com/remote-jobs/data/analytics-engineer-1911003", false, {"GET /api/remote-jobs HTTP/1.1"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tool.cacheHome());
    if (c.searchedFirst) search({"--query", "data scientist", "--limit", "10", "--format", "json"});
    const auto before = server.requestLines().size();
    const auto output = run({"detail", c.idOrURL, "--format", "json"});
    ASSERT_EQ(output.exitCode, 0) << c.idOrURL << ": " << output.standardError;
    const auto result = PortalResult::decode(json::parse(output.standardOutput));
    EXPECT_EQ(result.id, "1911003") << c.idOrURL;
    EXPECT_EQ(result.title, "Analytics Engineer") << c.idOrURL;
    EXPECT_EQ(result.description, "<p>dbt and SQL.</p>") << c.idOrURL;
    const auto lines = server.requestLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), c.requests)
        << c.idOrURL;
  }

  const auto missing = run({"detail", "42", "--format", "json"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_EQ(PortalError::decode(json::parse(missing.standardError)).code, "NOT_FOUND");
}

}  // namespace
}  // namespace korvani

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
  // The cut falls between 2025-12-10 08:00 and 2025-12-08 12:00 UTC: Remotive shows a job a
  // day late, so the tool reaches a day further back than the days it is asked for.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t tenthOfDecember = 1765353600;  // 2025-12-10 08:00:00 UTC
  const auto days = (now - tenthOfDecember) / 86400;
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

// A query with 150 jobs on the board, one an hour, the newest an hour old; the API serves
// as many of the newest as its `limit` asks for.
LoopbackHttpServer::Answer busyQuery(const LoopbackHttpServer::Request& request,
                                     std::chrono::system_clock::time_point now) {
  const std::string line = request.line();
  const auto at = line.find("limit=");
  const int limit = at == std::string::npos ? 150 : std::atoi(line.c_str() + at + 6);
  json::Json jobs = json::Json::array();
  for (int i = 0; i < std::min(limit, 150); ++i) {
    jobs.push_back({{"id", 5000 + i},
                    {"url", "https://remotive.com/remote-jobs/data/data-scientist-" + std::to_string(5000 + i)},
                    {"title", "Data Scientist"},
                    {"company_name", "Company " + std::to_string(i)},
                    {"publication_date", instant::iso8601(now - std::chrono::hours(1 + i))},
                    {"candidate_required_location", "Worldwide"}});
  }
  return {LoopbackHttpServer::response(200, json::Json{{"jobs", jobs}}.dump())};
}

// A full reply whose oldest job is still inside the window may leave older ones out: it is
// said, and the same search asked again asks for more, once.
TEST_F(RemotiveSearchTest, AFullReplyThatEndsInsideTheWindowIsPartialAndTheNextSearchAsksForMore) {
  const auto now = std::chrono::system_clock::now();
  LoopbackHttpServer board([now](const LoopbackHttpServer::Request& request) { return busyQuery(request, now); });
  const std::vector<std::string> arguments{"search", "--query", "data scientist", "--limit", "100",
                                           "--format", "json", "--jobage", "14"};

  const auto first = tool.run(board.base(), arguments);
  ASSERT_EQ(first.exitCode, 0) << first.standardError;
  const auto reply = PortalSearchOutput::decode(json::parse(first.standardOutput));
  EXPECT_TRUE(reply.isPartial());
  ASSERT_TRUE(reply.meta);
  EXPECT_EQ(reply.meta->oldestDay, instant::iso8601(now - std::chrono::hours(100)).substr(0, 10));
  EXPECT_TRUE(reply.fetchedAt());

  const auto second = tool.run(board.base(), arguments);
  ASSERT_EQ(second.exitCode, 0) << second.standardError;
  EXPECT_FALSE(PortalSearchOutput::decode(json::parse(second.standardOutput)).isPartial());
  EXPECT_EQ(board.requestLines(),
            (std::vector<std::string>{"GET /api/remote-jobs?search=data%20scientist&limit=100 HTTP/1.1",
                                      "GET /api/remote-jobs?search=data%20scientist&limit=200 HTTP/1.1"}));
}

}  // namespace
}  // namespace korvani

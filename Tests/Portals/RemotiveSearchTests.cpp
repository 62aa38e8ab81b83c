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

std::string utcDay(std::chrono::system_clock::time_point moment) { return instant::iso8601(moment).substr(0, 10); }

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

// Every reply says how far back it reaches, counting the day Remotive waits to show a job:
// every job shown after that day is in it, or was looked at. A reply cut by its limit
// reaches back only to the newest job it left out.
TEST_F(RemotiveSearchTest, EveryReplySaysHowFarBackItReachesCountingTheDayRemotiveShowsAJobLate) {
  struct Case {
    std::string limit;
    std::string location;
    std::string oldestDay;
  };
  const std::vector<Case> cases = {
      // The oldest job read was published on 20 November.
      {"10", "", "2025-11-21"},
      {"3", "Copenhagen, Denmark", "2025-11-21"},
      // Cut after the second job: the third, left out, was published on 8 December.
      {"2", "", "2025-12-09"},
      {"2", "Copenhagen, Denmark", "2025-12-09"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"search", "--query", "data", "--limit", c.limit, "--format", "json"};
    if (!c.location.empty()) arguments.insert(arguments.end(), {"--location", c.location});
    const auto output = run(arguments);
    ASSERT_EQ(output.exitCode, 0) << output.standardError;
    const auto reply = PortalSearchOutput::decode(json::parse(output.standardOutput));
    ASSERT_TRUE(reply.meta) << output.standardOutput;
    EXPECT_EQ(reply.meta->oldestDay, c.oldestDay) << "--limit " << c.limit << " in " << c.location;
    EXPECT_FALSE(reply.isPartial());
  }
}

// A query with `count` jobs on the board, one every `every`, the newest an hour old; the API
// serves as many of the newest as its `limit` asks for.
LoopbackHttpServer::Answer busyQuery(const LoopbackHttpServer::Request& request,
                                     std::chrono::system_clock::time_point now, int count,
                                     std::chrono::minutes every) {
  const std::string line = request.line();
  const auto at = line.find("limit=");
  const int limit = at == std::string::npos ? count : std::atoi(line.c_str() + at + 6);
  json::Json jobs = json::Json::array();
  for (int i = 0; i < std::min(limit, count); ++i) {
    jobs.push_back({{"id", 5000 + i},
                    {"url", "https://remotive.com/remote-jobs/data/data-scientist-" + std::to_string(5000 + i)},
                    {"title", "Data Scientist"},
                    {"company_name", "Company " + std::to_string(i)},
                    {"publication_date", instant::iso8601(now - std::chrono::hours(1) - every * i)},
                    {"candidate_required_location", "Worldwide"}});
  }
  return {LoopbackHttpServer::response(200, json::Json{{"jobs", jobs}}.dump())};
}

std::vector<std::string> limitsAsked(const std::vector<std::string>& lines) {
  std::vector<std::string> limits;
  for (const auto& line : lines) {
    const auto at = line.find("limit=");
    limits.push_back(at == std::string::npos ? "" : line.substr(at + 6, line.find(' ', at) - at - 6));
  }
  return limits;
}

// Remotive's API has no pages: a first reply short of the window is followed at once by a
// request for as many jobs as the window needs, as that reply shows, and the next day's
// search asks for that size at once. A query busier than the most one search asks for is
// said plainly, with how far back it was read.
TEST_F(RemotiveSearchTest, ASearchAsksAtOnceForTheSizeItsWindowNeeds) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    int count;
    std::chrono::minutes every;
    std::vector<std::string> limits;      // asked by the first search
    bool partial;
    std::vector<std::string> nextLimits;  // asked by the search a day later
  };
  const std::vector<Case> cases = {
      // 24 jobs a day: fifteen days (the window and the day Remotive waits) need 500.
      {"a query of 24 jobs a day", 150, 60min, {"100", "500"}, false, {"500"}},
      {"a query of 288 jobs a day", 3000, 5min, {"100", "2000"}, true, {"2000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder home;
    testing::SeedPortalTool fresh("remotive-search", "KORVANI_REMOTIVE_BASE", home / "cache");
    const auto now = std::chrono::system_clock::now();
    LoopbackHttpServer board(
        [&](const LoopbackHttpServer::Request& request) { return busyQuery(request, now, c.count, c.every); });
    const std::vector<std::string> arguments{"search", "--query", "data scientist", "--limit", "100",
                                             "--format", "json", "--jobage", "14"};

    const auto first = fresh.run(board.base(), arguments);
    ASSERT_EQ(first.exitCode, 0) << first.standardError;
    EXPECT_EQ(limitsAsked(board.requestLines()), c.limits);
    const auto reply = PortalSearchOutput::decode(json::parse(first.standardOutput));
    EXPECT_EQ(reply.isPartial(), c.partial) << first.standardOutput;
    ASSERT_TRUE(reply.meta);
    EXPECT_TRUE(reply.fetchedAt());
    // Cut by its limit of 100: it reaches back to the 101st job, a day later as Remotive
    // shows it.
    EXPECT_EQ(reply.meta->oldestDay, utcDay(now - 1h - c.every * 100 + 24h));
    if (c.partial) {
      const auto oldest = now - 1h - c.every * 1999;
      ASSERT_TRUE(reply.meta->note);
      EXPECT_NE(reply.meta->note->find("more jobs for this query than the 2000 one search asks for; those published "
                                       "before " + utcDay(oldest) + " were not read."),
                std::string::npos)
          << *reply.meta->note;
    }

    fresh.moveClock(24h);
    const auto next = fresh.run(board.base(), arguments);
    ASSERT_EQ(next.exitCode, 0) << next.standardError;
    const auto lines = board.requestLines();
    EXPECT_EQ(limitsAsked(std::vector<std::string>(lines.begin() + static_cast<long>(c.limits.size()), lines.end())),
              c.nextLimits);
  }
}

}  // namespace
}  // namespace korvani

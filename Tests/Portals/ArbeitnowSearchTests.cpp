#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::LoopbackHttpServer;

// Serves the three recorded pages of the board by their "page" parameter.
LoopbackHttpServer::Answer recordedBoard(const LoopbackHttpServer::Request& request) {
  const std::string line = request.line();
  for (const std::string page : {"1", "2", "3"}) {
    if (line.find("GET /api/job-board-api?page=" + page + " ") == 0) {
      return {LoopbackHttpServer::response(200, testing::recordedReply("arbeitnow/page-" + page + ".json"))};
    }
  }
  return {LoopbackHttpServer::response(404, "{}")};
}

class ArbeitnowSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::requireBun()); }

  CommandRunner::Output run(const std::vector<std::string>& arguments) { return tool.run(server.base(), arguments); }

  // The ids of a successful search's results, in order.
  std::vector<std::string> search(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "search");
    return testing::resultIds(run(arguments));
  }

  testing::TemporaryFolder folder;
  testing::SeedPortalTool tool{"arbeitnow-search", "KORVANI_ARBEITNOW_BASE", folder / "cache"};
  LoopbackHttpServer server{recordedBoard};
};

TEST_F(ArbeitnowSearchTest, PagesThroughTheBoardAndPrintsCleanedResultsInTheBoardsOrder) {
  const auto output = run({"search", "--query", "data scientist", "--limit", "10", "--format", "json"});
  ASSERT_EQ(output.exitCode, 0) << output.standardError;
  const auto results = PortalSearchOutput::decode(json::parse(output.standardOutput)).results;

  std::vector<std::string> ids;
  for (const auto& result : results) ids.push_back(result.id.value_or("?"));
  EXPECT_EQ(ids, (std::vector<std::string>{"senior-data-scientist-berlin-123", "data-scientist-hamburg-126",
                                           "junior-data-scientist-berlin-127", "data-scientist-cologne-128"}));
  EXPECT_EQ(server.requestLines().size(), 3u);

  const PortalResult& first = results.at(0);
  EXPECT_EQ(first.title, "Senior Data Scientist (m/w/d)");
  EXPECT_EQ(first.company, "Datenwerk GmbH");
  EXPECT_EQ(first.location, "Berlin");
  EXPECT_EQ(first.date, "2025-12-12");
  EXPECT_EQ(first.url, "https://www.arbeitnow.com/jobs/companies/datenwerk-gmbh/senior-data-scientist-berlin-123");
  // The board's markup as it came, for the posting guard, with the character references
  // it does not know written as characters; those that spell markup stay.
  EXPECT_EQ(first.description,
            "<p>Wir suchen eine:n <strong>Data Scientist</strong> für unser Team.</p><ul><li>Python &amp; SQL</li>"
            "<li>Forecasting</li></ul><script>alert(1)</script>");
  EXPECT_TRUE(first.isDescriptionHTML());
  EXPECT_TRUE(first.isUsable());
  EXPECT_EQ(results.at(1).description, "<p>Hamburg harbour – logistics data.</p>");
}

TEST_F(ArbeitnowSearchTest, StopsPagingOnceTheLimitIsFilled) {
  EXPECT_EQ(search({"--query", "data", "--limit", "2", "--format", "json"}),
            (std::vector<std::string>{"senior-data-scientist-berlin-123", "data-analyst-remote-125"}));
  EXPECT_EQ(server.requestLines(), (std::vector<std::string>{"GET /api/job-board-api?page=1 HTTP/1.1"}));
}

TEST_F(ArbeitnowSearchTest, ReadsNoMoreThanFivePagesOfABoardThatNeverEnds) {
  LoopbackHttpServer endless([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Answer{LoopbackHttpServer::response(
        200, R"({"data":[{"slug":"x","title":"Chef","company_name":"K","url":"https://www.arbeitnow.com/x"}],)"
             R"("links":{"next":"https://www.arbeitnow.com/api/job-board-api?page=99"}})")};
  });
  const auto output = tool.run(endless.base(), {"search", "--query", "pilot", "--limit", "5", "--format", "json"});
  ASSERT_EQ(output.exitCode, 0) << output.standardError;
  const auto reply = PortalSearchOutput::decode(json::parse(output.standardOutput));
  EXPECT_EQ(reply.results.size(), 0u);
  EXPECT_TRUE(reply.isPartial()) << "the pages not read may hold the postings searched for";
  EXPECT_EQ(endless.requestLines().size(), 5u);
}

TEST_F(ArbeitnowSearchTest, FiltersByEveryQueryWordAndByTheLocation) {
  struct Case {
    std::string query;
    std::string location;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Words match the title or the tags, in any order and case.
      {"SCIENTIST senior", "", {"senior-data-scientist-berlin-123"}},
      {"machine learning", "", {"data-scientist-hamburg-126"}},
      {"python", "", {"senior-data-scientist-berlin-123"}},
      // Postings on site in the place's city; accents and case are ignored. Hamburg is in
      // Germany too, but not the place.
      {"data scientist", "Berlin, Germany", {"senior-data-scientist-berlin-123", "junior-data-scientist-berlin-127"}},
      {"data scientist", "berlin", {"senior-data-scientist-berlin-123", "junior-data-scientist-berlin-127"}},
      {"engineer", "Munchen", {"backend-engineer-munich-124"}},
      {"data", "Remote", {"data-analyst-remote-125"}},
      // The remote posting names no place, so it stays for scoring to judge.
      {"data", "Zurich, Switzerland", {"data-analyst-remote-125"}},
      // A query that looks like a flag is searched for, never obeyed.
      {"--help", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"--query", c.query, "--limit", "20", "--format", "json"};
    if (!c.location.empty()) arguments.insert(arguments.end(), {"--location", c.location});
    EXPECT_EQ(search(arguments), c.expected) << c.query << " in " << c.location;
  }
}

// A query word is a word of the title, tags or job types, or begins one with a common ending;
// it is never read inside another word, which would fill the limit with postings of
// something else. Words written apart find them written closed, and the other way round, as
// German writes its compounds. The board's character references are read as their characters.
TEST_F(ArbeitnowSearchTest, AQueryWordIsAWholeWordNeverPartOfAnother) {
  const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> postings = {
      {"django", "Django Developer", {"Python"}},
      {"go", "Backend Engineer", {"Go", "Kubernetes"}},
      {"mongo", "MongoDB Administrator", {}},
      {"java", "Java Developer", {}},
      {"javascript", "JavaScript Developer", {}},
      {"engineering", "Head of Engineering", {}},
      {"entwicklerin", "Softwareentwicklerin (m/w/d)", {}},
      {"chef", "Gesch&auml;ftsf&uuml;hrer", {}},
      {"cpp", "C++ Developer", {}},
      {"ai", "AI Researcher", {}},
      {"airflow", "Airflow Engineer", {"Data"}},
      {"closed", "Softwareentwickler (m/w/d)", {}},
      {"hyphen", "Software-Entwickler Backend", {}},
      {"analyst", "Datenanalyst", {}},
      {"apart", "Data Analyst", {}},
  };
  json::Json data = json::Json::array();
  for (const auto& [slug, title, tags] : postings) {
    data.push_back({{"slug", slug}, {"title", title}, {"tags", tags}, {"url", "https://www.arbeitnow.com/jobs/" + slug}});
  }
  LoopbackHttpServer board(
      LoopbackHttpServer::response(200, json::Json{{"data", data}, {"links", {{"next", nullptr}}}}.dump()));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"go", {"go"}},
      {"java", {"java"}},
      {"developer java", {"java"}},
      {"ai", {"ai"}},
      {"engineer", {"go", "engineering", "airflow"}},
      {"entwickler", {"entwicklerin", "closed", "hyphen"}},
      {"software entwickler", {"entwicklerin", "closed", "hyphen"}},
      {"softwareentwickler", {"entwicklerin", "closed", "hyphen"}},
      {"daten analyst", {"analyst"}},
      {"data analyst", {"apart"}},
      {"software", {"hyphen"}},
      {"Geschäftsführer", {"chef"}},
      {"c++", {"cpp"}},
  };
  for (const auto& [query, expected] : cases) {
    std::filesystem::remove_all(tool.cacheHome());
    const auto output = tool.run(board.base(), {"search", "--query", query, "--limit", "20", "--format", "json"});
    EXPECT_EQ(testing::resultIds(output), expected) << query;
  }
}

TEST_F(ArbeitnowSearchTest, JobAgeKeepsRecentPostingsAndStopsAtTheFirstOlderPage) {
  // The recorded postings are dated; pick an age whose cut falls between the second
  // posting (2025-12-10 20:53:20 UTC) and the third (about a day earlier).
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto days = (now - 1765400000) / 86400 + 1;
  EXPECT_EQ(search({"--query", "", "--limit", "20", "--format", "json", "--jobage", std::to_string(days)}),
            (std::vector<std::string>{"senior-data-scientist-berlin-123", "backend-engineer-munich-124"}));
  EXPECT_EQ(server.requestLines().size(), 1u);

  // 0 keeps every age.
  EXPECT_EQ(search({"--query", "data scientist", "--limit", "20", "--format", "json", "--jobage", "0"}).size(), 4u);
}

TEST_F(ArbeitnowSearchTest, DetailFindsAPostingBySlugOrAddressFromTheCacheOrByPaging) {
  struct Case {
    std::string idOrURL;
    bool searchedFirst;
    std::size_t requests;  // in the detail read itself
  };
  const std::vector<Case> cases = {
      {"data-scientist-hamburg-126", true, 0},
      {"https://www.arbeitnow.com/jobs/companies/hafen-analytics/data-scientist-hamburg-126", true, 0},
      {"data-scientist-hamburg-126", false, 2},
      {"https://www.arbeitnow.com/jobs/companies/hafen-analytics/data-scientist-hamburg-126", false, 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tool.cacheHome());
    if (c.searchedFirst) search({"--query", "data scientist", "--limit", "10", "--format", "json"});
    const auto before = server.requestLines().size();
    const auto output = run({"detail", c.idOrURL, "--format", "json"});
    ASSERT_EQ(output.exitCode, 0) << c.idOrURL << ": " << output.standardError;
    const auto result = PortalResult::decode(json::parse(output.standardOutput));
    EXPECT_EQ(result.id, "data-scientist-hamburg-126") << c.idOrURL;
    EXPECT_EQ(result.title, "Data Scientist") << c.idOrURL;
    EXPECT_EQ(result.company, "Hafen Analytics") << c.idOrURL;
    EXPECT_EQ(server.requestLines().size() - before, c.requests) << c.idOrURL;
  }

  const auto missing = run({"detail", "no-such-posting", "--format", "json"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_EQ(PortalError::decode(json::parse(missing.standardError)).code, "NOT_FOUND");
}

TEST_F(ArbeitnowSearchTest, KeepsRepliesInAPrivateCacheAndAsksTheBoardOnlyOnce) {
  search({"--query", "data scientist", "--limit", "10", "--format", "json"});
  search({"--query", "engineer", "--limit", "10", "--format", "json"});
  EXPECT_EQ(server.requestLines().size(), 3u);

  const auto cache = tool.cacheHome() / "korvani" / "portals" / "arbeitnow-search";
  EXPECT_EQ(std::filesystem::status(cache).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << entry.path();
  }
}

std::int64_t secondsSince1970(std::chrono::system_clock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// A board of `pages` pages, one data scientist a page, each a day older than the one
// before; the newest an hour old.
LoopbackHttpServer::Answer dailyPages(const LoopbackHttpServer::Request& request, int pages,
                                      std::chrono::system_clock::time_point now) {
  const std::string prefix = "GET /api/job-board-api?page=";
  const std::string line = request.line();
  if (line.rfind(prefix, 0) != 0) return {LoopbackHttpServer::response(404, "{}")};
  const int page = std::atoi(line.c_str() + prefix.size());
  if (page < 1 || page > pages) return {LoopbackHttpServer::response(200, R"({"data":[],"links":{}})")};
  const auto created = now - std::chrono::hours(1 + 24 * (page - 1));
  json::Json posting{{"slug", "data-scientist-" + std::to_string(page)},
                     {"title", "Data Scientist"},
                     {"company_name", "Company " + std::to_string(page)},
                     {"url", "https://www.arbeitnow.com/jobs/data-scientist-" + std::to_string(page)},
                     {"location", "Berlin"},
                     {"created_at", secondsSince1970(created)}};
  json::Json links = json::Json::object();
  if (page < pages) links["next"] = "https://www.arbeitnow.com/api/job-board-api?page=" + std::to_string(page + 1);
  return {LoopbackHttpServer::response(200, json::Json{{"data", {posting}}, {"links", links}}.dump())};
}

std::string utcDay(std::chrono::system_clock::time_point moment) {
  return instant::iso8601(moment).substr(0, 10);
}

// Five pages a search are asked of the board; pages it keeps are read besides, so the same
// search asked again reads further back. What a search did not reach is said.
TEST_F(ArbeitnowSearchTest, ASearchAsksForFivePagesSaysHowFarBackItReadAndReadsOnWhenAskedAgain) {
  const auto now = std::chrono::system_clock::now();
  LoopbackHttpServer board([now](const LoopbackHttpServer::Request& request) { return dailyPages(request, 8, now); });
  const std::vector<std::string> arguments{"search", "--query", "data scientist", "--limit", "20",
                                           "--format", "json", "--jobage", "14"};

  const auto before = std::chrono::system_clock::now();
  const auto first = tool.run(board.base(), arguments);
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(first.exitCode, 0) << first.standardError;
  const auto reply = PortalSearchOutput::decode(json::parse(first.standardOutput));
  EXPECT_EQ(reply.results.size(), 5u);
  EXPECT_TRUE(reply.isPartial());
  ASSERT_TRUE(reply.meta);
  EXPECT_EQ(reply.meta->oldestDay, utcDay(now - std::chrono::hours(1 + 24 * 4)));
  EXPECT_EQ(board.requestLines().size(), 5u);
  const auto fetched = reply.fetchedAt();
  ASSERT_TRUE(fetched) << first.standardOutput;
  EXPECT_GE(*fetched, std::chrono::floor<std::chrono::milliseconds>(before));
  EXPECT_LE(*fetched, after);

  const auto second = tool.run(board.base(), arguments);
  ASSERT_EQ(second.exitCode, 0) << second.standardError;
  const auto again = PortalSearchOutput::decode(json::parse(second.standardOutput));
  EXPECT_EQ(again.results.size(), 8u);
  EXPECT_FALSE(again.isPartial());
  EXPECT_EQ(board.requestLines().size(), 8u) << "pages 6 to 8 only";
  // The first five pages are the board as the first search read it.
  ASSERT_TRUE(again.fetchedAt());
  EXPECT_LE(*again.fetchedAt(), after);
}

// --jobage counts back from when the run began its searches, however late this search is.
TEST_F(ArbeitnowSearchTest, JobAgeCountsBackFromTheRunsSearchStart) {
  const auto now = std::chrono::system_clock::now();
  const auto start = now - std::chrono::hours(2);
  LoopbackHttpServer board([start](const LoopbackHttpServer::Request& request) {
    // Two postings just inside and just outside a day before the run's start.
    json::Json data = json::Json::array();
    const auto dayBefore = start - std::chrono::hours(24);
    for (const auto& [slug, created] : {std::pair{"inside", dayBefore + std::chrono::minutes(1)},
                                        std::pair{"outside", dayBefore - std::chrono::minutes(1)}}) {
      data.push_back({{"slug", slug},
                      {"title", "Data Scientist"},
                      {"company_name", "Company"},
                      {"url", std::string("https://www.arbeitnow.com/jobs/") + slug},
                      {"created_at", secondsSince1970(created)}});
    }
    (void)request;
    const json::Json page{{"data", data}, {"links", json::Json::object()}};
    return LoopbackHttpServer::Answer{LoopbackHttpServer::response(200, page.dump())};
  });
  const std::vector<std::string> arguments{"search", "--query", "data", "--limit", "20", "--format", "json",
                                           "--jobage", "1"};
  EXPECT_EQ(testing::resultIds(tool.run(board.base(), arguments)), std::vector<std::string>{});
  tool.setEnvironment("KORVANI_SEARCH_START", instant::iso8601(start));
  std::filesystem::remove_all(tool.cacheHome());
  EXPECT_EQ(testing::resultIds(tool.run(board.base(), arguments)), std::vector<std::string>{"inside"});
}

// Only the board's whole list says a posting is gone; pages the detail read may not ask for
// leave it to be read again later.
TEST_F(ArbeitnowSearchTest, DetailSaysGoneOnlyOnceItReadTheBoardsLastPage) {
  const auto now = std::chrono::system_clock::now();
  LoopbackHttpServer board([now](const LoopbackHttpServer::Request& request) { return dailyPages(request, 8, now); });
  const auto detail = [&](const std::string& slug) {
    return tool.run(board.base(), {"detail", slug, "--format", "json"});
  };

  const auto far = detail("data-scientist-7");
  ASSERT_NE(far.exitCode, 0);
  EXPECT_EQ(PortalError::decode(json::parse(far.standardError)).code, "NOT_REACHED") << far.standardError;
  EXPECT_EQ(board.requestLines().size(), 5u);

  // With the first five pages kept, the next read reaches the seventh.
  const auto found = detail("data-scientist-7");
  ASSERT_EQ(found.exitCode, 0) << found.standardError;
  EXPECT_EQ(PortalResult::decode(json::parse(found.standardOutput)).id, "data-scientist-7");

  const auto gone = detail("data-scientist-99");
  ASSERT_NE(gone.exitCode, 0);
  EXPECT_EQ(PortalError::decode(json::parse(gone.standardError)).code, "NOT_FOUND") << gone.standardError;
}

}  // namespace
}  // namespace korvani

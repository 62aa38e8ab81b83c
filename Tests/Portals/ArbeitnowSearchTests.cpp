#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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
  EXPECT_EQ(json::parse(output.standardOutput)["results"].size(), 0u);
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
// something else. The board's character references are read as their characters.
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
      {"entwickler", {"entwicklerin"}},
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

}  // namespace
}  // namespace korvani

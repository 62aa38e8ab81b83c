#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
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

  // A search of `board` as Korvani asks it, back `days` days; one that fails fails the test.
  PortalSearchOutput searchOf(const LoopbackHttpServer& board, const std::string& query, int limit, int days) {
    const auto output = tool.run(board.base(), {"search", "--query", query, "--limit", std::to_string(limit),
                                                "--format", "json", "--jobage", std::to_string(days)});
    EXPECT_EQ(output.exitCode, 0) << output.standardError;
    return PortalSearchOutput::decode(json::parse(output.standardOutput));
  }

  testing::TemporaryFolder folder;
  testing::SeedPortalTool tool{"arbeitnow-search", "KORVANI_ARBEITNOW_BASE", folder / "cache"};
  LoopbackHttpServer server{recordedBoard};
};

// Whole days back from `from` to the start of `day` (yyyy-mm-dd), as Korvani asks back to a
// day a reply names.
int daysBackTo(const std::string& day, std::chrono::system_clock::time_point from) {
  const auto start = instant::parseISO8601(day + "T00:00:00Z");
  EXPECT_TRUE(start) << day;
  return start ? static_cast<int>(std::chrono::ceil<std::chrono::days>(from - *start).count()) : 0;
}

// Whether a reply holds the posting `id`.
bool hasResult(const PortalSearchOutput& reply, const std::string& id) {
  return std::ranges::any_of(reply.results, [&id](const auto& result) { return result.id == id; });
}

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

// A reply cut by its limit reaches back only to its last result, and says so.
TEST_F(ArbeitnowSearchTest, StopsPagingOnceTheLimitIsFilled) {
  const auto output = run({"search", "--query", "data", "--limit", "2", "--format", "json"});
  EXPECT_EQ(testing::resultIds(output),
            (std::vector<std::string>{"senior-data-scientist-berlin-123", "data-analyst-remote-125"}));
  EXPECT_EQ(server.requestLines(), (std::vector<std::string>{"GET /api/job-board-api?page=1 HTTP/1.1"}));
  const auto reply = PortalSearchOutput::decode(json::parse(output.standardOutput));
  ASSERT_TRUE(reply.meta);
  EXPECT_FALSE(reply.isPartial());
  EXPECT_EQ(reply.meta->oldestDay, reply.results.back().date);
}

TEST_F(ArbeitnowSearchTest, AsksABoardThatNeverEndsForSixtyPagesAtMostAndSaysItIsPartial) {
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
  EXPECT_EQ(endless.requestLines().size(), 60u);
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
    std::chrono::hours later;  // after the search
    std::size_t requests;      // in the detail read itself
  };
  const std::vector<Case> cases = {
      {"data-scientist-hamburg-126", true, std::chrono::hours(0), 0},
      {"https://www.arbeitnow.com/jobs/companies/hafen-analytics/data-scientist-hamburg-126", true,
       std::chrono::hours(0), 0},
      // The pages are no longer kept, but the search's note holds what it found.
      {"data-scientist-hamburg-126", true, std::chrono::hours(2), 0},
      {"data-scientist-hamburg-126", false, std::chrono::hours(0), 2},
      {"https://www.arbeitnow.com/jobs/companies/hafen-analytics/data-scientist-hamburg-126", false,
       std::chrono::hours(0), 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tool.cacheHome());
    tool.moveClock(std::chrono::seconds(0));
    if (c.searchedFirst) search({"--query", "data scientist", "--limit", "10", "--format", "json"});
    tool.moveClock(c.later);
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

std::string utcDay(std::chrono::system_clock::time_point moment) {
  return instant::iso8601(moment).substr(0, 10);
}

// A board's postings as its pages list them, newest first, `perPage` to a page, with a
// link to the next page while more follow; postings may be added as days pass, and each may
// have a title and a location of its own (a data scientist in Berlin, else).
class ListedBoard {
 public:
  struct Posting {
    std::string slug;
    std::chrono::system_clock::time_point created;
    std::string title = "Data Scientist";
    std::string location = "Berlin";
  };

  explicit ListedBoard(std::size_t perPage) : perPage_(perPage) {}

  void add(const std::string& slug, std::chrono::system_clock::time_point created) { add({slug, created}); }
  void add(Posting posting) {
    std::lock_guard lock(mutex_);
    postings_.push_back(std::move(posting));
    std::stable_sort(postings_.begin(), postings_.end(),
                     [](const Posting& a, const Posting& b) { return a.created > b.created; });
  }

  LoopbackHttpServer::Answer answer(const LoopbackHttpServer::Request& request) {
    const std::string prefix = "GET /api/job-board-api?page=";
    const std::string line = request.line();
    if (line.rfind(prefix, 0) != 0) return {LoopbackHttpServer::response(404, "{}")};
    const auto page = static_cast<std::size_t>(std::max(std::atoi(line.c_str() + prefix.size()), 1));
    std::lock_guard lock(mutex_);
    asked_.push_back(page);
    json::Json data = json::Json::array();
    for (std::size_t i = (page - 1) * perPage_; i < std::min(page * perPage_, postings_.size()); ++i) {
      const auto& posting = postings_[i];
      data.push_back({{"slug", posting.slug},
                      {"title", posting.title},
                      {"company_name", "Company " + posting.slug},
                      {"url", "https://www.arbeitnow.com/jobs/" + posting.slug},
                      {"location", posting.location},
                      {"created_at", secondsSince1970(posting.created)}});
    }
    json::Json links = json::Json::object();
    if (page * perPage_ < postings_.size()) {
      links["next"] = "https://www.arbeitnow.com/api/job-board-api?page=" + std::to_string(page + 1);
    }
    if (removal_ && removal_->first == page) {
      std::erase_if(postings_, [this](const Posting& posting) { return posting.slug == removal_->second; });
      removal_.reset();
    }
    if (listing_ && !postings_.empty()) {
      // A new posting above them all: the next page begins with the last one sent.
      postings_.insert(postings_.begin(), Posting{"new-" + std::to_string(++listed_), postings_.front().created + std::chrono::minutes(1)});
    }
    return {LoopbackHttpServer::response(200, json::Json{{"data", data}, {"links", links}}.dump())};
  }

  // After each page it sends, the board lists a new posting.
  void listOnEachPage() {
    std::lock_guard lock(mutex_);
    listing_ = true;
  }

  // Once it sent `page`, the posting `slug` is taken off, once.
  void removeOnceSent(std::size_t page, std::string slug) {
    std::lock_guard lock(mutex_);
    removal_.emplace(page, std::move(slug));
  }

  // The posting `slug` is taken off now.
  void takeOff(const std::string& slug) {
    std::lock_guard lock(mutex_);
    std::erase_if(postings_, [&slug](const Posting& posting) { return posting.slug == slug; });
  }

  // The pages asked for since the last call.
  std::vector<std::size_t> asked() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
  }

 private:
  std::mutex mutex_;
  std::size_t perPage_;
  std::vector<Posting> postings_;
  std::vector<std::size_t> asked_;
  std::optional<std::pair<std::size_t, std::string>> removal_;
  bool listing_ = false;
  int listed_ = 0;
};

// A search stopped by its bound says how far back it read, and keeps a note of the stretch
// it read. The next day's search (the pages it kept an hour are gone by then) reads what the
// board listed since and the day below the stretch's newest posting, takes the postings the
// note kept further back, and reads on below that stretch, never asking for its pages again.
TEST_F(ArbeitnowSearchTest, ASearchStoppedByItsBoundReadsOnTheNextDayBelowWhatItRead) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(1);
  for (int k = 0; k < 8; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 24h * k);
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const std::vector<std::string> arguments{"search", "--query", "data scientist", "--limit", "20",
                                           "--format", "json", "--jobage", "14"};
  tool.setEnvironment("KORVANI_PORTAL_REQUESTS", "5");

  const auto before = std::chrono::system_clock::now();
  const auto first = tool.run(board.base(), arguments);
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(first.exitCode, 0) << first.standardError;
  const auto reply = PortalSearchOutput::decode(json::parse(first.standardOutput));
  EXPECT_EQ(reply.results.size(), 5u);
  EXPECT_TRUE(reply.isPartial());
  ASSERT_TRUE(reply.meta);
  EXPECT_EQ(reply.meta->oldestDay, utcDay(now - 1h - 24h * 4));
  EXPECT_EQ(listed.asked(), (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  const auto fetched = reply.fetchedAt();
  ASSERT_TRUE(fetched) << first.standardOutput;
  EXPECT_GE(*fetched, std::chrono::floor<std::chrono::milliseconds>(before));
  EXPECT_LE(*fetched, after);

  // A day later, with two postings listed since.
  listed.add("data-scientist-new-1", now + 20h);
  listed.add("data-scientist-new-2", now + 10h);
  tool.moveClock(24h);
  tool.setEnvironment("KORVANI_PORTAL_REQUESTS", "8");
  const auto second = tool.run(board.base(), arguments);
  ASSERT_EQ(second.exitCode, 0) << second.standardError;
  const auto again = PortalSearchOutput::decode(json::parse(second.standardOutput));
  std::vector<std::string> ids;
  for (const auto& result : again.results) ids.push_back(result.id.value_or("?"));
  EXPECT_EQ(ids, (std::vector<std::string>{"data-scientist-new-1", "data-scientist-new-2", "data-scientist-0",
                                           "data-scientist-1", "data-scientist-2", "data-scientist-3",
                                           "data-scientist-4", "data-scientist-5", "data-scientist-6",
                                           "data-scientist-7"}));
  EXPECT_FALSE(again.isPartial()) << second.standardOutput;
  ASSERT_TRUE(again.meta);
  EXPECT_EQ(again.meta->oldestDay, utcDay(now - 1h - 24h * 7));
  // The first search's stretch stands on pages 3 to 7 now: its newest day (page 3) is read
  // again, and of the rest only its ends.
  for (const std::size_t page : listed.asked()) {
    EXPECT_TRUE(page < 5 || page > 6) << "page " << page << " was read again";
  }
}

// A board that listed more since the last search than one search reads: the search says
// plainly which postings it left between what it read and what the last search's note
// vouches for (a day below the newest posting it read).
TEST_F(ArbeitnowSearchTest, ABoardListingMoreThanASearchReadsSaysWhatWasLeft) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(1);
  for (int k = 0; k < 3; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 24h * k);
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const std::vector<std::string> arguments{"search", "--query", "data scientist", "--limit", "20",
                                           "--format", "json", "--jobage", "14"};
  tool.setEnvironment("KORVANI_PORTAL_REQUESTS", "5");
  const auto first = tool.run(board.base(), arguments);
  ASSERT_EQ(first.exitCode, 0) << first.standardError;
  EXPECT_FALSE(PortalSearchOutput::decode(json::parse(first.standardOutput)).isPartial());

  // Seven more by the next day, two hours apart: five pages do not reach the first three.
  for (int k = 0; k < 7; ++k) listed.add("data-scientist-new-" + std::to_string(k), now + 22h - 2h * k);
  tool.moveClock(24h);
  const auto second = tool.run(board.base(), arguments);
  ASSERT_EQ(second.exitCode, 0) << second.standardError;
  const auto reply = PortalSearchOutput::decode(json::parse(second.standardOutput));
  EXPECT_TRUE(reply.isPartial());
  ASSERT_TRUE(reply.meta && reply.meta->note) << second.standardOutput;
  EXPECT_NE(reply.meta->note->find("The board listed more since the last search than one search reads: those listed "
                                   "from " +
                                   utcDay(now - 1h - 24h) + " to " + utcDay(now + 22h - 2h * 4) + " were not read."),
            std::string::npos)
      << *reply.meta->note;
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

// Only the board's whole list says a posting is gone; a detail read whose requests end
// before the posting says it may be further back, and keeps a note of the pages it read, so
// the next read goes on below them even once those pages are no longer kept.
TEST_F(ArbeitnowSearchTest, DetailSaysGoneOnlyOnceItReadTheBoardsLastPage) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(1);
  for (int k = 0; k < 8; ++k) listed.add("data-scientist-" + std::to_string(k + 1), now - 1h - 24h * k);
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const auto detail = [&](const std::string& slug) {
    return tool.run(board.base(), {"detail", slug, "--format", "json"});
  };
  tool.setEnvironment("KORVANI_PORTAL_REQUESTS", "5");

  const auto far = detail("data-scientist-7");
  ASSERT_NE(far.exitCode, 0);
  EXPECT_EQ(PortalError::decode(json::parse(far.standardError)).code, "NOT_REACHED") << far.standardError;
  EXPECT_EQ(listed.asked(), (std::vector<std::size_t>{1, 2, 3, 4, 5}));

  // Two hours on, the pages it read are no longer kept; the next read reaches the seventh,
  // reading again only the day below the newest posting it met (pages 1 and 2).
  tool.moveClock(2h);
  const auto found = detail("data-scientist-7");
  ASSERT_EQ(found.exitCode, 0) << found.standardError;
  EXPECT_EQ(PortalResult::decode(json::parse(found.standardOutput)).id, "data-scientist-7");
  for (const std::size_t page : listed.asked()) {
    EXPECT_TRUE(page <= 2 || page >= 5) << "page " << page << " was read again";
  }

  // Read whole, from the first page to the last: the pages read at two moments above are
  // asked for again rather than read together.
  tool.setEnvironment("KORVANI_PORTAL_REQUESTS", "10");
  const auto gone = detail("data-scientist-99");
  ASSERT_NE(gone.exitCode, 0);
  EXPECT_EQ(PortalError::decode(json::parse(gone.standardError)).code, "NOT_FOUND") << gone.standardError;
}

// Korvani reads a day below its last search again: what a board listed late, or in the
// second of the newest posting a search read, is found there. A search's note never stands
// in for that day.
TEST_F(ArbeitnowSearchTest, WhatTheBoardListedIntoTheDayBelowANotesNewestPostingIsFoundTheNextDay) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* what;
    std::chrono::seconds before;  // the late posting's date, before the newest the first search read
  };
  const std::vector<Case> cases = {
      {"an hour late", 1h},
      {"in the second of the newest", 0s},
      {"a minute short of a day late", 24h - 1min},
  };
  const std::vector<std::string> arguments{"search", "--query", "data scientist", "--limit", "50",
                                           "--format", "json", "--jobage", "14"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder home;
    testing::SeedPortalTool fresh("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", home / "cache");
    ListedBoard listed(2);
    const auto newest = now - 10min;
    for (int k = 0; k < 12; ++k) listed.add("data-scientist-" + std::to_string(k), newest - 6h * k);
    LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
    fresh.moveClock(0s);
    EXPECT_EQ(testing::resultIds(fresh.run(board.base(), arguments)).size(), 12u);

    // Listed after that search, dated inside what it read; the next search is a day later.
    listed.add("data-scientist-late", newest - c.before);
    fresh.moveClock(24h);
    const auto ids = testing::resultIds(fresh.run(board.base(), arguments));
    EXPECT_NE(std::find(ids.begin(), ids.end(), "data-scientist-late"), ids.end());
    EXPECT_EQ(ids.size(), 13u);
  }
}

// What a search keeps depends on its words, its place, its radius and the tool's own rules;
// a note made under others never answers for them. A radius takes in the towns around the
// place (Potsdam for Berlin); an update of the tool that keeps chefs too finds them.
TEST_F(ArbeitnowSearchTest, ANoteIsKeptUnderEverythingThatDecidesWhatASearchKeeps) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  const std::vector<std::string> search{"search", "--query", "data scientist", "--limit", "50",
                                        "--format", "json", "--jobage", "14", "--location", "Berlin, Germany"};
  struct Case {
    const char* what;
    std::vector<std::string> then;  // added to the second search's arguments
    bool updated;                   // the tool's rules changed between the searches
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a radius widened", {"--radius", "50"}, false, {"berlin-0", "potsdam-1", "berlin-2", "potsdam-3", "berlin-4"}},
      {"the tool updated", {}, true, {"berlin-0", "chef-1", "berlin-2", "chef-3", "berlin-4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder home;
    // The tool runs from a copy of its own, which the update changes.
    const auto copy = home / "arbeitnow-search";
    std::filesystem::copy(testing::seedPortalFolder("arbeitnow-search"), copy, std::filesystem::copy_options::recursive);
    testing::SeedPortalTool fresh("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", home / "cache");
    fresh.runFrom(copy);
    // A posting a day over five days, by turns in Berlin and elsewhere.
    ListedBoard listed(1);
    for (int k = 0; k < 5; ++k) {
      const auto n = std::to_string(k);
      if (k % 2 == 0) {
        listed.add({"berlin-" + n, now - 1h - 24h * k});
      } else {
        listed.add({"potsdam-" + n, now - 1h - 24h * k, "Data Scientist", "Potsdam"});
        listed.add({"chef-" + n, now - 2h - 24h * k, "Chef de Cuisine", "Berlin"});
      }
    }
    LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
    fresh.moveClock(0s);
    EXPECT_EQ(testing::resultIds(fresh.run(board.base(), search)),
              (std::vector<std::string>{"berlin-0", "berlin-2", "berlin-4"}));

    if (c.updated) {
      // The update keeps a chef as a data scientist.
      const auto cli = copy / "cli" / "src" / "cli.ts";
      std::ifstream in(cli);
      std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string rule = "function matchesQuery(posting: Posting, query: string[]): boolean {\n";
      const auto at = source.find(rule);
      ASSERT_NE(at, std::string::npos) << "the query rule moved; this case changes it";
      source.insert(at + rule.size(), "  if (/^chef/i.test(posting.title ?? \"\")) return true;\n");
      std::ofstream(cli, std::ios::trunc) << source;
    }
    // Two hours on: the pages the first search read are no longer kept.
    fresh.moveClock(2h);
    auto arguments = search;
    arguments.insert(arguments.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(testing::resultIds(fresh.run(board.base(), arguments)), c.expected);
  }
}

// A page kept from an earlier run shows the board as it was then. Read after a newer page,
// it may leave out what moved between the two moments, so it is asked for again.
TEST_F(ArbeitnowSearchTest, AKeptPageOlderThanThePageBeforeItIsAskedForAgain) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(2);
  for (int k = 0; k < 6; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 24h * k);
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });

  // A search that stops at its first result keeps page 1; half an hour later a detail read
  // pages on, keeping pages 2 and 3 from then.
  const auto search = [&](const std::string& limit) {
    return testing::resultIds(tool.run(board.base(), {"search", "--query", "data scientist", "--limit", limit,
                                                      "--format", "json", "--jobage", "14"}));
  };
  tool.moveClock(0s);
  EXPECT_EQ(search("1").size(), 1u);
  tool.moveClock(30min);
  const auto read = tool.run(board.base(), {"detail", "data-scientist-5", "--format", "json"});
  ASSERT_EQ(read.exitCode, 0) << read.standardError;
  EXPECT_EQ(listed.asked(), (std::vector<std::size_t>{1, 2, 3}));

  // A new posting; an hour after the first search, its page 1 is no longer kept.
  listed.add("data-scientist-new", now + 40min);
  tool.moveClock(61min);
  EXPECT_EQ(search("20"), (std::vector<std::string>{"data-scientist-new", "data-scientist-0", "data-scientist-1",
                                           "data-scientist-2", "data-scientist-3", "data-scientist-4",
                                           "data-scientist-5"}));
}

// A stretch a note vouches for is counted where a later search goes on below it: holding
// more postings now than the search that read it saw, it left some unseen (a posting taken
// off above while it paged moved the next page on by one; one listed days late), and the
// later search reads it again instead of taking the note's word.
TEST_F(ArbeitnowSearchTest, AStretchHoldingMoreThanItsNoteCountedIsReadAgain) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* what;
    bool takenOff;  // a posting taken off after the second page was sent
    bool late;      // a posting listed after the first search, dated days before it
    std::string unseen;
  };
  const std::vector<Case> cases = {
      {"a posting taken off while the first search paged", true, false, "data-scientist-4"},
      {"a posting listed three days late", false, true, "data-scientist-late"},
  };
  const std::vector<std::string> arguments{"search", "--query", "data scientist", "--limit", "50",
                                           "--format", "json", "--jobage", "14"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder home;
    testing::SeedPortalTool fresh("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", home / "cache");
    ListedBoard listed(2);
    for (int k = 0; k < 10; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 24h * k);
    // The newest, taken off once the second page was sent: the third begins a posting later.
    if (c.takenOff) listed.removeOnceSent(2, "data-scientist-0");
    LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
    fresh.moveClock(0s);
    const auto first = testing::resultIds(fresh.run(board.base(), arguments));
    if (c.takenOff) {
      EXPECT_EQ(std::find(first.begin(), first.end(), c.unseen), first.end()) << "the first search saw it";
    }

    if (c.late) listed.add("data-scientist-late", now - 1h - 24h * 4 + 1h);
    fresh.moveClock(24h);
    const auto ids = testing::resultIds(fresh.run(board.base(), arguments));
    EXPECT_NE(std::find(ids.begin(), ids.end(), c.unseen), ids.end());
  }
}

// A detail read that went on from an earlier one's note reads the day below the newest
// posting that read met again: a posting the board moved into the pages already read (the
// newest taken off after its page was sent) is found there, never said to be gone.
TEST_F(ArbeitnowSearchTest, ADetailReadGoingOnFromItsNoteReadsTheDayBelowItsNewestPostingAgain) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(1);
  for (int k = 0; k < 8; ++k) listed.add("data-scientist-" + std::to_string(k), now - 10min - 1h * k);
  // Once the first page was sent: the second begins with what was the third.
  listed.removeOnceSent(1, "data-scientist-0");
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const auto detail = [&] { return tool.run(board.base(), {"detail", "data-scientist-1", "--format", "json"}); };
  tool.setEnvironment("KORVANI_PORTAL_REQUESTS", "3");
  const auto cut = detail();
  ASSERT_NE(cut.exitCode, 0);
  EXPECT_EQ(PortalError::decode(json::parse(cut.standardError)).code, "NOT_REACHED") << cut.standardError;

  // Two hours on, the pages read are no longer kept.
  tool.moveClock(2h);
  tool.setEnvironment("KORVANI_PORTAL_REQUESTS", "10");
  const auto found = detail();
  ASSERT_EQ(found.exitCode, 0) << found.standardError;
  EXPECT_EQ(PortalResult::decode(json::parse(found.standardOutput)).id, "data-scientist-1");
}

// Where a page holds no posting of the pages before it, the two may show the board at two
// moments, and the reply names the days such a seam may hide a posting of (those from the
// first posting of the later page to the last of the one before), the oldest also on its own.
// Pages that overlap (the board listed a posting between them) show that nothing lies between.
TEST_F(ArbeitnowSearchTest, AReplyNamesTheDaysWherePagesMetWithoutOverlapping) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* what;
    bool listing;
    std::optional<std::string> recheckDay;
    std::vector<std::string> unmetDays;
  };
  // Two a page, a day apart: the pages met between the second and the third posting and
  // between the fourth and the fifth; the first and the sixth stand by no seam.
  const auto daysBack = [&](int k) { return utcDay(now - 1h - 24h * k); };
  const std::vector<Case> cases = {
      {"a board still while read: each page a seam", false, daysBack(4),
       {daysBack(4), daysBack(3), daysBack(2), daysBack(1)}},
      {"a board listing a posting after each page", true, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder home;
    testing::SeedPortalTool fresh("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", home / "cache");
    ListedBoard listed(2);
    for (int k = 0; k < 6; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 24h * k);
    if (c.listing) listed.listOnEachPage();
    LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
    const auto output = fresh.run(board.base(), {"search", "--query", "data scientist", "--limit", "20", "--format",
                                                 "json", "--jobage", "14"});
    ASSERT_EQ(output.exitCode, 0) << output.standardError;
    const auto reply = PortalSearchOutput::decode(json::parse(output.standardOutput));
    ASSERT_TRUE(reply.meta);
    EXPECT_EQ(reply.meta->recheckDay, c.recheckDay) << output.standardOutput;
    EXPECT_EQ(reply.meta->unmetDays, c.unmetDays) << output.standardOutput;
  }
}

// A window begins midway through a day, and a posting of that day after the window's start
// is as much the search's as any: the seams there (where pages met, and where the window's
// last page began) are named with the others, so Korvani asks back to that day again.
TEST_F(ArbeitnowSearchTest, ASeamOnTheDayTheWindowBeginsInIsNamed) {
  using namespace std::chrono_literals;
  // The run's searches began yesterday at noon, so the window of three days begins at noon.
  const auto start = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) - 12h;
  tool.setEnvironment("KORVANI_SEARCH_START", instant::iso8601(start));
  const auto floor = start - 24h * 3;
  ListedBoard listed(2);
  listed.add("data-scientist-newest", start - 1h);
  for (int k = 3; k >= 1; --k) listed.add("data-scientist-first-day-" + std::to_string(k), floor + 1h * k);
  listed.add("data-scientist-before", floor - 1h);
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const auto reply = searchOf(board, "data scientist", 20, 3);
  ASSERT_TRUE(reply.meta);
  EXPECT_EQ(reply.results.size(), 4u);
  EXPECT_EQ(reply.meta->unmetDays, std::vector<std::string>{utcDay(floor)});
  EXPECT_EQ(reply.meta->recheckDay, utcDay(floor));
  EXPECT_TRUE(reply.meta->leftDays.empty()) << "its seams were made within the hour";
}

// A reply names the seams it could have read across and did not (made by an earlier day's
// search, beyond the cache's hour): those its requests ran out before, and those that fell on
// a page boundary again on a board that listed nothing since. Seams made within the hour are
// not among them.
TEST_F(ArbeitnowSearchTest, AReplyNamesTheSeamsItCouldHaveReadAcrossAndLeft) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    bool listedSince;
    std::string requests;
  };
  const std::vector<Case> cases = {
      {"its requests ran out", true, "4"},
      {"a still board: each seam on a page boundary again", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder home;
    testing::SeedPortalTool fresh("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", home / "cache");
    const auto now = std::chrono::system_clock::now();
    // Ten pages of three over ten days, still while read: every page boundary is a seam.
    ListedBoard listed(3);
    for (int k = 0; k < 30; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 8h * k);
    LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
    const auto search = [&] {
      const auto output = fresh.run(board.base(), {"search", "--query", "data scientist", "--limit", "100",
                                                   "--format", "json", "--jobage", "14"});
      EXPECT_EQ(output.exitCode, 0) << output.standardError;
      return PortalSearchOutput::decode(json::parse(output.standardOutput));
    };
    fresh.moveClock(0s);
    const auto first = search();
    ASSERT_TRUE(first.meta);
    ASSERT_FALSE(first.meta->unmetDays.empty()) << "no seam made";
    EXPECT_TRUE(first.meta->leftDays.empty()) << "every seam was made within the hour";

    if (c.listedSince) listed.add("data-scientist-new", now + 20h);
    fresh.moveClock(24h);
    fresh.setEnvironment("KORVANI_PORTAL_REQUESTS", c.requests);
    const auto second = search();
    ASSERT_TRUE(second.meta);
    EXPECT_FALSE(second.meta->partial.value_or(false)) << "its walk was cut";
    EXPECT_FALSE(second.meta->leftDays.empty()) << "no seam left";
    for (const auto& left : second.meta->leftDays) {
      EXPECT_TRUE(std::ranges::count(second.meta->unmetDays, left)) << left << " is not an unmet day";
    }
  }
}

// A window read whole while a posting was taken off above: the third page began a posting
// later, so the one of six days back stood on neither page. The next day's search asks back
// only as far as the reply's recheckDay (as Korvani does), deeper than the day it reads
// again: it reads a page across each seam, now that two new postings moved them, finds the
// posting there, and leaves no seam behind.
TEST_F(ArbeitnowSearchTest, ASeamDeepInAWindowIsReadAcrossByTheNextDaysSearch) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(3);
  for (int k = 0; k < 12; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 24h * k);
  listed.removeOnceSent(2, "data-scientist-0");
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const auto search = [&](int days) { return searchOf(board, "data scientist", 20, days); };
  const auto ids = [](const PortalSearchOutput& reply) {
    std::vector<std::string> out;
    for (const auto& result : reply.results) out.push_back(result.id.value_or("?"));
    return out;
  };
  tool.moveClock(0s);
  const auto first = search(14);
  EXPECT_EQ(std::ranges::count(ids(first), "data-scientist-6"), 0) << "the first search saw it";
  ASSERT_TRUE(first.meta && first.meta->recheckDay) << "no day to read again";

  listed.add("data-scientist-new-1", now + 20h);
  listed.add("data-scientist-new-2", now + 10h);
  // The oldest is taken off, so the stretch holds as many postings as its note counted at any
  // hour (a window reaching it would otherwise read the stretch again, making seams anew).
  listed.takeOff("data-scientist-11");
  tool.moveClock(24h);
  // Whole days back to the day named, from a day later.
  const auto days = daysBackTo(*first.meta->recheckDay, now + 24h);
  EXPECT_LT(days, 14);
  const auto second = search(days);
  EXPECT_EQ(std::ranges::count(ids(second), "data-scientist-6"), 1) << ::testing::PrintToString(ids(second));
  ASSERT_TRUE(second.meta);
  EXPECT_EQ(second.meta->recheckDay, std::nullopt);
}

// A posting stood on neither page where a posting was taken off above while the window was
// read; by the next day the board took off four pages' worth above that seam, so it stands
// four pages higher than the note's count puts it. The next day's search finds the seam by
// the dates of the pages it reads, and the posting with it.
TEST_F(ArbeitnowSearchTest, ASeamIsFoundWherePostingsTakenOffAboveItMovedIt) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(3);
  for (int k = 0; k < 60; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 4h * k);
  listed.removeOnceSent(12, "data-scientist-0");
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const auto search = [&](int days) { return searchOf(board, "data scientist", 100, days); };
  tool.moveClock(0s);
  const auto first = search(14);
  ASSERT_FALSE(hasResult(first, "data-scientist-36")) << "the first search saw it";
  ASSERT_TRUE(first.meta && first.meta->recheckDay) << "no day to read again";

  for (int k = 10; k < 23; ++k) listed.takeOff("data-scientist-" + std::to_string(k));
  tool.moveClock(24h);
  const auto second = search(daysBackTo(*first.meta->recheckDay, now + 24h));
  EXPECT_TRUE(hasResult(second, "data-scientist-36"));
}

// Every page boundary of a board that is still while it is read is a seam, so a window of
// fifty pages leaves forty-nine; a posting taken off above once page 15 was sent hid the
// posting of nearly four days back between pages 15 and 16, some thirty-five seams above the
// oldest. The next day's search reads across its seams with what its bound leaves after its
// walk, as many as the window's reading made, and finds it there.
TEST_F(ArbeitnowSearchTest, TheSeamPassKeepsPaceWithTheSeamsAWindowsReadingLeaves) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(3);
  for (int k = 0; k < 150; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 2h * k);
  listed.removeOnceSent(15, "data-scientist-0");
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const auto search = [&](int days) { return searchOf(board, "data scientist", 200, days); };
  tool.moveClock(0s);
  const auto first = search(14);
  ASSERT_FALSE(hasResult(first, "data-scientist-45")) << "the first search saw it";
  ASSERT_FALSE(first.meta && first.meta->partial) << "the first search did not read its window whole";
  ASSERT_TRUE(first.meta && first.meta->recheckDay) << "no seam kept";

  // Two postings since, so every old boundary, and the posting with the two beside it, now
  // stand inside a page; the oldest taken off, so the stretch holds as many as its note counted.
  listed.add("data-scientist-new-1", now + 20h);
  listed.add("data-scientist-new-2", now + 10h);
  listed.takeOff("data-scientist-149");
  tool.moveClock(24h);
  const auto second = search(daysBackTo(*first.meta->recheckDay, now + 24h));
  EXPECT_TRUE(hasResult(second, "data-scientist-45"));
  // Read across, not only seen on a page the jump over the note looked at: no seam of its
  // day or older is left.
  ASSERT_TRUE(second.meta);
  if (second.meta->recheckDay) {
    EXPECT_GT(*second.meta->recheckDay, utcDay(now - 1h - 2h * 45));
  }
}

// Korvani asks a combination again in the same run, with a larger limit, when the first call
// filled its limit. The seams the first call's pages made stand between pages the run still
// holds, of one moment, which cannot show them: the second call reads on below and leaves
// them for a later run, instead of asking the board again for the pages the first call read.
TEST_F(ArbeitnowSearchTest, ASecondCallOfTheRunAsksNoPageAgainForTheSeamsTheFirstMade) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  // Twenty pages of three over ten days, still while read: every page boundary is a seam.
  ListedBoard listed(3);
  for (int k = 0; k < 60; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 4h * k);
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  tool.moveClock(0s);
  const auto first = searchOf(board, "data scientist", 20, 14);
  ASSERT_EQ(first.results.size(), 20u);
  const auto read = listed.asked();
  ASSERT_FALSE(read.empty());
  const auto deepest = *std::max_element(read.begin(), read.end());

  tool.moveClock(5min);
  const auto second = searchOf(board, "data scientist", 100, 14);
  EXPECT_EQ(second.results.size(), 60u);
  for (const auto page : listed.asked()) {
    EXPECT_GT(page, deepest) << "page " << page << " was asked for again within the hour";
  }
}

// A posting stood on neither page where a posting was taken off above while "data engineer"
// read its window, two days below the newest, far above the oldest of its many seams. The
// next day "data scientist" reads the board first, as a run's searches share its pages; the
// seam pass of "data engineer" reads its oldest seams and never reaches that one, but the
// posting stands on a page the run already holds, and the search gives it.
TEST_F(ArbeitnowSearchTest, APostingOnAPageTheRunHoldsIsGivenWhereverItStands) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  ListedBoard listed(2);
  for (int k = 0; k < 84; ++k) listed.add("data-scientist-" + std::to_string(k), now - 1h - 4h * k);
  // Between the twelfth and thirteenth: the first posting of page 7.
  listed.add({"data-engineer-1", now - 1h - 4h * 11 - 2h, "Data Engineer", "Berlin"});
  listed.removeOnceSent(6, "data-scientist-0");
  LoopbackHttpServer board([&listed](const LoopbackHttpServer::Request& request) { return listed.answer(request); });
  const auto search = [&](const std::string& query) { return searchOf(board, query, 100, 14); };
  tool.moveClock(0s);
  const auto first = search("data engineer");
  ASSERT_FALSE(hasResult(first, "data-engineer-1")) << "the first search saw it";
  ASSERT_TRUE(first.meta && first.meta->recheckDay) << "no seam kept";

  tool.moveClock(24h);
  ASSERT_TRUE(hasResult(search("data scientist"), "data-scientist-5"));
  const auto second = search("data engineer");
  EXPECT_TRUE(hasResult(second, "data-engineer-1"));
  EXPECT_EQ(second.results.size(), 1u);
}

}  // namespace
}  // namespace korvani

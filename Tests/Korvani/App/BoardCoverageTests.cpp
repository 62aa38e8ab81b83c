// Whether a run covers only as much of a board as it read, and finds later what it did not:
// the built `Korvani --scrape` as its own process, with the shipped seed tools on the real
// bun against loopback stand-ins of their boards that behave as the real ones do (their
// pages, the replies the tools keep, Remotive's day-late listing), or with the stand-in tool
// where a board's own way of writing is what matters; the clock moved where needed. Each
// test runs the app more than once on the same store, or at a moved hour.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Services/Runs/PostingDate.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/MovedClock.h"
#include "Support/OutputLines.h"
#include "Support/ScrapeCoverageFixture.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::lines;
using testing::startingWith;
using testing::StandInBoard;
using Clock = std::chrono::system_clock;

std::int64_t secondsSince1970(Clock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// Arbeitnow's board as the real one behaves: its postings newest first, `perPage` to a
// page, a link to the next page while more follow. From page `silentFrom` on it answers
// nothing while `stalling` holds. It counts the pages it sent.
class ArbeitnowBoard {
 public:
  struct Posting {
    std::string slug;
    std::string title;
    Clock::time_point created;
  };

  void setPostings(std::vector<Posting> postings) {
    std::sort(postings.begin(), postings.end(),
              [](const Posting& a, const Posting& b) { return a.created > b.created; });
    std::lock_guard lock(mutex_);
    postings_ = std::move(postings);
  }

  LoopbackHttpServer::Answer answer(const LoopbackHttpServer::Request& request) {
    const std::string prefix = "GET /api/job-board-api?page=";
    const std::string line = request.line();
    if (line.rfind(prefix, 0) != 0) return {LoopbackHttpServer::response(404, "{}")};
    const int page = std::max(std::atoi(line.c_str() + prefix.size()), 1);
    if (page >= silentFrom && stalling) return LoopbackHttpServer::Answer::silence();
    std::lock_guard lock(mutex_);
    ++sent_;
    json::Json data = json::Json::array();
    const std::size_t first = static_cast<std::size_t>(page - 1) * perPage;
    for (std::size_t i = first; i < std::min(first + perPage, postings_.size()); ++i) {
      const auto& posting = postings_[i];
      data.push_back({{"slug", posting.slug},
                      {"title", posting.title},
                      {"company_name", "Board Company " + posting.slug},
                      {"description", "<p>Python and SQL.</p>"},
                      {"url", "https://www.arbeitnow.com/jobs/" + posting.slug},
                      {"location", "Berlin"},
                      {"created_at", secondsSince1970(posting.created)}});
    }
    json::Json links = json::Json::object();
    if (first + perPage < postings_.size()) {
      links["next"] = "https://www.arbeitnow.com/api/job-board-api?page=" + std::to_string(page + 1);
    }
    return {LoopbackHttpServer::response(200, json::Json{{"data", data}, {"links", links}}.dump(),
                                         "Content-Type: application/json\r\n")};
  }

  int pagesSent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  std::size_t perPage = 3;
  int silentFrom = std::numeric_limits<int>::max();
  std::atomic<bool> stalling = false;

 private:
  std::mutex mutex_;
  std::vector<Posting> postings_;
  int sent_ = 0;
};

// A seed tool run against a stand-in of its board.
class BoardCoverageTest : public testing::ScrapeCoverageFixture {
 protected:
  void SetUp() override {
    ScrapeCoverageFixture::SetUp();
    app.variables["KORVANI_ARBEITNOW_BASE"] = arbeitnowServer.base();
  }

  ArbeitnowBoard arbeitnow;
  LoopbackHttpServer arbeitnowServer{[this](const LoopbackHttpServer::Request& request) {
    return arbeitnow.answer(request);
  }};
};

TEST_F(BoardCoverageTest, ABoardThatStallsAfterItsFirstPageIsSaidAndTheNextRunStoresTheRest) {
  const auto now = Clock::now();
  std::vector<ArbeitnowBoard::Posting> postings;
  for (int n = 0; n < 6; ++n) {
    const auto id = std::to_string(n);
    postings.push_back({"data-scientist-" + id, "Data Scientist " + id, now - 1h - 30h * n});
  }
  arbeitnow.setPostings(postings);
  arbeitnow.silentFrom = 2;
  arbeitnow.stalling = true;
  // The tool's whole search gets a few seconds, so the silent page ends it soon.
  app.variables["KORVANI_PORTAL_DEADLINE_MS"] = "4000";
  saveSearch("arbeitnow-search", "Berlin, Germany", 20);

  const auto first = scrape();
  const auto health = startingWith(lines(first.standardOutput), "HEALTH ");
  ASSERT_EQ(health.size(), 1u) << first.standardOutput;
  // The first page ends with the posting of 61 hours ago.
  const auto readBackTo = PostingDate::isoFormatter().string(postings[2].created);
  EXPECT_EQ(health[0].rfind("HEALTH Arbeitnow: partial results for data scientist near Berlin, Germany, read back to " +
                                readBackTo + "; the next run asks for the older ones again (",
                            0),
            0u)
      << health[0];
  EXPECT_NE(health[0].find("These are the results of the first page."), std::string::npos) << health[0];
  EXPECT_EQ(storedJobs().size(), 3u);

  arbeitnow.stalling = false;
  const auto second = scrape();
  EXPECT_TRUE(startingWith(lines(second.standardOutput), "HEALTH ").empty()) << second.standardOutput;
  const auto jobs = storedJobs();
  EXPECT_EQ(jobs.size(), 6u) << second.standardOutput;
  EXPECT_EQ(titles(jobs).size(), jobs.size());
}

// "Run now" in the morning, then the scheduled run minutes later: the tool answers the
// second from the reply it kept (an hour, on Arbeitnow), which does not hold what the board
// listed in between. The run a day later still finds it.
TEST_F(BoardCoverageTest, WhatABoardListedWhileItsReplyWasKeptIsFoundADayLater) {
  const auto now = Clock::now();
  arbeitnow.setPostings({{"data-scientist-early-1", "Data Scientist Early 1", now - 30min},
                         {"data-scientist-early-2", "Data Scientist Early 2", now - 20min}});
  saveSearch("arbeitnow-search", "Berlin, Germany", 20);

  // The first run five minutes ago, by the app's and the tool's clocks.
  testing::moveClock(app, -5min);
  scrape();
  ASSERT_EQ(storedJobs().size(), 2u);
  const int pagesRead = arbeitnow.pagesSent();

  arbeitnow.setPostings({{"data-scientist-early-1", "Data Scientist Early 1", now - 30min},
                         {"data-scientist-early-2", "Data Scientist Early 2", now - 20min},
                         {"data-scientist-late-1", "Data Scientist Late 1", now - 4min},
                         {"data-scientist-late-2", "Data Scientist Late 2", now - 3min}});
  testing::restoreClock(app);
  const auto scheduled = Clock::now();
  scrape();
  ASSERT_EQ(arbeitnow.pagesSent(), pagesRead) << "the scheduled run was answered from the tool's cache";
  EXPECT_EQ(storedJobs().size(), 2u);
  // The combination counts as searched only as far as the board was read then.
  const auto covered = lastSearched();
  ASSERT_TRUE(covered);
  EXPECT_LT(*covered, now - 4min) << "searched " << instant::iso8601(*covered);

  // The next scheduled run, a few seconds short of a day after the last.
  testing::moveClock(app, std::chrono::duration_cast<std::chrono::seconds>(scheduled + 86'390s - Clock::now()));
  const auto output = scrape();
  const auto jobs = storedJobs();
  EXPECT_EQ(jobs.size(), 4u) << output.standardOutput;
  EXPECT_EQ(titles(jobs).size(), jobs.size());
}

// Arbeitnow's tool asks the board for five pages a search. A first search reaching back
// fourteen days over seven pages says what it did not read, and the next run reads the rest
// (the five pages it read are still in the tool's cache).
TEST_F(BoardCoverageTest, ABackfillPastTheToolsPageCapIsSaidAndTheNextRunReadsTheRest) {
  const auto now = Clock::now();
  std::vector<ArbeitnowBoard::Posting> postings;
  // Twenty-one postings over thirteen days, three a page; the first of each page is a data
  // scientist.
  for (int k = 0; k < 21; ++k) {
    const auto n = std::to_string(k);
    const auto title = k % 3 == 0 ? "Data Scientist " + n : (k % 3 == 1 ? "Chef " + n : "Pilot " + n);
    postings.push_back({"posting-" + n, title, now - 1h - 15h * k});
  }
  arbeitnow.setPostings(postings);
  saveSearch("arbeitnow-search", "Berlin, Germany", 10);

  const auto first = scrape();
  EXPECT_EQ(storedJobs().size(), 5u) << first.standardOutput;
  const auto health = startingWith(lines(first.standardOutput), "HEALTH ");
  ASSERT_EQ(health.size(), 1u) << first.standardOutput;
  // The fifth page ends with the fifteenth posting.
  const auto readBackTo = PostingDate::isoFormatter().string(postings[14].created);
  EXPECT_EQ(health[0].rfind("HEALTH Arbeitnow: partial results for data scientist near Berlin, Germany, read back to " +
                                readBackTo + "; the next run asks for the older ones again (",
                            0),
            0u)
      << health[0];

  const auto second = scrape();
  EXPECT_TRUE(startingWith(lines(second.standardOutput), "HEALTH ").empty()) << second.standardOutput;
  const auto jobs = storedJobs();
  EXPECT_EQ(jobs.size(), 7u) << second.standardOutput;
  EXPECT_EQ(titles(jobs).size(), jobs.size());
}

// A search call that begins half a minute after the run's searches did (the tool's clock
// moved on by then) still reaches back to where the run's window begins.
TEST_F(BoardCoverageTest, ASearchThatBeginsLateInTheRunReachesBackAsFarAsTheRunsWindow) {
  const auto now = Clock::now();
  const auto lastRun = now - 86'390s;
  std::vector<ArbeitnowBoard::Posting> postings;
  for (const std::chrono::seconds after : {2s, 6s, 10s, 60s, 600s}) {
    const auto n = std::to_string(postings.size() + 1);
    postings.push_back({"data-scientist-" + n, "Data Scientist " + n, lastRun + after});
  }
  arbeitnow.setPostings(postings);
  saveSearch("arbeitnow-search", "Berlin, Germany", 20, lastRun);

  testing::moveClock(app, 30s, "bun");
  const auto output = scrape();
  const auto jobs = storedJobs();
  EXPECT_EQ(jobs.size(), 5u) << output.standardOutput;
}

// Remotive shows a job a day after it was published (its own terms).
class RemotiveBoard {
 public:
  explicit RemotiveBoard(std::vector<Clock::time_point> published) : published_(std::move(published)) {}

  LoopbackHttpServer::Answer answer(const LoopbackHttpServer::Request& request) const {
    if (request.line().rfind("GET /api/remote-jobs?search=", 0) != 0) return {LoopbackHttpServer::response(404, "{}")};
    const auto shown = Clock::now() - 24h;
    json::Json jobs = json::Json::array();
    for (std::size_t i = 0; i < published_.size(); ++i) {
      if (published_[i] > shown) continue;
      const auto id = std::to_string(1000 + i);
      jobs.push_back({{"id", 1000 + static_cast<int>(i)},
                      {"url", "https://remotive.com/remote-jobs/data/data-scientist-" + id},
                      {"title", "Data Scientist " + id},
                      {"company_name", "Remote Company " + id},
                      {"publication_date", instant::iso8601(published_[i])},
                      {"candidate_required_location", "Worldwide"},
                      {"description", "<p>Python and SQL.</p>"}});
    }
    return {LoopbackHttpServer::response(200, json::Json{{"jobs", jobs}}.dump(), "Content-Type: application/json\r\n")};
  }

 private:
  std::vector<Clock::time_point> published_;
};

TEST_F(BoardCoverageTest, PostingsABoardShowsADayLateAreFoundByTheRunADayAfterTheLast) {
  const auto now = Clock::now();
  const auto lastRun = now - 86'390s;
  // Published since the last run's board showed them, a day before it; shown by now.
  std::vector<Clock::time_point> published;
  for (const std::chrono::seconds after : {120s, 3600s, 40'000s, 80'000s}) published.push_back(lastRun - 24h + after);
  const RemotiveBoard stand(published);
  LoopbackHttpServer server([&stand](const LoopbackHttpServer::Request& request) { return stand.answer(request); });
  app.variables["KORVANI_REMOTIVE_BASE"] = server.base();
  saveSearch("remotive-search", "Berlin, Germany", 20, lastRun);

  const auto output = scrape();
  EXPECT_EQ(storedJobs().size(), published.size()) << output.standardOutput;
}

// A board abroad writes its moments with their offset; a posting of 03:10 UTC is written as
// the evening before. Whenever the run is, each is found and dated by its day in UTC.
TEST_F(BoardCoverageTest, DatesWrittenWithAnOffsetWestOfUTCAreReadAsTheirDayInUTC) {
  const auto real = Clock::now();
  // The run is at 03:20 UTC, a day less ten seconds after the last.
  auto moved = Clock::time_point(std::chrono::floor<std::chrono::days>(real)) + 3h + 20min;
  if (moved > real) moved -= 24h;
  testing::moveClock(app, std::chrono::duration_cast<std::chrono::seconds>(moved - real));
  const auto lastRun = moved - 86'390s;
  json::Json postings = json::Json::array();
  std::vector<Clock::time_point> published;
  // Three of them on the evening before the last run's day where the board writes them.
  for (const std::chrono::minutes after : {5min, 100min, 270min, 340min, 720min, 1360min}) {
    published.push_back(lastRun + after);
    postings.push_back(StandInBoard::posting("p" + std::to_string(published.size()), published.back()));
  }
  board.setBoard({{"postings", postings}, {"dateOffset", "-08:00"}});
  saveSearch(StandInBoard::name, "Berlin", 20, lastRun);

  const auto output = scrape();
  const auto jobs = storedJobs();
  EXPECT_EQ(jobs.size(), published.size()) << output.standardOutput;
  for (const auto& job : jobs) {
    const auto index = std::stoul(job->title().substr(job->title().rfind(' ') + 2)) - 1;
    ASSERT_LT(index, published.size()) << job->title();
    ASSERT_TRUE(job->postedDate()) << job->title();
    EXPECT_EQ(PostingDate::isoFormatter().string(*job->postedDate()),
              PostingDate::isoFormatter().string(published[index]))
        << job->title();
  }
}

// A board that asks for fewer requests while its postings are read: no posting is charged
// a failed read, and the first healthy run reads and scores them all.
TEST_F(BoardCoverageTest, ReadsABoardRefusedAsRateLimitedCostNoPosting) {
  const auto now = Clock::now();
  json::Json postings = json::Json::array();
  for (int k = 0; k < 4; ++k) postings.push_back(StandInBoard::posting("p" + std::to_string(k), now - 2h * (k + 1)));
  board.setBoard({{"postings", postings}, {"rateLimitDetails", true}});
  saveSearch(StandInBoard::name, "Berlin", 20);

  for (int run = 1; run <= 3; ++run) {
    board.forgetCalls();
    const auto output = app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 110);
    EXPECT_EQ(startingWith(lines(output.standardOutput), "HEALTH "),
              std::vector<std::string>{"HEALTH Standin: inconclusive (rate-limited)"})
        << "run " << run << "\n" << output.standardOutput;
    EXPECT_EQ(board.calls("detail").size(), 1u) << "run " << run << ": the board is asked no more that run";
    const auto jobs = storedJobs();
    EXPECT_EQ(jobs.size(), 4u) << "run " << run;
    for (const auto& job : jobs) {
      EXPECT_EQ(job->status(), "new") << "run " << run << ": " << job->title();
      EXPECT_EQ(job->fetchAttempts(), 0) << "run " << run << ": " << job->title();
    }
  }

  board.setBoard({{"postings", postings}});
  board.forgetCalls();
  const auto output = scrape();
  EXPECT_EQ(board.calls("detail").size(), 4u);
  const auto jobs = storedJobs();
  ASSERT_EQ(jobs.size(), 4u);
  for (const auto& job : jobs) EXPECT_EQ(job->status(), "scored") << job->title() << "\n" << output.standardOutput;
  EXPECT_EQ(claude.runs(), 4);
}

}  // namespace
}  // namespace korvani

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
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Korvani/Services/Runs/PostingDate.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/MovedClock.h"
#include "Support/OutputLines.h"
#include "Support/ScrapeCoverageFixture.h"
#include "Support/UnmetDaysLine.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::lines;
using testing::startingWith;
using testing::unmetDaysOf;
using testing::StandInBoard;
using Clock = std::chrono::system_clock;

std::int64_t secondsSince1970(Clock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// Arbeitnow's board as the real one behaves: its postings newest first, `perPage` to a
// page, a link to the next page while more follow; only those listed by listUntil() are
// listed (by the moved clock of the app's runs), each when it was created or, listed late,
// at its `listed` moment. Its later pages may show the board as it was a while before
// (serveLaterPagesAsOf()), and it may take a posting off while a search pages
// (removeOnceSent()). From page `silentFrom` on it answers nothing while `stalling` holds;
// while refuse() gave it an answer it sends that to every request instead (asking for fewer
// requests). It counts the pages it sent.
class ArbeitnowBoard {
 public:
  struct Posting {
    std::string slug;
    std::string title;
    Clock::time_point created;
    std::string location = "Berlin";
    std::optional<Clock::time_point> listed{};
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
    ++asked_;
    if (!refusal_.empty()) return {refusal_};
    ++sent_;
    // The postings listed by the moment this page shows, newest first.
    auto shows = page > 1 ? listedUntil_ - laterPagesAge_ : listedUntil_;
    if (const auto older = pageAges_.find(page); older != pageAges_.end()) shows = listedUntil_ - older->second;
    std::vector<const Posting*> listed;
    for (const auto& posting : postings_) {
      if (posting.listed.value_or(posting.created) <= shows) listed.push_back(&posting);
    }
    json::Json data = json::Json::array();
    const std::size_t first = static_cast<std::size_t>(page - 1) * perPage;
    const std::size_t count = listed.size();
    for (std::size_t i = first; i < std::min(first + perPage, count); ++i) {
      const auto& posting = *listed[i];
      data.push_back({{"slug", posting.slug},
                      {"title", posting.title},
                      {"company_name", "Board Company " + posting.slug},
                      {"description", "<p>Python and SQL.</p>"},
                      {"url", "https://www.arbeitnow.com/jobs/" + posting.slug},
                      {"location", posting.location},
                      {"created_at", secondsSince1970(posting.created)}});
    }
    if (removal_ && removal_->first == page) {
      std::erase_if(postings_, [this](const Posting& posting) { return posting.slug == removal_->second; });
      removal_.reset();
    }
    json::Json links = json::Json::object();
    if (first + perPage < count) {
      links["next"] = "https://www.arbeitnow.com/api/job-board-api?page=" + std::to_string(page + 1);
    }
    return {LoopbackHttpServer::response(200, json::Json{{"data", data}, {"links", links}}.dump(),
                                         "Content-Type: application/json\r\n")};
  }

  void listUntil(Clock::time_point moment) {
    std::lock_guard lock(mutex_);
    listedUntil_ = moment;
  }
  // Pages after the first show the board as it was `age` earlier.
  void serveLaterPagesAsOf(std::chrono::seconds age) {
    std::lock_guard lock(mutex_);
    laterPagesAge_ = age;
  }
  // Page `page` alone shows the board as it was `age` earlier (none: as the others).
  void servePageAsOf(int page, std::optional<std::chrono::seconds> age) {
    std::lock_guard lock(mutex_);
    if (age) pageAges_[page] = *age;
    else pageAges_.erase(page);
  }
  // Once it sent `page`, the posting `slug` is taken off, once.
  void removeOnceSent(int page, std::string slug) {
    std::lock_guard lock(mutex_);
    removal_.emplace(page, std::move(slug));
  }
  // Every request gets `answer` instead, until an empty one.
  void refuse(std::string answer) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(answer);
  }

  // The pages it sent.
  int pagesSent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The requests it was sent, answered or refused.
  int requests() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  std::size_t perPage = 3;
  int silentFrom = std::numeric_limits<int>::max();
  std::atomic<bool> stalling = false;

 private:
  std::mutex mutex_;
  std::vector<Posting> postings_;
  Clock::time_point listedUntil_ = Clock::time_point::max();
  std::chrono::seconds laterPagesAge_{0};
  std::map<int, std::chrono::seconds> pageAges_;
  std::optional<std::pair<int, std::string>> removal_;
  std::string refusal_;
  int sent_ = 0;
  int asked_ = 0;
};

// A seed tool run against a stand-in of its board. The tools ask it at once: the second
// they leave between requests is a test of the tools' own.
class BoardCoverageTest : public testing::ScrapeCoverageFixture {
 protected:
  void SetUp() override {
    ScrapeCoverageFixture::SetUp();
    app.variables["KORVANI_ARBEITNOW_BASE"] = arbeitnowServer.base();
    app.variables["KORVANI_PORTAL_SPACING_MS"] = "0";
  }

  // One run, whatever it ends with: a run that found nothing new says it is incomplete.
  CommandRunner::Output runOnce() { return app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 110); }

  // Moves the clocks of the app's runs (and their tools') to `moment`, from now on.
  std::chrono::seconds runAt(Clock::time_point moment) {
    const auto by = std::chrono::duration_cast<std::chrono::seconds>(moment - Clock::now());
    testing::moveClock(app, by);
    return by;
  }

  // A posting stored by an earlier run, waiting for its detail read with `error` noted.
  void storeUnread(const std::string& portal, const PortalResult& result, Clock::time_point posted, int attempts,
                   const std::string& error) {
    auto job = std::make_shared<Job>(result.key(), *result.title, *result.company, *result.url);
    job->setPortal(portal);
    job->setSource("cli");
    job->setPostedDate(PostingDate::date(PostingDate::isoFormatter().string(posted)));
    job->setFetchAttempts(attempts);
    job->setLastFetchError(error);
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    context.insert(job);
    context.save();
  }

  std::shared_ptr<Job> storedJob(const std::string& title) const {
    for (auto& job : storedJobs()) {
      if (job->title() == title) return job;
    }
    return nullptr;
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

// Arbeitnow's tool asks a board for a bounded number of pages a search (five here). A first
// search reaching back thirteen days over seven pages says what it did not read; the run a
// day later, when the pages the tool kept for an hour are long gone by its own clock, reads
// the rest from where the first stopped.
TEST_F(BoardCoverageTest, ABackfillPastTheToolsBoundIsSaidAndTheRunADayLaterReadsTheRest) {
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
  app.variables["KORVANI_PORTAL_REQUESTS"] = "5";
  saveSearch("arbeitnow-search", "Berlin, Germany", 10);

  const auto first = scrape();
  EXPECT_EQ(storedJobs().size(), 5u) << first.standardOutput;
  const auto health = startingWith(lines(first.standardOutput), "HEALTH ");
  ASSERT_EQ(health.size(), 1u) << first.standardOutput;
  // The fifth page ends with the fifteenth posting; no two pages overlapped (the board was
  // still while read), so a posting may lie where any two met: on the days from the first
  // posting of a page to the last of the page before, and on no other.
  const auto readBackTo = PostingDate::isoFormatter().string(postings[14].created);
  EXPECT_EQ(health[0].rfind("HEALTH Arbeitnow: partial results for data scientist near Berlin, Germany, read back to " +
                                readBackTo + ", except where the board's pages did not meet on ",
                            0),
            0u)
      << health[0];
  EXPECT_NE(health[0].find("; the next run asks for the older ones again ("), std::string::npos) << health[0];
  std::set<std::string> seamDays;
  // The days from the first posting of a page to the last of the page before, for the pages
  // ending with the postings `lasts`.
  const auto addSeamDays = [&](std::initializer_list<int> lasts) {
    for (const int last : lasts) {
      for (auto at = std::chrono::floor<std::chrono::days>(postings[last + 1].created); at <= postings[last].created;
           at += std::chrono::days(1)) {
        seamDays.insert(PostingDate::isoFormatter().string(at));
      }
    }
  };
  addSeamDays({2, 5, 8, 11});
  const auto unmet = unmetDaysOf(health[0]);
  ASSERT_TRUE(unmet) << health[0];
  EXPECT_EQ(unmet->days, seamDays) << health[0];

  // A day later the five requests go to the rest of the window, none is left to read across
  // the first run's seams, and the board listed nothing since, so each would fall on a page
  // boundary again: the run says where a posting may still lie, every page boundary now.
  runAt(Clock::now() + 24h);
  const auto second = scrape();
  const auto said = startingWith(lines(second.standardOutput), "HEALTH ");
  ASSERT_EQ(said.size(), 1u) << second.standardOutput;
  EXPECT_EQ(said[0].rfind("HEALTH Arbeitnow: data scientist near Berlin, Germany: read to the window's start, except "
                          "where the board's pages did not meet on ",
                          0),
            0u)
      << said[0];
  EXPECT_NE(said[0].find("; the next run asks for those days again"), std::string::npos) << said[0];
  addSeamDays({14, 17});
  const auto left = unmetDaysOf(said[0]);
  ASSERT_TRUE(left) << said[0];
  EXPECT_EQ(left->days, seamDays) << said[0];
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

// Remotive as the real one behaves: a query's jobs newest first, as many as the request's
// `limit` asks for, each shown a day after it was published (its own terms), by the clock
// of the app's runs (moved with moveClock()). It counts the requests it was sent.
class RemotiveBoard {
 public:
  struct Job {
    Clock::time_point published;
    std::string location = "Worldwide";
  };

  explicit RemotiveBoard(const std::vector<Clock::time_point>& published) {
    for (const auto& moment : published) jobs_.push_back({moment});
  }
  explicit RemotiveBoard(std::vector<Job> jobs) : jobs_(std::move(jobs)) {}

  LoopbackHttpServer::Answer answer(const LoopbackHttpServer::Request& request) {
    const std::string line = request.line();
    if (line.rfind("GET /api/remote-jobs?search=", 0) != 0) return {LoopbackHttpServer::response(404, "{}")};
    const auto at = line.find("limit=");
    const std::size_t limit = at == std::string::npos ? jobs_.size() : std::stoul(line.substr(at + 6));
    std::lock_guard lock(mutex_);
    limits_.push_back(limit);
    const auto shown = Clock::now() + shift_ - 24h;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      if (jobs_[i].published <= shown) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return jobs_[a].published > jobs_[b].published; });
    json::Json jobs = json::Json::array();
    for (std::size_t n = 0; n < std::min(limit, order.size()); ++n) {
      const auto i = order[n];
      const auto id = std::to_string(1000 + i);
      jobs.push_back({{"id", 1000 + static_cast<int>(i)},
                      {"url", "https://remotive.com/remote-jobs/data/data-scientist-" + id},
                      {"title", "Data Scientist " + id},
                      {"company_name", "Remote Company " + id},
                      {"publication_date", instant::iso8601(jobs_[i].published)},
                      {"candidate_required_location", jobs_[i].location},
                      {"description", "<p>Python and SQL.</p>"}});
    }
    return {LoopbackHttpServer::response(200, json::Json{{"jobs", jobs}}.dump(), "Content-Type: application/json\r\n")};
  }

  void moveClock(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    shift_ = by;
  }
  // The `limit` of each request it was sent, and forgets them.
  std::vector<std::size_t> limitsAsked() {
    std::lock_guard lock(mutex_);
    return std::exchange(limits_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Job> jobs_;
  std::chrono::seconds shift_{0};
  std::vector<std::size_t> limits_;
};

TEST_F(BoardCoverageTest, PostingsABoardShowsADayLateAreFoundByTheRunADayAfterTheLast) {
  const auto now = Clock::now();
  const auto lastRun = now - 86'390s;
  // Published since the last run's board showed them, a day before it; shown by now.
  std::vector<Clock::time_point> published;
  for (const std::chrono::seconds after : {120s, 3600s, 40'000s, 80'000s}) published.push_back(lastRun - 24h + after);
  RemotiveBoard stand(published);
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

// A moment at noon UTC, `days` after today's: runs at a set hour, so that the days a test
// counts are the days the run counts.
Clock::time_point noonUTC(int days) {
  return Clock::time_point(std::chrono::floor<std::chrono::days>(Clock::now())) + 12h + 24h * days;
}

// The titles of the postings a board listed by a moment, within a set of titles.
std::set<std::string> listedBetween(const std::vector<std::pair<Clock::time_point, std::string>>& listed,
                                    Clock::time_point from, Clock::time_point to) {
  std::set<std::string> out;
  for (const auto& [moment, title] : listed) {
    if (moment >= from && moment <= to) out.insert(title);
  }
  return out;
}

// The moderate board: 300 postings a day, 100 a page, two of them a day data scientists in
// Berlin. A new search, asking for the most results the search form offers, stores every
// match of its fourteen days by its first run, within the tool's own bounds (its requests
// are spaced at once here, a second apart for users); each run a day later stores the day's
// new ones in full.
TEST_F(BoardCoverageTest, OnAModerateArbeitnowBoardTheWholeWindowAndEachNewDayAreStored) {
  const auto first = noonUTC(1);
  std::vector<ArbeitnowBoard::Posting> postings;
  std::vector<std::pair<Clock::time_point, std::string>> matches;
  // Sixteen days before the first run to two days after it, one posting every 288 seconds;
  // data scientists at six in the morning and evening.
  const auto start = first - 16 * 24h;
  for (int k = 0; k < 300 * 18; ++k) {
    const auto created = start + std::chrono::seconds(288) * k;
    const bool match = k % 150 == 75;
    const auto title = (match ? "Data Scientist " : "Chef ") + std::to_string(k);
    postings.push_back({"posting-" + std::to_string(k), title, created});
    if (match) matches.emplace_back(created, title);
  }
  arbeitnow.setPostings(postings);
  arbeitnow.perPage = 100;
  saveSearch("arbeitnow-search", "Berlin, Germany", 50);

  for (int run = 0; run < 3; ++run) {
    const auto moment = first + 24h * run;
    arbeitnow.listUntil(moment);
    runAt(moment);
    const auto output = scrape();
    // The board lists three pages a day, so every page boundary of a day's reading falls on
    // one again the next day, where no page can show both sides: each later run says so.
    for (const auto& line : startingWith(lines(output.standardOutput), "HEALTH ")) {
      EXPECT_GT(run, 0) << line;
      EXPECT_EQ(line.rfind("HEALTH Arbeitnow: data scientist near Berlin, Germany: read to the window's start, except "
                           "where the board's pages did not meet on ",
                           0),
                0u)
          << line;
    }
    // Every match of the window, and none before the day it begins in (a later run asks
    // back to that day, where the seams lie).
    const auto stored = titles(storedJobs());
    const auto whole = listedBetween(matches, first - 14 * 24h, moment);
    EXPECT_TRUE(std::ranges::includes(stored, whole)) << "run " << run + 1;
    const auto firstDay = std::chrono::floor<std::chrono::days>(first - 14 * 24h);
    EXPECT_TRUE(std::ranges::includes(listedBetween(matches, firstDay, moment), stored)) << "run " << run + 1;
  }
}

// The moderate board on Remotive: 60 jobs a day for the query, two a day open to Germany.
TEST_F(BoardCoverageTest, OnAModerateRemotiveBoardTheWholeWindowAndEachNewDayAreStored) {
  const auto first = noonUTC(1);
  std::vector<RemotiveBoard::Job> jobs;
  std::vector<std::pair<Clock::time_point, std::string>> open;
  // Seventeen days before the first run to two days after it, one job every 24 minutes.
  const auto start = first - 17 * 24h;
  for (int i = 0; i < 60 * 19; ++i) {
    const auto published = start + 24min * i;
    const bool toGermany = i % 30 == 15;
    jobs.push_back({published, toGermany ? "Europe" : "USA Only"});
    if (toGermany) open.emplace_back(published, "Data Scientist " + std::to_string(1000 + i));
  }
  RemotiveBoard remotive(std::move(jobs));
  LoopbackHttpServer server([&remotive](const LoopbackHttpServer::Request& request) { return remotive.answer(request); });
  app.variables["KORVANI_REMOTIVE_BASE"] = server.base();
  saveSearch("remotive-search", "Berlin, Germany", 50);

  for (int run = 0; run < 3; ++run) {
    const auto moment = first + 24h * run;
    remotive.moveClock(runAt(moment));
    const auto output = scrape();
    EXPECT_TRUE(startingWith(lines(output.standardOutput), "HEALTH ").empty())
        << "run " << run + 1 << "\n" << output.standardOutput;
    // Shown a day after publication; the search's fourteen days are days of publication,
    // from the first run's first day.
    const auto firstDay = std::chrono::floor<std::chrono::days>(first - 14 * 24h);
    EXPECT_EQ(titles(storedJobs()), listedBetween(open, firstDay, moment - 24h)) << "run " << run + 1;
  }
}

// A new search on Remotive, whose API has no pages: the tool asks at once for as many jobs as
// its fourteen days need, so the ten open to the place among 60 a day are stored by the
// first run; the run a day later asks once.
TEST_F(BoardCoverageTest, ARemotiveBackfillIsStoredWholeByTheFirstRunAndTheNextAsksOnce) {
  // At three in the morning UTC: the next job open to Germany, 14 days and 9 hours old, is
  // on the day before the window's first and stays out, whatever the hour the test runs.
  const auto now = noonUTC(1) - 9h;
  std::vector<RemotiveBoard::Job> jobs;
  // Sixty jobs a day for sixteen days, the newest shown an hour ago; one in 80 open to
  // Germany, the oldest of those thirteen days old.
  for (int i = 0; i < 60 * 16; ++i) jobs.push_back({now - 25h - 24min * i, i % 80 == 0 ? "Europe" : "USA Only"});
  RemotiveBoard remotive(std::move(jobs));
  LoopbackHttpServer server([&remotive](const LoopbackHttpServer::Request& request) { return remotive.answer(request); });
  app.variables["KORVANI_REMOTIVE_BASE"] = server.base();
  saveSearch("remotive-search", "Berlin, Germany", 20);

  remotive.moveClock(runAt(now));
  const auto output = scrape();
  EXPECT_TRUE(startingWith(lines(output.standardOutput), "HEALTH ").empty()) << output.standardOutput;
  EXPECT_EQ(storedJobs().size(), 10u) << output.standardOutput;

  remotive.limitsAsked();
  remotive.moveClock(runAt(now + 24h));
  runOnce();
  EXPECT_EQ(remotive.limitsAsked().size(), 1u);
  EXPECT_EQ(storedJobs().size(), 10u);
}

// Remotive shows a job a day after it was published. A reply cut by the search's limit
// reaches back only to the jobs it left out, a day later as Remotive shows them: the
// combination does not count as searched past them, and the next run stores them.
TEST_F(BoardCoverageTest, ARemotiveReplyCutByTheLimitKeepsTheJobsItLeftOutForTheNextRun) {
  const auto run = noonUTC(1);
  const auto lastRun = run - 24h;
  // Fifteen jobs published in the day before the last run, every ninety minutes from an hour
  // before it: all shown since the last run.
  std::vector<Clock::time_point> published;
  for (int i = 0; i < 15; ++i) published.push_back(lastRun - 1h - 90min * i);
  RemotiveBoard remotive(published);
  LoopbackHttpServer server([&remotive](const LoopbackHttpServer::Request& request) { return remotive.answer(request); });
  app.variables["KORVANI_REMOTIVE_BASE"] = server.base();
  saveSearch("remotive-search", "Berlin, Germany", 10, lastRun);

  remotive.moveClock(runAt(run));
  const auto first = scrape();
  EXPECT_EQ(storedJobs().size(), 10u) << first.standardOutput;
  // It read back to the newest job it left out, as Remotive shows it, a day after publishing.
  EXPECT_EQ(startingWith(lines(first.standardOutput), "HEALTH "),
            std::vector<std::string>{"HEALTH Remotive: data scientist near Berlin, Germany found more postings than "
                                     "its limit of 10, read back to " +
                                     PostingDate::isoFormatter().string(published[10] + 24h) +
                                     "; later runs read further back as their limit allows"});

  remotive.moveClock(runAt(run + 24h));
  const auto second = scrape();
  EXPECT_EQ(storedJobs().size(), 15u) << second.standardOutput;
  EXPECT_EQ(titles(storedJobs()).size(), 15u);
}

// A posting whose first read failed, on a board that lists 3,000 newer postings: a detail
// read reaching no further than its bound says it may be further back, which charges the
// posting nothing; the tool's next reads go on from where it stopped, and the posting is
// read once they reach it.
TEST_F(BoardCoverageTest, APostingFurtherBackThanAReadReachesIsReadOnceTheToolReachesIt) {
  const auto now = Clock::now();
  const auto created = now - 10 * 24h;
  std::vector<ArbeitnowBoard::Posting> postings{{"data-scientist-deep", "Data Scientist Deep", created}};
  // 300 newer postings a day, from then to three days from now.
  for (int k = 1; k <= 300 * 13; ++k) {
    postings.push_back({"chef-" + std::to_string(k), "Chef " + std::to_string(k), created + std::chrono::seconds(288) * k});
  }
  arbeitnow.setPostings(postings);
  arbeitnow.perPage = 100;
  saveSearch("arbeitnow-search", "Berlin, Germany", 20, now - 24h);
  PortalResult deep;
  deep.title = "Data Scientist Deep";
  deep.company = "Board Company data-scientist-deep";
  deep.url = "https://www.arbeitnow.com/jobs/data-scientist-deep";
  const std::string failure = "Arbeitnow at 127.0.0.1 did not answer within 30 seconds.";
  storeUnread("arbeitnow-search", deep, created, 1, failure);

  for (int day = 0; day < 3; ++day) {
    arbeitnow.listUntil(now + 24h * day);
    runAt(now + 24h * day);
    const auto output = runOnce();
    const auto job = storedJob("Data Scientist Deep");
    ASSERT_TRUE(job) << output.standardOutput;
    if (day < 2) {
      EXPECT_EQ(job->status(), "new") << "day " << day;
      EXPECT_EQ(job->fetchAttempts(), 1) << "day " << day << ": the read that did not reach it cost nothing";
      EXPECT_NE(job->lastFetchError().find("further back"), std::string::npos) << job->lastFetchError();
    } else {
      EXPECT_EQ(job->status(), "scored") << job->lastFetchError() << "\n" << output.standardOutput;
    }
  }
}

// A board that asks for fewer requests with HTTP 503 and a Retry-After, with a "Too Many
// Requests" page, or with a wait past a day, past any calendar or that cannot be read, while
// postings wait to be read: no posting is charged a failed read, the next day's run asks the
// board again, and the first healthy run reads and scores them all.
TEST_F(BoardCoverageTest, ABoardsThrottlePagesCostNoPostingAndAHealthyRunReadsThemAll) {
  const auto now = Clock::now();
  std::vector<ArbeitnowBoard::Posting> postings;
  for (int k = 0; k < 6; ++k) {
    const auto n = std::to_string(k);
    postings.push_back({"data-scientist-" + n, "Data Scientist " + n, now - 5 * 24h - 1h * k});
    postings.push_back({"chef-" + n, "Chef " + n, now - 2 * 24h - 1h * k});
  }
  arbeitnow.setPostings(postings);
  saveSearch("arbeitnow-search", "Berlin, Germany", 20, now - 24h);
  for (const auto& posting : postings) {
    if (posting.title.rfind("Data Scientist", 0) != 0) continue;
    PortalResult result;
    result.title = posting.title;
    result.company = "Board Company " + posting.slug;
    result.url = "https://www.arbeitnow.com/jobs/" + posting.slug;
    storeUnread("arbeitnow-search", result, posting.created, 0, "Arbeitnow asked for fewer requests.");
  }

  const std::string busy = "<html><body>Busy</body></html>";
  const std::vector<std::string> refusals{
      LoopbackHttpServer::response(503, busy, "Retry-After: 120\r\n"),
      LoopbackHttpServer::response(
          200, "<!DOCTYPE html><html><head><title>Too Many Requests</title></head><body>Slow down.</body></html>",
          "Content-Type: text/html\r\n"),
      LoopbackHttpServer::response(429, "slow down", "Retry-After: 2147483647\r\n"),
      LoopbackHttpServer::response(503, busy, "Retry-After: Fri, 31 Dec 9999 23:59:59 GMT\r\n"),
      LoopbackHttpServer::response(429, "slow down", "Retry-After: 99999999999999999999\r\n"),
      LoopbackHttpServer::response(503, busy, "Retry-After: soon\r\n"),
  };
  // Daily runs, each a little more than a day after the last: the longest rest a board gets.
  const auto dayOf = [&](std::size_t day) { return now + (24h + 10min) * static_cast<int>(day); };
  for (std::size_t day = 0; day < refusals.size(); ++day) {
    arbeitnow.refuse(refusals[day]);
    runAt(dayOf(day));
    const int asked = arbeitnow.requests();
    const auto output = runOnce();
    EXPECT_GT(arbeitnow.requests(), asked) << "day " << day << ": the board was not asked";
    EXPECT_EQ(startingWith(lines(output.standardOutput), "HEALTH "),
              std::vector<std::string>{"HEALTH Arbeitnow: inconclusive (rate-limited)"})
        << "day " << day << "\n" << output.standardOutput;
    const auto jobs = storedJobs();
    ASSERT_EQ(jobs.size(), 6u) << "day " << day;
    for (const auto& job : jobs) {
      EXPECT_EQ(job->status(), "new") << "day " << day << ": " << job->title();
      EXPECT_EQ(job->fetchAttempts(), 0) << "day " << day << ": " << job->title();
    }
  }

  arbeitnow.refuse("");
  runAt(dayOf(refusals.size()));
  const auto output = runOnce();
  const auto jobs = storedJobs();
  ASSERT_EQ(jobs.size(), 6u);
  for (const auto& job : jobs) EXPECT_EQ(job->status(), "scored") << job->title() << "\n" << output.standardOutput;
  EXPECT_EQ(claude.runs(), 6);
}

// How a board moves while a search reads it: it lists a posting an hour late, dated before
// the newest posting the search read; it serves its later pages from a cache an hour old;
// it takes a posting off after sending the page it was on, so the next page begins a
// posting later.
enum class Moving { listedLate, laterPagesCached, removedWhileRead };

std::string PrintToString(Moving moving) {
  switch (moving) {
    case Moving::listedLate: return "listedLate";
    case Moving::laterPagesCached: return "laterPagesCached";
    case Moving::removedWhileRead: return "removedWhileRead";
  }
  return "?";
}

class BoardMovingWhileReadTest : public BoardCoverageTest, public ::testing::WithParamInterface<Moving> {};

// Whatever the first daily run could not see of the day before it is stored by the run a day
// later, which reads that day again.
TEST_P(BoardMovingWhileReadTest, WhatTheRunBeforeCouldNotSeeIsStoredByTheNext) {
  const auto first = noonUTC(1);
  const auto second = first + 24h;
  std::vector<ArbeitnowBoard::Posting> postings;
  std::set<std::string> matches;
  // Three days before the first run, one posting every twenty minutes, every eighteenth a
  // data scientist; the day between the runs brings chefs only.
  for (int k = 0; k < 3 * 72; ++k) {
    const auto n = std::to_string(k);
    const auto title = (k % 18 == 10 ? "Data Scientist " : "Chef ") + n;
    postings.push_back({"posting-" + n, title, first - 10min - 20min * k});
    if (k % 18 == 10) matches.insert(title);
  }
  for (int k = 0; k < 72; ++k) {
    postings.push_back({"chef-new-" + std::to_string(k), "Chef New " + std::to_string(k), first + 10min + 20min * k});
  }
  // Ten postings a page: the first page holds the first run's 200 minutes.
  arbeitnow.perPage = 10;
  // The posting the first run cannot see, and whose day the second run reads again.
  std::string unseen = "Data Scientist 10";
  switch (GetParam()) {
    case Moving::listedLate:
      unseen = "Data Scientist Late";
      postings.push_back({"data-scientist-late", unseen, first - 30min, "Berlin", first + 30min});
      matches.insert(unseen);
      break;
    case Moving::laterPagesCached:
      // An hour back, the board listed three postings fewer: its second page then began with
      // what is now the fourteenth posting.
      arbeitnow.serveLaterPagesAsOf(1h);
      break;
    case Moving::removedWhileRead:
      arbeitnow.removeOnceSent(1, "posting-3");
      break;
  }
  arbeitnow.setPostings(postings);
  saveSearch("arbeitnow-search", "Berlin, Germany", 50);

  arbeitnow.listUntil(first);
  runAt(first);
  const auto day1 = scrape();
  EXPECT_EQ(titles(storedJobs()).count(unseen), 0u) << "the first run saw it\n" << day1.standardOutput;

  arbeitnow.listUntil(second);
  runAt(second);
  const auto day2 = scrape();
  EXPECT_EQ(titles(storedJobs()), matches) << day2.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardMovingWhileReadTest,
                         ::testing::Values(Moving::listedLate, Moving::laterPagesCached, Moving::removedWhileRead),
                         [](const auto& info) { return PrintToString(info.param); });

// A new search's first window, read whole by its first run, across a page that does not begin
// where the one before it ended: the ninth page's last posting is followed by a tenth page
// from the board's cache, three hours old (two postings fewer above it then), or the newest
// posting is taken off once the ninth page was sent. Either way the data scientist of seven
// and a half days back stood on neither page. Later runs ask only a day or two back; the
// runs of the next two days still store it.
// How the tenth page of the first run fails to begin where the ninth ended.
enum class Seam { laterPageCached, takenOffWhileRead };

std::string PrintToString(Seam seam) { return seam == Seam::laterPageCached ? "laterPageCached" : "takenOffWhileRead"; }

class PagesMeetingDeepInAFirstWindowTest : public BoardCoverageTest, public ::testing::WithParamInterface<Seam> {};

TEST_P(PagesMeetingDeepInAFirstWindowTest, WhatNeitherPageHeldIsStoredByALaterRun) {
  const auto first = noonUTC(1);
  std::vector<ArbeitnowBoard::Posting> postings;
  std::set<std::string> matches;
  // Fourteen days before the first run, one posting every two hours, every twelfth a data
  // scientist; a chef every two hours after it.
  for (int k = 0; k < 14 * 12; ++k) {
    const auto n = std::to_string(k);
    const auto title = (k % 12 == 6 ? "Data Scientist " : "Chef ") + n;
    postings.push_back({"posting-" + n, title, first - 10min - 2h * k});
    if (k % 12 == 6) matches.insert(title);
  }
  for (int k = 0; k < 3 * 12; ++k) {
    postings.push_back({"chef-new-" + std::to_string(k), "Chef New " + std::to_string(k), first + 10min + 2h * k});
  }
  arbeitnow.setPostings(postings);
  arbeitnow.perPage = 10;
  const std::string unseen = "Data Scientist 90";
  if (GetParam() == Seam::laterPageCached) {
    arbeitnow.servePageAsOf(10, 3h);
  } else {
    arbeitnow.removeOnceSent(9, "posting-0");
  }
  saveSearch("arbeitnow-search", "Berlin, Germany", 50);

  arbeitnow.listUntil(first);
  runAt(first);
  const auto day0 = scrape();
  ASSERT_EQ(titles(storedJobs()).count(unseen), 0u) << "the first run saw it\n" << day0.standardOutput;
  arbeitnow.servePageAsOf(10, std::nullopt);

  std::string said;
  for (int day = 1; day <= 2; ++day) {
    arbeitnow.listUntil(first + 24h * day);
    runAt(first + 24h * day);
    said += scrape().standardOutput;
  }
  EXPECT_EQ(titles(storedJobs()), matches) << said;
}

INSTANTIATE_TEST_SUITE_P(Boards, PagesMeetingDeepInAFirstWindowTest,
                         ::testing::Values(Seam::laterPageCached, Seam::takenOffWhileRead),
                         [](const auto& info) { return PrintToString(info.param); });

// Berlin with a radius takes in the towns around it; without one, Potsdam is another place.
// Fourteen days of a data scientist every third day in each, the newest an hour before
// `moment`.
std::vector<ArbeitnowBoard::Posting> berlinAndPotsdam(Clock::time_point moment) {
  std::vector<ArbeitnowBoard::Posting> postings;
  for (int d = 0; d < 14; d += 3) {
    const auto n = std::to_string(d);
    postings.push_back({"berlin-" + n, "Data Scientist Berlin " + n, moment - 1h - 24h * d, "Berlin"});
    postings.push_back({"potsdam-" + n, "Data Scientist Potsdam " + n, moment - 2h - 24h * d, "Potsdam"});
  }
  return postings;
}

// The titles of the postings in Potsdam created from `from` to `to`.
std::set<std::string> potsdamBetween(const std::vector<ArbeitnowBoard::Posting>& postings, Clock::time_point from,
                                     Clock::time_point to) {
  std::set<std::string> out;
  for (const auto& posting : postings) {
    if (posting.location == "Potsdam" && posting.created >= from && posting.created <= to) out.insert(posting.title);
  }
  return out;
}

std::set<std::string> inPotsdam(const std::set<std::string>& titles) {
  std::set<std::string> out;
  for (const auto& title : titles) {
    if (title.find("Potsdam") != std::string::npos) out.insert(title);
  }
  return out;
}

SearchPlace berlin(std::int64_t radiusKm) {
  return SearchPlace{UUID(), "Berlin, Germany", 52.52, 13.405, radiusKm};
}

// A user widens the place of a search searched yesterday to 50 km: its new fourteen days are
// read as the towns around Berlin count, and Potsdam's postings are stored.
TEST_F(BoardCoverageTest, APlaceWidenedToARadiusStoresTheTownsAroundItFromItsWholeWindow) {
  const auto first = noonUTC(1);
  const auto postings = berlinAndPotsdam(first);
  arbeitnow.setPostings(postings);
  saveSearch("arbeitnow-search", "Berlin, Germany", 50);
  runAt(first);
  scrape();
  EXPECT_TRUE(inPotsdam(titles(storedJobs())).empty());

  {
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    auto searches = context.fetch<SearchQuery>();
    ASSERT_EQ(searches.size(), 1u);
    auto widened = berlin(50);
    widened.id = place.id;
    searches[0]->setPlaces({widened});
    context.save();
  }
  const auto second = first + 24h;
  runAt(second);
  const auto output = scrape();
  EXPECT_EQ(inPotsdam(titles(storedJobs())), potsdamBetween(postings, second - 14 * 24h, second))
      << output.standardOutput;
}

// Two searches of one term and place, one with a radius: each day the one with a radius
// stores the towns around the place too, whichever of them ran first.
TEST_F(BoardCoverageTest, TwoSearchesThatDifferOnlyByRadiusEachKeepWhatTheirPlaceTakesIn) {
  const auto first = noonUTC(1);
  std::vector<ArbeitnowBoard::Posting> postings = berlinAndPotsdam(first);
  // Two more days of them after the first run.
  for (int d = 1; d <= 2; ++d) {
    const auto n = std::to_string(100 + d);
    postings.push_back({"berlin-" + n, "Data Scientist Berlin " + n, first - 1h + 24h * d, "Berlin"});
    postings.push_back({"potsdam-" + n, "Data Scientist Potsdam " + n, first - 2h + 24h * d, "Potsdam"});
  }
  arbeitnow.setPostings(postings);
  {
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    for (const std::int64_t radius : {0, 50}) {
      auto search = std::make_shared<SearchQuery>("Berlin " + std::to_string(radius), std::vector<std::string>{term}, "");
      search->setPlaces({berlin(radius)});
      search->setPortals({"arbeitnow-search"});
      search->setResultLimit(50);
      context.insert(search);
    }
    context.save();
  }

  for (int day = 0; day < 3; ++day) {
    const auto moment = first + 24h * day;
    arbeitnow.listUntil(moment);
    runAt(moment);
    const auto output = scrape();
    EXPECT_EQ(inPotsdam(titles(storedJobs())), potsdamBetween(postings, first - 14 * 24h, moment))
        << "day " << day + 1 << "\n" << output.standardOutput;
  }
}

}  // namespace
}  // namespace korvani

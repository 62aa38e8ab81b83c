#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "KorvaniKit/Portals/ScrapeWindow.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;

TEST(ScrapeWindowTests, Days) {
  const Instant now = instant::fromSecondsSince1970(1'750'000'000);
  struct Case {
    const char* name;
    std::optional<Instant> last;
    std::int64_t backfill;
    std::int64_t days;
  };
  // One day more than the whole days since the last search (the overlap).
  const Case cases[] = {
      {"never searched", std::nullopt, 14, 14},
      {"20 days ago", now - 24h * 20, 14, 14},
      {"in the future", now + 1h, 14, 14},
      {"30 hours ago", now - 30h, 14, 3},
      {"a day less ten seconds ago", now - 86'390s, 14, 2},
      {"a day and ten seconds ago", now - 86'410s, 14, 3},
      {"exactly two days ago", now - 48h, 14, 3},
      {"two days and a second ago", now - 48h - 1s, 14, 4},
      {"10 minutes ago", now - 10min, 14, 2},
      {"this very moment", now, 14, 1},
      {"13 days ago", now - 24h * 13, 14, 14},
      {"backfill 1", now - 24h * 5, 1, 1},
      {"backfill 1, 10 minutes ago", now - 10min, 1, 1},
      {"backfill 0", now - 24h * 20, 0, 0},
      {"backfill 0, never searched", std::nullopt, 0, 0},
      {"negative backfill unchanged", now - 10min, -3, -3},
      {"very long ago", Instant{} + 1s, 14, 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrapeWindow::days(c.last, c.backfill, now), c.days) << c.name;
  }
}

TEST(ScrapeWindowTests, Key) {
  const SearchPlace withRadius{UUID(), "Zurich", 47.37, 8.54, 25};
  const SearchPlace noLongitude{UUID(), "Zurich", 47.37, std::nullopt, 25};
  const SearchPlace noRadius{UUID(), "Zurich", 47.37, 8.54, 0};

  EXPECT_EQ(ScrapeWindow::key("jobs-ch", withRadius, "data engineer"), "jobs-ch\x1fZurich\x1f" "25\x1f" "data engineer");
  // A radius that cannot be used is recorded as 0, the same key as no radius at all.
  EXPECT_EQ(ScrapeWindow::key("jobs-ch", noLongitude, "data engineer"), "jobs-ch\x1fZurich\x1f" "0\x1f" "data engineer");
  EXPECT_EQ(ScrapeWindow::key("jobs-ch", noLongitude, "data engineer"),
            ScrapeWindow::key("jobs-ch", noRadius, "data engineer"));
  // Nothing is trimmed or lower-cased.
  EXPECT_EQ(ScrapeWindow::key(" P ", SearchPlace{UUID(), "Bern ", std::nullopt, std::nullopt, 0}, "Dev "),
            " P \x1f" "Bern \x1f" "0\x1f" "Dev ");
}

TEST(ScrapeWindowTests, ALimitIsFilledByAsManyResultsAsTheToolUsed) {
  struct Case {
    std::size_t count;
    std::int64_t asked;
    std::optional<std::int64_t> used;
    bool filled;
  };
  const Case cases[] = {
      {10, 10, std::nullopt, true},  {9, 10, std::nullopt, false}, {11, 10, std::nullopt, true},
      // The tool brought 500 down to the 100 it serves: 100 results fill it.
      {100, 500, 100, true},         {99, 500, 100, false},
      // A limit below 1 asked for and nothing said: never filled; the tool's 1 is.
      {0, 0, std::nullopt, false},   {3, -2, std::nullopt, false}, {1, -2, 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrapeWindow::fillsLimit(c.count, c.asked, c.used), c.filled)
        << c.count << " of " << c.asked << " (used " << c.used.value_or(-99) << ")";
  }
}

TEST(ScrapeWindowTests, AWindowReachesBackToTheStartItsCombinationOwesUpToTheLongestWindow) {
  const Instant now = instant::parseISO8601("2026-06-15T12:00:00Z").value();
  const auto day = [](const char* text) { return instant::parseISO8601(std::string(text) + "T00:00:00Z"); };
  struct Case {
    const char* name;
    std::optional<Instant> last;
    std::optional<Instant> owed;
    std::int64_t backfill;
    std::int64_t days;
    std::optional<Instant> firstDay;
    std::optional<Instant> reach;
    std::optional<Instant> givenUpBefore;
  };
  const Case cases[] = {
      {"new, owing nothing", std::nullopt, std::nullopt, 14, 14, day("2026-06-01"), now - 24h * 14, std::nullopt},
      {"searched a day ago", now - 24h, std::nullopt, 14, 2, day("2026-06-13"), now - 24h, std::nullopt},
      // The first window of a day ago, not read to its start: its start, not a day later.
      {"owing its first window's start", std::nullopt, now - 24h * 15, 14, 15, day("2026-05-31"), now - 24h * 15,
       std::nullopt},
      {"owing it, with a last search since", now - 24h, now - 24h * 20, 14, 20, day("2026-05-26"), now - 24h * 20,
       std::nullopt},
      // An owed start the Part's window reaches anyway changes nothing.
      {"owing a start inside the window", std::nullopt, now - 24h * 2, 14, 14, day("2026-06-01"), now - 24h * 14,
       std::nullopt},
      // Twice the age at most, to a midnight: the days before it are given up.
      {"owing a start past the longest window", std::nullopt, now - 24h * 40, 14, 29, day("2026-05-18"),
       day("2026-05-18"), day("2026-05-18")},
      {"owing exactly the longest window's start", std::nullopt, day("2026-05-18"), 14, 29, day("2026-05-18"),
       day("2026-05-18"), std::nullopt},
      {"an owed start in the future", now - 24h, now + 1h, 14, 2, day("2026-06-13"), now - 24h, std::nullopt},
      {"every age asked", std::nullopt, now - 24h * 15, 0, 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto window = ScrapeWindow::window(c.last, c.owed, c.backfill, now);
    EXPECT_EQ(window.days, c.days) << c.name;
    EXPECT_EQ(window.firstDay, c.firstDay) << c.name;
    EXPECT_EQ(window.reach, c.reach) << c.name;
    EXPECT_EQ(window.givenUpBefore, c.givenUpBefore) << c.name;
    if (!c.owed) {
      EXPECT_EQ(window.days, ScrapeWindow::days(c.last, c.backfill, now)) << c.name;
      EXPECT_EQ(window.firstDay, ScrapeWindow::firstDay(c.last, c.backfill, now)) << c.name;
    }
  }
}

TEST(ScrapeWindowTests, AReplyCoversOnlyWhatItReadAndNoLaterThanTheBoardSentIt) {
  const Instant start = instant::parseISO8601("2026-06-15T12:00:00Z").value();
  const auto day = [](const char* text) { return instant::parseISO8601(std::string(text) + "T00:00:00Z"); };
  const auto at = [](const char* text) { return instant::parseISO8601(text); };
  const std::optional<Instant> none;
  struct Case {
    const char* name;
    std::optional<Instant> last;
    std::optional<Instant> owed;
    std::int64_t backfill;
    ScrapeWindow::Reading reading;
    std::optional<Instant> covered;
  };
  const Case cases[] = {
      {"complete, nothing found", none, none, 14, {true, {}, {}, {}}, start},
      {"complete, every age asked", none, none, 0, {true, {}, {}, {}}, start},
      {"incomplete and empty", start - 24h, none, 14, {false, {}, {}, {}}, std::nullopt},
      {"back past the last search", start - 24h, none, 14, {false, {}, {}, {day("2026-06-15"), day("2026-06-13")}},
       start},
      // Postings of the oldest day may have been cut by the limit.
      {"back to the last search's day only",
       start - 24h,
       none,
       14,
       {false, {}, {}, {day("2026-06-15"), day("2026-06-14")}},
       std::nullopt},
      {"first search, oldest inside the window",
       none,
       none,
       14,
       {false, {}, {}, {day("2026-06-10"), day("2026-06-05")}},
       std::nullopt},
      {"first search, oldest before the window", none, none, 14,
       {false, {}, {}, {day("2026-06-10"), day("2026-05-31")}}, start},
      {"last search older than the window", start - 24h * 30, none, 14, {false, {}, {}, {day("2026-05-31")}}, start},
      {"an undated posting", start - 24h, none, 14, {false, {}, {}, {day("2026-06-01"), std::nullopt}},
       std::nullopt},
      {"every age asked", start - 24h, none, 0, {false, {}, {}, {day("2000-01-01")}}, std::nullopt},
      {"last search in the future", start + 1h, none, 2, {false, {}, {}, {day("2026-06-12")}}, start},
      // The oldest day the tool read, not only its results, says how far back it reached.
      {"read back past the last search, its results newer",
       start - 24h,
       none,
       14,
       {false, {}, day("2026-06-13"), {day("2026-06-15")}},
       start},
      {"read back to the last search's day only, its results older",
       start - 24h,
       none,
       14,
       {false, {}, day("2026-06-14"), {day("2026-06-01")}},
       std::nullopt},
      {"read back past the last search, an undated result", start - 24h, none, 14,
       {false, {}, day("2026-06-13"), {std::nullopt}}, start},
      // A combination still owing its first window's start is searched once a reply reaches
      // it; one reaching only as far as a new window would is not.
      {"owing its start, read back past it", none, start - 24h * 15, 14, {false, {}, day("2026-05-30"), {}}, start},
      {"owing its start, read back only as far as a new window needs", none, start - 24h * 15, 14,
       {false, {}, day("2026-05-31"), {}}, std::nullopt},
      {"owing a start past the longest window, read back past that", none, start - 24h * 40, 14,
       {false, {}, day("2026-05-17"), {}}, start},
      // A reply kept by the tool covers the board as it was when fetched.
      {"complete, fetched two hours before", start - 24h, none, 14, {true, at("2026-06-15T10:00:00Z"), {}, {}},
       at("2026-06-15T10:00:00Z")},
      {"read back far enough, fetched before",
       start - 24h,
       none,
       14,
       {false, at("2026-06-15T11:00:00+00:30"), day("2026-06-13"), {}},
       at("2026-06-15T10:30:00Z")},
      {"complete, fetched after the search began", start - 24h, none, 14, {true, start + 5s, {}, {}}, start},
  };
  for (const auto& c : cases) {
    const auto window = ScrapeWindow::window(c.last, c.owed, c.backfill, start);
    EXPECT_EQ(ScrapeWindow::coveredUntil(start, window, c.reading), c.covered) << c.name;
  }
}

}  // namespace
}  // namespace korvani

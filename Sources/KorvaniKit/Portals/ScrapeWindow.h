#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Portals/SearchPlace.h"

// How far back a portal is asked to search, per combination of portal, place and search
// term, and the key under which a search remembers when that combination last ran.
namespace korvani::ScrapeWindow {

// Every window reaches this much further back than the last search: what a board lists
// late, dates by its day, or serves from a reply fetched a little earlier is found by the
// next run. The store's keys keep out what is stored already, so it costs nothing.
inline constexpr std::chrono::hours overlap{24};

// Days to ask for: the full `backfillDays` on a first search (or when the clock went back),
// otherwise the whole days since the last search and one more (the overlap), at most
// `backfillDays`. A `backfillDays` of 0 or less is returned unchanged.
std::int64_t days(const std::optional<Instant>& lastScrapedAt, std::int64_t backfillDays, Instant now);

// The first day (midnight UTC) of that window: the UTC day of the last search less the
// overlap, or of `backfillDays` days before `now` when that is later or there was no last
// search. Nothing when every age is asked for (`backfillDays` of 0 or less). A UTC day, as
// posting dates are read: the user's time zone and clock changes play no part.
std::optional<Instant> firstDay(const std::optional<Instant>& lastScrapedAt, std::int64_t backfillDays, Instant now);

// A combination whose reply did not reach back to its window's start keeps that start, and
// later runs read back to it, up to this many times the search's age; the days before that
// are given up, and a line says so.
inline constexpr std::int64_t longestWindowFactor = 2;

// What one task asks a portal for.
struct Window {
  // Days back from now (`--jobage`); 0 or less asks for every age.
  std::int64_t days = 0;
  // The first day (midnight UTC) whose postings the run keeps; none for every age.
  std::optional<Instant> firstDay;
  // How far back a reply must have read for the combination to count as searched: its last
  // search, the start it still owes, or the window's start. None for every age.
  std::optional<Instant> reach;
  // Set when the start the combination owed lay past the longest window: postings listed
  // before this day (midnight UTC) are given up by this run.
  std::optional<Instant> givenUpBefore;
};

// The window of a combination last searched at `lastScrapedAt` (none: never) that still
// owes the start `owedStart` (none: it owes nothing). Without an owed start it is the window
// of `days` and `firstDay`. With one, it reaches back to that start, but no further than
// `longestWindowFactor` times `backfillDays` (to a midnight UTC).
Window window(const std::optional<Instant>& lastScrapedAt, const std::optional<Instant>& owedStart,
              std::int64_t backfillDays, Instant now);

// Portal name, place name, effective radius and term, separated by U+001F. Nothing is
// trimmed or lower-cased.
std::string key(std::string_view portal, const SearchPlace& place, std::string_view term);

// Whether `count` results fill the limit a search ran with: the limit the tool says it
// used, else the one asked for. A limit below 1 is never filled.
bool fillsLimit(std::size_t count, std::int64_t askedLimit, const std::optional<std::int64_t>& usedLimit);

// What one task's reply read of the board.
struct Reading {
  // Neither partial nor filling its limit: the reply holds the whole window.
  bool complete = false;
  // When the board sent what the reply holds (a tool serving its cache says when), if the
  // tool says.
  std::optional<Instant> fetchedAt;
  // The oldest day the tool says it read, when it stopped early.
  std::optional<Instant> oldestDay;
  // The posting dates of every result the tool returned (absent for an undated one).
  std::vector<std::optional<Instant>> dates;
};

// The moment a search begun at `searchStart` over `window` may record as its combination's
// last search, or nothing when the combination keeps the moment it had.
//
// A reply covers the board no later than it was fetched: the moment is the older of
// `fetchedAt` and `searchStart`. A complete reply covers the whole window. One that stopped
// early (partial, or filling its limit) holds the newest postings only: it covers the days
// after the oldest day it read (the tool's word, else its oldest posting's day; that day
// itself may have been cut), and that counts only when it reaches back to the window's
// `reach`. Otherwise the combination owes that start, and later runs ask back to it.
std::optional<Instant> coveredUntil(Instant searchStart, const Window& window, const Reading& reading);

}  // namespace korvani::ScrapeWindow

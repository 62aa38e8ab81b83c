#pragma once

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

// Days to ask for: the full `backfillDays` on a first search (or when the clock went back),
// otherwise the whole days since the last search, at least 1 and at most `backfillDays`.
// A `backfillDays` of 0 or less is returned unchanged.
std::int64_t days(const std::optional<Instant>& lastScrapedAt, std::int64_t backfillDays, Instant now);

// Portal name, place name, effective radius and term, separated by U+001F. Nothing is
// trimmed or lower-cased.
std::string key(std::string_view portal, const SearchPlace& place, std::string_view term);

// Whether `count` results fill the limit a search ran with: the limit the tool says it
// used, else the one asked for. A limit below 1 is never filled.
bool fillsLimit(std::size_t count, std::int64_t askedLimit, const std::optional<std::int64_t>& usedLimit);

// The moment a search begun at `searchStart` may record as its combination's last search,
// or nothing when the combination keeps the moment it had. `lastScrapedAt` and `days` are
// what the window was worked out from; `dates` are the posting dates of every result the
// tool returned (absent for an undated one), read as days.
//
// A complete reply covers the whole window. One the tool said is partial, or one that
// filled its limit, holds the newest postings only: it covers the days after its oldest
// posting's day (that day itself may have been cut), and that counts only when it reaches
// back to where the window, or the last search before it, began. Otherwise the next run
// asks for the same longer window again.
std::optional<Instant> coveredUntil(Instant searchStart, const std::optional<Instant>& lastScrapedAt,
                                    std::int64_t days, bool complete, const std::vector<std::optional<Instant>>& dates);

}  // namespace korvani::ScrapeWindow

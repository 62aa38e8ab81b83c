#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace korvani::ScrapeWindow

#include "KorvaniKit/Portals/ScrapeWindow.h"

#include <algorithm>

namespace korvani::ScrapeWindow {

namespace {

using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;

// `count` whole days, bounded so that no Instant overflows.
std::chrono::seconds wholeDays(std::int64_t count) {
  return std::chrono::seconds(std::clamp<std::int64_t>(count, 0, 1'000'000) * 86400);
}

Instant startOfDay(Instant moment) { return std::chrono::floor<Days>(moment); }

}  // namespace

std::int64_t days(const std::optional<Instant>& lastScrapedAt, std::int64_t backfillDays, Instant now) {
  return window(lastScrapedAt, std::nullopt, backfillDays, now).days;
}

std::optional<Instant> firstDay(const std::optional<Instant>& lastScrapedAt, std::int64_t backfillDays, Instant now) {
  return window(lastScrapedAt, std::nullopt, backfillDays, now).firstDay;
}

Window window(const std::optional<Instant>& lastScrapedAt, const std::optional<Instant>& owedStart,
              std::int64_t backfillDays, Instant now) {
  Window out;
  out.days = backfillDays;
  if (backfillDays <= 0) return out;
  const Instant whole = std::chrono::floor<std::chrono::seconds>(now);
  const Instant backfillStart = whole - wholeDays(backfillDays);
  // What a reply must reach back to, and where the days kept begin: a last search less the
  // overlap, else the backfill's start. A last search before that start, or in the future,
  // changes nothing.
  Instant reach = backfillStart;
  Instant from = backfillStart;
  if (lastScrapedAt && *lastScrapedAt > backfillStart && *lastScrapedAt <= now) {
    reach = *lastScrapedAt;
    from = std::max(backfillStart, *lastScrapedAt - overlap);
  }
  // A start still owed reaches further back, up to the longest window; an owed start in the
  // future (the clock went back) is none.
  if (owedStart && *owedStart <= now) {
    reach = std::min(reach, *owedStart);
    from = std::min(from, *owedStart);
    const Instant longest = startOfDay(whole - wholeDays(longestWindowFactor * backfillDays));
    if (reach < longest) out.givenUpBefore = longest;
    reach = std::max(reach, longest);
    from = std::max(from, longest);
  }
  out.reach = reach;
  out.firstDay = startOfDay(from);
  // Whole days from the first moment asked for, so that the portal's age reaches it.
  out.days = std::chrono::ceil<Days>(whole - from).count();
  return out;
}

std::string key(std::string_view portal, const SearchPlace& place, std::string_view term) {
  constexpr char separator = '\x1f';
  std::string out(portal);
  out += separator;
  out += place.name;
  out += separator;
  out += std::to_string(place.effectiveRadiusKm());
  out += separator;
  out += term;
  return out;
}

bool fillsLimit(std::size_t count, std::int64_t askedLimit, const std::optional<std::int64_t>& usedLimit) {
  const std::int64_t limit = usedLimit.value_or(askedLimit);
  return limit >= 1 && count >= static_cast<std::uint64_t>(limit);
}

std::optional<Instant> coveredUntil(Instant searchStart, const Window& window, const Reading& reading) {
  const Instant moment = std::min(searchStart, reading.fetchedAt.value_or(searchStart));
  if (reading.complete) return moment;
  // Every age was asked for, or nothing says how far back the reply reaches.
  if (!window.reach) return std::nullopt;
  std::optional<Instant> oldest;
  if (reading.oldestDay) {
    oldest = startOfDay(*reading.oldestDay);
  } else {
    for (const auto& date : reading.dates) {
      if (!date) return std::nullopt;
      oldest = std::min(oldest.value_or(Instant::max()), startOfDay(*date));
    }
  }
  if (!oldest) return std::nullopt;
  // Whole days from the one after the oldest day read on were read.
  if (*oldest + Days(1) <= *window.reach) return moment;
  return std::nullopt;
}

}  // namespace korvani::ScrapeWindow

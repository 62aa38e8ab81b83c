#include "KorvaniKit/Portals/ScrapeWindow.h"

#include <algorithm>
#include <cmath>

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
  if (backfillDays <= 0) return backfillDays;
  if (!lastScrapedAt || *lastScrapedAt > now) return backfillDays;
  const double seconds = std::chrono::duration<double>(now - *lastScrapedAt).count();
  const double elapsedDays = std::ceil(seconds / 86400.0) + static_cast<double>(overlap / Days(1));
  // Compare as doubles first: a last search far in the past must not overflow the integer.
  if (elapsedDays >= static_cast<double>(backfillDays)) return backfillDays;
  return static_cast<std::int64_t>(elapsedDays);
}

std::optional<Instant> firstDay(const std::optional<Instant>& lastScrapedAt, std::int64_t backfillDays, Instant now) {
  if (backfillDays <= 0) return std::nullopt;
  const Instant backfillStart = std::chrono::floor<std::chrono::seconds>(now) - wholeDays(backfillDays);
  Instant start = backfillStart;
  // A last search before the backfill's start (or in the future) changes nothing.
  if (lastScrapedAt && *lastScrapedAt > backfillStart && *lastScrapedAt <= now) {
    start = std::max(backfillStart, *lastScrapedAt - overlap);
  }
  return startOfDay(start);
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

std::optional<Instant> coveredUntil(Instant searchStart, const std::optional<Instant>& lastScrapedAt,
                                    std::int64_t days, const Reading& reading) {
  const Instant moment = std::min(searchStart, reading.fetchedAt.value_or(searchStart));
  if (reading.complete) return moment;
  // Every age was asked for, or nothing says how far back the reply reaches.
  if (days < 1) return std::nullopt;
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
  const auto readFrom = *oldest + Days(1);
  auto needed = std::chrono::floor<std::chrono::seconds>(searchStart) - wholeDays(days);
  if (lastScrapedAt && *lastScrapedAt <= searchStart) {
    needed = std::max(needed, std::chrono::floor<std::chrono::seconds>(*lastScrapedAt));
  }
  if (readFrom <= needed) return moment;
  return std::nullopt;
}

}  // namespace korvani::ScrapeWindow

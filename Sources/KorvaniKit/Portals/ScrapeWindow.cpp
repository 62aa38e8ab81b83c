#include "KorvaniKit/Portals/ScrapeWindow.h"

#include <algorithm>
#include <cmath>

namespace korvani::ScrapeWindow {

std::int64_t days(const std::optional<Instant>& lastScrapedAt, std::int64_t backfillDays, Instant now) {
  if (backfillDays <= 0) return backfillDays;
  if (!lastScrapedAt || *lastScrapedAt > now) return backfillDays;
  const double seconds = std::chrono::duration<double>(now - *lastScrapedAt).count();
  const double elapsedDays = std::ceil(seconds / 86400.0);
  if (elapsedDays <= 1) return 1;
  // Compare as doubles first: a last search far in the past must not overflow the integer.
  if (elapsedDays >= static_cast<double>(backfillDays)) return backfillDays;
  return static_cast<std::int64_t>(elapsedDays);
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
                                    std::int64_t days, bool complete, const std::vector<std::optional<Instant>>& dates) {
  if (complete) return searchStart;
  // Every age was asked for, or nothing says how far back the reply reaches.
  if (days < 1 || dates.empty()) return std::nullopt;
  using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
  auto oldest = std::chrono::time_point_cast<Days>(Instant::max());
  for (const auto& date : dates) {
    if (!date) return std::nullopt;
    oldest = std::min(oldest, std::chrono::floor<Days>(*date));
  }
  // Whole days from the one after the oldest posting's day on were read.
  const auto readFrom = oldest + Days(1);
  const auto back = std::chrono::seconds(std::min<std::int64_t>(days, 1'000'000) * 86400);
  auto needed = std::chrono::floor<std::chrono::seconds>(searchStart) - back;
  if (lastScrapedAt && *lastScrapedAt <= searchStart) {
    needed = std::max(needed, std::chrono::floor<std::chrono::seconds>(*lastScrapedAt));
  }
  if (readFrom <= needed) return searchStart;
  return std::nullopt;
}

}  // namespace korvani::ScrapeWindow

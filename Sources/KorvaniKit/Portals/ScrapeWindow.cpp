#include "KorvaniKit/Portals/ScrapeWindow.h"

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

}  // namespace korvani::ScrapeWindow

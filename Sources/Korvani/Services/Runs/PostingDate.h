#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

// Calendar days as "yyyy-MM-dd": always the Gregorian calendar in UTC, whatever the
// user's locale or time zone, so a day written here reads back as the same day.
class DayFormatter {
 public:
  // The instant's calendar day in UTC (a moment just after midnight east of UTC is
  // still the previous day here).
  std::string string(Instant value) const;
  // Exactly a four-digit year, "-", a two-digit month, "-", a two-digit day that exists
  // in that month: midnight UTC of that day. Anything else gives nothing, and so does a
  // day an Instant cannot hold (before about 1678 or after about 2261).
  std::optional<Instant> date(std::string_view text) const;
};

// How a run reads the dates portal tools and agents write as text (a posting's date, an
// application deadline). Pure and callable from any thread.
namespace PostingDate {

// The one shared day formatter; also what the scoring prompt writes a posted date with.
const DayFormatter& isoFormatter();

// Midnight UTC of the day a text names. A date-time with its zone ("Z" or an offset, as
// instant::parseISO8601 reads it) names the UTC day of its moment; any other text that
// begins with a year-month-day date names that day, whatever follows (a time without a zone
// is the board's own). Missing, empty or unreadable text gives nothing.
std::optional<Instant> date(std::optional<std::string_view> text);

}  // namespace PostingDate

}  // namespace korvani

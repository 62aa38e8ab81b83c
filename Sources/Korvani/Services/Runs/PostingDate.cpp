#include "Korvani/Services/Runs/PostingDate.h"

#include <chrono>
#include <cstdio>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

using namespace std::chrono;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number written by `count` ASCII digits at `position`, or -1.
int digits(std::string_view text, std::size_t position, std::size_t count) {
  if (position + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = position; i < position + count; ++i) {
    if (!isDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "yyyy-MM-dd" at the start of `text`, as a valid Gregorian day.
std::optional<sys_days> calendarDay(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) return std::nullopt;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  // An Instant spans only about 1678 to 2262; a day outside that (portals write
  // "9999-12-31" for "no deadline") would silently wrap to some other date.
  const sys_days value{ymd};
  if (value <= floor<days>(Instant::min()) || value >= floor<days>(Instant::max())) return std::nullopt;
  return value;
}

}  // namespace

std::string DayFormatter::string(Instant value) const {
  const year_month_day ymd{floor<days>(value)};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

std::optional<Instant> DayFormatter::date(std::string_view text) const {
  if (text.size() != 10) return std::nullopt;
  const auto day = calendarDay(text);
  if (!day) return std::nullopt;
  return Instant{duration_cast<Instant::duration>(day->time_since_epoch())};
}

const DayFormatter& PostingDate::isoFormatter() {
  static const DayFormatter formatter;
  return formatter;
}

std::optional<Instant> PostingDate::date(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  // A moment with its offset is a day in UTC, as every date is kept: the tenth character
  // of "2026-12-15T19:10:00-08:00" names the board's local day, not the day it was in UTC.
  if (const auto moment = instant::parseISO8601(*text)) {
    // Only a day an Instant holds whole, as for a date alone.
    const auto day = floor<days>(*moment);
    if (day <= floor<days>(Instant::min()) || day >= floor<days>(Instant::max())) return std::nullopt;
    return Instant{duration_cast<Instant::duration>(day.time_since_epoch())};
  }
  // Characters as the user sees them: a combining mark on the tenth one spoils the day.
  const std::string head = unicode::graphemePrefix(*text, 10);
  return isoFormatter().date(head);
}

}  // namespace korvani

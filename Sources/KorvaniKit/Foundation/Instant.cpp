#include "KorvaniKit/Foundation/Instant.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace korvani::instant {

using namespace std::chrono;

Instant now() { return system_clock::now(); }

double secondsSince1970(Instant value) { return duration_cast<Seconds>(value.time_since_epoch()).count(); }

namespace {

// An Instant counts nanoseconds in 64 bits: about the years 1678 to 2261.
constexpr double kLowestSeconds = -9'223'372'036.0;
constexpr double kHighestSeconds = 9'223'372'036.0;

}  // namespace

bool isRepresentable(double secondsSince1970) {
  return std::isfinite(secondsSince1970) && secondsSince1970 >= kLowestSeconds && secondsSince1970 <= kHighestSeconds;
}

Instant fromSecondsSince1970(double seconds) {
  // Out of range would wrap around to a wrong date; the nearest end of the range is the
  // least wrong answer for a caller that did not check isRepresentable first.
  if (!(seconds >= kLowestSeconds)) return Instant(Instant::duration(std::numeric_limits<Instant::rep>::min()));
  if (seconds > kHighestSeconds) return Instant(Instant::duration(std::numeric_limits<Instant::rep>::max()));
  // Whole seconds and the fraction apart: a double holds ~16 digits, not the 19 of nanoseconds.
  const double whole = std::floor(seconds);
  const auto fraction = std::llround((seconds - whole) * 1e9);
  return Instant(duration_cast<system_clock::duration>(std::chrono::seconds(static_cast<std::int64_t>(whole)) +
                                                       nanoseconds(fraction)));
}

namespace {

std::string format(Instant value, bool fractional) {
  // The day and the time of day split in the Instant's own unit: the first instants of
  // its range lie in a day that begins before the range, so that day's start, in
  // nanoseconds, cannot be held (floor<days> and a subtraction would overflow).
  constexpr Instant::rep perDay = duration_cast<system_clock::duration>(std::chrono::days(1)).count();
  Instant::rep dayCount = value.time_since_epoch().count() / perDay;
  Instant::rep intoDay = value.time_since_epoch().count() % perDay;
  if (intoDay < 0) {
    intoDay += perDay;
    --dayCount;
  }
  const year_month_day ymd{sys_days{std::chrono::days{dayCount}}};
  const hh_mm_ss<system_clock::duration> time{system_clock::duration{intoDay}};
  char buffer[40];
  const int year = static_cast<int>(ymd.year());
  if (fractional) {
    const auto ms = duration_cast<milliseconds>(time.subseconds()).count();
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()), static_cast<long>(ms));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
  }
  return buffer;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::string iso8601(Instant value) { return format(value, false); }
std::string iso8601Fractional(Instant value) { return format(value, true); }

std::optional<Instant> parseISO8601(std::string_view text) {
  int y, mo, d, h, mi, s;
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, h) || text[13] != ':' ||
      !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  system_clock::duration fraction{};
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t start = i;
    // Whole nanoseconds from the first nine digits; later digits only refine below that.
    std::int64_t nanos = 0, scale = 100'000'000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      nanos += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    fraction = duration_cast<system_clock::duration>(nanoseconds(nanos));
  }
  if (i >= text.size()) return std::nullopt;
  int offsetMinutes = 0;
  if (text[i] == 'Z' || text[i] == 'z') {
    ++i;
  } else if (text[i] == '+' || text[i] == '-') {
    const int sign = text[i] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(text, i + 1, 2, oh)) return std::nullopt;
    std::size_t next = i + 3;
    if (next < text.size() && text[next] == ':') ++next;
    if (!digits(text, next, 2, om)) return std::nullopt;
    i = next + 2;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto day = sys_days(ymd).time_since_epoch().count();
  if (!isRepresentable(static_cast<double>(day) * 86'400.0)) return std::nullopt;
  Instant result = sys_days(ymd) + hours(h) + minutes(mi) + std::chrono::seconds(s) + fraction;
  return result - minutes(offsetMinutes);
}

}  // namespace korvani::instant

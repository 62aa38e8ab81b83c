#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvani {

// A moment in time, with the system clock's (sub-second) precision.
using Instant = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

namespace instant {

Instant now();
// Seconds since 1970-01-01T00:00:00Z, fractional.
double secondsSince1970(Instant value);
// An Instant holds the years 1678 to 2261. Values beyond that (or NaN) are not
// representable; fromSecondsSince1970 then gives the nearest end of the range.
bool isRepresentable(double secondsSince1970);
Instant fromSecondsSince1970(double seconds);

// "yyyy-MM-ddTHH:mm:ssZ" in UTC, Gregorian calendar, ASCII digits (fractions dropped).
std::string iso8601(Instant value);
// "yyyy-MM-ddTHH:mm:ss.SSSZ" in UTC (milliseconds, truncated).
std::string iso8601Fractional(Instant value);
// Reads "yyyy-MM-ddTHH:mm:ss" with an optional fraction and a zone of "Z", "±HH:MM" or
// "±HHMM". Anything else, or a date an Instant cannot hold, gives nothing.
std::optional<Instant> parseISO8601(std::string_view text);

}  // namespace instant
}  // namespace korvani

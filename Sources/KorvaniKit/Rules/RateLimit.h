#pragma once

#include <optional>
#include <string_view>

#include <unicode/calendar.h>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

// Agent command lines report a usage or rate limit only in free text. These rules decide
// whether a failed call was refused for a limit and read when the limit resets. The clock is
// never read here: the caller passes "now" and the calendar (with its time zone) to use.
namespace RateLimit {

// The agents' own words for a usage or rate limit anywhere in the text, each a whole word
// ("usage limit", "rate limit", "too many requests", "quota", "hit your limit", "5-hour
// limit", "weekly limit"; "quotation" is not "quota"), or a 429 status.
bool looksRateLimited(std::string_view text);
// Just the 429 status, where a status stands: after "HTTP", "status", "code" or "error", or
// before "Too Many Requests"; never the digits inside an id, a number, a time or a count.
bool reportsStatus429(std::string_view text);
// A web server asking for fewer requests: a 429 status, "Too Many Requests" as whole words
// (the page a throttled board sends), or a 503 status with a Retry-After.
bool reportsThrottling(std::string_view text);

// The moment the limit resets, or nothing. A relative time ("try again in 45 mins") wins
// over a clock time ("resets at 3pm"). A clock time is read in the zone the text names
// after it, else in the calendar's zone: that time on the day of `now` there, moved to the
// next day when it is not after `now`. No result lies beyond a window the text states.
std::optional<Instant> resetDate(std::string_view text, Instant now, const icu::Calendar& calendar);

}  // namespace RateLimit
}  // namespace korvani

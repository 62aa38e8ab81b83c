#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/calendar.h>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

// Agent command lines report a usage or rate limit only in free text. These rules decide
// whether a failed call was refused for a limit and read when the limit resets. The clock is
// never read here: the caller passes "now" and the calendar (with its time zone) to use.
namespace RateLimit {

// Searched in this order in the lower-cased text, as plain substrings.
inline constexpr std::array<std::string_view, 7> limitPhrases{
    "usage limit", "rate limit", "rate_limit", "rate-limit", "too many requests", "quota", "429",
};

// ICU regular expressions, matched without regard to case.
inline constexpr std::string_view relativeResetPattern =
    R"((?:try again|retry|resets?)\s+in\s+([0-9]+)\s*(minutes?|mins?|hours?|hrs?))";
inline constexpr std::string_view clockTimeResetPattern =
    R"((?:try again|come back|resets?|resetting|available again)\s+(?:at|after)\s+([0-9]{1,2}(?::[0-9]{2})?\s*(?:am|pm)?))";

// Formats for the clock time, tried in this order with the locale "en_US_POSIX".
inline constexpr std::array<std::string_view, 4> clockTimeFormats{"h:mma", "ha", "HH:mm", "H:mm"};

bool looksRateLimited(std::string_view text);

// The moment the limit resets, or nothing. A relative time ("try again in 45 mins") wins
// over a clock time ("resets at 3pm"); a clock time is wall-clock time in the calendar's
// zone on the day of `now`, moved to the next day when it is not after `now`.
std::optional<Instant> resetDate(std::string_view text, Instant now, const icu::Calendar& calendar);

// The lower-cased texts of the capture groups of the pattern's first match (groups that took
// no part in the match are left out), or nothing when the pattern does not compile, does not
// match, or has no groups.
std::optional<std::vector<std::string>> capture(std::string_view pattern, std::string_view text);

}  // namespace RateLimit
}  // namespace korvani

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

// ICU regular expressions, matched without regard to case.

// The agents' own words for a usage or rate limit, each a whole word (a letter or a digit
// beside it makes another word: "quotation" is not "quota"): "usage limit", "rate limit"
// (also rate_limit, rate-limited), "too many requests", "quota", "hit your (session) limit",
// "5-hour limit", "weekly limit".
inline constexpr std::string_view limitWordingPattern =
    R"((?<![\p{L}\p{N}])(?:usage[ _-]limits?|rate[ _-]limit(?:s|ed|ing)?|too many requests|quotas?)"
    R"(|hit your (?:\p{L}+ )?limit|(?:[0-9]+[ -]hours?|hourly|daily|weekly|monthly|session) limits?)(?![\p{L}\p{N}]))";

// HTTP status 429 where a status stands: after "HTTP", "status", "code" or "error" (a colon,
// an equals sign or quotes between them), or before "Too Many Requests". The digits inside
// an id ("req_011CVa4291kQ"), a number, a time or a count are not a status.
inline constexpr std::string_view status429Pattern =
    R"((?:(?<![\p{L}\p{N}])(?:https?(?:/[0-9.]+)?|status(?:[ _]?code)?|code|error)["']?[ \t]*[:=]?[ \t]*["']?429)"
    R"(|(?<![\p{L}\p{N}_.:/-])429[ \t]+too many requests)(?![\p{L}\p{N}_.]))";

inline constexpr std::string_view relativeResetPattern =
    R"((?:try again|retry|resets?)\s+in\s+([0-9]+)\s*(minutes?|mins?|hours?|hrs?))";
// The time, then the zone when one follows it: "UTC" or "GMT" (with an offset or not), an
// offset ("+02:00", "-7") or a zone name with a slash ("Europe/Berlin"), in brackets or not.
// Claude writes "resets 4pm (Europe/Berlin)", without "at": a time without "at" or "after"
// has a marker or minutes, so that "resets 5 hours after" is not read as 5 o'clock.
inline constexpr std::string_view clockTimeResetPattern =
    R"((?:try again|come back|resets?|resetting|available again)\s+)"
    R"((?:(?:at|after)\s+([0-9]{1,2}(?::[0-9]{2})?\s*(?:am|pm)?))"
    R"(|([0-9]{1,2}(?::[0-9]{2})?\s*(?:am|pm)|[0-9]{1,2}:[0-9]{2}\s*)))"
    R"((?:\s*\(?\s*((?:utc|gmt)(?:\s*[+-]\s*[0-9]{1,2}(?::?[0-9]{2})?)?|[+-][0-9]{1,2}(?::?[0-9]{2})?)"
    R"(|[a-z]+(?:/[a-z0-9_+-]+)+)(?![a-z0-9_/+-]))?)";
// A window the text states ("5-hour limit", "5 hour window"): no reset lies further away.
inline constexpr std::string_view statedWindowPattern = R"(([0-9]+)[ -]hours?\s+(?:usage\s+)?(?:limit|window))";

// Formats for the clock time, tried in this order with the locale "en_US_POSIX".
inline constexpr std::array<std::string_view, 4> clockTimeFormats{"h:mma", "ha", "HH:mm", "H:mm"};

// The limit wording or a 429 status anywhere in the text.
bool looksRateLimited(std::string_view text);
// Just the 429 status, as `status429Pattern` reads it.
bool reportsStatus429(std::string_view text);

// The moment the limit resets, or nothing. A relative time ("try again in 45 mins") wins
// over a clock time ("resets at 3pm"). A clock time is read in the zone the text names
// after it, else in the calendar's zone: that time on the day of `now` there, moved to the
// next day when it is not after `now`. No result lies beyond a window the text states.
std::optional<Instant> resetDate(std::string_view text, Instant now, const icu::Calendar& calendar);

// The lower-cased texts of the capture groups of the pattern's first match (groups that took
// no part in the match are left out), or nothing when the pattern does not compile, does not
// match, or has no groups.
std::optional<std::vector<std::string>> capture(std::string_view pattern, std::string_view text);

}  // namespace RateLimit
}  // namespace korvani

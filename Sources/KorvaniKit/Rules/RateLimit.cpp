#include "KorvaniKit/Rules/RateLimit.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::RateLimit {

namespace {

// ICU regular expressions, matched without regard to case (FirstMatch).

// The agents' own words for a usage or rate limit, each a whole word (a letter or a digit
// beside it makes another word: "quotation" is not "quota"): "usage limit", "rate limit"
// (also rate_limit, rate-limited), "too many requests", "quota", "hit your (session) limit",
// "5-hour limit", "weekly limit".
constexpr std::string_view limitWordingPattern =
    R"((?<![\p{L}\p{N}])(?:usage[ _-]limits?|rate[ _-]limit(?:s|ed|ing)?|too many requests|quotas?)"
    R"(|hit your (?:\p{L}+ )?limit|(?:[0-9]+[ -]hours?|hourly|daily|weekly|monthly|session) limits?)(?![\p{L}\p{N}]))";

// HTTP status 429 where a status stands: after "HTTP", "status", "code" or "error" (a colon,
// an equals sign or quotes between them), or before "Too Many Requests". The digits inside
// an id ("req_011CVa4291kQ"), a number, a time or a count are not a status.
constexpr std::string_view status429Pattern =
    R"((?:(?<![\p{L}\p{N}])(?:https?(?:/[0-9.]+)?|status(?:[ _]?code)?|code|error)["']?[ \t]*[:=]?[ \t]*["']?429)"
    R"(|(?<![\p{L}\p{N}_.:/-])429[ \t]+too many requests)(?![\p{L}\p{N}_.]))";

// What a web server says when it wants fewer requests: the reason phrase of a 429 (which a
// board's throttle page repeats) as whole words, or a 503 status (where a status stands)
// with a Retry-After.
constexpr std::string_view tooManyRequestsPattern = R"((?<![\p{L}\p{N}])too\s+many\s+requests(?![\p{L}\p{N}]))";
constexpr std::string_view status503Pattern =
    R"((?<![\p{L}\p{N}])(?:https?(?:/[0-9.]+)?|status(?:[ _]?code)?|code|error)["']?[ \t]*[:=]?[ \t]*["']?503(?![\p{L}\p{N}_.]))";
constexpr std::string_view retryAfterPattern = R"((?<![\p{L}\p{N}-])retry-after(?![\p{L}\p{N}-]))";

// "try again in 45 mins", "resets in 2 hours": the count and its unit.
constexpr std::string_view relativeResetPattern =
    R"((?:try again|retry|resets?)\s+in\s+([0-9]+)\s*(minutes?|mins?|hours?|hrs?))";
// The time, then the zone when one follows it: "UTC" or "GMT" (with an offset or not), an
// offset ("+02:00", "-7") or a zone name with a slash ("Europe/Berlin"), in brackets or not.
// Claude writes "resets 4pm (Europe/Berlin)", without "at": a time without "at" or "after"
// has a marker or minutes, so that "resets 5 hours after" is not read as 5 o'clock.
constexpr std::string_view clockTimeResetPattern =
    R"((?:try again|come back|resets?|resetting|available again)\s+)"
    R"((?:(?:at|after)\s+([0-9]{1,2}(?::[0-9]{2})?\s*(?:am|pm)?))"
    R"(|([0-9]{1,2}(?::[0-9]{2})?\s*(?:am|pm)|[0-9]{1,2}:[0-9]{2}\s*)))"
    R"((?:\s*\(?\s*((?:utc|gmt)(?:\s*[+-]\s*[0-9]{1,2}(?::?[0-9]{2})?)?|[+-][0-9]{1,2}(?::?[0-9]{2})?)"
    R"(|[a-z]+(?:/[a-z0-9_+-]+)+)(?![a-z0-9_/+-]))?)";
// A window the text states ("5-hour limit", "5 hour window"): no reset lies further away.
constexpr std::string_view statedWindowPattern = R"(([0-9]+)[ -]hours?\s+(?:usage\s+)?(?:limit|window))";

// Formats for the clock time, tried in this order with the locale "en_US_POSIX".
constexpr std::array<std::string_view, 4> clockTimeFormats{"h:mma", "ha", "HH:mm", "H:mm"};

// The first match of a pattern in a text, ignoring case. Neither copied nor moved: the matcher
// reads the pattern and the text where they are.
class FirstMatch {
 public:
  FirstMatch(std::string_view pattern, std::string_view text) : input_(unicode::toICU(text)) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    compiled_.reset(icu::RegexPattern::compile(unicode::toICU(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status) || !compiled_) return;
    matcher_.reset(compiled_->matcher(input_, status));
    if (U_FAILURE(status) || !matcher_) return;
    found_ = matcher_->find(status) && U_SUCCESS(status);
  }
  FirstMatch(const FirstMatch&) = delete;
  FirstMatch& operator=(const FirstMatch&) = delete;

  // False when the pattern does not compile or the text holds no match.
  bool found() const { return found_; }
  // Placed on the match; only when found.
  icu::RegexMatcher& matcher() { return *matcher_; }

 private:
  icu::UnicodeString input_;
  std::unique_ptr<icu::RegexPattern> compiled_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  bool found_ = false;
};

bool matches(std::string_view pattern, std::string_view text) { return FirstMatch(pattern, text).found(); }

// The lower-cased texts of the capture groups of the pattern's first match (groups that took
// no part in the match are left out), or nothing when the pattern does not compile, does not
// match, or has no groups.
std::optional<std::vector<std::string>> capture(std::string_view pattern, std::string_view text) {
  FirstMatch match(pattern, text);
  if (!match.found()) return std::nullopt;
  icu::RegexMatcher& matcher = match.matcher();
  const int32_t groupCount = matcher.groupCount();
  if (groupCount < 1) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  std::vector<std::string> texts;
  for (int32_t group = 1; group <= groupCount; ++group) {
    if (matcher.start(group, status) < 0 || U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      continue;
    }
    texts.push_back(unicode::lowercased(unicode::fromICU(matcher.group(group, status))));
  }
  return texts;
}

UDate toUDate(Instant moment) {
  return std::chrono::duration<double, std::milli>(moment.time_since_epoch()).count();
}

Instant fromUDate(UDate date) {
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double, std::milli>(date)));
}

// `now` plus a count of seconds, or nothing when the moment lies beyond what an Instant holds.
std::optional<Instant> adding(Instant now, std::int64_t count, std::int64_t unitSeconds) {
  const double seconds = static_cast<double>(count) * static_cast<double>(unitSeconds);
  const double room = std::chrono::duration<double>(Instant::max() - now).count();
  if (!(seconds < room)) return std::nullopt;
  return now + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

// Whole digits only; nothing for anything else or a number too large to matter.
template <typename Integer = int>
std::optional<Integer> number(std::string_view digits) {
  Integer value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<Instant> relativeReset(std::string_view text, Instant now) {
  const auto groups = capture(relativeResetPattern, text);
  if (!groups || groups->size() < 2) return std::nullopt;
  const auto count = number<std::int64_t>((*groups)[0]);
  if (!count) return std::nullopt;
  const std::int64_t unit = (*groups)[1].starts_with("h") ? 3600 : 60;
  return adding(now, *count, unit);
}

// Hour and minute of a clock time such as "2:30pm", "9am", "14:30" or "7:05", read in the
// calendar's zone.
std::optional<std::pair<int32_t, int32_t>> parseClockTime(const std::string& text, const icu::Calendar& calendar) {
  const icu::UnicodeString input = unicode::toICU(text);
  const icu::Locale posix("en_US_POSIX");
  for (const auto format : clockTimeFormats) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(unicode::toICU(format), posix, status);
    if (U_FAILURE(status)) continue;
    formatter.setLenient(false);
    formatter.setTimeZone(calendar.getTimeZone());
    icu::ParsePosition position(0);
    const UDate parsed = formatter.parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) continue;

    std::unique_ptr<icu::Calendar> reader(calendar.clone());
    if (!reader) return std::nullopt;
    reader->setTime(parsed, status);
    const int32_t hour = reader->get(UCAL_HOUR_OF_DAY, status);
    const int32_t minute = reader->get(UCAL_MINUTE, status);
    if (U_FAILURE(status)) return std::pair<int32_t, int32_t>{0, 0};
    return std::pair{hour, minute};
  }
  return std::nullopt;
}

// An offset from UTC in minutes from "+2", "+02", "+0200" or "+02:00" (blanks allowed after
// the sign); nothing when it is not one.
std::optional<int> offsetMinutes(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != ':') compact += c;
  }
  if (compact.size() < 2 || (compact[0] != '+' && compact[0] != '-')) return std::nullopt;
  const std::string_view digits = std::string_view(compact).substr(1);
  std::optional<int> hours;
  std::optional<int> minutes = 0;
  if (digits.size() <= 2) {
    hours = number(digits);
  } else if (digits.size() <= 4) {
    hours = number(digits.substr(0, digits.size() - 2));
    minutes = number(digits.substr(digits.size() - 2));
  }
  if (!hours || !minutes || *hours > 14 || *minutes > 59) return std::nullopt;
  return (compact[0] == '-' ? -1 : 1) * (*hours * 60 + *minutes);
}

// The zone a reset time names (as the clock-time pattern captures it, lower-cased): UTC or
// GMT with an offset or none, a bare offset, or a zone name the platform knows in any case.
std::unique_ptr<icu::TimeZone> namedZone(const std::string& name) {
  std::optional<int> minutes;
  if (name.starts_with("utc") || name.starts_with("gmt")) {
    const std::string_view rest = std::string_view(name).substr(3);
    minutes = rest.empty() ? std::optional<int>(0) : offsetMinutes(rest);
  } else if (name.starts_with("+") || name.starts_with("-")) {
    minutes = offsetMinutes(name);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    if (!ids || U_FAILURE(status)) return nullptr;
    while (const icu::UnicodeString* id = ids->snext(status)) {
      if (U_FAILURE(status)) return nullptr;
      if (unicode::lowercased(unicode::fromICU(*id)) == name) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(*id));
    }
    return nullptr;
  }
  if (!minutes) return nullptr;
  return std::make_unique<icu::SimpleTimeZone>(*minutes * 60 * 1000, unicode::toICU(name));
}

std::optional<Instant> clockTimeReset(std::string_view text, Instant now, const icu::Calendar& calendar) {
  const auto groups = capture(clockTimeResetPattern, text);
  if (!groups || groups->empty()) return std::nullopt;
  std::string clock;
  for (const char c : groups->front()) {
    if (c != ' ') clock += c;
  }

  // A time with its zone is that time there; without one, on the user's clock.
  std::unique_ptr<icu::Calendar> day(calendar.clone());
  if (!day) return std::nullopt;
  if (groups->size() > 1) {
    if (auto zone = namedZone((*groups)[1])) day->adoptTimeZone(zone.release());
  }
  const auto time = parseClockTime(clock, *day);
  if (!time) return std::nullopt;

  // A time that a clock change skips becomes the next moment that exists; a repeated time
  // is its first occurrence.
  day->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  day->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  UErrorCode status = U_ZERO_ERROR;
  const UDate nowDate = toUDate(now);
  day->setTime(nowDate, status);
  day->set(UCAL_HOUR_OF_DAY, time->first);
  day->set(UCAL_MINUTE, time->second);
  day->set(UCAL_SECOND, 0);
  day->set(UCAL_MILLISECOND, 0);
  const UDate moment = day->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  if (fromUDate(moment) > now) return fromUDate(moment);

  // A moment equal to now counts as past: the limit resets at that time tomorrow.
  UErrorCode addStatus = U_ZERO_ERROR;
  day->add(UCAL_DATE, 1, addStatus);
  const UDate tomorrow = day->getTime(addStatus);
  if (U_FAILURE(addStatus)) return fromUDate(moment);
  return fromUDate(tomorrow);
}

// The end of a window the text states ("5-hour limit"), counted from now.
std::optional<Instant> statedWindowEnd(std::string_view text, Instant now) {
  const auto groups = capture(statedWindowPattern, text);
  if (!groups || groups->empty()) return std::nullopt;
  const auto hours = number(groups->front());
  if (!hours || *hours <= 0) return std::nullopt;
  return adding(now, *hours, 3600);
}

}  // namespace

bool looksRateLimited(std::string_view text) { return matches(limitWordingPattern, text) || reportsStatus429(text); }

bool reportsStatus429(std::string_view text) { return matches(status429Pattern, text); }

bool reportsThrottling(std::string_view text) {
  return reportsStatus429(text) || matches(tooManyRequestsPattern, text) ||
         (matches(status503Pattern, text) && matches(retryAfterPattern, text));
}

std::optional<Instant> resetDate(std::string_view text, Instant now, const icu::Calendar& calendar) {
  auto reset = relativeReset(text, now);
  if (!reset) reset = clockTimeReset(text, now, calendar);
  // A clock time read a day off (a zone the text did not name) would pause for hours longer
  // than the limit lasts.
  if (const auto end = statedWindowEnd(text, now); reset && end && *reset > *end) reset = end;
  return reset;
}

}  // namespace korvani::RateLimit

/*
 * Checks the two halves of rate-limit handling: `looksRateLimited`, which decides whether an
 * agent's output reports a usage limit, and `resetDate`, which turns such a text into the moment
 * to try again. Both are driven by tables of texts with the expected answer. Expected moments come
 * from `at`, which reads a wall-clock time in a given calendar's zone, and `resetDate` gets `now`
 * and a calendar as arguments. So no result hangs on the machine's clock or zone.
 */
#include "KorvaniKit/Rules/RateLimit.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace korvani {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The calendar adopts the zone object that `createTimeZone` returns, so nothing here deletes it.
// ICU answers an unknown zone name with GMT instead of an error status, so a misspelt name would
// pass the check below and only show up as shifted times.
std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), icu::Locale("en_US_POSIX"), status);
  EXPECT_TRUE(U_SUCCESS(status));
  return calendar;
}

// Local wall-clock time in the calendar's zone.
Instant at(const icu::Calendar& calendar, int year, int month, int day, int hour, int minute, int second = 0) {
  // Setting fields changes a calendar, so the work is done on a clone and the caller's calendar
  // keeps its state.
  std::unique_ptr<icu::Calendar> c(calendar.clone());
  // A new calendar holds the current time. The `set` below does not touch the milliseconds, so
  // without clearing they would leak into the result and exact comparisons would fail.
  c->clear();
  // ICU counts months from 0: June, passed as 6, is set as 5.
  c->set(year, month - 1, day, hour, minute, second);
  UErrorCode status = U_ZERO_ERROR;
  const UDate date = c->getTime(status);
  EXPECT_TRUE(U_SUCCESS(status));
  // `UDate` is a count of milliseconds held in a double, hence the division to get seconds.
  return instant::fromSecondsSince1970(date / 1000.0);
}

TEST(RateLimitDetection, OnlyTheAgentsLimitWordingOrA429StatusIsALimit) {
  // The rows that must be refused matter as much as the hits: they hold 429 inside a request id, a
  // timestamp or a token count, or the word "limit" with another meaning. A looser pattern would
  // still pass the upper rows and fail these.
  const std::pair<const char*, bool> cases[] = {
      // claude, as its result text or its API error
      {"Claude AI usage limit reached|1760000000", true},
      {"You've hit your limit \u00b7 resets 4pm (Europe/Berlin)", true},
      {"You've hit your session limit \u00b7 resets 2:30pm", true},
      {"5-hour limit reached \u2219 resets 3am", true},
      {"Weekly limit reached \u2219 resets Oct 9 at 10am", true},
      {R"(API Error: 429 {"type":"error","error":{"type":"rate_limit_error","message":"This request would exceed your account's rate limit. Please try again later."},"request_id":"req_011CV2S4jxpPs7x8XWqHUiM7"})",
       true},
      // codex
      {"ERROR: You've hit your usage limit. Upgrade to Pro (https://openai.com/chatgpt/pricing) or try again in 5 days "
       "22 hours 11 minutes.",
       true},
      {"stream error: exceeded retry limit, last status: 429 Too Many Requests, request id: 9a1b2c3d", true},
      {"unexpected status 429 Too Many Requests: slow down", true},
      {R"({"error":{"type":"usage_limit_reached","message":"The usage limit has been reached","resets_in_seconds":602705}})",
       true},
      {"ERROR: You exceeded your current quota, please check your plan and billing details.", true},
      {"ERROR: Rate limit reached for gpt-5 in organization org-1 on tokens per min (TPM)", true},
      {"error: RATE_LIMIT_EXCEEDED", true},
      {"rate-limited by upstream", true},
      {"Too Many Requests", true},
      {"HTTP 429", true},
      {R"({"status":429})", true},
      // server errors, and 429 inside ids, times and counts
      {R"(API Error: 500 {"type":"error","error":{"type":"api_error","message":"Internal server error"},"request_id":"req_011CVa4291kQ"})",
       false},
      {R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", false},
      {"stream error: unexpected status 502 Bad Gateway, request id: 4290b1c2-77aa", false},
      {"2025-11-11T16:40:06.429Z ERROR: stream disconnected before completion", false},
      {"session 1760004291 ended: connection reset", false},
      {"prompt is too long: 242429 tokens > 200000 maximum", false},
      {"Read 429 files before the connection closed", false},
      {"Context limit reached \u00b7 /compact or /clear to continue", false},
      {"quotation marks", false},
      // Whole words on both sides: a limit word ending another word, a status code inside
      // another word or number.
      {"Each model has a separate limit on its context window", false},
      {"stream error: could not decode 429 bytes of the reply", false},
      {"error code 42901: the model does not exist", false},
      {"ratelimit", false},
      {"request failed", false},
      {"", false},
  };
  for (const auto& [text, limited] : cases) {
    EXPECT_EQ(RateLimit::looksRateLimited(text), limited) << text;
  }
}

// Each `TEST_F` gets its own fixture object, so every test starts from a new calendar and the same
// `now`.
class RateLimitResetTest : public ::testing::Test {
 protected:
  // Must stay declared before `now`: members are initialised in declaration order, and the
  // initialiser of `now` dereferences this pointer.
  std::unique_ptr<icu::Calendar> calendar = calendarIn("Europe/Berlin");
  // 14:00:00 local time on an ordinary day.
  Instant now = at(*calendar, 2025, 6, 12, 14, 0);
};

TEST_F(RateLimitResetTest, RelativeTimesAddToNow) {
  // Amounts are plain elapsed time, so they may exceed a clock unit: "90 min" from 14:00 gives
  // 15:30. Spacing, plural and case of the unit make no difference.
  const std::pair<const char*, Instant::duration> cases[] = {
      {"limit hit, resets in 2 hours", hours(2)},
      {"try again in 45 mins", minutes(45)},
      {"Retry in 3 HRS", hours(3)},
      {"reset in 1 minute", minutes(1)},
      {"try again in 10minutes", minutes(10)},
      {"try again in 1 hour", hours(1)},
      {"retry in 90 min", minutes(90)},
      // Read without regard to case, and the unit whatever its case.
      {"Limit hit. RESETS IN 2 Hours.", hours(2)},
      {"resets at 5pm, try again in 10 minutes", minutes(10)},  // the relative form wins
  };
  for (const auto& [text, offset] : cases) {
    EXPECT_EQ(RateLimit::resetDate(text, now, *calendar), now + offset) << text;
  }
}

TEST_F(RateLimitResetTest, ClockTimesAreTheNextSuchLocalTime) {
  // With `now` at 14:00, a time later in the day stays on 12 June and any other moves to the 13th:
  // 3pm is an hour away, 9am is tomorrow. "12am" is the midnight that begins the 13th, and "7:05"
  // without am or pm is read on the 24-hour clock, so it means the morning and not 19:05.
  const std::pair<const char*, Instant> cases[] = {
      {"resets at 3pm", at(*calendar, 2025, 6, 12, 15, 0)},
      {"try again after 9am", at(*calendar, 2025, 6, 13, 9, 0)},
      {"available again at 14:30", at(*calendar, 2025, 6, 12, 14, 30)},
      {"come back at 2 PM", at(*calendar, 2025, 6, 13, 14, 0)},  // equal to now counts as past
      {"resets at 3:00 pm", at(*calendar, 2025, 6, 12, 15, 0)},
      {"Resetting after 11:30pm.", at(*calendar, 2025, 6, 12, 23, 30)},
      {"resets at 12am", at(*calendar, 2025, 6, 13, 0, 0)},
      {"reset at 7:05", at(*calendar, 2025, 6, 13, 7, 5)},
      {"Your limit resets at 2:30PM (Europe/Berlin)", at(*calendar, 2025, 6, 12, 14, 30)},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(RateLimit::resetDate(text, now, *calendar), expected) << text;
  }
}

TEST_F(RateLimitResetTest, TextsWithoutAUsableTimeGiveNothing) {
  // Each text comes close to a valid form. "1.5 hours" must not be picked up as "5 hours", 25:00
  // and 13pm are not on any clock, and "3 o'clock" has neither minutes nor am or pm. The last
  // count is well formed but more than a billion years away, so it must give nothing instead of an
  // overflowed moment.
  for (const char* text : {"quota exceeded", "try again in 1.5 hours", "resets at 25:00", "resets at 13pm",
                           "try again later", "resets at 3 o'clock", "", "try again in 9999999999999 hours"}) {
    EXPECT_EQ(RateLimit::resetDate(text, now, *calendar), std::nullopt) << text;
  }
}

TEST_F(RateLimitResetTest, ClockTimesAreReadInTheCalendarsZone) {
  const auto tokyo = calendarIn("Asia/Tokyo");
  // 14:00 in Berlin (summer time, UTC+2) is 21:00 in Tokyo.
  EXPECT_EQ(RateLimit::resetDate("resets at 10pm", now, *tokyo), now + hours(1));
  // At 21:00 in Tokyo 3pm has passed, so the answer is 15:00 on the next Tokyo day: 3 hours to
  // midnight plus 15.
  EXPECT_EQ(RateLimit::resetDate("resets at 3pm", now, *tokyo), now + hours(18));
}

TEST(RateLimitResetInZones, ATimeIsReadInTheZoneItNamesElseOnTheUsersClock) {
  // 12:00 UTC: 14:00 in Berlin, 05:00 in Los Angeles, 21:00 in Tokyo.
  const auto utc = calendarIn("UTC");
  const Instant now = at(*utc, 2025, 6, 12, 12, 0);
  // Expected moments are written in UTC, whatever zone the text or the user's clock has: 4pm in
  // Berlin is `today(14, 0)`.
  const auto today = [&](int hour, int minute) { return at(*utc, 2025, 6, 12, hour, minute); };
  const auto tomorrow = [&](int hour, int minute) { return at(*utc, 2025, 6, 13, hour, minute); };
  const char* const zones[] = {"UTC", "Europe/Berlin", "America/Los_Angeles", "Asia/Tokyo"};
  struct Case {
    const char* text;
    std::array<Instant, 4> expected;  // read on a clock in each of `zones`
  };
  const auto everywhere = [](Instant moment) { return std::array<Instant, 4>{moment, moment, moment, moment}; };
  // Where all four clocks differ, 3pm is 15:00 UTC, 13:00 UTC for Berlin, 22:00 UTC for Los
  // Angeles and 06:00 UTC the next day for Tokyo. In the last row the stated window caps the wait
  // at 5 hours: UTC and Berlin wait 3 hours and 1 hour and keep their times, while Los Angeles and
  // Tokyo would wait 10 and 18 and are cut to 5. The "5 hours after your first message" row has no
  // such cap.
  const Case cases[] = {
      // The zone named decides, wherever the user is.
      {"try again at 14:00 (UTC)", everywhere(today(14, 0))},
      {"resets at 5pm UTC", everywhere(today(17, 0))},
      {"You've hit your limit \u00b7 resets 4pm (Europe/Berlin)", everywhere(today(14, 0))},
      {"resets at 9am (America/Los_Angeles)", everywhere(today(16, 0))},
      {"resets 3:30pm (Asia/Tokyo)", everywhere(tomorrow(6, 30))},
      {"try again at 13:00 GMT+2", everywhere(tomorrow(11, 0))},
      {"available again at 12:30 +01:00", everywhere(tomorrow(11, 30))},
      {"come back at 12:00 utc", everywhere(tomorrow(12, 0))},  // equal to now counts as past
      // No zone: the user's clock.
      {"resets at 3pm", {today(15, 0), today(13, 0), today(22, 0), tomorrow(6, 0)}},
      {"resets at 3pm (somewhere/else)", {today(15, 0), today(13, 0), today(22, 0), tomorrow(6, 0)}},
      {"Your limit resets 5 hours after your first message; try again at 3pm",
       {today(15, 0), today(13, 0), today(22, 0), tomorrow(6, 0)}},
      {"try again in 45 minutes", everywhere(now + minutes(45))},
      // Never past the window the text states.
      {"5-hour limit reached \u2219 resets 3am", everywhere(now + hours(5))},
      {"5-hour limit reached \u2219 resets 3pm", {today(15, 0), today(13, 0), now + hours(5), now + hours(5)}},
  };
  for (const auto& c : cases) {
    for (std::size_t z = 0; z < std::size(zones); ++z) {
      // Only the calendar changes between the four runs; `now` is the same instant in each. The
      // index `z` ties a zone to its place in `expected`, so both lists must keep the same order.
      EXPECT_EQ(RateLimit::resetDate(c.text, now, *calendarIn(zones[z])), c.expected[z]) << c.text << " in " << zones[z];
    }
  }
}

TEST(RateLimitResetAcrossClockChanges, UsesCalendarDaysAndSkipsMissingTimes) {
  const auto berlin = calendarIn("Europe/Berlin");
  // Clocks go from 02:00 to 03:00 on 2024-03-31: "tomorrow at 9am" is only 18 hours away.
  const Instant saturday = at(*berlin, 2024, 3, 30, 14, 0);
  // By the clock 14:00 to 09:00 is 19 hours, and the skipped hour makes it 18. Adding a fixed 24
  // hours to Saturday's 09:00 would land on 10:00 summer time.
  EXPECT_EQ(RateLimit::resetDate("resets at 9am", saturday, *berlin), saturday + hours(18));
  // 02:30 does not exist that night; the next moment that does is 03:00 summer time.
  const Instant night = at(*berlin, 2024, 3, 31, 0, 30);
  // A lenient ICU calendar left to its defaults turns the missing 02:30 into 03:30, so this fails
  // if the time is merely set and read back.
  EXPECT_EQ(RateLimit::resetDate("resets at 2:30am", night, *berlin), at(*berlin, 2024, 3, 31, 3, 0));
  // Checks the expected value itself: 03:00 is 90 real minutes after 00:30, not 150.
  EXPECT_EQ(at(*berlin, 2024, 3, 31, 3, 0), night + minutes(90));
}

}  // namespace
}  // namespace korvani

#include "KorvaniKit/Rules/RateLimit.h"

#include <memory>

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace korvani {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), icu::Locale("en_US_POSIX"), status);
  EXPECT_TRUE(U_SUCCESS(status));
  return calendar;
}

// Local wall-clock time in the calendar's zone.
Instant at(const icu::Calendar& calendar, int year, int month, int day, int hour, int minute, int second = 0) {
  std::unique_ptr<icu::Calendar> c(calendar.clone());
  c->clear();
  c->set(year, month - 1, day, hour, minute, second);
  UErrorCode status = U_ZERO_ERROR;
  const UDate date = c->getTime(status);
  EXPECT_TRUE(U_SUCCESS(status));
  return instant::fromSecondsSince1970(date / 1000.0);
}

TEST(RateLimitPatterns, AreTheDocumentedExpressions) {
  EXPECT_EQ(RateLimit::relativeResetPattern.size(), 74u);
  EXPECT_EQ(RateLimit::clockTimeResetPattern.size(), 114u);
}

TEST(RateLimitDetection, LooksForLimitPhrasesAnywhere) {
  const std::pair<const char*, bool> cases[] = {
      {"usage limit reached", true},
      {"HTTP 429", true},
      {"request id 1842917 failed", true},  // the digits 429 inside a longer number
      {"Your QUOTA is exhausted", true},
      {"quotation marks", true},
      {"Too Many Requests", true},
      {"error: RATE_LIMIT_EXCEEDED", true},
      {"rate-limited by upstream", true},
      {"Rate limit hit", true},
      {"request failed", false},
      {"", false},
      {"ratelimit", false},
  };
  for (const auto& [text, limited] : cases) {
    EXPECT_EQ(RateLimit::looksRateLimited(text), limited) << text;
  }
}

TEST(RateLimitCapture, ReturnsLowerCasedParticipatingGroups) {
  EXPECT_EQ(RateLimit::capture(RateLimit::relativeResetPattern, "Limit hit. RESETS IN 2 Hours."),
            (std::vector<std::string>{"2", "hours"}));
  // A group that takes no part in the match is left out and later groups move up.
  EXPECT_EQ(RateLimit::capture("(a)?(b)(c)?", "xbc"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(RateLimit::capture("(a)?b", "b"), std::vector<std::string>{});
  EXPECT_EQ(RateLimit::capture("b", "abc"), std::nullopt);        // no groups
  EXPECT_EQ(RateLimit::capture("(b", "abc"), std::nullopt);       // does not compile
  EXPECT_EQ(RateLimit::capture("(z)", "abc"), std::nullopt);      // no match
  EXPECT_EQ(RateLimit::capture("(É+)", "xée"), (std::vector<std::string>{"é"}));
}

class RateLimitResetTest : public ::testing::Test {
 protected:
  std::unique_ptr<icu::Calendar> calendar = calendarIn("Europe/Berlin");
  // 14:00:00 local time on an ordinary day.
  Instant now = at(*calendar, 2025, 6, 12, 14, 0);
};

TEST_F(RateLimitResetTest, RelativeTimesAddToNow) {
  const std::pair<const char*, Instant::duration> cases[] = {
      {"limit hit, resets in 2 hours", hours(2)},
      {"try again in 45 mins", minutes(45)},
      {"Retry in 3 HRS", hours(3)},
      {"reset in 1 minute", minutes(1)},
      {"try again in 10minutes", minutes(10)},
      {"resets at 5pm, try again in 10 minutes", minutes(10)},  // the relative form wins
  };
  for (const auto& [text, offset] : cases) {
    EXPECT_EQ(RateLimit::resetDate(text, now, *calendar), now + offset) << text;
  }
}

TEST_F(RateLimitResetTest, ClockTimesAreTheNextSuchLocalTime) {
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
  for (const char* text : {"quota exceeded", "try again in 1.5 hours", "resets at 25:00", "resets at 13pm",
                           "try again later", "resets at 3 o'clock", "", "try again in 9999999999999 hours"}) {
    EXPECT_EQ(RateLimit::resetDate(text, now, *calendar), std::nullopt) << text;
  }
}

TEST_F(RateLimitResetTest, ClockTimesAreReadInTheCalendarsZone) {
  const auto tokyo = calendarIn("Asia/Tokyo");
  // 14:00 in Berlin (summer time, UTC+2) is 21:00 in Tokyo.
  EXPECT_EQ(RateLimit::resetDate("resets at 10pm", now, *tokyo), now + hours(1));
  EXPECT_EQ(RateLimit::resetDate("resets at 3pm", now, *tokyo), now + hours(18));
}

TEST(RateLimitResetAcrossClockChanges, UsesCalendarDaysAndSkipsMissingTimes) {
  const auto berlin = calendarIn("Europe/Berlin");
  // Clocks go from 02:00 to 03:00 on 2024-03-31: "tomorrow at 9am" is only 18 hours away.
  const Instant saturday = at(*berlin, 2024, 3, 30, 14, 0);
  EXPECT_EQ(RateLimit::resetDate("resets at 9am", saturday, *berlin), saturday + hours(18));
  // 02:30 does not exist that night; the next moment that does is 03:00 summer time.
  const Instant night = at(*berlin, 2024, 3, 31, 0, 30);
  EXPECT_EQ(RateLimit::resetDate("resets at 2:30am", night, *berlin), at(*berlin, 2024, 3, 31, 3, 0));
  EXPECT_EQ(at(*berlin, 2024, 3, 31, 3, 0), night + minutes(90));
}

}  // namespace
}  // namespace korvani

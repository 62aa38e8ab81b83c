#include "Korvani/Services/Runs/PostingDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korvani {
namespace {

// Seconds since 1970 of what the reader gave, so failures print readably.
std::optional<long long> read(std::optional<std::string_view> text) {
  const auto date = PostingDate::date(text);
  if (!date) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

constexpr long long may1 = 1714521600;  // 2024-05-01T00:00:00Z

struct Case {
  const char* text;
  std::optional<long long> expected;
};

TEST(PostingDateTest, ReadsADateTimeAsItsDayInUTCAndAnyOtherTextByTheDayItBeginsWith) {
  constexpr long long day = 86400;
  const Case cases[] = {
      {"2024-05-01", may1},
      // A moment with its offset is the day it falls on in UTC, not the board's local day.
      {"2024-05-01T23:30:00-05:00", may1 + day},
      {"2024-05-01T00:30:00+02:00", may1 - day},
      {"2024-05-01T19:10:00-0800", may1 + day},
      {"2024-05-01T12:00:00.250Z", may1},
      {"2024-05-01T23:59:59.999+00:00", may1},
      // A time without a zone is the board's own: its day is the one written.
      {"2024-05-01T23:30:00", may1},
      {"2024-05-01 and then anything", may1},
      {"2024-02-29", 1709164800},
      {"1999-12-31T23:59:59Z", 946598400},
      // Not a calendar day, or not in this exact shape.
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-5-1", std::nullopt},
      {"24-05-01", std::nullopt},
      {"2024/05/01", std::nullopt},
      {"May 1, 2024", std::nullopt},
      {"01.05.2024", std::nullopt},
      {"", std::nullopt},
      {" 2024-05-01", std::nullopt},
      // Far-off days an Instant cannot hold give no date rather than a wrapped one.
      {"9999-12-31", std::nullopt},
      {"0001-01-01T00:00:00Z", std::nullopt},
      // Full-width digits look like a date but are not ASCII.
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-05-01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(read(std::nullopt), std::nullopt);
}

TEST(PostingDateTest, TheDayFormatterReadsOnlyTheExactShape) {
  const auto& formatter = PostingDate::isoFormatter();
  EXPECT_TRUE(formatter.date("2024-05-01").has_value());
  EXPECT_FALSE(formatter.date("2024-05-01T00:00:00Z").has_value());
  EXPECT_FALSE(formatter.date("2024-02-30").has_value());
  EXPECT_FALSE(formatter.date("2024-05-0x").has_value());
}

TEST(PostingDateTest, WritesTheCalendarDayInUTCWhateverTheLocalZone) {
  // The machine's zone must not matter: pretend to be far east of UTC.
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();

  const auto& formatter = PostingDate::isoFormatter();
  // 22:30 UTC is already 00:30 on 2 May at UTC+02:00, but the day written is 1 May.
  EXPECT_EQ(formatter.string(Instant{} + std::chrono::seconds(may1 + 22 * 3600 + 1800)), "2024-05-01");
  EXPECT_EQ(formatter.string(Instant{} + std::chrono::seconds(may1 - 1)), "2024-04-30");
  EXPECT_EQ(formatter.string(Instant{} + std::chrono::seconds(may1)), "2024-05-01");
  EXPECT_EQ(formatter.string(Instant{} + std::chrono::seconds(-1)), "1969-12-31");

  // Writing and reading a day agree with each other.
  for (const char* day : {"1700-01-01", "1970-01-01", "2000-02-29", "2024-12-31", "2200-12-31"}) {
    const auto date = formatter.date(day);
    ASSERT_TRUE(date) << day;
    EXPECT_EQ(formatter.string(*date), day);
  }

  if (previous) {
    ::setenv("TZ", previous->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace korvani

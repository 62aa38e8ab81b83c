#include "KorvaniKit/Foundation/LocalClock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <unicode/timezone.h>

#include "KorvaniKit/Foundation/Unicode.h"
#include "Support/SavedVariable.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

Instant at(const char* iso) { return *instant::parseISO8601(iso); }

std::string icuZone() {
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  return unicode::fromICU(id);
}

// Seconds east of UTC by the C library's clock at `moment`.
long cLibraryOffset(Instant moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts.tm_gmtoff;
}

// A day is the calendar's: it begins at its first moment and lasts as long as the clocks
// say, 23 or 25 hours across a change.
TEST(LocalClockTest, ADayRunsFromItsFirstMomentToTheNextDays) {
  struct Case {
    const char* zone;
    Instant moment;
    Instant start;
    Instant end;
    int hour;
  };
  const Case cases[] = {
      {"UTC", at("2024-05-20T23:59:59Z"), at("2024-05-20T00:00:00Z"), at("2024-05-21T00:00:00Z"), 23},
      {"Asia/Tokyo", at("2024-05-19T22:53:00Z"), at("2024-05-19T15:00:00Z"), at("2024-05-20T15:00:00Z"), 7},
      // Summer time begins at 02:00: a day of 23 hours.
      {"Europe/Berlin", at("2024-03-31T12:00:00Z"), at("2024-03-30T23:00:00Z"), at("2024-03-31T22:00:00Z"), 14},
      // Havana's clocks skip midnight in spring (the day begins at 01:00) and go back from
      // 01:00 to midnight in autumn (the day begins at the first midnight and has 25 hours).
      {"America/Havana", at("2024-03-10T05:00:00Z"), at("2024-03-10T05:00:00Z"), at("2024-03-11T04:00:00Z"), 1},
      {"America/Havana", at("2024-11-03T04:30:00Z"), at("2024-11-03T04:00:00Z"), at("2024-11-04T05:00:00Z"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + instant::iso8601(c.moment));
    const auto day = localclock::dayOf(c.moment, c.zone);
    EXPECT_EQ(instant::iso8601(day.start), instant::iso8601(c.start));
    EXPECT_EQ(instant::iso8601(day.end), instant::iso8601(c.end));
    EXPECT_EQ(localclock::hourOf(c.moment, c.zone), c.hour);
    EXPECT_EQ(localclock::dayStartBefore(c.moment, 0, c.zone), c.start);
  }
}

// The machine moves to another zone while the app runs, as its desktop tells it: TZ names
// the new zone, or the zone file TZ names is pointed at it. Reading the zone again takes it
// into ICU, which writes the app's dates and counts its days, and a new TZ into the C library.
TEST(LocalClockTest, TheMachinesZoneIsReadAgainWhereItChanged) {
  const std::filesystem::path zones = "/usr/share/zoneinfo";
  ASSERT_TRUE(std::filesystem::exists(zones / "Asia/Tokyo") && std::filesystem::exists(zones / "America/New_York"))
      << "the system's time zone data (package tzdata) is not installed";
  const std::unique_ptr<icu::TimeZone> before(icu::TimeZone::createDefault());
  testing::SavedVariable savedTZ("TZ");
  testing::TemporaryFolder folder;
  const auto link = folder / "localtime";
  auto pointAt = [&](const char* zone) {
    const auto next = folder / "localtime.next";
    std::filesystem::remove(next);
    std::filesystem::create_symlink(zones / zone, next);
    std::filesystem::rename(next, link);
  };
  struct Form {
    const char* name;
    std::string (*variable)(const std::string& zone, const std::filesystem::path& link);
    bool namesAFile;
  };
  const Form forms[] = {
      {"a zone's name", [](const std::string& zone, const std::filesystem::path&) { return zone; }, false},
      {"a zone file", [](const std::string&, const std::filesystem::path& link) { return ":" + link.string(); }, true},
      {"a zone file without the colon", [](const std::string&, const std::filesystem::path& link) { return link.string(); },
       true},
  };
  const Instant moment = at("2030-03-04T13:14:00Z");
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // Started in New York.
    pointAt("America/New_York");
    ::setenv("TZ", form.variable("America/New_York", link).c_str(), 1);
    ::tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
    EXPECT_FALSE(localclock::followSystemZone()) << "the zone changed where nothing moved";
    EXPECT_EQ(icuZone(), "America/New_York");

    // Moved to Tokyo.
    pointAt("Asia/Tokyo");
    ::setenv("TZ", form.variable("Asia/Tokyo", link).c_str(), 1);
    EXPECT_TRUE(localclock::followSystemZone());
    EXPECT_EQ(icuZone(), "Asia/Tokyo");
    EXPECT_EQ(localclock::hourOf(moment), 22);
    // The C library reads a file TZ names once, whatever becomes of the file.
    if (!form.namesAFile) {
      EXPECT_EQ(cLibraryOffset(moment), 9 * 3600);
    }
    EXPECT_FALSE(localclock::followSystemZone()) << "read again as a change";
  }
  icu::TimeZone::setDefault(*before);
}

}  // namespace
}  // namespace korvani

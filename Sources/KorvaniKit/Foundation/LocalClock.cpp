#include "KorvaniKit/Foundation/LocalClock.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::localclock {

namespace {

std::unique_ptr<icu::Calendar> calendarAt(Instant moment, std::string_view zoneID) {
  icu::TimeZone* zone = zoneID.empty() ? icu::TimeZone::createDefault()
                                       : icu::TimeZone::createTimeZone(unicode::toICU(zoneID));
  UErrorCode status = U_ZERO_ERROR;
  // Days begin at the same moments in every calendar: the Gregorian one has no eras to mind.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !calendar) return nullptr;
  // A midnight that came twice (a clock set back from 01:00 to 00:00) begins its day the
  // first time; one that a clock change skipped begins it at the moment after.
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(moment).time_since_epoch().count();
  calendar->setTime(static_cast<UDate>(milliseconds), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

// The calendar's moment, when an Instant holds it.
std::optional<Instant> momentOf(icu::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  const UDate milliseconds = calendar.getTime(status);
  if (U_FAILURE(status) || !instant::isRepresentable(milliseconds / 1000.0)) return std::nullopt;
  return Instant(std::chrono::duration_cast<Instant::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds))));
}

// The first moment of the day `offset` calendar days from the one the calendar is in; none
// when an Instant cannot hold it.
std::optional<Instant> dayStart(icu::Calendar& calendar, std::int64_t offset) {
  // Counted from noon, which no clock change moves into another day, so a day across a change
  // is that day's length; then that day's first moment.
  calendar.set(UCAL_HOUR_OF_DAY, 12);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  if (offset != 0) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.add(UCAL_DATE, static_cast<int32_t>(std::clamp<std::int64_t>(offset, -INT32_MAX, INT32_MAX)), status);
    if (U_FAILURE(status)) return std::nullopt;
  }
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  return momentOf(calendar);
}

// The zone of a zone file, by the name its real path ends in (".../zoneinfo/Europe/Berlin"),
// as ICU reads /etc/localtime; none for a file elsewhere.
std::unique_ptr<icu::TimeZone> zoneOfFile(const char* path) {
  std::error_code error;
  const std::string real = std::filesystem::canonical(path, error).string();
  if (error) return nullptr;
  constexpr std::string_view folder = "/zoneinfo/";
  const auto at = real.rfind(folder);
  if (at == std::string::npos) return nullptr;
  std::string name = real.substr(at + folder.size());
  for (const std::string_view variant : {"posix/", "right/"}) {
    if (name.starts_with(variant)) name.erase(0, variant.size());
  }
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode::toICU(name)));
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return zone;
}

// The zone the machine is in now, as ICU detects it at start. ICU takes a TZ that names a
// file (":/etc/localtime", or a traveller's own link) for the name of a zone it does not know
// and keeps only the offset of the moment; the file's own zone is meant.
std::unique_ptr<icu::TimeZone> machineZone() {
  if (const char* variable = std::getenv("TZ")) {
    const char* path = variable[0] == ':' ? variable + 1 : variable;
    if (path[0] == '/') {
      if (auto zone = zoneOfFile(path)) return zone;
    }
  }
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

}  // namespace

Day dayOf(Instant moment, std::string_view zoneID) {
  std::optional<Instant> start;
  std::optional<Instant> end;
  if (auto calendar = calendarAt(moment, zoneID)) {
    start = dayStart(*calendar, 0);
    end = dayStart(*calendar, 1);
  }
  if (!start || !end) {
    // Without a calendar, the UTC day rather than no day at all.
    const auto day = std::chrono::floor<std::chrono::days>(moment);
    return {day, day + std::chrono::days(1)};
  }
  return {*start, *end};
}

int hourOf(Instant moment, std::string_view zoneID) {
  auto calendar = calendarAt(moment, zoneID);
  UErrorCode status = U_ZERO_ERROR;
  const int hour = calendar ? calendar->get(UCAL_HOUR_OF_DAY, status) : 0;
  if (!calendar || U_FAILURE(status)) {
    const auto intoDay = moment - std::chrono::floor<std::chrono::days>(moment);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(intoDay).count());
  }
  return hour;
}

std::optional<Instant> dayStartBefore(Instant moment, std::int64_t days, std::string_view zoneID) {
  auto calendar = calendarAt(moment, zoneID);
  if (!calendar) return std::nullopt;
  return dayStart(*calendar, days == INT64_MIN ? INT64_MAX : -days);
}

bool followSystemZone() {
  // The C library reads TZ, or the system's zone file when that changed, at tzset only.
  ::tzset();
  auto machine = machineZone();
  if (!machine) return false;
  const std::unique_ptr<icu::TimeZone> current(icu::TimeZone::createDefault());
  if (current && *current == *machine) return false;
  icu::TimeZone::adoptDefault(machine.release());
  return true;
}

}  // namespace korvani::localclock

#pragma once

// One user's time zone for the length of a case: as the desktop hands it to the app (TZ) and as
// ICU, which writes the app's dates, reads it; the locale is English (United States), so a date
// reads "Dec 20, 2026". Zone and locale are put back afterwards.

#include <ctime>
#include <memory>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "Support/SavedVariable.h"

namespace korvani::testing {

class UserZone {
 public:
  explicit UserZone(const char* zone) : locale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
  ~UserZone() {
    if (zone_) icu::TimeZone::setDefault(*zone_);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale_, status);
    restoreTZ_.reset();
    ::tzset();
  }
  UserZone(const UserZone&) = delete;
  UserZone& operator=(const UserZone&) = delete;

  // The zones a day is checked in: on UTC, east of it (Berlin, Auckland, a day ahead for
  // half of it) and west of it (New York, Los Angeles).
  static constexpr const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "America/Los_Angeles",
                                          "Pacific/Auckland"};

 private:
  std::unique_ptr<SavedVariable> restoreTZ_ = std::make_unique<SavedVariable>("TZ");
  icu::Locale locale_;
  std::unique_ptr<icu::TimeZone> zone_;
};

}  // namespace korvani::testing

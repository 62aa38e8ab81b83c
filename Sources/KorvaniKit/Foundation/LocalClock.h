#pragma once

// The user's days and hours, read in the time zone the machine is in now: ICU's default zone,
// which `followSystemZone` keeps to the machine's, or a zone named (tests fix one).

#include <cstdint>
#include <optional>
#include <string_view>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani::localclock {

// One calendar day: from its first moment (midnight, or the first moment after a clock
// change skipped it) to the next day's.
struct Day {
  Instant start;
  Instant end;
  bool contains(Instant moment) const { return moment >= start && moment < end; }
};

// The day that holds `moment` in the zone `zoneID` (the user's when empty). The UTC day when
// the zone's calendar cannot be made.
Day dayOf(Instant moment, std::string_view zoneID = {});
// The hour of the day at `moment`, 0 to 23.
int hourOf(Instant moment, std::string_view zoneID = {});
// The first moment of the day `days` calendar days before the one that holds `moment` (0: of
// that day itself); none when that lies before the earliest Instant.
std::optional<Instant> dayStartBefore(Instant moment, std::int64_t days, std::string_view zoneID = {});

// Reads the machine's time zone again, as it is now: the C library's (tzset) and ICU's
// default, which every date the app writes and every day it counts use. The zone is the one
// TZ names, else the system's (/etc/localtime), which a traveller's desktop changes while the
// app runs. Main thread only. Returns whether ICU's zone changed.
bool followSystemZone();

}  // namespace korvani::localclock

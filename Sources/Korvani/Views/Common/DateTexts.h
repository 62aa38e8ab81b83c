#pragma once

#include <string>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

// Date texts in the user's locale and time zone (date-only values: in their locale only).
namespace DateTexts {
// The abbreviated date without a time ("Jan 5, 2025" in English).
std::string abbreviatedDate(Instant instant);
// The same for a date-only value (a posted date, a deadline), which is stored as midnight
// UTC of its day: that day, in the user's locale but whatever their time zone.
std::string abbreviatedDay(Instant day);
// The abbreviated date and the short time ("Jan 5, 2025, 3:04 PM").
std::string abbreviatedDateTime(Instant instant);
// The short time without a date ("3:04 PM").
std::string shortTime(Instant instant);
}  // namespace DateTexts

}  // namespace korvani

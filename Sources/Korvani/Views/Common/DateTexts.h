#pragma once

#include <string>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

// Date texts in the user's locale and time zone.
namespace DateTexts {
// The abbreviated date without a time ("Jan 5, 2025" in English).
std::string abbreviatedDate(Instant instant);
// The abbreviated date and the short time ("Jan 5, 2025, 3:04 PM").
std::string abbreviatedDateTime(Instant instant);
// The short time without a date ("3:04 PM").
std::string shortTime(Instant instant);
}  // namespace DateTexts

}  // namespace korvani

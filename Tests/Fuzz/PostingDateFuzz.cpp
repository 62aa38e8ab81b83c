// The dates portal tools and agents write as text. A day read back is written as the
// same day; a date-time with its zone is the UTC day of its moment; any other text that
// begins with a day is that day whatever follows; any instant read is a midnight the day
// formatter can write.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Korvani/Services/Runs/PostingDate.h"

using namespace korvani;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& days = PostingDate::isoFormatter();

  if (const auto day = days.date(text)) {
    if (days.string(*day) != text) __builtin_trap();
  }
  const auto read = PostingDate::date(text);
  if (read) {
    const std::string written = days.string(*read);
    if (written.size() != 10 || days.date(written) != read) __builtin_trap();
  }
  if (const auto moment = instant::parseISO8601(text)) {
    // Nothing only for a day at the very ends of what an Instant holds.
    if (read && days.string(*read) != days.string(*moment)) __builtin_trap();
  } else if (text.size() >= 10) {
    if (const auto day = days.date(text.substr(0, 10))) {
      // Unless a combining mark joins the tenth character to what follows.
      if (text.size() == 10 || static_cast<unsigned char>(text[10]) < 0x80) {
        if (read != day) __builtin_trap();
      }
    }
  }
  return 0;
}

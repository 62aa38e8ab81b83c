#pragma once

// What a run's line says of the days where a board's pages did not meet, read back from the
// line: ", except where the board's pages did not meet on 2026-11-14 to 2026-11-16,
// 2026-11-19; …" names those days (a run as its first and last), and "… did not meet from
// 2026-11-14 on" every day from there.

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "Korvani/Services/Runs/PostingDate.h"

namespace korvani::testing {

struct UnmetDays {
  // Every day named ("yyyy-mm-dd"), each day of a run included.
  std::set<std::string> days;
  // The day every later one is in doubt from, when the line says so instead.
  std::optional<std::string> from;

  bool covers(const std::string& day) const { return days.contains(day) || (from && day >= *from); }
};

// The days `line` says the pages did not meet on; nothing when it says no such thing, or says
// it in a form not read here (a test then sees the clause is not as written).
inline std::optional<UnmetDays> unmetDaysOf(const std::string& line) {
  const std::string phrase = ", except where the board's pages did not meet ";
  const auto at = line.find(phrase);
  if (at == std::string::npos) return std::nullopt;
  auto rest = line.substr(at + phrase.size());
  rest = rest.substr(0, rest.find(';'));
  const auto& days = PostingDate::isoFormatter();
  UnmetDays out;
  if (rest.rfind("from ", 0) == 0) {
    if (rest.size() != 18 || rest.substr(15) != " on" || !days.date(rest.substr(5, 10))) return std::nullopt;
    out.from = rest.substr(5, 10);
    return out;
  }
  if (rest.rfind("on ", 0) != 0) return std::nullopt;
  rest = rest.substr(3);
  for (std::size_t begin = 0; begin <= rest.size();) {
    auto end = rest.find(", ", begin);
    if (end == std::string::npos) end = rest.size();
    const auto part = rest.substr(begin, end - begin);
    const auto first = days.date(part.substr(0, 10));
    if (!first) return std::nullopt;
    auto last = first;
    if (part.size() > 10) {
      if (part.size() != 24 || part.substr(10, 4) != " to ") return std::nullopt;
      last = days.date(part.substr(14));
      if (!last || *last <= *first) return std::nullopt;
    }
    for (auto day = *first; day <= *last; day += std::chrono::days(1)) out.days.insert(days.string(day));
    begin = end + 2;
  }
  if (out.days.empty()) return std::nullopt;
  return out;
}

}  // namespace korvani::testing

#pragma once

// What a run's line says of the days where a board's pages did not meet, read back from the
// line: ", except where the board's pages did not meet on 2026-11-14 to 2026-11-16,
// 2026-11-19; …" names those days (a run as its first and last), and "… did not meet from
// 2026-11-14 on" every day from there.

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

namespace korvani::testing {

struct UnmetDays {
  // Every day named ("yyyy-mm-dd"), each day of a run included.
  std::set<std::string> days;
  // The day every later one is in doubt from, when the line says so instead.
  std::optional<std::string> from;

  bool covers(const std::string& day) const { return days.contains(day) || (from && day >= *from); }
};

namespace unmetdays {

inline std::optional<std::chrono::sys_days> parse(const std::string& text) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &year, &month, &day, &tail) != 3) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

inline std::string format(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

}  // namespace unmetdays

// The days `line` says the pages did not meet on; nothing when it says no such thing, or says
// it in a form not read here (a test then sees the clause is not as written).
inline std::optional<UnmetDays> unmetDaysOf(const std::string& line) {
  const std::string phrase = ", except where the board's pages did not meet ";
  const auto at = line.find(phrase);
  if (at == std::string::npos) return std::nullopt;
  auto rest = line.substr(at + phrase.size());
  rest = rest.substr(0, rest.find(';'));
  UnmetDays out;
  if (rest.rfind("from ", 0) == 0) {
    if (rest.size() != 18 || rest.substr(15) != " on" || !unmetdays::parse(rest.substr(5, 10))) return std::nullopt;
    out.from = rest.substr(5, 10);
    return out;
  }
  if (rest.rfind("on ", 0) != 0) return std::nullopt;
  rest = rest.substr(3);
  for (std::size_t begin = 0; begin <= rest.size();) {
    auto end = rest.find(", ", begin);
    if (end == std::string::npos) end = rest.size();
    const auto part = rest.substr(begin, end - begin);
    const auto first = unmetdays::parse(part.substr(0, 10));
    if (!first) return std::nullopt;
    auto last = first;
    if (part.size() > 10) {
      if (part.size() != 24 || part.substr(10, 4) != " to ") return std::nullopt;
      last = unmetdays::parse(part.substr(14));
      if (!last || *last <= *first) return std::nullopt;
    }
    for (auto day = *first; day <= *last; day += std::chrono::days(1)) out.days.insert(unmetdays::format(day));
    begin = end + 2;
  }
  if (out.days.empty()) return std::nullopt;
  return out;
}

}  // namespace korvani::testing

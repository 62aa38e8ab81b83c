#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The argument list of one portal search. Every portal tool accepts the same base command,
// but not every tool knows every optional flag; the caller starts with all optional flags
// and drops a flag for a portal once its tool refuses it. Flag names are written without
// their leading dashes ("location" stands for "--location") and compared case-sensitively.
namespace korvani::PortalQuery {

// The only flags whose use depends on what the tool accepts.
inline constexpr std::array<std::string_view, 3> optionalFlags{"location", "jobage", "radius"};

// "search --query Q --limit N --format json", then "--location L", "--jobage D" and
// "--radius R" as supported and meaningful. A tool that cannot take a location gets it
// appended to the query instead, and then never gets a radius.
std::vector<std::string> searchArguments(const std::set<std::string>& supportedFlags, const std::string& query,
                                         const std::string& location, std::int64_t maxAgeDays, std::int64_t limit,
                                         std::int64_t radiusKm);

// The flag names a tool's help text mentions ("--name" followed by letters and dashes;
// names shorter than two characters are ignored).
std::set<std::string> parseFlags(std::string_view help);

// The (lower-cased) flag an error message says the tool did not recognise, if any.
std::optional<std::string> rejectedFlag(std::string_view message);

}  // namespace korvani::PortalQuery

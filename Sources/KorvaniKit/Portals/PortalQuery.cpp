/*
 * Builds the argument list for a portal tool's search and reads flag names out of the tool's own
 * texts. parseFlags collects the names from a help text, searchArguments uses such a set to decide
 * which optional flags to send, and rejectedFlag finds the name to take out of the set after a
 * refusal. Both readers share flagRun and trimDashes, so they agree on where a name ends. No state
 * is kept between calls.
 */
#include "KorvaniKit/Portals/PortalQuery.h"

#include <unicode/uchar.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::PortalQuery {

namespace {

// Takes one whole character and tests only its first code point, so a letter followed by combining
// accents still counts as a letter.
bool isFlagCharacter(std::string_view character) {
  if (character == "-") return true;
  const std::u32string points = unicode::toUTF32(character);
  return !points.empty() && u_hasBinaryProperty(static_cast<UChar32>(points.front()), UCHAR_ALPHABETIC);
}

bool isAsciiFlagByte(char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The longest run of letters and "-" at the start of the text (whole characters).
std::string_view flagRun(std::string_view text) {
  // Any other ASCII character begins a character of its own and ends the run, so only the
  // text before it needs splitting into characters; this keeps long help texts linear.
  std::size_t window = 0;
  while (window < text.size() &&
         (isAsciiFlagByte(text[window]) || static_cast<unsigned char>(text[window]) >= 0x80)) {
    ++window;
  }
  text = text.substr(0, window);
  std::size_t length = 0;
  // The window may hold non-ASCII characters that are no letters, such as an en dash; the run ends
  // at the first of them. Lengths are added in bytes, so the cut falls between characters.
  unicode::forEachGrapheme(text, [&](const std::string& character) {
    if (!isFlagCharacter(character)) return false;
    length += character.size();
    return true;
  });
  return text.substr(0, length);
}

// A ruler line of dashes in a help text shrinks to nothing here, and "---limit" still gives
// "limit".
std::string_view trimDashes(std::string_view text) {
  while (!text.empty() && text.front() == '-') text.remove_prefix(1);
  while (!text.empty() && text.back() == '-') text.remove_suffix(1);
  return text;
}

bool contains(const std::set<std::string>& flags, std::string_view flag) { return flags.count(std::string(flag)) > 0; }

}  // namespace

std::vector<std::string> searchArguments(const std::set<std::string>& supportedFlags, const std::string& query,
                                         const std::string& location, std::int64_t maxAgeDays, std::int64_t limit,
                                         std::int64_t radiusKm) {
  const bool takesLocation = contains(supportedFlags, "location");
  // Without the location flag, "nurse" and "Bonn" become the one query "nurse Bonn".
  const std::string queryText = (!location.empty() && !takesLocation) ? query + " " + location : query;

  std::vector<std::string> arguments{"search", "--query", queryText, "--limit", std::to_string(limit), "--format",
                                     "json"};
  if (takesLocation && !location.empty()) {
    arguments.insert(arguments.end(), {"--location", location});
  }
  if (contains(supportedFlags, "jobage")) {
    arguments.insert(arguments.end(), {"--jobage", std::to_string(maxAgeDays)});
  }
  // Repeats the conditions of "--location", so a radius is not sent without the place it is
  // measured from.
  if (takesLocation && contains(supportedFlags, "radius") && !location.empty() && radiusKm >= 1) {
    arguments.insert(arguments.end(), {"--radius", std::to_string(radiusKm)});
  }
  return arguments;
}

std::set<std::string> parseFlags(std::string_view help) {
  std::set<std::string> flags;
  std::size_t position = 0;
  while (true) {
    const std::size_t dashes = help.find("--", position);
    if (dashes == std::string_view::npos) return flags;
    const std::size_t start = dashes + 2;
    const std::string_view run = flagRun(help.substr(start));
    const std::string_view name = trimDashes(run);
    // Digits end a run, so "--utf8" is recorded as "utf".
    if (unicode::graphemeCount(name) >= 2) flags.emplace(name);
    // Moves past the untrimmed run; with the two dashes skipped as well, each round advances and
    // the loop ends.
    position = start + run.size();
  }
}

// "Unknown option '--Radius', try --help" gives "radius": the first "--" in the message counts. A
// refusal that names only a short flag such as "-r" gives nothing.
std::optional<std::string> rejectedFlag(std::string_view message) {
  const std::string lower = unicode::lowercased(message);
  const bool refused = lower.find("unknown flag") != std::string::npos ||
                       lower.find("unrecognized flag") != std::string::npos ||
                       lower.find("unknown option") != std::string::npos;
  if (!refused) return std::nullopt;
  const std::size_t dashes = lower.find("--");
  if (dashes == std::string::npos) return std::nullopt;
  // The name is a view into the local `lower`, so it is copied into a string on return.
  const std::string_view name = trimDashes(flagRun(std::string_view(lower).substr(dashes + 2)));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace korvani::PortalQuery

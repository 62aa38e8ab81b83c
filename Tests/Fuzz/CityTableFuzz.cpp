// The offline city table and the place search over it. An input is a table (the rows up to
// the first NUL byte) and then queries, one a line. Reading refuses a bad table only with
// Gazetteer::Failure. A search keeps to its limit, names each city once, puts the cities a
// name equals before the others, and every row it gives can be titled as valid UTF-8.
// Folding a query gives valid UTF-8 with single blanks and none at the ends, folds a prefix
// of the query to a prefix of the query's fold (what typing ahead relies on), and agrees with
// folding the whole text through ICU; the city a name clearly means is one of the table's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Places/NameFolding.h"

namespace {

using korvani::Gazetteer;
namespace NameFolding = korvani::NameFolding;

void checkFold(std::string_view query) {
  if (!korvani::unicode::isValidUTF8(query)) {
    (void)NameFolding::fold(query);
    return;
  }
  const std::string folded = NameFolding::fold(query);
  if (!korvani::unicode::isValidUTF8(folded)) __builtin_trap();
  if (!folded.empty() && (folded.front() == ' ' || folded.back() == ' ')) __builtin_trap();
  if (folded.find("  ") != std::string::npos) __builtin_trap();
  // Every prefix that ends between two code points.
  for (std::size_t cut = 1; cut < query.size(); ++cut) {
    if ((static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80) continue;
    const std::string start = NameFolding::fold(query.substr(0, cut));
    if (folded.compare(0, start.size(), start) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view table = input.substr(0, split);
  const std::string_view queries = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  std::optional<Gazetteer> cities;
  try {
    std::istringstream stream{std::string(table)};
    cities.emplace(Gazetteer::read(stream, "fuzz.tsv"));
  } catch (const Gazetteer::Failure&) {
  }

  std::size_t from = 0;
  for (int count = 0; count < 8 && from <= queries.size(); ++count) {
    std::size_t end = queries.find('\n', from);
    if (end == std::string_view::npos) end = queries.size();
    const std::string_view query = queries.substr(from, end - from);
    from = end + 1;
    if (query.size() <= 64) {
      checkFold(query);
      // Folding code point by code point agrees with folding the whole text.
      if (NameFolding::fold(query) != NameFolding::foldSlowly(query)) __builtin_trap();
    }
    if (!cities) continue;
    if (const auto meant = cities->meant(query); meant && *meant >= cities->size()) __builtin_trap();
    const std::size_t limit = 1 + query.size() % 20;
    const auto matches = cities->search(query, limit);
    if (matches.size() > limit) __builtin_trap();
    std::set<std::size_t> seen;
    bool exactAllowed = true;
    for (const auto& match : matches) {
      if (match.city >= cities->size() || match.name >= cities->nameCount(match.city)) __builtin_trap();
      if (!seen.insert(match.city).second) __builtin_trap();
      if (match.exact && !exactAllowed) __builtin_trap();
      if (!match.exact) exactAllowed = false;
      if (!korvani::unicode::isValidUTF8(cities->title(match, query))) __builtin_trap();
      if (!korvani::unicode::isValidUTF8(cities->address(match.city))) __builtin_trap();
    }
  }
  return 0;
}

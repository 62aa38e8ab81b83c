#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace korvani {

// How the match list orders company and location names: in the user's language, ignoring
// case only. Each text becomes a key; keys compare as unsigned bytes (a key that is the
// start of another comes first), as std::string's operator< does. `compare` gives the same
// order text by text, so the store can sort rows by it and give the filter's order.
class TextSortKeys {
 public:
  // `localeName` is an ICU locale name, as MatchFilter::textOrderLocale gives it.
  explicit TextSortKeys(const std::string& localeName);
  ~TextSortKeys();
  TextSortKeys(TextSortKeys&&) noexcept;
  TextSortKeys& operator=(TextSortKeys&&) noexcept;

  // The text case-folded, then its collation key at full (tertiary) strength. Without a
  // collator for the locale, the folded text itself.
  std::string key(std::string_view text) const;
  // Less than, equal to or greater than 0 as key(a) compares with key(b), without making the
  // keys: a comparison mostly stops at the first letter that differs.
  int compare(std::string_view a, std::string_view b) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace korvani

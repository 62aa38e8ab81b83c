#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

// Text helpers over ICU. All text is UTF-8 std::string; "characters" means
// user-perceived characters (extended grapheme clusters) unless a name says code points.
namespace korvani::unicode {

// ICU bridges. Invalid UTF-8 becomes U+FFFD on the way in.
icu::UnicodeString toICU(std::string_view utf8);
std::string fromICU(const icu::UnicodeString& text);

// The grapheme clusters of the text, in order.
std::vector<std::string> graphemes(std::string_view utf8);
std::size_t graphemeCount(std::string_view utf8);
// The first / last `count` grapheme clusters (the whole text when it is shorter).
std::string graphemePrefix(std::string_view utf8, std::size_t count);
std::string graphemeSuffix(std::string_view utf8, std::size_t count);
// Calls `visit(cluster)` for each grapheme cluster; stops early when it returns false.
template <typename Visitor>
void forEachGrapheme(std::string_view utf8, Visitor&& visit);

std::size_t codePointCount(std::string_view utf8);

// Unicode default lower-casing (root locale, full case mapping).
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
std::string nfkd(std::string_view utf8);
std::string nfc(std::string_view utf8);
// NFKC with case folding, default-ignorable code points removed: a text as it reads, so
// fullwidth or styled letters and invisible marks do not change what it says.
std::string nfkcCasefolded(std::string_view utf8);

bool isValidUTF8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing each maximal invalid subpart with one U+FFFD
// (the W3C/Unicode "substitution of maximal subparts" practice).
std::string decodeLossy(std::string_view bytes);

// Whitespace and newlines as Unicode defines them (White_Space property).
bool isWhitespace(char32_t codePoint);
// Trims Unicode whitespace and newlines at both ends.
std::string trimmed(std::string_view utf8);
// Each word (between Unicode whitespace, which stays as it is) with its first character
// upper-cased and the rest lower-cased: "PASS" → "Pass", "west coast" → "West Coast".
std::string capitalizedWords(std::string_view utf8);

// Code points of valid UTF-8 text (invalid bytes become U+FFFD).
std::u32string toUTF32(std::string_view utf8);
std::string fromUTF32(std::u32string_view text);
void appendUTF8(std::string& out, char32_t codePoint);

}  // namespace korvani::unicode

namespace korvani::unicode {
template <typename Visitor>
void forEachGrapheme(std::string_view utf8, Visitor&& visit) {
  for (const auto& cluster : graphemes(utf8)) {
    if (!visit(cluster)) return;
  }
}
}  // namespace korvani::unicode

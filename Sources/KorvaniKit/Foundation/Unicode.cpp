/*
 * Carries UTF-8 into ICU's UTF-16 strings, does the splitting, case mapping and normalising there,
 * and carries the result back. Text bound for ICU passes through toICU, which repairs malformed
 * bytes first, so results may differ from the input even where nothing else changed. The validity
 * check and the repair work on the raw bytes through validSequence and must not call toICU, which
 * depends on them. Trimming and capitalising are built from the other helpers.
 */
#include "KorvaniKit/Foundation/Unicode.h"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace korvani::unicode {

icu::UnicodeString toICU(std::string_view utf8) {
  // fromUTF8 already substitutes U+FFFD, but per ill-formed byte sequence in ICU's own
  // way; decode lossily first so every caller sees the same substitution.
  if (!isValidUTF8(utf8)) {
    const std::string clean = decodeLossy(utf8);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  }
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string fromICU(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

namespace {

// An iterator holds a text and a position, so each call makes its own instead of sharing one.
std::unique_ptr<icu::BreakIterator> characterIterator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) throw std::runtime_error("The text could not be split into characters.");
  return it;
}

}  // namespace

std::vector<std::string> graphemes(std::string_view utf8) {
  std::vector<std::string> out;
  if (utf8.empty()) return out;
  const icu::UnicodeString text = toICU(utf8);
  auto it = characterIterator();
  // The iterator refers to this string rather than owning it, so the string has to outlive the
  // iterator and stay unchanged.
  it->setText(text);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    out.push_back(fromICU(text.tempSubStringBetween(start, end)));
  }
  return out;
}

std::size_t graphemeCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  const icu::UnicodeString text = toICU(utf8);
  auto it = characterIterator();
  it->setText(text);
  std::size_t count = 0;
  // first() stands at the boundary before the text, so each later boundary closes exactly one
  // cluster.
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
  if (count == 0) return {};
  const icu::UnicodeString text = toICU(utf8);
  auto it = characterIterator();
  it->setText(text);
  it->first();
  int32_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t next = it->next();
    // The text ran out before the count was reached: asking for 5 of "abc" gets DONE on the fourth
    // step and returns everything.
    if (next == icu::BreakIterator::DONE) return fromICU(text);
    end = next;
  }
  return fromICU(text.tempSubStringBetween(0, end));
}

std::string graphemeSuffix(std::string_view utf8, std::size_t count) {
  if (count == 0) return {};
  const icu::UnicodeString text = toICU(utf8);
  auto it = characterIterator();
  it->setText(text);
  // Walks back from the end: for the last 2 of "abc", start goes from 3 to 2 to 1, leaving "bc".
  int32_t start = it->last();
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t previous = it->previous();
    if (previous == icu::BreakIterator::DONE) return fromICU(text);
    start = previous;
  }
  return fromICU(text.tempSubStringBetween(start));
}

std::size_t codePointCount(std::string_view utf8) {
  // Counts a surrogate pair once, where length() would count two units for a character above
  // U+FFFF.
  return static_cast<std::size_t>(toICU(utf8).countChar32());
}

std::string lowercased(std::string_view utf8) {
  icu::UnicodeString text = toICU(utf8);
  // The root locale keeps the result the same on every machine; Turkish rules, for one, would turn
  // "I" into a dotless i.
  text.toLower(icu::Locale::getRoot());
  return fromICU(text);
}

std::string uppercased(std::string_view utf8) {
  icu::UnicodeString text = toICU(utf8);
  text.toUpper(icu::Locale::getRoot());
  return fromICU(text);
}

namespace {

std::string normalize(std::string_view utf8, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted here.
  const icu::Normalizer2* normalizer = instance(status);
  if (U_FAILURE(status)) throw std::runtime_error("The text could not be normalised.");
  const icu::UnicodeString result = normalizer->normalize(toICU(utf8), status);
  if (U_FAILURE(status)) throw std::runtime_error("The text could not be normalised.");
  return fromICU(result);
}

}  // namespace

std::string nfkd(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFKDInstance); }
std::string nfc(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFCInstance); }
std::string nfkcCasefolded(std::string_view utf8) {
  return normalize(utf8, &icu::Normalizer2::getNFKCCasefoldInstance);
}

namespace {

// Length of the valid sequence at `i`, or 0 with `subpart` set to the length of the
// maximal invalid subpart to replace (at least 1).
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& subpart) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  subpart = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF, so
  // they fall through to the refusal.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The second byte has a narrower range after some lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 values past U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    const unsigned char low = (k == 1) ? lo : 0x80;
    const unsigned char high = (k == 1) ? hi : 0xBF;
    if (b < low || b > high) return 0;
    // Remembers how much was well formed so far. In E2 82 41 the third byte fails with subpart at
    // 2, so E2 82 is replaced as one piece and the "A" survives.
    subpart = k + 1;
  }
  return need + 1;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t subpart = 0;
    const std::size_t n = validSequence(bytes, i, subpart);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decodeLossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t subpart = 0;
    const std::size_t n = validSequence(bytes, i, subpart);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // subpart is at least 1, so the loop moves on even past a byte that can begin nothing.
      i += subpart;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool isWhitespace(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }

std::u32string toUTF32(std::string_view utf8) {
  const icu::UnicodeString text = toICU(utf8);
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // A code point above U+FFFF fills two UTF-16 units; stepping by one would read its second half
    // again.
    i += U16_LENGTH(c);
  }
  return out;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string fromUTF32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUTF8(out, c);
  return out;
}

std::string trimmed(std::string_view utf8) {
  const std::u32string cps = toUTF32(utf8);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && isWhitespace(cps[begin])) ++begin;
  while (end > begin && isWhitespace(cps[end - 1])) --end;
  // For text that is all whitespace, begin has reached end and the result is empty.
  return fromUTF32(std::u32string_view(cps).substr(begin, end - begin));
}

std::string capitalizedWords(std::string_view utf8) {
  std::string out;
  bool wordStart = true;
  for (const auto& grapheme : graphemes(utf8)) {
    const std::u32string points = toUTF32(grapheme);
    if (!points.empty() && isWhitespace(points.front())) {
      out += grapheme;
      wordStart = true;
      continue;
    }
    // The first cluster after whitespace uses up the word start even when it is no letter, so
    // "(PASS" becomes "(pass".
    out += wordStart ? uppercased(grapheme) : lowercased(grapheme);
    wordStart = false;
  }
  return out;
}

}  // namespace korvani::unicode

#include "KorvaniKit/Places/NameFolding.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::NameFolding {

namespace {

// Letters that carry their accent inside the letter itself, so decomposition leaves them
// as they are; people type them the plain way ("Lodz", "Orebro").
std::string_view plainSpelling(UChar32 c) {
  switch (c) {
    case 0x00F8: return "o";   // ø
    case 0x00E6: return "ae";  // æ
    case 0x0153: return "oe";  // œ
    case 0x0142: return "l";   // ł
    case 0x0111: return "d";   // đ
    case 0x00F0: return "d";   // ð
    case 0x00FE: return "th";  // þ
    case 0x0131: return "i";   // dotless ı
    case 0x0127: return "h";   // ħ
    default: return {};
  }
}

void appendBlank(std::string& out) {
  if (!out.empty() && out.back() != ' ') out.push_back(' ');
}

// "ae", "oe", "ue" become "a", "o", "u", in place. Applied to names and queries alike, and
// a prefix of a text always folds to a prefix of the text's fold, so prefix search holds.
void foldUmlautSpellings(std::string& text) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    const char c = text[from];
    text[to++] = c;
    if ((c == 'a' || c == 'o' || c == 'u') && from + 1 < text.size() && text[from + 1] == 'e') ++from;
  }
  text.resize(to);
}

// A text decomposed (compatibility forms too) and case-folded, as folding reads it.
icu::UnicodeString decomposedAndCaseFolded(const icu::UnicodeString& source) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* decomposition = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? decomposition->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  decomposed.foldCase();
  return decomposed;
}

// Writes one code point of such a text as folding does: a mark not at all, a letter or digit
// as it is (some spelled plainly), anything else through `blank`.
template <typename Blank>
void writeFolded(std::string& out, UChar32 c, Blank&& blank) {
  const int8_t category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_COMBINING_SPACING_MARK) return;
  if (std::string_view plain = plainSpelling(c); !plain.empty()) {
    out += plain;
  } else if (u_isalnum(c)) {
    unicode::appendUTF8(out, static_cast<char32_t>(c));
  } else {
    blank();
  }
}

}  // namespace

std::string foldSlowly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const icu::UnicodeString folded = decomposedAndCaseFolded(unicode::toICU(unicode::decodeLossy(text)));
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    writeFolded(out, c, [&out] { appendBlank(out); });
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  foldUmlautSpellings(out);
  return out;
}

namespace {

// The fold of each code point of the Basic Multilingual Plane once it was asked for: its
// decomposition, case-folded, with the marks dropped, each other letter or digit kept and
// anything else a blank (' '). Decomposition and case folding both work code point by code
// point here, and the only characters they would reorder are marks, which go, so a text's
// fold is the fold of its code points one after another (the tests check it against
// foldSlowly over the whole table). Up to three bytes are kept inline: the low byte
// holds their count plus one (0: not asked yet; longFold: longer, asked of ICU each time).
constexpr std::uint32_t longFold = 0xFF;
std::atomic<std::uint32_t> basicFolds[0x10000];

std::string codePointFold(char32_t c) {
  std::string out;
  const icu::UnicodeString folded = decomposedAndCaseFolded(icu::UnicodeString(static_cast<UChar32>(c)));
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 d = folded.char32At(i);
    i += U16_LENGTH(d);
    writeFolded(out, d, [&out] { out.push_back(' '); });
  }
  return out;
}

// Writes a fold: blanks never lead and never follow one another, and an "e" after "a", "o"
// or "u" is dropped, as foldUmlautSpellings would drop it once the text is written.
class FoldWriter {
 public:
  explicit FoldWriter(std::string& out) : out_(out) {}

  void put(char c) {
    if (c == ' ') {
      if (!out_.empty() && out_.back() != ' ') out_.push_back(' ');
      umlaut_ = false;
    } else if (c == 'e' && umlaut_) {
      umlaut_ = false;
    } else {
      out_.push_back(c);
      umlaut_ = c == 'a' || c == 'o' || c == 'u';
    }
  }
  void put(std::string_view folded) {
    for (char c : folded) put(c);
  }
  // The fold of one code point beyond ASCII.
  void putCodePoint(char32_t c) {
    if (c >= 0x10000) {
      put(codePointFold(c));
      return;
    }
    std::atomic<std::uint32_t>& slot = basicFolds[c];
    std::uint32_t known = slot.load(std::memory_order_relaxed);
    if (known == 0) {
      const std::string folded = codePointFold(c);
      if (folded.size() <= 3) {
        known = static_cast<std::uint32_t>(folded.size() + 1);
        for (std::size_t i = 0; i < folded.size(); ++i) {
          known |= static_cast<std::uint32_t>(static_cast<unsigned char>(folded[i])) << (8 * (i + 1));
        }
      } else {
        known = longFold;
      }
      // Threads that race here store the same value.
      slot.store(known, std::memory_order_relaxed);
    }
    if (known == longFold) {
      put(codePointFold(c));
      return;
    }
    for (std::uint32_t i = 1; i < (known & 0xFF); ++i) put(static_cast<char>((known >> (8 * i)) & 0xFF));
  }
  // Drops a blank at the end.
  void finish() {
    if (!out_.empty() && out_.back() == ' ') out_.pop_back();
  }

 private:
  std::string& out_;
  bool umlaut_ = false;
};

// The code point of the UTF-8 sequence at `at` (moved past it), or none when the bytes there
// are not valid UTF-8: U8_NEXT refuses what unicode::isValidUTF8 does (overlong forms,
// surrogates, values past U+10FFFF, cut sequences). It is handed at most four bytes, so its
// int32_t offsets fit whatever the text's size.
inline std::optional<char32_t> decodeAt(std::string_view text, std::size_t& at) {
  const std::string_view rest = text.substr(at, 4);
  UChar32 c = 0;
  int32_t index = 0;
  U8_NEXT(rest.data(), index, static_cast<int32_t>(rest.size()), c);
  if (c < 0) return std::nullopt;
  at += static_cast<std::size_t>(index);
  return static_cast<char32_t>(c);
}

}  // namespace

bool foldInto(std::string& out, std::string_view text) {
  out.clear();
  FoldWriter writer(out);
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto codePoint = decodeAt(text, at);
      if (!codePoint) return false;
      writer.putCodePoint(*codePoint);
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      writer.put(c);
    } else if (c >= 'A' && c <= 'Z') {
      writer.put(static_cast<char>(c - 'A' + 'a'));
    } else {
      writer.put(' ');
    }
    ++at;
  }
  writer.finish();
  return true;
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!foldInto(out, text)) return foldSlowly(text);
  return out;
}

}  // namespace korvani::NameFolding

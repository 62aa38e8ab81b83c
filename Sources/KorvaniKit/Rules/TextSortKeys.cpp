#include "KorvaniKit/Rules/TextSortKeys.h"

#include <algorithm>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text case-folded (folding maps only A to Z within ASCII), in `buffer` when it fits
// (names mostly do, and comparing them then allocates nothing), else in `spill`.
struct FoldedASCII {
  char buffer[120];
  std::string spill;

  std::string_view of(std::string_view text) {
    char* out = buffer;
    if (text.size() > sizeof buffer) {
      spill.resize(text.size());
      out = spill.data();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::string_view(out, text.size());
  }
};

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

TextSortKeys::TextSortKeys(const std::string& localeName) {
  UErrorCode status = U_ZERO_ERROR;
  collator_.reset(icu::Collator::createInstance(icu::Locale(localeName.c_str()), status));
  if (U_FAILURE(status)) collator_.reset();
  if (collator_) collator_->setStrength(icu::Collator::TERTIARY);
}

TextSortKeys::~TextSortKeys() = default;
TextSortKeys::TextSortKeys(TextSortKeys&&) noexcept = default;
TextSortKeys& TextSortKeys::operator=(TextSortKeys&&) noexcept = default;

std::string TextSortKeys::key(std::string_view text) const {
  icu::UnicodeString folded = unicode::toICU(text);
  folded.foldCase();
  if (!collator_) return unicode::fromICU(folded);
  UErrorCode status = U_ZERO_ERROR;
  icu::CollationKey key;
  collator_->getCollationKey(folded, key, status);
  if (U_FAILURE(status)) return unicode::fromICU(folded);
  int32_t length = 0;
  const uint8_t* bytes = key.getByteArray(length);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

int TextSortKeys::compare(std::string_view a, std::string_view b) const {
  if (a == b) return 0;
  // The collator's order is its keys' order (ICU makes keys so), level by level; a failed
  // comparison falls back to the keys themselves.
  if (collator_) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = UCOL_EQUAL;
    if (isASCII(a) && isASCII(b)) {
      // Most names: folded in place, compared as UTF-8 without converting them.
      FoldedASCII x, y;
      result = collator_->compareUTF8(x.of(a), y.of(b), status);
    } else {
      icu::UnicodeString x = unicode::toICU(a), y = unicode::toICU(b);
      x.foldCase();
      y.foldCase();
      result = collator_->compare(x, y, status);
    }
    if (U_SUCCESS(status)) return static_cast<int>(result);
  }
  return sign(key(a).compare(key(b)));
}

}  // namespace korvani

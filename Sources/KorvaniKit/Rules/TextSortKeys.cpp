#include "KorvaniKit/Rules/TextSortKeys.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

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

}  // namespace korvani

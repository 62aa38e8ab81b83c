#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaniKit/Places/NameFolding.h"

namespace korvani {
namespace {

TEST(NameFoldingTest, FoldingIgnoresCaseAccentsPunctuationAndUmlautSpellings) {
  struct Case {
    const char* text;
    const char* folded;
  };
  for (const Case& c : std::vector<Case>{
           {"  São Paulo!  ", "sao paulo"},
           {"Île-de-France", "ile de france"},
           {"Straße", "strasse"},
           {"Ørsted ÆBLE", "orsted able"},
           {"St. John's", "st john s"},
           {"ＢＥＲＬＩＮ", "berlin"},
           {"München", "munchen"},
           {"Muenchen", "munchen"},
           {"Goeteborg", "goteborg"},
           {"Göteborg", "goteborg"},
           {"Baerum", "barum"},
           {"МОСКВА", "москва"},
           {"قُلُونِيَة", "قلونية"},
           {"東京都", "東京都"},
           {"", ""},
       }) {
    EXPECT_EQ(NameFolding::fold(c.text), c.folded) << c.text;
  }
}

// fold works code point by code point from a table it fills as it goes; the whole text through
// ICU must agree, for letters whose case folding or decomposition gives several, marks in any
// order, scripts without case, and bytes that are not UTF-8.
TEST(NameFoldingTest, FoldingACodePointAtATimeAgreesWithFoldingTheWholeText) {
  for (const std::string text : {"ẞ Straße", "İstanbul ıi", "ΣΊΣΥΦΟΣ ς", "ﬁnal ﬀ", "ǅ Ǆ ǆ", "ᏣᎳᎩ ꮳꮃꭹ", "한국어 서울",
                                 "① ⅷ ²", "ᾳ ᾼ ᾴ", "e\u0301\u0327 ȩ́", "Æ œ Ħ þ ð", "ŉ ǰ ΐ", "\uFDFA", "𝔅𝔢𝔯𝔩𝔦𝔫 𐐀",
                                 "a\xC3" "b", "\xED\xA0\x80" "x", "Ab\xF4\x90\x80\x80" "c", "  --  "}) {
    EXPECT_EQ(NameFolding::fold(text), NameFolding::foldSlowly(text)) << text;
  }
}

}  // namespace
}  // namespace korvani

/*
 * Checks the text helpers: counting and cutting by user-perceived characters, case mapping,
 * normalisation, trimming and the decoding of damaged UTF-8. Inputs are mostly written as raw
 * bytes or escapes where the exact code points matter.
 */
#include <gtest/gtest.h>

#include "KorvaniKit/Foundation/Unicode.h"

using namespace korvani::unicode;

namespace {

// "e" + combining acute, a family emoji (ZWJ sequence) and a flag: one character each.
const std::string kCombined = "e\xCC\x81";
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xB0";

TEST(Unicode, CountsAndCutsUserPerceivedCharacters) {
  const std::string text = "a" + kCombined + kFamily + kFlag + "z";
  EXPECT_EQ(graphemeCount(text), 5u);
  // In order: "a", the letter and its accent, three emoji with two joiners, the flag's two halves,
  // "z". That makes 11 code points for 5 characters.
  EXPECT_EQ(codePointCount(text), 1u + 2u + 5u + 2u + 1u);
  EXPECT_EQ(graphemes(text), (std::vector<std::string>{"a", kCombined, kFamily, kFlag, "z"}));
  EXPECT_EQ(graphemePrefix(text, 2), "a" + kCombined);  // never splits the accent off
  EXPECT_EQ(graphemePrefix(text, 3), "a" + kCombined + kFamily);
  EXPECT_EQ(graphemePrefix(text, 99), text);
  EXPECT_EQ(graphemePrefix(text, 0), "");
  EXPECT_EQ(graphemeSuffix(text, 2), kFlag + "z");
  EXPECT_EQ(graphemeCount(""), 0u);
  // A carriage return and its line feed form one character, so no cut falls between them.
  EXPECT_EQ(graphemeCount("\r\n"), 1u);
}

TEST(Unicode, CaseMappingAndNormalisation) {
  EXPECT_EQ(lowercased("ÄÖÜ İstanbul ΣΑΣ"), "äöü i̇stanbul σας");  // default mapping: not Turkish, final sigma
  EXPECT_EQ(uppercased("straße"), "STRASSE");
  EXPECT_EQ(nfkd("ﬁ é"), "fi e\xCC\x81");
  EXPECT_EQ(nfc("e\xCC\x81"), "é");
  EXPECT_EQ(trimmed("\u00a0\t line \n\u2003"), "line");
  EXPECT_EQ(trimmed("   "), "");
  EXPECT_EQ(capitalizedWords("PASS"), "Pass");
  // The first letter of a word is raised and the rest lowered, while white space stays as it was.
  // A leading "ß" becomes a full "SS", not "Ss".
  EXPECT_EQ(capitalizedWords("west  COAST\tÉcole ßtraße"), "West  Coast\tÉcole SStraße");
  EXPECT_EQ(capitalizedWords(""), "");
}

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

TEST(Unicode, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  // Bytes that begin a well-formed sequence are replaced together: E2 82 gives one mark. C0 can
  // begin none, and F4 cannot be followed by 90, so there each byte gets its own.
  const std::vector<LossyCase> cases = {
      {"valid text stays", "Grüße", "Grüße"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated 3-byte sequence is one subpart", "a\xE2\x82z", "a" + r + "z"},
      {"truncated 4-byte sequence at the end", "a\xF0\x9F\x98", "a" + r},
      {"overlong encoding: each byte", "\xC0\xAF", r + r},
      {"surrogate: each byte", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead byte", "\xFF", r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeLossy(c.bytes), c.expected) << c.name;
    // Text is valid just when decoding leaves it unchanged. This holds for the table because no
    // input contains the replacement character itself.
    EXPECT_EQ(isValidUTF8(c.bytes), c.bytes == c.expected) << c.name;
  }
}

}  // namespace

#include "KorvaniKit/Rules/TextSortKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvani {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

// The store sorts rows with `compare` and the filter sorts keys: both must give one order,
// for ASCII names (compared without conversion) and for the rest, in every language.
TEST(TextSortKeysTest, ComparingTextsOrdersThemAsTheirKeysDo) {
  const std::vector<std::string> texts = {
      "", "a", "A", "acme", "Acme", "ACME", "acme ", "Acme GmbH", "acme-gmbh", "Zeta", "zeta", "Zug", "Aarau",
      "Oslo", "oberg", "\xC3\x96rebro",           // Örebro
      "\xC3\xB6rebro",                            // örebro
      "\xC3\x81lpha",                             // Álpha
      "Stra\xC3\x9F" "e", "Strasse", "STRASSE",   // Straße
      "\xC4\xB0stanbul", "istanbul", "Istanbul",  // İstanbul
      "\xC3\x85mal", "Aamal",                     // Åmal
      "\xEF\xAC\x81nance", "finance",             // the "fi" ligature
      "a\xCC\x8A", "\xC3\xA5",                    // å decomposed and composed
      "Z\xC3\xBCrich", "Zurich",                  // Zürich
      "caf\xC3\xA9", "cafe", "CAF\xC3\x89",       // café
      "x\xFFy", "x\xEF\xBF\xBDy",                 // a byte that is not UTF-8, and U+FFFD
      std::string("nul\0inside", 10), "nul", "10 Acme", "9 Acme", "_acme", "(acme)",
      std::string(200, 'b'), std::string(200, 'B') + "a",  // longer than the folding buffer
  };
  for (const char* locale : {"sv_SE", "de_DE", "tr_TR", "da_DK", "th_TH@numbers=thai", "en_US_POSIX", "", "xx_YY"}) {
    SCOPED_TRACE(locale);
    const TextSortKeys keys{std::string(locale)};
    for (const auto& a : texts) {
      for (const auto& b : texts) {
        ASSERT_EQ(keys.compare(a, b), sign(keys.key(a).compare(keys.key(b)))) << '"' << a << "\" against \"" << b << '"';
      }
    }
  }
}

TEST(TextSortKeysTest, OrderFollowsTheLanguageAndIgnoresOnlyCase) {
  struct Case {
    const char* locale;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"sv_SE", "Zug", "\xC3\x96rebro"},     // Swedish: Ö after Z
      {"de_DE", "\xC3\x96rebro", "Zug"},     // German: Ö with O
      {"de_DE", "oberg", "\xC3\x96rebro"},
      {"sv_SE", "Zeta", "\xC3\x85mal"},      // Swedish: Å after Z
      {"da_DK", "Zeta", "Aarau"},            // Danish: "aa" is Å, after Z
      {"de_DE", "Aarau", "Zeta"},
      {"de_DE", "\xC3\x81lpha", "alps"},     // an accent does not send a name to the end
      {"de_DE", "cafe", "caf\xC3\xA9"},
      {"de_DE", "Acme", "beta"},             // case is no reason to come first
      {"de_DE", "alpha", "Beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.before + " < " + c.after);
    const TextSortKeys keys{std::string(c.locale)};
    EXPECT_LT(keys.compare(c.before, c.after), 0);
    EXPECT_GT(keys.compare(c.after, c.before), 0);
    EXPECT_LT(keys.key(c.before), keys.key(c.after));
  }
  for (const char* locale : {"sv_SE", "de_DE"}) {
    const TextSortKeys keys{std::string(locale)};
    EXPECT_EQ(keys.compare("ACME", "acme"), 0) << locale;
    EXPECT_EQ(keys.key("\xC3\x96rebro"), keys.key("\xC3\xB6REBRO")) << locale;
    EXPECT_NE(keys.compare("acme", "\xC3\xA1" "cme"), 0) << locale;
  }
}

}  // namespace
}  // namespace korvani

/*
 * Checks how a score is tied to the profile text it was computed from. `fingerprint` turns the
 * exact bytes into a versioned digest, and `isOutdated` compares the stored digest with the
 * current one as plain strings. Together they mean that a change of a single byte, or of the
 * version prefix, marks an existing score as outdated.
 */
#include "KorvaniKit/Rules/ScoreProvenance.h"

#include <cctype>

#include <gtest/gtest.h>

namespace korvani {
namespace {

TEST(ScoreProvenanceFingerprint, IsTheVersionedSHA256OfTheExactBytes) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "profile-v1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "profile-v1:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [text, fingerprint] : cases) {
    EXPECT_EQ(ScoreProvenance::fingerprint(text), fingerprint) << text;
  }

  const auto base = ScoreProvenance::fingerprint("Name: Jane\nSkills: SQL");
  // 11 characters of prefix plus 64 hex digits; the same 11 is the offset where the digest starts
  // in the checks below.
  EXPECT_EQ(base.size(), 75u);
  EXPECT_TRUE(base.starts_with("profile-v1:"));
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef", 11), std::string::npos);
  // Nothing is normalised: a trailing line break, a trailing space, a composed versus a
  // decomposed letter and CRLF line breaks each give another fingerprint.
  for (const std::string other : {"Name: Jane\nSkills: SQL\n", "Name: Jane\nSkills: SQL ", "Name: Jane\r\nSkills: SQL"}) {
    EXPECT_NE(ScoreProvenance::fingerprint(other), base) << other;
  }
  EXPECT_NE(ScoreProvenance::fingerprint("Ren\u00e9"), ScoreProvenance::fingerprint("Rene\u0301"));
}

TEST(ScoreProvenanceOutdated, FollowsTheDecisionTable) {
  const std::string f = ScoreProvenance::fingerprint("profile");
  std::string upper = f;
  // The search starts behind the prefix, which has letters from a to f of its own. A digest of
  // digits alone would leave nothing to change, hence the assertions.
  const auto letter = upper.find_first_of("abcdef", 11);
  ASSERT_NE(letter, std::string::npos);
  upper[letter] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[letter])));
  ASSERT_NE(upper, f);
  std::string g = f;
  // Still a well-formed fingerprint, but certain to differ from `f` in its last digit.
  g.back() = g.back() == '0' ? '1' : '0';

  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    bool hasScore;
    Opt scored;
    Opt current;
    bool outdated;
  };
  // Without a score nothing can be outdated, even when the fingerprints differ. With one, a
  // missing or empty value on either side counts as outdated, and only two identical strings count
  // as current.
  const Case cases[] = {
      {"no score, nothing known", false, std::nullopt, std::nullopt, false},
      {"no score, differing", false, f, g, false},
      {"no stored fingerprint", true, std::nullopt, f, true},
      {"empty stored fingerprint", true, "", f, true},
      {"no current profile", true, f, std::nullopt, true},
      {"empty current fingerprint", true, f, "", true},
      {"same fingerprint", true, f, f, false},
      {"one digit differs", true, f, g, true},
      {"letter case differs", true, upper, f, true},
      {"older prefix", true, "profile-v0:" + f.substr(11), f, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScoreProvenance::isOutdated(c.hasScore, c.scored, c.current), c.outdated) << c.name;
  }
}

}  // namespace
}  // namespace korvani

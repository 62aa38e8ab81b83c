#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "KorvaniKit/Portals/JobKey.h"

namespace korvani {
namespace {

struct KeyCase {
  const char* company;
  const char* title;
  const char* url;
  const char* key;
};

// Keys are stored as the unique key of a posting: any change here would make every stored
// posting look new again, so these are fixed, complete examples.
TEST(JobKeyTests, MakeGivesTheStoredKeys) {
  const KeyCase cases[] = {
      {"Acme Robotics Ltd.", "Senior R&D Engineer \u2013 Embedded", "/jobs/acme/4711",
       "acme-robotics-ltd_senior-r-d-engineer-embedded"},
      {"Caf\u00e9 Z\u00fcrich GmbH", "Fullstack-Entwickler (m/w/d)", "/job/20250417",
       "cafe-zurich-gmbh_fullstack-entwickler-m-w-d"},
      {"Gro\u00dfe Stra\u00dfe AG", "Koch", "/stelle/123", "groe-strae-ag_koch"},
      {"", "", "/vacancy/1234567/apply", "unknown-company_1234567"},
      {"", "", "", "unknown-company_untitled-da39a3"},
      {"  ", "", "/open/positions/data-engineer", "unknown-company_open-positions-data-engineer"},
      {"\u0421\u0435\u0432\u0435\u0440\u043d\u044b\u0439 \u0412\u0435\u0442\u0435\u0440",
       "\u0418\u043d\u0436\u0435\u043d\u0435\u0440 QA", "/job/998877", "company-1cf110_qa-998877"},
      {"\u0421\u0435\u0432\u0435\u0440\u043d\u044b\u0439 \u0412\u0435\u0442\u0435\u0440",
       "\u0418\u043d\u0436\u0435\u043d\u0435\u0440", "/job/998877", "company-1cf110_998877"},
      {"The International Association of Professional Widget Manufacturers", "Engineer", "",
       "the-international-association-of-profess-a8864a_engineer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.company) + " | " + c.title + " | " + c.url);
    const std::string key = JobKey::make(c.company, c.title, c.url);
    EXPECT_EQ(key, c.key);
    EXPECT_TRUE(JobKey::isCanonical(key));
  }
}

// Titles that differ only in the symbols that name a language are different postings; the
// symbols are spelled as words only there, so every other title keeps the key it had.
TEST(JobKeyTests, TitlesThatDifferOnlyInLanguageSymbolsGetTheirOwnKeys) {
  const struct {
    const char* title;
    const char* key;
    bool spelled;
  } cases[] = {
      {"C++ Developer", "acme_c-plus-plus-developer", true},
      {"C# Developer", "acme_c-sharp-developer", true},
      {"C Developer", "acme_c-developer", false},
      {".NET Developer", "acme_dot-net-developer", true},
      {"Senior (.NET) Engineer", "acme_senior-dot-net-engineer", true},
      {"NET Developer", "acme_net-developer", false},
      {"F# / C++ Engineer", "acme_f-sharp-c-plus-plus-engineer", true},
      {"A+ Service Technician", "acme_a-plus-service-technician", true},
      {"ASP.NET and Node.js Developer", "acme_asp-net-and-node-js-developer", false},
      {"Java 8+ Developer", "acme_java-8-developer", false},
      {"Team #1 Lead", "acme_team-1-lead", false},
      {"Senior...Developer", "acme_senior-developer", false},
      {"Sales + Marketing", "acme_sales-marketing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JobKey::make("Acme", c.title, "/jobs/1"), c.key) << c.title;
    EXPECT_EQ(JobKey::spellsSymbols(c.title), c.spelled) << c.title;
  }
}

TEST(JobKeyTests, MakeAddsHashesWhereTheSlugLosesInformation) {
  // A company whose slug keeps some letters but loses others gets its slug plus a hash of
  // the trimmed, lower-cased, composed name; decomposed and upper-case spellings agree.
  const std::string composed = JobKey::make("  Acme \u0410\u0411\u0412 ", "Engineer", "");
  EXPECT_EQ(composed, "acme-" + JobKey::sha1Prefix("acme \u0430\u0431\u0432") + "_engineer");
  EXPECT_EQ(JobKey::make("ACME \u0410\u0411\u0412", "Engineer", ""), composed);

  // A title that loses letters and has no job number hashes the URL as it is...
  EXPECT_EQ(JobKey::make("Acme", "QA \u0418\u043d\u0436\u0435\u043d\u0435\u0440", "/jobs/42"),
            "acme_qa-" + JobKey::sha1Prefix("/jobs/42"));
  // ...or the title when there is no URL.
  EXPECT_EQ(JobKey::make("Acme", "QA \u0418\u043d\u0436\u0435\u043d\u0435\u0440", ""),
            "acme_qa-" + JobKey::sha1Prefix("QA \u0418\u043d\u0436\u0435\u043d\u0435\u0440"));
  // A non-empty title that slugs to nothing does not borrow the URL's slug.
  EXPECT_EQ(JobKey::make("Acme", "\u5de5\u7a0b\u5e08", "/open/role"),
            "acme_untitled-" + JobKey::sha1Prefix("/open/role"));
  // An over-long title is capped at 60 characters plus a hash of the whole slug.
  const std::string longTitle(70, 'x');
  EXPECT_EQ(JobKey::make("Acme", longTitle, ""), "acme_" + std::string(60, 'x') + "-" + JobKey::sha1Prefix(longTitle));
}

TEST(JobKeyTests, Slugify) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"  --Hello,   World!--  ", "hello-world"},
      {"\u00c9cole \u00e0 Gen\u00e8ve", "ecole-a-geneve"},
      {"\ufb01ne \u2460 x\u00b2", "fine-1-x2"},  // compatibility forms decompose to ASCII
      {"\u00f8resund \u00df", "resund"},
      {"\u4e2d\u6587", ""},
      {"C++ / C#", "c-c"},
  };
  for (const auto& [text, slug] : cases) {
    EXPECT_EQ(JobKey::slugify(text), slug) << text;
  }
}

TEST(JobKeyTests, LostLetters) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"Plain ASCII 123", false},
      {"Stra\u00dfe \u00f8 \u0141\u00f3d\u017a \u1e9e \ua74f \ufb01", false},  // Latin blocks only
      {"e\u0301", false},                                                     // combining accents are not letters
      {"\u00bd \u2013 \u20ac", false},                                        // non-letters
      {"Acme \u0411", true},
      {"\u03b1", true},
      {"\u0627", true},
      {"\u65e5", true},
  };
  for (const auto& [text, lost] : cases) {
    EXPECT_EQ(JobKey::lostLetters(text), lost) << text;
  }
}

TEST(JobKeyTests, CapAndHashes) {
  EXPECT_EQ(JobKey::sha1Prefix(""), "da39a3");
  EXPECT_EQ(JobKey::sha1Prefix("abc"), "a9993e");
  EXPECT_EQ(JobKey::cap("abc", 3), "abc");
  EXPECT_EQ(JobKey::cap("abcd", 3), "abc-" + JobKey::sha1Prefix("abcd"));
  // Trailing dashes of the cut prefix go, so no "--" appears before the hash.
  EXPECT_EQ(JobKey::cap("ab--cd", 4), "ab-" + JobKey::sha1Prefix("ab--cd"));
  EXPECT_EQ(JobKey::cap("ab-cd", 3), "ab-" + JobKey::sha1Prefix("ab-cd"));
}

TEST(JobKeyTests, JobID) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"/jobs/12345/x", std::nullopt},
      {"/jobs/123456", "123456"},
      {"/a/12345/b/654321/c/7777777", "654321"},  // first qualifying run wins
      {"id=1234567&ref=99999999", "1234567"},
      {"\u0661\u0662\u0663\u0664\u0665\u0666x", "\u0661\u0662\u0663\u0664\u0665\u0666"},  // Arabic-Indic digits
  };
  for (const auto& [text, id] : cases) {
    EXPECT_EQ(JobKey::jobID(text), id) << text;
  }
}

TEST(JobKeyTests, IsCanonical) {
  const std::pair<const char*, bool> cases[] = {
      {"abc_1-2", true},      {"a__b", false},     {"_b", false},      {"a_", false},  {"Abc_def", false},
      {"abc_d.e", false},     {"abc-def", false},  {"-a_b", false},    {"a_b_c", false},
      {"\u00e9t\u00e9_b", true},  // lower-case letters beyond ASCII keep the shape
      {"a_\u00c9", false},
  };
  for (const auto& [key, canonical] : cases) {
    EXPECT_EQ(JobKey::isCanonical(key), canonical) << key;
  }
}

}  // namespace
}  // namespace korvani

/*
 * Tests how one line of text is read into a language, role or study entry, and how an entry is
 * written back as a line. Most tests walk a table: fromLine reads the input and its fields are
 * compared, or a constructor takes the fields and line() is compared. A round-trip test joins the
 * two directions and shows shapes that come back changed. The last tests cover ids, equality, the
 * keys that decide whether two spellings mean one entry, and the list of language levels.
 */
#include "KorvaniKit/Rules/ProfileEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace korvani {
namespace {

using ProfileEntry::Language;
using ProfileEntry::Role;
using ProfileEntry::Study;

// ---- reading lines ----

TEST(ProfileEntryTest, LanguageLines) {
  // The last colon splits the line, so "Sign language: BSL: B2" keeps its first colon in the name.
  // Without a colon the whole line is the name. The padding trimmed from both parts includes tabs,
  // the no-break space and the ideographic space.
  const struct {
    std::string line, name, level;
  } cases[] = {
      {"English: C1", "English", "C1"},
      {"English:C1", "English", "C1"},
      {"English", "English", ""},
      {"Sign language: BSL: B2", "Sign language: BSL", "B2"},
      {": B2", "", "B2"},
      {"", "", ""},
      {" \tGerman\u00A0:\u3000 native \t", "German", "native"},
      {"English: C1\n", "English", "C1\n"},  // a line break is content, not padding
  };
  for (const auto& c : cases) {
    const auto entry = Language::fromLine(c.line);
    EXPECT_EQ(entry.name, c.name) << c.line;
    EXPECT_EQ(entry.level, c.level) << c.line;
  }
}

TEST(ProfileEntryTest, RoleLines) {
  // The dates come off first: a bracket group that ends the line, its opening bracket found by
  // matching nested pairs, so "(EU (North))" gives "EU (North)". In "Engineer (Acme) 2019)" the
  // last bracket has no partner, and a trailing line break means the line no longer ends in a
  // bracket, so neither has dates. The remainder splits at the first comma followed by a space;
  // later commas stay in the company.
  const struct {
    std::string line, title, company, dates;
  } cases[] = {
      {"Engineer, Acme (2019 to 2021)", "Engineer", "Acme", "2019 to 2021"},
      {"Head of Data, Europe, Acme", "Head of Data", "Europe, Acme", ""},
      {"Engineer, Acme (EU (North))", "Engineer", "Acme", "EU (North)"},
      {"Analyst, Acme (2019) (remote)", "Analyst", "Acme (2019)", "remote"},
      {"(2019)", "", "", "2019"},
      {"Engineer,Acme", "Engineer,Acme", "", ""},
      {"Engineer )", "Engineer )", "", ""},
      {"Engineer, Acme (2019", "Engineer", "Acme (2019", ""},
      {"", "", "", ""},
      {"\t Engineer ,  Acme  ( 2019 ) ", "Engineer", "Acme", "2019"},
      {"Engineer, Acme (2019)\n", "Engineer", "Acme (2019)\n", ""},
      {"Engineer (Acme) 2019)", "Engineer (Acme) 2019)", "", ""},
  };
  for (const auto& c : cases) {
    const auto entry = Role::fromLine(c.line);
    EXPECT_EQ(entry.title, c.title) << c.line;
    EXPECT_EQ(entry.company, c.company) << c.line;
    EXPECT_EQ(entry.dates, c.dates) << c.line;
  }
}

TEST(ProfileEntryTest, StudyLines) {
  // The first " - " with a plain hyphen ends the degree; without it the whole line is the degree
  // and no year is split off. After it, text behind a comma is a year only if it holds a numeric
  // character: "Northtown" stays in the school, while "Spring 2019", Arabic-Indic digits and the
  // one-half sign count. "BSc - 2019" has no comma, so 2019 is the school.
  const struct {
    std::string line, degree, school, year;
  } cases[] = {
      {"MSc in Physics - City University, 2019", "MSc in Physics", "City University", "2019"},
      {"MSc - City University, Northtown", "MSc", "City University, Northtown", ""},
      {"BSc - Tech School, Spring 2019", "BSc", "Tech School", "Spring 2019"},
      {"BSc - 2019", "BSc", "2019", ""},
      {"BSc-City University, 2019", "BSc-City University, 2019", "", ""},
      {"BA - Arts - City University, 2015", "BA", "Arts - City University", "2015"},
      {"City University, 2019", "City University, 2019", "", ""},
      {"BSc \u2013 City University, 2019", "BSc \u2013 City University, 2019", "", ""},
      {"PhD - Uni, \u0662\u0660\u0661\u0669", "PhD", "Uni", "\u0662\u0660\u0661\u0669"},
      {"PhD - Uni, year \u00BD", "PhD", "Uni", "year \u00BD"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto entry = Study::fromLine(c.line);
    EXPECT_EQ(entry.degree, c.degree) << c.line;
    EXPECT_EQ(entry.school, c.school) << c.line;
    EXPECT_EQ(entry.year, c.year) << c.line;
  }
}

// ---- writing lines ----

TEST(ProfileEntryTest, WritingLanguages) {
  // Fields are trimmed before joining, so a level of one space counts as empty and drops the
  // colon. An empty name keeps the colon, so that ": B2" still reads back as a level.
  const struct {
    std::string name, level, line;
  } cases[] = {
      {"English", "C1", "English: C1"},
      {" English\t", " C1 ", "English: C1"},
      {"", "B2", ": B2"},
      {"English", " ", "English"},
      {" ", "\t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Language(c.name, c.level).line(), c.line) << c.name << "|" << c.level;
}

TEST(ProfileEntryTest, WritingRoles) {
  // The comma is written only between two filled parts, while dates bring their own leading space
  // even with nothing before them, hence " (2019)". Reading the line trims that space again.
  const struct {
    std::string title, company, dates, line;
  } cases[] = {
      {"Engineer", "Acme", "2019 to 2021", "Engineer, Acme (2019 to 2021)"},
      {"Engineer", "", "2019", "Engineer (2019)"},
      {"", "", "2019", " (2019)"},
      {"", "Acme", "", "Acme"},
      {" Engineer ", " Acme ", " ", "Engineer, Acme"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Role(c.title, c.company, c.dates).line(), c.line) << c.line;
}

TEST(ProfileEntryTest, WritingStudies) {
  // A separator is written only between filled parts. "MSc - 2019" stands for a missing school,
  // yet reads back with 2019 as the school, so this shape is absent from the round trip below.
  const struct {
    std::string degree, school, year, line;
  } cases[] = {
      {"MSc", "City University", "2019", "MSc - City University, 2019"},
      {"MSc", "", "2019", "MSc - 2019"},
      {"MSc", "City University", "", "MSc - City University"},
      {"", "City University", "2019", "City University, 2019"},
      {"MSc", " ", "\t", "MSc"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Study(c.degree, c.school, c.year).line(), c.line) << c.line;
}

TEST(ProfileEntryTest, WrittenLinesReadBackUnlessTheyCannot) {
  // Entries with trimmed fields that survive a round trip.
  for (const auto& entry : {Language("English", "C1"), Language("", "B2"), Language("Sign language", "")}) {
    const auto back = Language::fromLine(entry.line());
    // Only the fields are tied together: fromLine gives the entry it reads a new id, so comparing
    // whole entries would fail.
    EXPECT_EQ(std::tie(back.name, back.level), std::tie(entry.name, entry.level)) << entry.line();
  }
  // The inner brackets of "2019 (Q1) to 2021" survive because brackets are matched in pairs, and
  // the comma in "Acme, Europe" because the title ends at the first one.
  for (const auto& entry : {Role("Engineer", "Acme, Europe", "2019 (Q1) to 2021"), Role("", "", "2019"),
                            Role("Engineer", "Acme", "")}) {
    const auto back = Role::fromLine(entry.line());
    EXPECT_EQ(std::tie(back.title, back.company, back.dates), std::tie(entry.title, entry.company, entry.dates))
        << entry.line();
  }
  for (const auto& entry : {Study("MSc", "City University", "2019"), Study("BA", "Arts - City University", "2015"),
                            Study("MSc", "", "")}) {
    const auto back = Study::fromLine(entry.line());
    EXPECT_EQ(std::tie(back.degree, back.school, back.year), std::tie(entry.degree, entry.school, entry.year))
        << entry.line();
  }
  // And the shapes a line cannot carry: the missing leading part moves forward.
  const auto role = Role::fromLine(Role("", "Acme", "").line());
  EXPECT_EQ(role.title, "Acme");
  EXPECT_EQ(role.company, "");
  const auto study = Study::fromLine(Study("", "City University", "2019").line());
  // With no " - " in the line, the year stays inside the degree too.
  EXPECT_EQ(study.degree, "City University, 2019");
  EXPECT_EQ(study.school, "");
}

// ---- identity ----

TEST(ProfileEntryTest, EveryEntryGetsItsOwnId) {
  const auto first = Language::fromLine("English: C1");
  const auto second = Language::fromLine("English: C1");
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(first, second);
  // A copy takes the id along and is equal. The renamed copy below still has that id but another
  // level, so equality needs both the id and the fields to match.
  const auto copy = first;
  EXPECT_EQ(copy, first);
  auto renamed = first;
  renamed.level = "C2";
  EXPECT_NE(renamed, first);

  EXPECT_NE(Role("a", "b", "c"), Role("a", "b", "c"));
  EXPECT_NE(Study("a", "b", "c").id, Study("a", "b", "c").id);
  EXPECT_NE(Role().id, Role().id);
}

// Two ways of writing one employer, one title or one skill are one entry; what people read as
// another entry stays another.
TEST(ProfileEntryTest, EntriesAreTheSameAsPeopleReadThem) {
  struct Case {
    // Turns a text into a key. Rows compare two keys with each other, not with a fixed string, so
    // a key's exact form is left open.
    std::string (*key)(std::string_view);
    const char* a;
    const char* b;
    bool same;
  };
  // The employer key drops legal forms, but not when nothing else is left, or "AG" and "GmbH"
  // would be equal. The name key ignores case, dots and hyphens yet keeps "+" and "#", which tell
  // C++ from C#. The text key evens out only case and spacing, so "Node.js" and "Nodejs" differ.
  const auto employer = &ProfileEntry::sameEmployer;
  const auto name = &ProfileEntry::sameName;
  const auto text = &ProfileEntry::sameText;
  const Case cases[] = {
      {employer, "Helvetia Rail", "Helvetia Rail Ltd", true},
      {employer, "Helvetia Rail", "Helvetia Rail, Ltd.", true},
      {employer, "Helvetia Rail AG", "HELVETIA RAIL GmbH", true},
      {employer, "Datenwerk GmbH & Co. KG", "Datenwerk", true},
      {employer, "Acme Inc.", "Acme Corporation", true},
      {employer, "Nordlys A/S", "Nordlys", true},
      {employer, "Ferrovia S.p.A.", "Ferrovia", true},
      {employer, "Ｈｅｌｖｅｔｉａ  Rail", "Helvetia Rail", true},
      {employer, "Acme Rail", "Acme", false},
      {employer, "Acme", "Acne", false},
      {employer, "AG", "GmbH", false},
      {name, "Data Engineer", "data  engineer", true},
      {name, "Data-Engineer", "Data Engineer", true},
      {name, "M.Sc. in Physics", "MSc in Physics", true},
      {name, "C++ Developer", "C# Developer", false},
      {name, "C# Developer", "C Developer", false},
      {name, "Data Engineer Ltd", "Data Engineer", false},
      {text, "Machine  learning", "machine learning", true},
      {text, " SQL", "SQL ", true},
      {text, "C++", "C#", false},
      {text, "Node.js", "Nodejs", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key(c.a) == c.key(c.b), c.same) << c.a << " | " << c.b;
  }
}

TEST(ProfileEntryTest, LanguageLevels) {
  // Stops the test on a wrong size, since the indexing below would then be out of range or
  // meaningless. Indexes 4 and 5 mark where levels in words give way to codes, which run from C2
  // to A1.
  ASSERT_EQ(ProfileEntry::languageLevels.size(), 11u);
  EXPECT_EQ(ProfileEntry::languageLevels.front(), "Native");
  EXPECT_EQ(ProfileEntry::languageLevels[4], "Basic");
  EXPECT_EQ(ProfileEntry::languageLevels[5], "C2");
  EXPECT_EQ(ProfileEntry::languageLevels.back(), "A1");
}

}  // namespace
}  // namespace korvani

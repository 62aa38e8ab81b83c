#include <gtest/gtest.h>

#include "KorvaniKit/Rules/EditMerge.h"

namespace korvani {
namespace {

struct Case {
  const char* what;
  const char* base;
  const char* mine;
  const char* theirs;
  std::optional<std::string> merged;  // none: the user is asked
};

// A field's text: what the user typed since `base` goes in beside what was saved meanwhile,
// word by word; typing into the very word (or place) the other side changed is a clash.
TEST(EditMergeTest, TypingGoesInBesideWhatWasSavedMeanwhileOrClashes) {
  const Case cases[] = {
      {"typed at the end, the start renamed", "Data roles", "Data roles senior", "Platform roles",
       "Platform roles senior"},
      {"typed at the start, the end renamed", "Data roles", "Senior Data roles", "Data jobs", "Senior Data jobs"},
      {"a word removed, another renamed", "Senior data roles", "data roles", "Senior data jobs", "data jobs"},
      {"nothing typed takes theirs", "Data roles", "Data roles", "Platform roles", "Platform roles"},
      {"nothing saved keeps mine", "Data roles", "Data roles X", "Data roles", "Data roles X"},
      {"both made the same change", "Data", "Data roles", "Data roles", "Data roles"},
      {"typing inside the renamed word", "Data roles", "Dota roles", "Platform roles", std::nullopt},
      {"both typed at the end", "Data", "Data one", "Data two", std::nullopt},
      {"mine emptied it, theirs renamed", "Data roles", "", "Platform roles", std::nullopt},
      {"characters beyond ASCII", "Zürich jobs", "Zürich jobs 🇨🇭", "Basel jobs", "Basel jobs 🇨🇭"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditMerge::text(c.base, c.mine, c.theirs), c.merged) << c.what;
  }
}

// The job titles, one a line: a title typed or changed goes in beside the lines an
// assistant changed; the same line changed on both sides is a clash.
TEST(EditMergeTest, LinesMergeWholeLines) {
  const Case cases[] = {
      {"a title typed below, all replaced", "Analyst", "Analyst\nML eng", "Data engineer", "Data engineer\nML eng"},
      {"a title typed below, one added at the top", "Analyst\nEngineer", "Analyst\nEngineer\nLead",
       "Scientist\nAnalyst\nEngineer", "Scientist\nAnalyst\nEngineer\nLead"},
      {"a line edited, the next removed", "A\nB\nC", "A\nB2\nC", "A\nB", "A\nB2"},
      {"a line edited, the same removed", "A\nB\nC", "A\nB2\nC", "A\nC", std::nullopt},
      {"the same line edited differently", "A\nB", "A\nBx", "A\nBy", std::nullopt},
      {"a blank line typed stays", "A", "A\n", "B", "B\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditMerge::lines(c.base, c.mine, c.theirs), c.merged) << c.what;
  }
}

TEST(EditMergeTest, AValueTakesTheSideThatChangedIt) {
  EXPECT_EQ(EditMerge::value(14, 14, 30), 30);
  EXPECT_EQ(EditMerge::value(14, 21, 14), 21);
  EXPECT_EQ(EditMerge::value(14, 30, 30), 30);
  EXPECT_EQ(EditMerge::value(14, 21, 30), std::nullopt);
}

}  // namespace
}  // namespace korvani

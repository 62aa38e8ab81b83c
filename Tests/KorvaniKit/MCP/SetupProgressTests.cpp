/*
 * Pins the setup rules as pure functions of three facts: the steps ai, cv and search finish
 * strictly in that order, and a step counts as done only if its own fact and those before it hold.
 * The first test derives progress from combinations of facts, the second fixes the texts, numbers
 * and successors, and the third checks parsing from raw text. No state passes between the tests,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include "KorvaniKit/MCP/SetupProgress.h"

namespace {

using namespace korvani;
using SetupProgress::Facts;
using SetupProgress::Step;

// One row of the table: the facts go in, the other fields are the expected answers. Both arrays
// are indexed by position in allSteps, so reordering the steps means reordering them too.
struct Case {
  Facts facts;
  std::optional<Step> firstUnfinished;
  int finished;
  bool canStart;
  std::array<bool, 3> done;   // ai, cv, search
  std::array<bool, 3> enter;  // ai, cv, search
};

TEST(SetupProgressTest, WalksTheStepsInOrderAndStopsAtTheFirstFalseFact) {
  // A step can be entered once all before it are done, so the first unfinished one is open too.
  // With {true, false, true}, cv is unfinished: one step is done, ai and cv can be entered, and
  // search is neither done nor open despite its true fact.
  const Case cases[] = {
      {{false, false, false}, Step::ai, 0, false, {false, false, false}, {true, false, false}},
      {{true, false, false}, Step::cv, 1, false, {true, false, false}, {true, true, false}},
      {{true, true, false}, Step::search, 2, false, {true, true, false}, {true, true, true}},
      {{true, true, true}, std::nullopt, 3, true, {true, true, true}, {true, true, true}},
      // A later fact counts for nothing after an earlier false one.
      {{false, true, true}, Step::ai, 0, false, {false, false, false}, {true, false, false}},
      {{true, false, true}, Step::cv, 1, false, {true, false, false}, {true, true, false}},
  };
  for (const auto& c : cases) {
    // Names the failing row by its facts, since every row shares the same assertions.
    SCOPED_TRACE(::testing::Message() << c.facts.hasAgent << c.facts.hasProfile << c.facts.hasRunnableSearch);
    EXPECT_EQ(SetupProgress::firstUnfinished(c.facts), c.firstUnfinished);
    EXPECT_EQ(SetupProgress::finishedCount(c.facts), c.finished);
    EXPECT_EQ(SetupProgress::canStart(c.facts), c.canStart);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(SetupProgress::isDone(SetupProgress::allSteps[i], c.facts), c.done[i]) << i;
      EXPECT_EQ(SetupProgress::canEnter(SetupProgress::allSteps[i], c.facts), c.enter[i]) << i;
    }
  }
  EXPECT_EQ(SetupProgress::total, 3);
}

TEST(SetupProgressTest, StepsCarryTheirTextsNumbersAndSuccessors) {
  EXPECT_EQ(SetupProgress::rawValue(Step::ai), "ai");
  EXPECT_EQ(SetupProgress::title(Step::ai), "AI");
  EXPECT_EQ(SetupProgress::blocker(Step::ai), "the AI has not been tested yet \u2014 open Settings and test it");
  EXPECT_EQ(SetupProgress::rawValue(Step::cv), "cv");
  EXPECT_EQ(SetupProgress::title(Step::cv), "Your profile");
  EXPECT_EQ(SetupProgress::blocker(Step::cv), "there is no profile yet \u2014 import a CV on the Profile page");
  EXPECT_EQ(SetupProgress::rawValue(Step::search), "search");
  EXPECT_EQ(SetupProgress::title(Step::search), "First search");
  EXPECT_EQ(SetupProgress::blocker(Step::search), "there is no search to run yet");

  // Numbers start at 1, unlike the indexes into allSteps, so the last step's number equals total.
  EXPECT_EQ(SetupProgress::number(Step::ai), 1);
  EXPECT_EQ(SetupProgress::number(Step::search), 3);
  EXPECT_EQ(SetupProgress::next(Step::ai), Step::cv);
  EXPECT_EQ(SetupProgress::next(Step::cv), Step::search);
  // The last step has no successor, which callers must handle as an empty optional.
  EXPECT_EQ(SetupProgress::next(Step::search), std::nullopt);
}

TEST(SetupProgressTest, StepFromRawValueIsExact) {
  EXPECT_EQ(SetupProgress::stepFromRaw("ai"), Step::ai);
  EXPECT_EQ(SetupProgress::stepFromRaw("cv"), Step::cv);
  EXPECT_EQ(SetupProgress::stepFromRaw("search"), Step::search);
  // Matching neither folds case nor trims spaces, and a title such as "AI" is not accepted for the
  // raw value "ai".
  for (const char* text : {"AI", "Search", " ai", "", "cv "}) {
    EXPECT_EQ(SetupProgress::stepFromRaw(text), std::nullopt) << text;
  }
}

}  // namespace

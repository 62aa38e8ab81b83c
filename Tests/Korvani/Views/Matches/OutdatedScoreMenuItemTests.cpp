#include <gtest/gtest.h>

#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Views/Matches/OutdatedScoreMenuItem.h"
#include "Support/MatchViewsFixture.h"

namespace korvani {
namespace {

using testing::MatchViewsFixture;
using testing::Seed;
using testing::spinUntil;

class OutdatedScoreTest : public MatchViewsFixture {
 protected:
  std::int64_t count(std::optional<std::string> fingerprint, Instant now) {
    return static_cast<std::int64_t>(
        model->mainContext().fetch(OutdatedScore::descriptor(fingerprint, 7, 50, now)).size());
  }
};

TEST_F(OutdatedScoreTest, TheDescriptorKeepsRecentReadablePostingsScoredAgainstAnotherProfile) {
  prepareSetup();
  const Instant now = instant::now();
  const auto week = std::chrono::seconds(604'800);
  seed("Current", 70);                                                         // scored for this profile
  seed("Old profile", 70, [](Seed& s) { s.fingerprint = "profile-v1:old"; });  // counts
  seed("No mark", 70, [](Seed& s) { s.currentFingerprint = false; });          // counts
  seed("Empty mark", 70, [](Seed& s) { s.fingerprint = ""; });                 // counts
  seed("Waiting", std::nullopt);                                               // not scored: waiting
  seed("Unreadable", 70, [](Seed& s) {
    s.fingerprint = "profile-v1:old";
    s.rawDescription.clear();
  });
  seed("Edge", 70, [&](Seed& s) {
    s.fingerprint = "profile-v1:old";
    s.firstSeen = now - week;  // exactly seven days: still inside
  });
  seed("Too old", 70, [&](Seed& s) {
    s.fingerprint = "profile-v1:old";
    s.firstSeen = now - week - std::chrono::seconds(1);
  });

  const auto fingerprint = currentFingerprint();
  auto found = model->mainContext().fetch(OutdatedScore::descriptor(fingerprint, 7, 50, now));
  std::vector<std::string> titles;
  for (const auto& job : found) titles.push_back(job->title());
  // Oldest first.
  EXPECT_EQ(titles, (std::vector<std::string>{"Edge", "Old profile", "No mark", "Empty mark"}));
  EXPECT_EQ(count(std::nullopt, now), 0);
  EXPECT_EQ(count(std::string(), now), 0);

  // The whole selection is the query's, so its limit bounds what is read: an attribute
  // fetch (which takes no in-memory filter) gives the same postings, and a limit of two
  // the first two.
  ModelContext reader(*model->container());
  std::vector<std::string> fetched;
  for (const auto& row : reader.fetchAttributes(OutdatedScore::descriptor(fingerprint, 7, 2, now), {"title"})) {
    fetched.push_back(row.values.title);
  }
  EXPECT_EQ(fetched, (std::vector<std::string>{"Edge", "Old profile"}));
}

TEST_F(OutdatedScoreTest, TitleCountsAtMostFiftyAndTheItemFollowsBusyState) {
  EXPECT_EQ(OutdatedScore::title(0), "No Outdated Matches");
  EXPECT_EQ(OutdatedScore::title(3), "Score 3 Outdated Matches");
  EXPECT_FALSE(OutdatedScore::isEnabled(0, false));
  EXPECT_FALSE(OutdatedScore::isEnabled(3, true));

  // No profile: nothing is outdated.
  OutdatedScoreMenuItem item(*model);
  ASSERT_TRUE(spinUntil([&] { return item.countsFinished() > 0; }));
  EXPECT_EQ(item.text(), "No Outdated Matches");
  EXPECT_FALSE(item.isEnabled());
  EXPECT_EQ(item.shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));

  prepareSetup();
  for (int i = 0; i < 73; ++i) {
    seed("Posting " + std::to_string(i), 60, [](Seed& s) { s.fingerprint = "profile-v1:old"; });
  }
  ASSERT_TRUE(spinUntil([&] { return item.count() == 50; }));
  EXPECT_EQ(item.text(), "Score 50 Outdated Matches");
  EXPECT_TRUE(item.isEnabled());

  // Choosing it starts a rescore; while that runs the item is disabled.
  item.trigger();
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_EQ(coordinator().active()->kind, RunCoordinator::Kind::rescore);
  EXPECT_FALSE(item.isEnabled());
  auto handle = coordinator().active();
  finish(handle);
  // The renewed scores leave the count as they are saved.
  ASSERT_TRUE(spinUntil([&] { return item.count() < 50 && item.isEnabled(); }));
}

TEST_F(OutdatedScoreTest, TheCountNeverReadsPostingsOnTheMainThread) {
  prepareSetup();
  seed("Old", 60, [](Seed& s) { s.fingerprint = "profile-v1:old"; });
  // The main thread's context holds nothing and reads nothing while the item counts.
  OutdatedScoreMenuItem item(*model);
  EXPECT_EQ(item.count(), 0) << "the count was made on the main thread, before the item returned";
  ASSERT_TRUE(spinUntil([&] { return item.count() == 1; }));
  EXPECT_EQ(item.text(), "Score 1 Outdated Matches");
}

TEST_F(OutdatedScoreTest, AnItemToldToWaitCountsNothingUntilItsFirstRecount) {
  // The seed's save notice (the last, after the profile's) is served before the item exists:
  // a save the item hears of is a reason to count.
  bool seedNoticed = false;
  SaveObservation saves = model->container()->observeSaves([&](const StoreSaved& notice) {
    if (notice.entities.contains(Job::entityDescription().name)) seedNoticed = true;
  });
  prepareSetup();
  seed("Old", 60, [](Seed& s) { s.fingerprint = "profile-v1:old"; });
  ASSERT_TRUE(spinUntil([&] { return seedNoticed; })) << "the seed's save was never noticed";
  saves.cancel();
  OutdatedScoreMenuItem item(*model, nullptr, OutdatedScoreMenuItem::FirstCount::atFirstRecount);
  // The reader answers in the order it is asked: once a count asked after the item was made
  // has come back, a count the item had asked for would have come back too.
  bool readerAnswered = false;
  model->matchReader()->count(OutdatedScore::descriptor(std::nullopt, OutdatedScore::withinDays, 1, instant::now()),
                              [&](std::int64_t) { readerAnswered = true; });
  ASSERT_TRUE(spinUntil([&] { return readerAnswered; })) << "the match reader never answered";
  EXPECT_EQ(item.countsFinished(), 0) << "counted before it was asked to";
  EXPECT_EQ(item.text(), "No Outdated Matches");
  item.recount();
  ASSERT_TRUE(spinUntil([&] { return item.countsFinished() == 1; }));
  EXPECT_EQ(item.count(), 1);
  EXPECT_EQ(item.text(), "Score 1 Outdated Matches");
}

TEST_F(OutdatedScoreTest, WithSetupIncompleteTheItemIsEnabledButStartsNothing) {
  prepareSetup(false);
  seed("Old", 60, [](Seed& s) { s.fingerprint = "profile-v1:old"; });
  OutdatedScoreMenuItem item(*model);
  ASSERT_TRUE(spinUntil([&] { return item.isEnabled(); }));
  item.trigger();
  EXPECT_EQ(coordinator().active(), nullptr);
}

}  // namespace
}  // namespace korvani

/*
 * Checks when changes waiting in a ModelContext become saves: at the twenty-fifth request, after a
 * quarter second, when forced, or never again once a save has failed. Each committer test gets its
 * own store in a temporary folder; the fixture's context makes the changes and a second context
 * counts what was really saved. Where timing matters, checkpoint is given a time measured from the
 * committer's own lastSave, so nothing waits. The later tests cover record, which copies an
 * outcome into a run record without saving, and the notes of an outcome.
 */
#include <gtest/gtest.h>

#include "Korvani/Services/Runs/RunBatchCommitter.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "Support/ScrapeWorkerFixture.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;

namespace {

class RunBatchCommitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container = openModelContainer(folder / "c.store");
    context = std::make_unique<ModelContext>(container->core());
  }
  // Each call uses a new key, k0, k1 and so on, so stored() can be compared with the number of
  // changes. The job is only inserted, not saved.
  void change() { context->insert(std::make_shared<Job>("k" + std::to_string(next++), "T", "C", "u")); }
  // Reads through a second context on the same core, so jobs still pending in the fixture's
  // context are not counted.
  std::size_t stored() {
    ModelContext reader(container->core());
    return reader.fetch<Job>().size();
  }

  // Members are destroyed in reverse order, so the context and the container are released before
  // the folder that holds c.store.
  TemporaryFolder folder;
  std::shared_ptr<ModelContainer> container;
  std::unique_ptr<ModelContext> context;
  std::shared_ptr<ManualRunClock> clock = std::make_shared<ManualRunClock>(false);
  ScrapeFaultHooks hooks;
  int next = 0;
};

TEST_F(RunBatchCommitterTest, SavesOnTheTwentyFifthRequestOrAfterAQuarterSecond) {
  RunBatchCommitter committer(clock);
  const auto start = committer.lastSave;
  for (int i = 1; i <= 24; ++i) {
    change();
    EXPECT_FALSE(committer.checkpoint(*context, hooks, false, start + 10ms)) << i;
  }
  EXPECT_EQ(stored(), 0u);
  change();
  EXPECT_TRUE(committer.checkpoint(*context, hooks, false, start + 10ms));
  EXPECT_EQ(committer.pendingWrites, 0);
  EXPECT_EQ(committer.saves, 1);
  EXPECT_EQ(stored(), 25u);

  const auto last = committer.lastSave;
  change();
  // The count began again at 0 with the last save, so with one request pending only the elapsed
  // time can bring on a save.
  EXPECT_FALSE(committer.checkpoint(*context, hooks, false, last + 249ms));
  EXPECT_TRUE(committer.checkpoint(*context, hooks, false, last + 250ms)) << "exactly 0.25 s saves";
  change();
  EXPECT_TRUE(committer.checkpoint(*context, hooks, true, committer.lastSave)) << "forced saves at once";
  EXPECT_EQ(committer.saves, 3);
  EXPECT_EQ(committer.mainThreadSaves, 3) << "the test thread is the app's main thread";
}

TEST_F(RunBatchCommitterTest, ADueRequestWithoutChangesPromotesTheCheckpointWithoutSaving) {
  RunBatchCommitter committer(clock);
  int hookCalls = 0;
  hooks.beforeSave = [&] { ++hookCalls; };
  committer.checkpointOutcome.scored = 4;
  committer.checkpointStrongFits = 2;
  // The context has no changes, yet the answer is true: it means that the progress so far counts
  // as durable, not that a save took place.
  EXPECT_TRUE(committer.checkpoint(*context, hooks, true, committer.lastSave + 1s));
  EXPECT_EQ(committer.durableOutcome.scored, 4);
  EXPECT_EQ(committer.durableStrongFits, 2);
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(committer.saves, 0);
}

TEST_F(RunBatchCommitterTest, AStoreTextEndingInAFullStopGetsNoSecond) {
  RunBatchCommitter committer(clock);
  hooks.beforeSave = [] { throw std::runtime_error("database is locked."); };
  change();
  try {
    committer.checkpoint(*context, hooks, true);
    ADD_FAILURE();
  } catch (const scrapeworker::PersistenceFailure& failure) {
    EXPECT_EQ(failure.message,
              "Could not save changes: database is locked. The operation stopped; only previously saved jobs and "
              "scores are kept.");
  }
}

TEST_F(RunBatchCommitterTest, AFailedSaveIsFinalAndRollsBack) {
  RunBatchCommitter committer(clock);
  change();
  committer.checkpointOutcome.scored = 1;
  ASSERT_TRUE(committer.checkpoint(*context, hooks, true));
  int hookCalls = 0;
  hooks.beforeSave = [&] {
    ++hookCalls;
    throw std::runtime_error("Disk full");
  };
  change();
  committer.checkpointOutcome.scored = 2;
  const std::string message =
      "Could not save changes: Disk full. The operation stopped; only previously saved jobs and scores are kept.";
  try {
    committer.checkpoint(*context, hooks, true);
    ADD_FAILURE();
  } catch (const scrapeworker::PersistenceFailure& failure) {
    EXPECT_EQ(failure.message, message);
  }
  EXPECT_FALSE(context->hasChanges()) << "rolled back";
  EXPECT_EQ(committer.durableOutcome.scored, 1);
  EXPECT_EQ(committer.checkpointOutcome.scored, 2);
  EXPECT_EQ(committer.pendingWrites, 1);
  // The rollback left the context without changes, but this is not taken for the case with nothing
  // to save: the first failure is remembered and thrown again, and the request is not counted.
  try {
    committer.checkpoint(*context, hooks, true);
    ADD_FAILURE();
  } catch (const scrapeworker::PersistenceFailure& failure) {
    EXPECT_EQ(failure.message, message);
  }
  EXPECT_EQ(hookCalls, 1) << "the hook is not called again";
  EXPECT_EQ(committer.pendingWrites, 1);
  EXPECT_EQ(stored(), 1u);
}

TEST_F(RunBatchCommitterTest, RecordWritesTheOutcomeIntoTheRunRecord) {
  RunBatchCommitter committer(clock);
  const auto lastSave = committer.lastSave;
  ScrapeRun run;
  scrapeworker::Outcome outcome;
  outcome.found = 9;
  outcome.stored = 3;
  outcome.scored = 2;
  outcome.healthLines = {"Acme: skipped (disabled)"};
  for (const std::string title : {"Zeta", "alpha", "Beta", "\u00C9cole", "E\u0301cole"}) {
    SearchRunStat stat;
    stat.searchID = UUID();
    stat.title = title;
    outcome.searches.emplace(stat.searchID, stat);
  }
  committer.record(run, outcome);
  EXPECT_EQ(run.found(), 9);
  EXPECT_EQ(run.stored(), 3);
  EXPECT_EQ(run.scored(), 2);
  EXPECT_EQ(run.healthLines(), outcome.healthLines);
  EXPECT_EQ(run.errorText(), "");
  std::vector<std::string> titles;
  for (const auto& stat : run.searchStats()) titles.push_back(stat.title);
  ASSERT_EQ(titles.size(), 5u);
  // Titles sort by character code, not by alphabet: B (0x42), Z (0x5A), then a (0x61).
  EXPECT_EQ(titles[0], "Beta");
  EXPECT_EQ(titles[1], "Zeta");
  EXPECT_EQ(titles[2], "alpha");
  EXPECT_EQ(unicode::nfc(titles[3]), "\u00C9cole") << "composed and decomposed sort together, after ASCII";

  outcome.errors = {"first", "second"};
  committer.record(run, outcome);
  EXPECT_EQ(run.errorText(), "first\nsecond");
  EXPECT_EQ(committer.checkpointOutcome, outcome);
  // Only the checkpoint side moves. The durable outcome stays empty until a checkpoint promotes
  // it.
  EXPECT_EQ(committer.pendingWrites, 0);
  EXPECT_EQ(committer.lastSave, lastSave);
  EXPECT_EQ(committer.durableOutcome, scrapeworker::Outcome());
}

TEST(ScrapeOutcomeTest, NotesAreAddedOnceAndOnlyToKnownSearches) {
  scrapeworker::Outcome outcome;
  const UUID known;
  outcome.searches[known].searchID = known;
  outcome.note("Acme: boom", known);
  outcome.note("Acme: boom", known);
  // An unknown id is ignored and makes no new entry, so the map keeps its one search.
  outcome.note("Other", UUID());
  EXPECT_EQ(outcome.searches.at(known).notes, std::vector<std::string>{"Acme: boom"});
  EXPECT_EQ(outcome.searches.size(), 1u);
}

}  // namespace

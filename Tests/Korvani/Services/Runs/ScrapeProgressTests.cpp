/*
 * Checks how a run's progress is computed, shown and carried to the app model. The first tests
 * drive a ScrapeProgressState directly; the next wrap it in ScrapeProgress, which combines each
 * incoming snapshot with a stop already asked for. The last group sends reports through sinks made
 * for one operation: they reach the model while that operation runs and are dropped once it has
 * ended. Those tests therefore hold an operation open at a gate, send their reports, and then
 * release it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "Support/AppModelFixture.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Services/Runs/ScrapeProgressSink.h"
#include "Korvani/Services/Runs/ScrapeService.h"
#include "KorvaniKit/Portals/ScrapeWindow.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;

namespace {

using State = ScrapeProgressState;
using PhaseState = ScrapeProgressState::PhaseState;

// Lists the phase states in order, so a whole row such as {done, active, pending} is compared at
// once.
std::vector<PhaseState> states(const State& s) {
  std::vector<PhaseState> out;
  for (const auto& p : s.phases) out.push_back(p.state);
  return out;
}

constexpr auto pending = PhaseState::pending;
constexpr auto active = PhaseState::active;
constexpr auto done = PhaseState::done;
constexpr auto failed = PhaseState::failed;

// ---- the state value ----

TEST(ScrapeProgressStateTest, ANewStateHasTheThreeDefaultPhasesAndNoCounters) {
  State s;
  ASSERT_EQ(s.phases.size(), 3u);
  EXPECT_EQ(s.phases[0].id, "search");
  EXPECT_EQ(s.phases[0].title, "Search the job portals");
  EXPECT_EQ(s.phases[1].title, "Read the new postings");
  EXPECT_EQ(s.phases[2].title, "Score them against your profile");
  EXPECT_EQ(states(s), (std::vector<PhaseState>{pending, pending, pending}));
  EXPECT_FALSE(s.found || s.stored || s.scored || s.strongFits || s.toScore);
  EXPECT_EQ(s.activePhase(), std::nullopt);
}

TEST(ScrapeProgressStateTest, SamplesKeepTheLastEightWithinZeroTo240Seconds) {
  State s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 240.001 is just past the upper limit. NaN compares false with everything, so a check that only
  // rejects values below 0 or above 240 would let it in.
  for (double dropped : {240.001, -1.0, inf, nan}) s.record("read", dropped);
  EXPECT_TRUE(s.samples.empty());
  s.record("read", 0);
  s.record("read", 240);
  EXPECT_EQ(s.samples["read"], (std::vector<double>{0, 240}));

  // Nine samples for eight places: the oldest, 1, drops out and the rest keep their order.
  for (int i = 1; i <= 9; ++i) s.record("score", i);
  EXPECT_EQ(s.samples["score"], (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9}));
  s.record("nowhere", 3);  // a phase the list does not hold still keeps samples
  EXPECT_EQ(s.pace("nowhere"), 3);
}

TEST(ScrapeProgressStateTest, PaceIsTheMedianOfTheSamples) {
  struct Case {
    std::vector<double> samples;
    std::optional<double> pace;
  };
  // Samples arrive unsorted: 4, 1, 3 gives 3, not the 1 recorded in the middle. An even count
  // averages the middle two, so 1, 2, 3, 4 gives 2.5, and no samples give nullopt, not zero.
  for (const auto& c : std::vector<Case>{{{4, 1, 3}, 3}, {{4, 1, 3, 2}, 2.5}, {{}, std::nullopt}, {{7}, 7}}) {
    State s;
    for (double d : c.samples) s.record("score", d);
    EXPECT_EQ(s.pace("score"), c.pace) << ::testing::PrintToString(c.samples);
  }
}

TEST(ScrapeProgressStateTest, AdvanceSetsTheFractionAndTheTimeLeftFromThePace) {
  State s;
  s.begin("score");
  // A total of zero leaves the fraction unset, as there is nothing to divide by.
  s.advance("score", 3, 0);
  EXPECT_EQ(s.phases[2].fraction, std::nullopt);
  s.advance("score", 2, 10);
  EXPECT_EQ(s.phases[2].fraction, 0.2);
  EXPECT_EQ(s.phases[2].eta, std::nullopt);  // no samples yet
  s.record("score", 4);
  s.record("score", 6);
  s.advance("score", 4, 10);
  EXPECT_EQ(s.phases[2].eta, 30);  // 6 left × median 5
  // 12 of 10 would be 1.2, so the fraction is capped at 1. With nothing left the estimate goes,
  // but reaching the total does not end the phase.
  s.advance("score", 12, 10);
  EXPECT_EQ(s.phases[2].fraction, 1.0);
  EXPECT_EQ(s.phases[2].eta, std::nullopt);
  EXPECT_EQ(s.phases[2].state, active);
  s.advance("unknown", 1, 2);  // nothing to change
}

TEST(ScrapeProgressStateTest, BeginMarksEarlierPhasesDoneAndClearsThisPhase) {
  State s;
  s.record("score", 2);
  s.begin("other");
  EXPECT_EQ(s.samples.count("score"), 1u);  // an unknown id changes nothing, not even samples
  s.begin("search");
  s.fail("search", "Portal down");
  // Every earlier phase becomes done whatever it was: "search" had failed and "read" was never
  // begun. The sample recorded for "score" is cleared.
  s.begin("score");
  EXPECT_EQ(states(s), (std::vector<PhaseState>{done, done, active}));
  EXPECT_EQ(s.samples.count("score"), 0u);
  EXPECT_EQ(s.activePhase()->id, "score");
}

TEST(ScrapeProgressStateTest, FailAndFinishAllShowTheReason) {
  State s;
  // An id outside the list still records the reason, so a failure that belongs to no phase can be
  // shown.
  s.fail("elsewhere", "Could not start");
  EXPECT_EQ(s.stoppedReason, "Could not start");
  EXPECT_EQ(states(s), (std::vector<PhaseState>{pending, pending, pending}));
  // No listed phase has failed here, so the pending ones become done even though a reason is set;
  // the second state below shows the other case.
  s.finishAll();
  EXPECT_TRUE(s.isFinished);
  EXPECT_EQ(s.detail, "Could not start");
  EXPECT_EQ(states(s), (std::vector<PhaseState>{done, done, done}));

  State t;
  t.begin("read");
  t.phases[1].fraction = 0.5;
  t.fail("read", "Read failed");
  t.finishAll();
  // Scoring was never reached: it is not ticked as done.
  EXPECT_EQ(states(t), (std::vector<PhaseState>{done, failed, failed}));
  EXPECT_EQ(t.phases[1].fraction, 0.5);
  EXPECT_EQ(t.detail, "Read failed");
}

TEST(ScrapeProgressStateTest, MergedLinesGiveEachLineOnceWithHowManySearchesMetIt) {
  struct Case {
    std::vector<std::string> lines;
    std::string merged;
  };
  // Lines keep the order of their first appearance. A repeated line gets its count before the
  // closing full stop, or at the end if it has none; a line met once gets no count.
  const std::vector<Case> cases{
      {{}, ""},
      {{"Arbeitnow: could not reach the board."}, "Arbeitnow: could not reach the board."},
      {{"A: down.", "B: down.", "A: down.", "A: down.", "B: down."}, "A: down (3 searches).\nB: down (2 searches)."},
      {{"No full stop", "Other", "No full stop"}, "No full stop (2 searches)\nOther"},
  };
  for (const auto& c : cases) EXPECT_EQ(State::mergedLines(c.lines), c.merged);
}

TEST(ScrapeProgressStateTest, CancelMarksWhatWasGoingOnAsFailedOnce) {
  struct Case {
    const char* name;
    std::function<void(State&)> setUp;
    std::vector<PhaseState> after;
  };
  // The active phase is marked or, when none is active, the last done one. Pending phases are left
  // alone, and so is a state that has already finished.
  std::vector<Case> cases{
      {"an active phase", [](State& s) { s.begin("read"); }, {done, failed, pending}},
      {"the last done phase", [](State& s) { s.begin("read"); s.finish("read"); }, {done, failed, pending}},
      {"nothing done yet", [](State&) {}, {pending, pending, pending}},
      {"a finished state", [](State& s) { s.finishAll(); }, {done, done, done}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    c.setUp(s);
    s.cancel();
    EXPECT_TRUE(s.isCancelled);
    EXPECT_EQ(s.detail, "Stopping\u2026");
    EXPECT_EQ(states(s), c.after);
    // After the first cancel of {done, active, pending} the last done phase is "search", so a
    // second one that looked again would wrongly mark that as failed too.
    auto once = s;
    s.cancel();
    EXPECT_EQ(s, once);
  }
}

TEST(ScrapeProgressStateTest, AStoppedStateKeepsItsPhasesThroughFinishAndFinishAll) {
  State s;
  s.begin("search");
  s.cancel();
  // A late finish from work that is still winding down must not tick a phase after the stop.
  s.finish("read");
  EXPECT_EQ(states(s), (std::vector<PhaseState>{failed, pending, pending}));
  s.finishAll();
  EXPECT_TRUE(s.isFinished);
  EXPECT_EQ(s.detail, "Stopped. Saved jobs and scores are preserved.");
  EXPECT_EQ(states(s), (std::vector<PhaseState>{failed, pending, pending}));
}

TEST(ScrapeProgressStateTest, DescribeRoundsTheTimeLeft) {
  // Below 45 seconds the text gives whole seconds, never under 5; then whole minutes until they
  // round to 90; from there the nearest quarter hour. 5820 s is 97 minutes, nearest to 90, while
  // 5880 s is 98, nearest to 105.
  const std::vector<std::pair<double, std::string>> cases{
      {0, "about 5 s"},           {5.4, "about 5 s"},          {5.5, "about 6 s"},
      {44.9, "about 45 s"},       {45, "about 1 min"},         {89, "about 1 min"},
      {90, "about 2 min"},        {5369, "about 89 min"},      {5370, "about 1 h 30 min"},
      {5820, "about 1 h 30 min"}, {5880, "about 1 h 45 min"},  {7140, "about 2 h"},
      {7620, "about 2 h"},        {7680, "about 2 h 15 min"},  {36000, "about 10 h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(State::describe(seconds), text) << seconds;
}

TEST(ScrapeProgressStateTest, AWorkClockLapMeasuresAndRestarts) {
  WorkClock clock;
  std::this_thread::sleep_for(20ms);
  double first = clock.lap();
  // Taken at once after the first lap, so it is shorter only if that lap restarted the clock.
  double second = clock.lap();
  EXPECT_GE(first, 0.015);
  EXPECT_LT(second, first);
}

// ---- the observed object ----

TEST(ScrapeProgressTest, ASnapshotAfterAStopShowsAsStopped) {
  auto cancellation = std::make_shared<RunCancellation>();
  ScrapeProgress progress(cancellation);
  int notices = 0;
  QObject::connect(&progress, &ScrapeProgress::stateChanged, [&] { ++notices; });

  State working;
  working.begin("score");
  progress.applySnapshot(working);
  EXPECT_EQ(progress.state(), working);
  EXPECT_EQ(notices, 1);

  cancellation->request();
  // The snapshot is the same as before and knows of no stop; that comes from the shared
  // cancellation.
  progress.applySnapshot(working);
  EXPECT_TRUE(progress.state().isCancelled);
  EXPECT_EQ(progress.state().detail, "Stopping\u2026");
  EXPECT_EQ(progress.state().phases[2].state, failed);

  // A finished snapshot after the stop: the last done phase is marked, with the stopped text.
  State finished;
  finished.begin("score");
  finished.finish("score");
  finished.finishAll();
  // This cancellation is never requested: the stop is known only from the state already shown, and
  // that has to be enough.
  ScrapeProgress other(std::make_shared<RunCancellation>());
  other.setState([] {
    State s;
    s.cancel();
    return s;
  }());
  // Calling cancel on a finished state leaves its phases done, as the cancel test above shows, yet
  // here the last one must show as failed.
  other.applySnapshot(finished);
  EXPECT_TRUE(other.state().isFinished);
  EXPECT_TRUE(other.state().isCancelled);
  EXPECT_EQ(other.state().detail, "Stopped. Saved jobs and scores are preserved.");
  EXPECT_EQ(other.state().phases[2].state, failed);
}

TEST(ScrapeProgressTest, WithoutAStopSnapshotsShowUnchangedEvenGoingBackFromFinished) {
  ScrapeProgress progress(std::make_shared<RunCancellation>());
  State finished;
  finished.finishAll();
  progress.applySnapshot(finished);
  State again;
  again.begin("search");
  progress.applySnapshot(again);
  EXPECT_EQ(progress.state(), again);
  EXPECT_FALSE(progress.state().isFinished);
}

// ---- the worker's channels ----

class ProgressSinkTest : public AppModelFixture {
 protected:
  // Holds an operation open (a profile build waiting at the gate) so a sink has an owner.
  std::shared_ptr<RunCoordinator::Handle> holdOperation() {
    auto handle = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive).handle;
    // Waits until the operation is running, since a sink's reports count only for the operation
    // that is under way.
    EXPECT_TRUE(spinUntil([&] { return coordinator().state() == RunCoordinator::State::running; }));
    return handle;
  }
  // The gate opens first, because the build held there cannot end before that. Afterwards, reports
  // from this operation's sinks are refused.
  void release(const std::shared_ptr<RunCoordinator::Handle>& handle) {
    gate.open();
    finish(handle);
  }
  // Progress put up by this sink carries the handle's cancellation, which is how the tests
  // recognise its owner. The kind decides the activity text a Started report sets.
  ScrapeProgressSink sinkFor(const std::shared_ptr<RunCoordinator::Handle>& handle,
                             RunCoordinator::Kind kind = RunCoordinator::Kind::daily) {
    return ScrapeService::progressSink(*model, handle->id, handle->cancellation, kind);
  }

  Gate gate;
};

TEST_F(ProgressSinkTest, StartedReplacesTheShownProgressClearsTheErrorAndNamesTheOperation) {
  auto handle = holdOperation();
  model->setRun(std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>()));
  model->setLastError("Earlier failure");
  State state;
  state.isFirstRun = true;
  sinkFor(handle, RunCoordinator::Kind::rescore).send(ScrapeProgressSink::Started{state});
  ASSERT_NE(model->run(), nullptr);
  EXPECT_EQ(model->run()->cancellation(), handle->cancellation);
  EXPECT_TRUE(model->run()->state().isFirstRun);
  EXPECT_EQ(model->lastError(), "");
  EXPECT_EQ(model->activity(), "Rescoring outdated matches");
  release(handle);
}

TEST_F(ProgressSinkTest, ProgressPutsUpItsOwnObjectAndSetsTheActivityText) {
  auto handle = holdOperation();
  // Has a cancellation of its own, so it belongs to another run: the sink must replace it, not
  // update it.
  auto foreign = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  model->setRun(foreign);
  auto sink = sinkFor(handle);

  State state;
  state.begin("search");
  sink.send(ScrapeProgressSink::Progress{state});
  ASSERT_NE(model->run(), foreign);
  EXPECT_EQ(model->run()->cancellation(), handle->cancellation);
  // The state has no detail yet, so a fixed text stands in for it.
  EXPECT_EQ(model->activity(), "Working");

  state.detail = "Searching Jobs Eu";
  auto shown = model->run();
  sink.send(ScrapeProgressSink::Progress{state});
  EXPECT_EQ(model->run(), shown);  // the same object is updated
  EXPECT_EQ(model->activity(), "Searching Jobs Eu");

  state.finishAll();
  sink.send(ScrapeProgressSink::Progress{state});
  EXPECT_EQ(model->activity(), "");
  release(handle);
}

TEST_F(ProgressSinkTest, ErrorsRespectAnEmptyLineAndPausesReachTheSettings) {
  auto handle = holdOperation();
  auto sink = sinkFor(handle);
  model->setLastError("First");
  // With the flag set, an error is written only while the line is empty: "Second" is refused
  // because "First" is showing, and "Fourth" gets in once the line is cleared. "Third", without
  // the flag, overwrites.
  sink.send(ScrapeProgressSink::Error{"Second", true});
  EXPECT_EQ(model->lastError(), "First");
  sink.send(ScrapeProgressSink::Error{"Third", false});
  EXPECT_EQ(model->lastError(), "Third");
  model->setLastError("");
  sink.send(ScrapeProgressSink::Error{"Fourth", true});
  EXPECT_EQ(model->lastError(), "Fourth");

  auto until = instant::now() + 30min;
  sink.send(ScrapeProgressSink::ScoringResumes{until});
  EXPECT_TRUE(model->scoringResumesAt().has_value());
  EXPECT_TRUE(defaults->contains(AppModel::scoringResumesAtKey));
  // Ending the pause must remove the stored key as well as the model's value, or the pause would
  // still be found in the defaults.
  sink.send(ScrapeProgressSink::ScoringResumes{std::nullopt});
  EXPECT_EQ(model->scoringResumesAt(), std::nullopt);
  EXPECT_FALSE(defaults->contains(AppModel::scoringResumesAtKey));
  release(handle);
}

TEST_F(ProgressSinkTest, ReportsFromAnotherThreadArriveInOrderAndThoseOfAnEndedOperationAreDropped) {
  auto handle = holdOperation();
  auto sink = sinkFor(handle);
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    for (int i = 1; i <= 20; ++i) sink.send(ScrapeProgressSink::Error{std::to_string(i), false});
    sent = true;
  });
  // Spinning comes before the join so that this thread can handle events while the worker sends; a
  // send that waited for it would otherwise never return.
  ASSERT_TRUE(spinUntil([&] { return sent.load(); }));
  worker.join();
  // Each report overwrites the line, so "20" remains only if it was delivered last.
  EXPECT_EQ(model->lastError(), "20");

  release(handle);
  model->setLastError("");
  sink.send(ScrapeProgressSink::Error{"Late", false});
  sink.send(ScrapeProgressSink::Started{State{}});
  EXPECT_EQ(model->lastError(), "");
  // There may be no run shown at all, hence the null check. What matters is that the late Started
  // put up no progress for the ended operation.
  EXPECT_NE(model->run() ? model->run()->cancellation() : nullptr, handle->cancellation);
}

TEST_F(ProgressSinkTest, TheHistoryChannelWritesOnlyForTheOwnerWhileTheAppRuns) {
  prepareSetup();
  auto search = model->mainContext().fetch<SearchQuery>().front();
  std::vector<SearchInput> inputs{SearchInput(*search)};
  auto key = ScrapeWindow::key("fakeportal", search->searchPlaces().front(), "data scientist");
  // Maps the search's id to its combinations, each with the moment it was searched.
  SearchHistory::Coverage coverage{{search->uuid(), {{key, instant::now()}}}};

  auto handle = holdOperation();
  auto history = ScrapeService::historySink(*model, handle->id, outside.clients());
  std::atomic<bool> saved{false};
  std::thread worker([&] { saved = history.reconcile(inputs, coverage); });
  // reconcile returns whether it wrote, so a refusal keeps this false and the wait fails.
  ASSERT_TRUE(spinUntil([&] { return saved.load(); }));
  worker.join();
  EXPECT_EQ(search->scrapedAt().count(key), 1u);

  coordinator().closeAdmission();
  EXPECT_FALSE(history.reconcile(inputs, coverage));  // still owned, but quitting
  release(handle);
  EXPECT_FALSE(history.reconcile(inputs, coverage));
}

}  // namespace

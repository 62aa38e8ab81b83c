/*
 * Drives the coordinator that admits one operation at a time, then the run input, search history
 * and service around it. Most coordinator tests follow one path: start admits a request and
 * returns a handle, startup waits until the work has begun or failed to begin, and finish gives
 * the result, after which the coordinator is idle again. Gates and the duringScore hook hold an
 * operation at a chosen point, so that a refusal, a stop or a quit meets it while it is active.
 * The model, the store and the faked outside services come from the shared fixture.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/RunInput.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Portals/ScrapeWindow.h"
#include "Support/AppModelFixture.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;

namespace {

using Kind = RunCoordinator::Kind;
using Admission = RunCoordinator::Admission;
using State = RunCoordinator::State;
using Lifecycle = RunCoordinator::Lifecycle;
using Completion = ScrapeWorker::Outcome::Completion;
using PhaseState = ScrapeProgressState::PhaseState;

// Compared in full with the thrown fault and, in the service tests, with the outcome's errors and
// the model's error line, so a change of wording must be made here too.
constexpr const char* busyText = "Another operation is already running. Wait for it to finish.";
// Besides refusing new starts, this text ends a profile build whose work returns after quitting
// has begun.
constexpr const char* shuttingDownText = "Korvani is shutting down and cannot start another operation.";

// "started", or the startup error's text.
QCoro::Task<std::string> startup(RunCoordinator& coordinator, std::shared_ptr<RunCoordinator::Handle> handle) {
  // The handle is passed by value, so the coroutine's frame keeps it alive while it waits. A
  // failed start is thrown out of the co_await and becomes text that a test can compare.
  try {
    co_await coordinator.awaitStarted(*handle);
    co_return "started";
  } catch (const std::exception& error) {
    co_return error.what();
  }
}

// An empty text means that nothing was thrown. Only a Fault is caught; any other exception passes
// through and fails the test, so a refusal cannot be mistaken for another error.
std::string faultText(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunCoordinator::Fault& fault) {
    return fault.what();
  }
  return "";
}

class RunCoordinatorTest : public AppModelFixture {};

// ---- admission ----

TEST_F(RunCoordinatorTest, KindsRoundTripThroughTheirStoredNames) {
  for (auto kind : {Kind::daily, Kind::backlog, Kind::rescore, Kind::single, Kind::profile}) {
    EXPECT_EQ(RunCoordinator::kindFromRaw(RunCoordinator::rawValue(kind)), kind);
  }
  // Stored names are matched by exact case: a daily run is stored as "daily", so "Daily" names no
  // kind.
  EXPECT_EQ(RunCoordinator::kindFromRaw("Daily"), std::nullopt);
  EXPECT_EQ(RunCoordinator::kindFromRaw(""), std::nullopt);
}

TEST_F(RunCoordinatorTest, WhileOneOperationRunsExclusiveIsRefusedAndJoinGetsOnlyWhatDoesTheAskedWork) {
  // The build cannot complete before gate.open(), so the requests below meet an operation that is
  // still active.
  Gate gate;
  auto first = coordinator().start(profileBuild(gate), Admission::exclusive);
  EXPECT_FALSE(first.joined);
  // start returns before the work has begun: the state is starting and the activity text is
  // already set. Only after the startup wait does the state become running.
  EXPECT_EQ(coordinator().state(), State::starting);
  EXPECT_EQ(model->activity(), "Building your profile");
  ASSERT_EQ(QCoro::waitFor(startup(coordinator(), first.handle)), "started");
  EXPECT_EQ(coordinator().state(), State::running);

  EXPECT_EQ(faultText([&] { coordinator().start(request(Kind::daily), Admission::exclusive); }), busyText);
  // A marker text. A daily start that is admitted sets the activity to "Starting operation", so
  // finding the marker afterwards shows that a refused start did not touch it.
  model->setActivity("Working on it");
  // A profile build does no run's work: joining it would answer with a result it never made.
  EXPECT_EQ(faultText([&] { coordinator().start(request(Kind::rescore), Admission::join); }), busyText);
  EXPECT_EQ(coordinator().active(), first.handle);
  EXPECT_EQ(model->activity(), "Working on it");
  EXPECT_EQ(coordinator().state(), State::running);

  gate.open();
  auto result = finish(first.handle);
  EXPECT_EQ(result.outcome.completion, Completion::completed);
  EXPECT_EQ(coordinator().state(), State::idle);
  EXPECT_EQ(coordinator().active(), nullptr);
  EXPECT_EQ(model->activity(), "");
}

TEST_F(RunCoordinatorTest, AnOperationCoversOnlyRequestsForTheWorkItDoes) {
  // Each default-constructed UUID is a new one, so a and b name two different searches.
  const UUID a, b;
  const PersistentIdentifier one{"Job", 1}, two{"Job", 2};
  // Both sides of a case get 7 days and a limit of 50 unless the case says otherwise, so a rescore
  // differs only in the value its name mentions.
  const auto asked = [&](Kind kind, std::optional<UUID> search = std::nullopt, std::int64_t days = 7,
                         std::int64_t limit = 50, std::optional<PersistentIdentifier> job = std::nullopt) {
    auto r = request(kind);
    r.searchID = search;
    r.withinDays = days;
    r.limit = limit;
    r.jobID = job;
    return r;
  };
  struct Case {
    const char* name;
    RunCoordinator::Request running;
    RunCoordinator::Request asked;
    bool covers;
  };
  // A daily run covers a request for one search, but one search does not cover a daily run. A
  // rescore must match in both window and limit: with a limit of 50 running, even a request for 10
  // is not covered, although it asks for less. A profile build covers nothing, not even another
  // build.
  const Case cases[] = {
      {"daily, asked daily", asked(Kind::daily), asked(Kind::daily), true},
      {"daily, asked one search", asked(Kind::daily), asked(Kind::search, a), true},
      {"daily, asked a rescore", asked(Kind::daily), asked(Kind::rescore), false},
      {"one search, asked the same", asked(Kind::search, a), asked(Kind::search, a), true},
      {"one search, asked another", asked(Kind::search, a), asked(Kind::search, b), false},
      {"one search, asked every search", asked(Kind::search, a), asked(Kind::daily), false},
      {"rescore, asked the same window", asked(Kind::rescore), asked(Kind::rescore), true},
      {"rescore, asked a longer window", asked(Kind::rescore), asked(Kind::rescore, {}, 30), false},
      {"rescore, asked a smaller limit", asked(Kind::rescore), asked(Kind::rescore, {}, 7, 10), false},
      {"rescore, asked a run", asked(Kind::rescore), asked(Kind::daily), false},
      {"backlog, asked a backlog", asked(Kind::backlog), asked(Kind::backlog), true},
      {"backlog, asked a run", asked(Kind::backlog), asked(Kind::daily), false},
      {"one posting, asked the same", asked(Kind::single, {}, 7, 50, one), asked(Kind::single, {}, 7, 50, one), true},
      {"one posting, asked another", asked(Kind::single, {}, 7, 50, one), asked(Kind::single, {}, 7, 50, two), false},
      {"profile build, asked one", asked(Kind::profile), asked(Kind::profile), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle is built by hand and has no input, so the comparison with what the operation took
    // in cannot turn a case down. Only the kind, search, window, limit and posting decide here.
    RunCoordinator::Handle handle(c.running.kind);
    handle.searchID = c.running.searchID;
    handle.withinDays = c.running.withinDays;
    handle.limit = c.running.limit;
    handle.jobID = c.running.jobID;
    EXPECT_EQ(handle.covers(c.asked), c.covers);
  }
}

// Joining answers a request only when the operation took in what the request reads from the
// store now: a search made, switched on or changed after it began, or a profile changed since
// a rescore began, would be left out or scored against what it was.
TEST_F(RunCoordinatorTest, AnOperationHoldsWhatIsAskedOnlyWhenItTookItInAsItIsNow) {
  SearchInput data;
  data.title = "Data";
  data.terms = {"data scientist"};
  // A copy carries the uuid along, so each search derived from another needs a new one to count as
  // a search of its own.
  SearchInput other = data;
  other.uuid = UUID();
  other.title = "Other";
  SearchInput off = other;
  off.uuid = UUID();
  off.isEnabled = false;
  RunInput taken;
  taken.searches = {data, other, off};
  taken.profile = ProfileInput{"summary", "profile-v1:one", true, true};

  // Takes the search by value, so the edit made for one case reaches neither the searches in taken
  // nor the other cases.
  const auto changed = [](SearchInput search, const std::function<void(SearchInput&)>& change) {
    change(search);
    return search;
  };
  const auto asked = [&](Kind kind, std::vector<SearchInput> searches, std::optional<std::string> fingerprint = {}) {
    auto r = request(kind);
    // A request for one search names it twice: by its id and by its present configuration in
    // searches, which is what gets compared with the input.
    if (kind == Kind::search && !searches.empty()) r.searchID = searches.front().uuid;
    r.searches = std::move(searches);
    r.profileFingerprint = std::move(fingerprint);
    return r;
  };
  // Equal to data in everything but its uuid. The operation must still not claim to hold it, which
  // shows that searches are matched by identity and not by content.
  SearchInput fresh = data;
  fresh.uuid = UUID();
  struct Case {
    const char* name;
    Kind running;
    bool hasInput;
    RunCoordinator::Request asked;
    bool holds;
  };
  // A changed term, limit or enabled switch makes the input outdated, while a new title does not,
  // in line with the configuration test further down. A rescore is judged by the profile's
  // fingerprint. Without any input yet, nothing can be outdated, so even a search made since is
  // held.
  const Case cases[] = {
      {"a search as it was taken", Kind::daily, true, asked(Kind::search, {other}), true},
      {"a search made since", Kind::daily, true, asked(Kind::search, {fresh}), false},
      {"a search switched on since", Kind::daily, true,
       asked(Kind::search, {changed(off, [](SearchInput& s) { s.isEnabled = true; })}), false},
      {"a search given a new term since", Kind::daily, true,
       asked(Kind::search, {changed(data, [](SearchInput& s) { s.terms = {"data engineer"}; })}), false},
      {"a search renamed since", Kind::daily, true,
       asked(Kind::search, {changed(data, [](SearchInput& s) { s.title = "Renamed"; })}), true},
      {"every enabled search as taken", Kind::daily, true, asked(Kind::daily, {data, other}), true},
      {"every enabled search, one more since", Kind::daily, true, asked(Kind::daily, {data, other, fresh}), false},
      {"the one search as taken", Kind::search, true, asked(Kind::search, {other}), true},
      {"the one search changed since", Kind::search, true,
       asked(Kind::search, {changed(other, [](SearchInput& s) { s.resultLimit = 5; })}), false},
      {"a rescore against the profile as taken", Kind::rescore, true, asked(Kind::rescore, {}, "profile-v1:one"), true},
      {"a rescore after the profile changed", Kind::rescore, true, asked(Kind::rescore, {}, "profile-v1:two"), false},
      {"before the operation took its input", Kind::daily, false, asked(Kind::search, {fresh}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunCoordinator::Handle handle(c.running);
    // A handle for one search runs the search named other; the daily and rescore handles name
    // none.
    handle.searchID = c.running == Kind::search ? std::optional<UUID>(other.uuid) : std::nullopt;
    handle.withinDays = 7;
    handle.limit = 50;
    if (c.hasInput) handle.input = std::make_shared<const RunInput>(taken);
    EXPECT_EQ(handle.holdsAsked(c.asked), c.holds);
    // covers asks for both answers: the operation must do the kind of work asked for, and must
    // have taken in what the request reads as it is now.
    EXPECT_EQ(handle.covers(c.asked), c.holds && handle.doesAskedWork(c.asked));
  }
}

TEST_F(RunCoordinatorTest, AfterAdmissionClosedEveryStartIsRefusedAsShuttingDown) {
  Gate gate;
  auto running = coordinator().start(profileBuild(gate), Admission::exclusive).handle;
  coordinator().closeAdmission();
  // The profile build is still active here, yet the text is the one for shutting down and not the
  // busy one: closed admission is what the caller hears of first.
  for (auto admission : {Admission::exclusive, Admission::join}) {
    EXPECT_EQ(faultText([&] { coordinator().start(request(Kind::daily), admission); }), shuttingDownText);
  }
  gate.open();
  finish(running);
  // Admission stays closed after the last operation has ended. The lifecycle stops at
  // shuttingDown, because closing admission alone does not drain or save; reaching quiesced takes
  // a shutdown.
  EXPECT_EQ(faultText([&] { coordinator().start(request(Kind::backlog), Admission::join); }), shuttingDownText);
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::shuttingDown);
}

// ---- operations with a worker ----

TEST_F(RunCoordinatorTest, ADailyRunSearchesStoresScoresAndReturnsToIdle) {
  prepareSetup();
  auto handle = coordinator().start(request(Kind::daily), Admission::exclusive).handle;
  EXPECT_EQ(model->activity(), "Starting operation");
  // The run id is there as soon as start returns, before the worker has begun. It is the uuid
  // under which the run record is found below.
  ASSERT_TRUE(handle->runID.has_value());
  EXPECT_EQ(QCoro::waitFor(startup(coordinator(), handle)), "started");

  auto result = finish(handle);
  EXPECT_EQ(result.outcome.completion, Completion::completed) << ::testing::PrintToString(result.outcome.errors);
  // The fixture's portal gives two postings. Both are new and both get a score, so all three
  // counts are 2.
  EXPECT_EQ(result.outcome.found, 2);
  EXPECT_EQ(result.outcome.stored, 2);
  EXPECT_EQ(result.outcome.scored, 2);
  EXPECT_GT(result.metrics.saves, 0);
  EXPECT_FALSE(result.metrics.initializationOnMainThread);
  EXPECT_EQ(coordinator().state(), State::idle);
  EXPECT_EQ(model->activity(), "");
  // The handle outlives its worker: the test still holds the handle, but the worker has been let
  // go by the time the result is there.
  EXPECT_EQ(handle->worker, nullptr);

  auto stored = runs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->kind(), "daily");
  EXPECT_EQ(stored[0]->uuid(), *handle->runID);
  ASSERT_NE(model->run(), nullptr);
  EXPECT_TRUE(model->run()->state().isFinished);
  // The progress shown by the model holds the same cancellation as the handle, so both speak of
  // one operation.
  EXPECT_EQ(model->run()->cancellation(), handle->cancellation);
  // The run's dates reached the saved search through the history channel.
  auto searches = model->mainContext().fetch<SearchQuery>();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_FALSE(searches[0]->scrapedAt().empty());
}

TEST_F(RunCoordinatorTest, ScoringKindsWithNothingSelectedEndCompletedWithoutARunRecord) {
  prepareSetup();
  for (auto kind : {Kind::backlog, Kind::rescore}) {
    SCOPED_TRACE(RunCoordinator::rawValue(kind));
    auto handle = coordinator().start(request(kind), Admission::exclusive).handle;
    // A QCoro task starts running at once, so this waiter is already in place when finish lets the
    // operation go on. It must hear of a start even when there turns out to be nothing to score.
    auto waiting = startup(coordinator(), handle);
    auto result = finish(handle);
    EXPECT_EQ(QCoro::waitFor(waiting), "started");
    // The whole outcome is compared with a fresh one, so no count, error or health line may have
    // been set along the way.
    EXPECT_EQ(result.outcome, ScrapeWorker::Outcome{});
    EXPECT_EQ(handle->selected, 0);
    EXPECT_FALSE(handle->runID.has_value());
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(RunCoordinatorTest, AdmittingARescoreClearsTheScoringPauseAtOnce) {
  prepareSetup();
  // Sets a pause that ends an hour from now, so it cannot run out by itself during the test.
  model->setScoringResumesAt(instant::now() + 1h);
  auto handle = coordinator().start(request(Kind::rescore), Admission::exclusive).handle;
  // Checked before finish, so the clearing belongs to the admission and not to the work. The
  // stored copy must go as well, or the pause could be read back from the defaults later.
  EXPECT_EQ(model->scoringResumesAt(), std::nullopt);
  EXPECT_FALSE(defaults->contains(AppModel::scoringResumesAtKey));
  finish(handle);
}

TEST_F(RunCoordinatorTest, ADailyRunWithAWaitingPostingScoresItToo) {
  prepareSetup();
  addWaitingJob("Older posting");
  auto handle = coordinator().start(request(Kind::daily), Admission::exclusive).handle;
  auto result = finish(handle);
  EXPECT_EQ(result.outcome.completion, Completion::completed);
  // Two postings found by this run and the one that was already waiting: 2 + 1 = 3.
  EXPECT_EQ(result.outcome.scored, 3);
}

TEST_F(RunCoordinatorTest, AFailedPreparationFailsTheStartAndReachesTheErrorLineThroughTheWorker) {
  prepareSetup();
  // Makes the agent count as not ready, so the preparation fails although there are postings to
  // score.
  model->setAgentReadyOverride(false);
  addWaitingJob("One");
  addWaitingJob("Two");
  auto handle = coordinator().start(request(Kind::backlog), Admission::exclusive).handle;
  auto waiting = startup(coordinator(), handle);
  auto result = finish(handle);
  auto text = QCoro::waitFor(waiting);
  // rfind with position 0 tests for a beginning. The number is that of the two waiting postings;
  // the reason after the colon is left open here.
  EXPECT_EQ(text.rfind("2 waiting to be scored: ", 0), 0u) << text;
  EXPECT_EQ(result.outcome.completion, Completion::failed);
  ASSERT_FALSE(result.outcome.errors.empty());
  // One text must turn up in four places: the startup error, the last of the outcome's errors, the
  // model's error line and the reason why the run stopped.
  EXPECT_EQ(result.outcome.errors.back(), text);
  EXPECT_EQ(model->lastError(), text);
  ASSERT_NE(model->run(), nullptr);
  EXPECT_TRUE(model->run()->state().isFinished);
  EXPECT_EQ(model->run()->state().stoppedReason, text);
  EXPECT_EQ(coordinator().state(), State::idle);
}

TEST_F(RunCoordinatorTest, AFailureBeforeTheWorkerExistsShowsAFailedSearchPhase) {
  prepareSetup();
  auto r = request(Kind::daily);
  // Fails the read of the profile only, which comes before a worker is made. Reads of other
  // entities go through.
  r.clients.faults.beforeFetch = [](const std::string& entity) {
    if (entity == "Profile") throw std::runtime_error("The profile could not be read.");
  };
  auto handle = coordinator().start(std::move(r), Admission::exclusive).handle;
  auto waiting = startup(coordinator(), handle);
  auto result = finish(handle);
  EXPECT_EQ(QCoro::waitFor(waiting), "The profile could not be read.");
  EXPECT_EQ(result.outcome.completion, Completion::failed);
  EXPECT_EQ(result.outcome.errors, std::vector<std::string>{"The profile could not be read."});
  // No worker existed to measure anything, so the metrics are those of a fresh value. The error
  // text is the only entry in the outcome for the same reason.
  EXPECT_EQ(result.metrics, ScrapeWorker::Metrics{});
  EXPECT_EQ(model->lastError(), "The profile could not be read.");

  ASSERT_NE(model->run(), nullptr);
  const auto& state = model->run()->state();
  EXPECT_TRUE(state.isFinished);
  EXPECT_EQ(state.detail, "The profile could not be read.");
  EXPECT_EQ(state.stoppedReason, "The profile could not be read.");
  ASSERT_EQ(state.phases.size(), 3u);
  // Nothing was read or scored: no phase is ticked as done.
  for (const auto& phase : state.phases) EXPECT_EQ(phase.state, PhaseState::failed) << phase.id;
  EXPECT_EQ(coordinator().state(), State::idle);
}

TEST_F(RunCoordinatorTest, PendingEditsAreSavedBeforeTheRunAndAFailingHookStopsItsStart) {
  prepareSetup();
  auto profile = model->profile();
  // Changes the profile in the main context without saving it. The run must not start from a store
  // that lacks this edit.
  profile->setHeadline("Edited in a view");
  ASSERT_TRUE(model->mainContext().hasChanges());

  auto r = request(Kind::backlog);
  int hookCalls = 0;
  r.clients.faults.beforeUICommit = [&] { ++hookCalls; };
  finish(coordinator().start(std::move(r), Admission::exclusive).handle);
  // finish has returned, so the counter is final: the edits were committed once for the whole
  // start, not once for each step.
  EXPECT_EQ(hookCalls, 1);
  EXPECT_FALSE(model->mainContext().hasChanges());

  // Makes the main context unsaved again, so the second start also has an edit to commit.
  profile->setHeadline("Edited again");
  auto failing = request(Kind::backlog);
  failing.clients.faults.beforeUICommit = [] { throw std::runtime_error("Could not save your edits."); };
  auto handle = coordinator().start(std::move(failing), Admission::exclusive).handle;
  auto waiting = startup(coordinator(), handle);
  auto result = finish(handle);
  // The hook's own text reaches the waiter, and the error line too, so the user sees why the run
  // did not start.
  EXPECT_EQ(QCoro::waitFor(waiting), "Could not save your edits.");
  EXPECT_EQ(result.outcome.completion, Completion::failed);
  EXPECT_EQ(model->lastError(), "Could not save your edits.");
}

// ---- stopping ----

TEST_F(RunCoordinatorTest, StopAcceptsOnlyTheActiveHandleAndLeavesTheStateStopping) {
  prepareSetup();
  // Set from within the scoring and read by the test while it waits, possibly on another thread,
  // hence the atomic.
  std::atomic<bool> scoring{false};
  // Scoring goes on until a stop is requested, so the run cannot end by itself before the test has
  // stopped it.
  outside.duringScore = [&](std::stop_token stop) {
    scoring = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  };
  auto handle = coordinator().start(request(Kind::daily), Admission::exclusive).handle;
  ASSERT_TRUE(spinUntil([&] { return scoring.load(); }));

  // Same kind as the active operation but never admitted. stop goes by the handle itself, so a
  // late click meant for another run cannot end this one.
  auto stranger = std::make_shared<RunCoordinator::Handle>(Kind::daily);
  EXPECT_FALSE(coordinator().stop(stranger));
  EXPECT_EQ(coordinator().state(), State::running);

  EXPECT_TRUE(coordinator().stop(handle));
  EXPECT_EQ(coordinator().state(), State::stopping);
  // Stopping again while the operation winds down is accepted and changes nothing, so a caller
  // need not remember whether it has asked before.
  EXPECT_TRUE(coordinator().stop(handle));
  EXPECT_EQ(coordinator().state(), State::stopping);

  auto result = finish(handle);
  EXPECT_EQ(result.outcome.completion, Completion::cancelled);
  EXPECT_NE(std::find(result.outcome.errors.begin(), result.outcome.errors.end(),
                      std::string(ScrapeWorker::stoppedByYouText)),
            result.outcome.errors.end());
  EXPECT_EQ(coordinator().state(), State::idle);
  // The handle that was accepted twice is refused now: once the operation has ended it is no
  // longer the active one.
  EXPECT_FALSE(coordinator().stop(handle));
  ASSERT_NE(model->run(), nullptr);
  EXPECT_TRUE(model->run()->state().isCancelled);
  EXPECT_EQ(model->run()->state().detail, "Stopped. Saved jobs and scores are preserved.");
}

TEST_F(RunCoordinatorTest, AProfileBuildStoppedBeforeItsWorkBeginsEndsCancelled) {
  Gate gate;
  bool committed = false;
  auto handle = coordinator().start(profileBuild(gate, [&] { committed = true; }), Admission::exclusive).handle;
  // Comes directly after start, with no wait between them, so the build has had no chance to begin
  // its work. The gate stays shut to the end, so finishing cannot depend on the work being let
  // through.
  EXPECT_TRUE(coordinator().stop(handle));
  auto waiting = startup(coordinator(), handle);
  auto result = finish(handle);
  // Whoever waits for the start is not left hanging: the wait ends with the cancellation as its
  // error.
  EXPECT_EQ(QCoro::waitFor(waiting), CancellationError().what());
  EXPECT_EQ(result.outcome.completion, Completion::cancelled);
  EXPECT_EQ(model->lastError(), CancellationError().what());
  EXPECT_EQ(model->run(), nullptr);  // a profile build shows no run progress
  EXPECT_FALSE(committed);
}

TEST_F(RunCoordinatorTest, AProfileBuildCommitsOnlyWhileTheAppIsRunning) {
  {
    Gate gate;
    bool committed = false;
    auto handle = coordinator().start(profileBuild(gate, [&] { committed = true; }), Admission::exclusive).handle;
    // Waits until the work has begun, so that opening the gate completes a build that is really
    // running.
    ASSERT_EQ(QCoro::waitFor(startup(coordinator(), handle)), "started");
    gate.open();
    EXPECT_EQ(finish(handle).outcome.completion, Completion::completed);
    EXPECT_TRUE(committed);
  }
  {
    // Quitting begins while the work runs: the work still returns, but its result is
    // never applied.
    Gate gate;
    bool committed = false;
    auto handle = coordinator().start(profileBuild(gate, [&] { committed = true; }), Admission::exclusive).handle;
    ASSERT_EQ(QCoro::waitFor(startup(coordinator(), handle)), "started");
    // Closes admission without calling stop. The running build goes to stopping and is still
    // waited for, since its work returns only once the gate opens.
    coordinator().closeAdmission();
    EXPECT_EQ(coordinator().state(), State::stopping);
    gate.open();
    auto result = finish(handle);
    // Failed and not cancelled: the user did not stop this build, so its result carries the
    // shutting-down text as the reason why the commit was skipped.
    EXPECT_EQ(result.outcome.completion, Completion::failed);
    EXPECT_EQ(result.outcome.errors, std::vector<std::string>{shuttingDownText});
    EXPECT_FALSE(committed);
  }
}

TEST_F(RunCoordinatorTest, WaitersBeforeTheStartAreResumedInArrivalOrderAndLateOnesAtOnce) {
  Gate gate;
  auto handle = coordinator().start(profileBuild(gate), Admission::exclusive).handle;
  std::vector<int> order;
  // A lambda that captures nothing and gets all it needs as parameters. A coroutine's parameters
  // live in its frame, whereas captures live in the lambda object and are gone if that object is
  // destroyed before the coroutine resumes.
  auto waiter = [](RunCoordinator& c, std::shared_ptr<RunCoordinator::Handle> h, std::vector<int>& out,
                   int n) -> QCoro::Task<> {
    co_await c.awaitStarted(*h);
    out.push_back(n);
  };
  // Each call runs up to awaitStarted and is suspended there, so the three are queued in the order
  // 1, 2, 3.
  auto a = waiter(coordinator(), handle, order, 1);
  auto b = waiter(coordinator(), handle, order, 2);
  auto c = waiter(coordinator(), handle, order, 3);
  ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The call runs to its end before it returns, so 4 is already in the list on the next line,
  // without any turn of the event loop.
  auto late = waiter(coordinator(), handle, order, 4);
  EXPECT_EQ(order.back(), 4);  // already started: no suspension
  gate.open();
  finish(handle);
}

// ---- shut-down ----

TEST_F(RunCoordinatorTest, QuitWithNothingRunningDrainsSavesAndQuiesces) {
  bool drained = false;
  int writersStopped = 0;
  // The first callback stops the writers and is called during shutdown itself. The second returns
  // a task that the shutdown awaits later, before the final save.
  auto task = coordinator().shutdown([&] { ++writersStopped; },
                                     [&]() -> QCoro::Task<> {
                                       drained = true;
                                       co_return;
                                     });
  // Nothing has waited yet, so these are the parts done before shutdown returns: the writers are
  // stopped, admission is closed and autosave is off. An autosave can therefore no longer come
  // between the drain and the final save.
  EXPECT_EQ(writersStopped, 1);
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::shuttingDown);
  EXPECT_FALSE(model->mainContext().autosaveEnabled());
  ASSERT_TRUE(spinUntil([&] { return task->isFinished(); }));
  EXPECT_EQ(task->error(), nullptr);
  EXPECT_TRUE(drained);
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::quiesced);
  // Retry Quit after success gets the finished task back.
  EXPECT_EQ(coordinator().shutdown([&] { ++writersStopped; }, {}), task);
  // The first callback is called on each shutdown, also when the finished task is handed back, so
  // it must bear being called more than once.
  EXPECT_EQ(writersStopped, 2);
}

TEST_F(RunCoordinatorTest, QuitDuringARunRevokesItsResultsAndWaitsForItsEndBeforeDraining) {
  prepareSetup();
  std::atomic<bool> scoring{false};
  // Holds the run in its scoring until a stop is requested. The shutdown has to request it, or the
  // run would never end.
  outside.duringScore = [&](std::stop_token stop) {
    scoring = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  };
  auto handle = coordinator().start(request(Kind::daily), Admission::exclusive).handle;
  ASSERT_TRUE(spinUntil([&] { return scoring.load(); }));

  bool endedBeforeDrain = false;
  auto task = coordinator().shutdown({}, [&]() -> QCoro::Task<> {
    // Notes whether the run had ended at the moment of draining; asking after the shutdown would
    // not tell the order.
    endedBeforeDrain = handle->isFinished();
    co_return;
  });
  // Both hold as soon as shutdown has returned. A score that comes back later, because the hook
  // returns when stopped, is no longer accepted even though the run is still winding down.
  EXPECT_FALSE(handle->cancellation->acceptsResults());
  EXPECT_TRUE(handle->cancellation->isCancelled());
  EXPECT_EQ(coordinator().state(), State::stopping);
  // Closing twice changes nothing, and a second shutdown is the same task.
  coordinator().closeAdmission();
  // Both callbacks may be empty, and a shutdown still under way is returned instead of a second
  // one being started.
  EXPECT_EQ(coordinator().shutdown({}, {}), task);

  ASSERT_TRUE(spinUntil([&] { return task->isFinished(); }));
  EXPECT_EQ(task->error(), nullptr);
  EXPECT_TRUE(endedBeforeDrain);
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::quiesced);
  // Nothing the run scored after the quit began was written.
  auto stored = model->mainContext().fetch<Job>();
  EXPECT_TRUE(std::none_of(stored.begin(), stored.end(), [](const std::shared_ptr<Job>& j) { return j->score(); }));
}

TEST_F(RunCoordinatorTest, AFailingFinalSaveKeepsTheAppOpenAndARetrySavesAgain) {
  int attempts = 0;
  // Only the first attempt fails, so the retry goes through the same hook and succeeds.
  coordinator().beforeFinalSave = [&] {
    if (++attempts == 1) throw std::runtime_error("The disk is full.");
  };
  auto profile = model->profile();
  // Gives the final save something to write, so that a lost edit would show.
  profile->setName("Unsaved edit");
  auto first = coordinator().shutdown({}, {});
  ASSERT_TRUE(spinUntil([&] { return first->isFinished(); }));
  ASSERT_NE(first->error(), nullptr);
  EXPECT_EQ(model->shutdownMessage(),
            "Quit cancelled: The disk is full. Editing remains disabled. Retry Quit to try saving again.");
  EXPECT_EQ(model->lastError(), "The disk is full.");
  // A failed quit does not go back to normal running: admission remains closed and the edit stays
  // in the context, unsaved, for the retry to write.
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::shuttingDown);
  EXPECT_TRUE(model->mainContext().hasChanges());

  auto second = coordinator().shutdown({}, {});
  // A failed task is not handed out again as a successful one is, since otherwise a retry would
  // only repeat the old error.
  EXPECT_NE(second, first);
  ASSERT_TRUE(spinUntil([&] { return second->isFinished(); }));
  EXPECT_EQ(second->error(), nullptr);
  EXPECT_FALSE(model->mainContext().hasChanges());
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::quiesced);
}

TEST_F(RunCoordinatorTest, AWorkerSaveFailureIsReportedByTheNextQuitOnce) {
  prepareSetup();
  auto r = request(Kind::daily);
  // Fails the saves of the worker, not the final save of the quit, which would succeed here.
  r.clients.faults.beforeSave = [] { throw std::runtime_error("The store is read-only."); };
  auto handle = coordinator().start(std::move(r), Admission::exclusive).handle;
  auto result = finish(handle);
  EXPECT_EQ(result.outcome.completion, Completion::failed);
  ASSERT_FALSE(model->lastError().empty());
  // Kept now because the shutdown below may set the error line itself, while its message must
  // quote this earlier reason.
  auto reason = model->lastError();

  // This quit fails only to tell the user about the earlier loss. The worker's changes are already
  // gone, so the message offers to close the app and not to save again, unlike after a failed
  // final save.
  auto first = coordinator().shutdown({}, {});
  ASSERT_TRUE(spinUntil([&] { return first->isFinished(); }));
  ASSERT_NE(first->error(), nullptr);
  EXPECT_EQ(model->shutdownMessage(), "Quit cancelled: " + reason +
                                          " Those unsaved changes were discarded. Editing remains disabled. Retry "
                                          "Quit to close Korvani.");
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::shuttingDown);

  // The loss has been reported once, so the same call now goes through to quiesced.
  auto retry = coordinator().shutdown({}, {});
  ASSERT_TRUE(spinUntil([&] { return retry->isFinished(); }));
  EXPECT_EQ(retry->error(), nullptr);
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::quiesced);
}

TEST_F(RunCoordinatorTest, TheQuitBarrierGetsTheShutdownResultThroughItsCallback) {
  auto task = coordinator().shutdown({}, {});
  std::vector<std::string> replies;
  // Registered right after the shutdown was asked for; the reply comes while the test waits in
  // spinUntil.
  task->whenFinished([&](std::exception_ptr error) { replies.push_back(error ? "failed" : "ok"); });
  ASSERT_TRUE(spinUntil([&] { return !replies.empty(); }));
  // The task has finished by now, so the callback is called within this call: the next line
  // expects the second reply without waiting.
  task->whenFinished([&](std::exception_ptr error) { replies.push_back(error ? "failed" : "ok"); });
  EXPECT_EQ(replies, (std::vector<std::string>{"ok", "ok"}));
}

// ---- run input and search history ----

class RunInputTest : public AppModelFixture {
 protected:
  // Takes the input from the model as it is at this moment; each call makes a new one, so the
  // tests can change the model and compare.
  RunInput capture(const std::string& agentModel = "sonnet") {
    return RunInput::capture(*model, outside.clients(), AgentEngine::codex, agentModel);
  }
  std::shared_ptr<SearchQuery> addSearch(std::vector<std::string> terms, bool enabled = true) {
    auto search = std::make_shared<SearchQuery>("S", std::move(terms), "");
    search->setIsEnabled(enabled);
    model->mainContext().insert(search);
    // Saves at once, so the tests begin with a stored search and without pending changes.
    model->mainContext().save();
    return search;
  }
};

TEST_F(RunInputTest, CaptureFreezesTheAgentProfileSearchesAndSetupFacts) {
  // No profile has been made yet. The capture succeeds all the same and leaves the profile empty,
  // and an empty model name is passed on as it is and not replaced by a default.
  auto empty = capture("");
  EXPECT_EQ(empty.profile, std::nullopt);
  EXPECT_FALSE(empty.setup.hasProfile);
  EXPECT_EQ(empty.agent.engine, AgentEngine::codex);
  EXPECT_EQ(empty.agent.model, "");
  EXPECT_EQ(empty.agent.timeoutSeconds, 180);
  EXPECT_EQ(empty.agent.effort, "medium");
  EXPECT_EQ(empty.agent.executable, AgentEngine(AgentEngine::codex).executable());
  // The installed agents were looked up for the agent fact.
  EXPECT_EQ(model->installedEngines().size(), 2u);

  auto profile = model->profile();
  profile->setName("Ada");
  profile->setPrimarySkills({"Python"});
  // Only white space. The profile counts as complete through its name and skill, but this text
  // does not count as a source.
  profile->setCvText(" \n\t ");
  auto blank = capture();
  ASSERT_TRUE(blank.profile.has_value());
  EXPECT_TRUE(blank.profile->isComplete);
  EXPECT_FALSE(blank.profile->hasSourceProfile);
  // Worked out again from the profile's prompt summary and not written as a fixed value, so the
  // test holds when the wording of the summary changes.
  EXPECT_EQ(blank.profile->fingerprint, ScoreProvenance::fingerprint(profile->promptSummary()));

  profile->setCvText("Ada, data scientist.");
  EXPECT_TRUE(capture().setup.hasProfile);
  // Documents still waiting to be built into the profile turn the fact off again, although the CV
  // text itself is still there.
  model->setPendingProfileDocuments({ProfileSource{UUID(), "cv.pdf", "text"}});
  EXPECT_FALSE(capture().setup.hasProfile);
}

TEST_F(RunInputTest, OnlyAnEnabledSearchWithATermIsRunnable) {
  // One search lacks a term and the other is switched off. Both are captured, but neither can run,
  // so the setup fact stays false until a search has both.
  addSearch({}, true);
  addSearch({"analyst"}, false);
  auto input = capture();
  EXPECT_EQ(input.searches.size(), 2u);
  EXPECT_FALSE(input.setup.hasRunnableSearch);
  auto runnable = addSearch({"analyst"}, true);
  input = capture();
  EXPECT_TRUE(input.setup.hasRunnableSearch);
  EXPECT_EQ(input.searchTitles().at(runnable->uuid()), "S");
}

TEST_F(RunInputTest, AFailingHookEndsTheCapture) {
  auto clients = outside.clients();
  // Lets the other reads pass and fails that of the searches. The error must leave capture as it
  // was thrown, with no half-filled input returned.
  clients.faults.beforeFetch = [](const std::string& entity) {
    if (entity == "SearchQuery") throw std::runtime_error("no searches");
  };
  EXPECT_THROW(RunInput::capture(*model, clients, AgentEngine::claude, "m"), std::runtime_error);
}

TEST(SearchInputTest, ConfigurationIgnoresTitlesDatesPortalOrderAndRadiiThatDoNotCount) {
  SearchInput base;
  base.terms = {"a", "b"};
  base.portals = {"x", "y"};
  // One place with coordinates and one without: a radius needs a centre, so only the first one's
  // radius can count.
  SearchPlace located{UUID(), "Zurich", 47.0, 8.0, 25};
  SearchPlace bare{UUID(), "Bern", std::nullopt, std::nullopt, 10};
  base.searchPlaces = {located, bare};

  struct Case {
    const char* name;
    std::function<void(SearchInput&)> change;
    bool same;
  };
  // Changing Bern from 10 to 50 km makes no difference, as it has no coordinates; changing Zurich
  // from 25 to 30 km does. Portals are compared without regard to order but not as a set: x, y, y
  // differs from x, y. Terms and places keep their order.
  std::vector<Case> cases{
      {"title and dates", [](SearchInput& s) { s.title = "Other"; s.scrapedAt["k"] = instant::now(); }, true},
      {"portals reordered", [](SearchInput& s) { s.portals = {"y", "x"}; }, true},
      {"radius without coordinates", [](SearchInput& s) { s.searchPlaces[1].radiusKm = 50; }, true},
      {"new place identities", [](SearchInput& s) { for (auto& p : s.searchPlaces) p.id = UUID(); }, true},
      {"terms reordered", [](SearchInput& s) { s.terms = {"b", "a"}; }, false},
      {"places reordered", [](SearchInput& s) { std::swap(s.searchPlaces[0], s.searchPlaces[1]); }, false},
      {"counting radius", [](SearchInput& s) { s.searchPlaces[0].radiusKm = 30; }, false},
      {"duplicate portal", [](SearchInput& s) { s.portals = {"x", "y", "y"}; }, false},
      {"age window", [](SearchInput& s) { s.maxAgeDays = 3; }, false},
      {"result limit", [](SearchInput& s) { s.resultLimit = 5; }, false},
      {"enabled switch", [](SearchInput& s) { s.isEnabled = false; }, false},
  };
  for (const auto& c : cases) {
    auto changed = base;
    c.change(changed);
    EXPECT_EQ(base.hasSameConfiguration(changed), c.same) << c.name;
    // Asked in both directions, because a comparison that looks only for the portals of one side
    // in the other could miss the duplicate one way round.
    EXPECT_EQ(changed.hasSameConfiguration(base), c.same) << c.name;
  }
}

class SearchHistoryTest : public RunInputTest {
 protected:
  ModelContext& context() { return model->mainContext(); }
  // The place gets a new UUID on each call, yet two calls with the same texts must give the same
  // key, so the id cannot be part of it.
  std::string key(const std::string& portal, const std::string& place, const std::string& term) {
    return ScrapeWindow::key(portal, SearchPlace{UUID(), place, std::nullopt, std::nullopt, 0}, term);
  }
};

TEST_F(SearchHistoryTest, ReconcilePrunesGoneCombinationsAndKeepsTheLaterDate) {
  auto search = std::make_shared<SearchQuery>("S", std::vector<std::string>{"analyst"}, "Basel");
  auto earlier = instant::fromSecondsSince1970(1'700'000'000);
  auto later = earlier + 24h;
  // Three stored dates with three different fates: the first is kept because it is later than the
  // run's, the second goes with its term, and the third stays because its key cannot be read as a
  // combination.
  search->setScrapedAt({
      {key("jobs", "Basel", "analyst"), later},        // current, newer than the run's date
      {key("jobs", "Basel", "old term"), earlier},     // a term the search no longer has
      {"legacy-key-of-another-shape", earlier},        // not ours to judge
  });
  context().insert(search);
  context().save();
  // The search as the run took it in. reconcile compares it with the stored one to see whether the
  // search was edited in the meantime.
  auto inputs = std::vector<SearchInput>{SearchInput(*search)};

  // The dates the run reached, by search and then by combination. The date for jobs is a day older
  // than the stored one and must not replace it; the one for other is new and is added.
  SearchHistory::Coverage coverage{
      {search->uuid(), {{key("jobs", "Basel", "analyst"), earlier}, {key("other", "Basel", "analyst"), later}}},
      {UUID(), {{key("jobs", "Basel", "analyst"), later}}},  // no such search
  };
  EXPECT_TRUE(SearchHistory::reconcile(inputs, coverage, context(), outside.clients()));
  std::map<std::string, Instant> expected{
      {key("jobs", "Basel", "analyst"), later},
      {key("other", "Basel", "analyst"), later},
      {"legacy-key-of-another-shape", earlier},
  };
  EXPECT_EQ(search->scrapedAt(), expected);
  EXPECT_FALSE(context().hasChanges());
  // Nothing left to change: nothing is saved.
  EXPECT_FALSE(SearchHistory::reconcile(inputs, coverage, context(), outside.clients()));
}

// The starts windows owe: a run sets one, or drops it once a reply reached it; those of
// combinations the search no longer has go with their dates.
TEST_F(SearchHistoryTest, ReconcileKeepsTheStartsWindowsOweAndDropsThoseReached) {
  auto search = std::make_shared<SearchQuery>("S", std::vector<std::string>{"analyst"}, "Basel");
  const auto earlier = instant::fromSecondsSince1970(1'700'000'000);
  search->setWindowStarts({
      {key("jobs", "Basel", "analyst"), earlier},     // reached by this run
      {key("other", "Basel", "analyst"), earlier},    // not reached: stays as it was
      {key("jobs", "Basel", "old term"), earlier},    // a term the search no longer has
      {"legacy-key-of-another-shape", earlier},
  });
  context().insert(search);
  context().save();
  SearchHistory::Coverage coverage{{search->uuid(), {{key("jobs", "Basel", "analyst"), earlier + 48h}}}};
  // An empty value means that the start was reached and is to be removed; a date sets a new one. A
  // combination that is not mentioned, such as other, keeps what it had.
  coverage.windowStarts[search->uuid()] = {{key("jobs", "Basel", "analyst"), std::nullopt},
                                           {key("more", "Basel", "analyst"), earlier + 24h}};
  EXPECT_TRUE(SearchHistory::reconcile({SearchInput(*search)}, coverage, context(), outside.clients()));
  // Of the four starts stored before, two remain and one is added: jobs was reached, the old term
  // is gone, other and the unreadable key stay, and more is new.
  const std::map<std::string, Instant> expected{{key("other", "Basel", "analyst"), earlier},
                                                {key("more", "Basel", "analyst"), earlier + 24h},
                                                {"legacy-key-of-another-shape", earlier}};
  EXPECT_EQ(search->windowStarts(), expected);
}

// A search without a place is searched in any location: its dates stay from run to run, so
// the next run asks only for what is new, also when a portal failed this time.
TEST_F(SearchHistoryTest, ASearchWithoutAPlaceKeepsTheDatesOfItsAnyLocationSearches) {
  auto search = std::make_shared<SearchQuery>("S", std::vector<std::string>{"analyst"}, "");
  const auto earlier = instant::fromSecondsSince1970(1'700'000'000);
  // A search in any location has an empty place in its key. That still matches the search as it is
  // now, while the key with Basel does not.
  search->setScrapedAt({{key("jobs", "", "analyst"), earlier}, {key("jobs", "Basel", "analyst"), earlier}});
  context().insert(search);
  context().save();
  // Only other was reached this time. The date of jobs must survive its absence from the coverage,
  // or the next run would ask for everything again.
  SearchHistory::Coverage coverage{{search->uuid(), {{key("other", "", "analyst"), earlier + 24h}}}};
  EXPECT_TRUE(SearchHistory::reconcile({SearchInput(*search)}, coverage, context(), outside.clients()));
  const std::map<std::string, Instant> expected{{key("jobs", "", "analyst"), earlier},
                                                {key("other", "", "analyst"), earlier + 24h}};
  EXPECT_EQ(search->scrapedAt(), expected) << "the Basel date went with the place; the others stay";
}

TEST_F(SearchHistoryTest, SearchesEditedOrDeletedDuringTheRunAreLeftAlone) {
  auto edited = std::make_shared<SearchQuery>("E", std::vector<std::string>{"analyst"}, "Basel");
  auto renamed = std::make_shared<SearchQuery>("R", std::vector<std::string>{"analyst"}, "Basel");
  auto deleted = std::make_shared<SearchQuery>("D", std::vector<std::string>{"analyst"}, "Basel");
  for (auto& s : {edited, renamed, deleted}) context().insert(s);
  context().save();
  std::vector<SearchInput> inputs{SearchInput(*edited), SearchInput(*renamed), SearchInput(*deleted)};
  // The limit is part of the configuration and the title is not, so of these two only the first
  // counts as edited.
  edited->setResultLimit(99);
  renamed->setTitle("Renamed");
  context().deleteModel(deleted);
  context().save();

  auto date = instant::now();
  SearchHistory::Coverage coverage;
  for (const auto& input : inputs) coverage[input.uuid] = {{key("jobs", "Basel", "analyst"), date}};
  // True because of the renamed search alone: the edited one is passed over and the deleted one is
  // not found, without either being an error.
  EXPECT_TRUE(SearchHistory::reconcile(inputs, coverage, context(), outside.clients()));
  EXPECT_TRUE(edited->scrapedAt().empty());
  EXPECT_EQ(renamed->scrapedAt().size(), 1u);
}

TEST_F(SearchHistoryTest, AFailedSaveRestoresEveryTouchedSearchAndRethrows) {
  auto search = std::make_shared<SearchQuery>("S", std::vector<std::string>{"analyst"}, "Basel");
  // A date that reconcile would prune, while the coverage below adds another one and a window
  // start, so the failed save has three changes to undo.
  auto before = std::map<std::string, Instant>{{key("jobs", "Basel", "gone"), instant::fromSecondsSince1970(1'700'000'000)}};
  search->setScrapedAt(before);
  context().insert(search);
  context().save();
  auto clients = outside.clients();
  clients.faults.beforeSave = [] { throw std::runtime_error("disk full"); };
  SearchHistory::Coverage coverage{{search->uuid(), {{key("jobs", "Basel", "analyst"), instant::now()}}}};
  coverage.windowStarts[search->uuid()] = {{key("jobs", "Basel", "analyst"), instant::now()}};
  EXPECT_THROW(SearchHistory::reconcile({SearchInput(*search)}, coverage, context(), clients), std::runtime_error);
  // The objects themselves are put back, so the main context does not go on showing dates that
  // never reached the store.
  EXPECT_EQ(search->scrapedAt(), before);
  EXPECT_TRUE(search->windowStarts().empty());
}

// ---- the service facade ----

class ScrapeServiceTest : public AppModelFixture {
 protected:
  // "done", or the thrown error's text.
  static QCoro::Task<std::string> scoreOne(ScrapeService& service, PersistentIdentifier id) {
    // The service is held by reference, so it must live until the task ends; the tests see to that
    // by waiting for the task in the same statement.
    try {
      co_await service.score(id, AgentEngine::claude, "sonnet");
      co_return "done";
    } catch (const std::exception& error) {
      co_return error.what();
    }
  }
};

TEST_F(ScrapeServiceTest, ARefusedDailyRunIsAFailedOutcomeWithTheReasonInTheErrorLine) {
  Gate gate;
  auto holding = coordinator().start(profileBuild(gate), Admission::exclusive).handle;
  ScrapeService service(*model, outside.clients());
  auto outcome = QCoro::waitFor(service.runDaily(AgentEngine::claude, "sonnet", false));
  // A refused daily run does not throw: the caller gets an ordinary outcome that says it failed,
  // with the reason in its errors.
  EXPECT_EQ(outcome.completion, Completion::failed);
  EXPECT_EQ(outcome.errors, std::vector<std::string>{busyText});
  EXPECT_EQ(outcome.found + outcome.stored + outcome.scored, 0);
  EXPECT_EQ(model->lastError(), busyText);
  EXPECT_EQ(service.lastHandle(), nullptr);
  EXPECT_EQ(coordinator().active(), holding);  // not joined

  // Scoring one posting is refused by throwing, leaving the error line alone.
  model->setLastError("");
  EXPECT_EQ(QCoro::waitFor(scoreOne(service, PersistentIdentifier{"Job", 1})), busyText);
  EXPECT_EQ(model->lastError(), "");
  gate.open();
  finish(holding);
}

TEST_F(ScrapeServiceTest, RequestsRunWithTheServicesOwnClients) {
  prepareSetup();
  // Five postings here against two in the fixture, so the counts tell whose clients were used.
  FakeOutside other;
  other.postings = 5;
  ScrapeService service(*model, other.clients());
  auto r = request(Kind::daily);  // carries the fixture's clients (2 postings)
  auto started = service.start(std::move(r), Admission::exclusive);
  EXPECT_EQ(service.lastHandle(), started.handle);
  auto result = finish(started.handle);
  // The clients carried by the request are replaced by the service's own: 5 found and not 2, and
  // the fixture's agent was not asked once.
  EXPECT_EQ(result.outcome.found, 5);
  EXPECT_EQ(other.scorings.load(), 5);
  EXPECT_EQ(outside.scorings.load(), 0);
}

TEST_F(ScrapeServiceTest, ScoringOnePostingReportsItsStartAndItsFailure) {
  prepareSetup();
  auto job = addWaitingJob("Lead analyst");
  ScrapeService service(*model, outside.clients());
  EXPECT_EQ(QCoro::waitFor(scoreOne(service, job->persistentModelID())), "done");
  auto stored = model->mainContext().fetch<Job>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->status(), "scored");

  // An id that names no posting fails the start.
  EXPECT_EQ(QCoro::waitFor(scoreOne(service, PersistentIdentifier{"Job", 9999})), ScrapeWorker::unavailableText);

  // (A failed start is reported at once; the operation then winds down.)
  ASSERT_TRUE(spinUntil([&] { return !coordinator().active(); }));

  // A scoring that fails ends the operation failed: its errors come back as one text.
  auto other = addWaitingJob("Data engineer");
  FakeOutside broken;
  // Called on the spot to build the clients: all come from broken, except that score always
  // throws.
  ScrapeService failing(*model, [&] {
    auto c = broken.clients();
    c.score = [](const ScoringRequest&, std::stop_token) -> ScoreReply {
      throw std::runtime_error("The agent crashed.");
    };
    return c;
  }());
  auto text = QCoro::waitFor(scoreOne(failing, other->persistentModelID()));
  EXPECT_NE(text, "done");
  // Searched for and not compared in full, because the agent's message may come back among other
  // text.
  EXPECT_NE(text.find("The agent crashed."), std::string::npos) << text;
}

}  // namespace

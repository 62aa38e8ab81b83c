// The run worker's lifecycle (saving, publishing, stopping, failing, sealing), its
// preparation per kind, and the scoring policy.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Support/ScrapeWorkerFixture.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;
using Completion = ScrapeWorker::Outcome::Completion;

namespace {

// Tests here queue worker calls through on(), then read the sink and the store from the test
// thread. Those that check delayed saves or throttling install a ManualRunClock before
// makeWorker(), so time moves for the worker when the test calls advance().
class ScrapeWorkerLifecycleTest : public WorkerFixture {};

// Three publish calls yield two sink events. The first passes, the second falls 50 ms later and is
// withheld, and the forced third passes with the detail the second one set. Both the throttle and
// the replacement of counts act on what reaches the sink, not on the state the worker keeps.
TEST_F(ScrapeWorkerLifecycleTest, PublishIsThrottledAndShowsOnlySavedCounts) {
  clock = std::make_shared<ManualRunClock>(false);
  makeWorker();
  on([&] {
    ScrapeProgressState state;
    state.scored = 7;
    state.stored = 3;
    // The saved counts are set below the working ones (5 against 7, 2 against 3), so the
    // assertions can tell which set a published event carries.
    worker->committer().durableOutcome.scored = 5;
    worker->committer().durableOutcome.stored = 2;
    worker->publish(state, false);  // first one always goes out
    clock->advance(50ms);
    state.detail = "held back";
    worker->publish(state, false);
    // A withheld publish still updates currentProgress, and that copy keeps the working count of 7
    // rather than the saved 5.
    EXPECT_EQ(worker->currentProgress().detail, "held back");
    EXPECT_EQ(worker->currentProgress().scored, 7);
    worker->publish(state, true);
    state.strongFits = std::nullopt;
    worker->startProgress(state);
    // startProgress reaches the sink as a Started event and is not counted as a publication, so
    // the total stays at the two that passed the throttle.
    EXPECT_EQ(worker->operationMetrics().publications, 2);
  });
  const auto published = sink.all<ScrapeProgressSink::Progress>();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].state.scored, 5);
  EXPECT_EQ(published[0].state.stored, 2);
  EXPECT_FALSE(published[0].state.strongFits.has_value());
  EXPECT_EQ(published[1].state.detail, "held back");
  const auto started = sink.all<ScrapeProgressSink::Started>();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].state.scored, 7) << "started carries the state unchanged";
}

// An unforced save is put off and leaves a delayed save waiting on the clock. Further requests
// before it wakes join that one, so three inserts end in a single write that stores all three
// jobs.
TEST_F(ScrapeWorkerLifecycleTest, PutOffSavesGetOneTrailingSaveThatSavesLater) {
  clock = std::make_shared<ManualRunClock>(false);
  makeWorker();
  on([&] {
    for (int i = 0; i < 3; ++i) {
      worker->context().insert(std::make_shared<Job>("k" + std::to_string(i), "T", "C", "u"));
      worker->save(false);
    }
    EXPECT_TRUE(worker->hasPendingSave());
    EXPECT_EQ(worker->committer().saves, 0);
  });
  ASSERT_TRUE(clock->awaitSleepers(1));
  // This pause is in real time. It gives a wrongly scheduled second delayed save the chance to
  // reach the clock before the sleepers are counted.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock->sleepers(), 1u) << "one trailing save for three put-off requests";
  EXPECT_TRUE(storedJobs().empty());
  clock->advance(250ms);
  // Advancing the clock only wakes the delayed save, which then runs on its own. The loop polls
  // for up to 30 seconds (6000 times 5 ms) and ends as soon as the three jobs are stored.
  for (int i = 0; i < 6000 && storedJobs().size() < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(storedJobs().size(), 3u);
  on([&] {
    EXPECT_FALSE(worker->hasPendingSave());
    EXPECT_EQ(worker->committer().saves, 1);
    EXPECT_EQ(worker->committer().pendingWrites, 0);
  });
}

// A forced save writes at once and takes over the put-off request. If the delayed save still wrote
// when its time came, the save count would be 2 instead of 1.
TEST_F(ScrapeWorkerLifecycleTest, ABatchThatClosesCancelsTheSleepingTrailingSave) {
  clock = std::make_shared<ManualRunClock>(false);
  makeWorker();
  on([&] {
    worker->context().insert(std::make_shared<Job>("k1", "T", "C", "u"));
    worker->save(false);
    EXPECT_TRUE(worker->hasPendingSave());
    worker->save(true);
    EXPECT_FALSE(worker->hasPendingSave());
  });
  ASSERT_TRUE(clock->awaitSleepers(1));
  // One second is well beyond the 250 ms that releases a delayed save in the neighbouring tests,
  // so a wait that had survived would show up in the count below.
  clock->advance(1s);
  on([&] {
    worker->settle();
    EXPECT_EQ(worker->committer().saves, 1);
  });
}

// A delayed save has no caller to throw to, so its failure goes to the sink and is also kept in
// the worker. The next step that touches the worker then throws it.
TEST_F(ScrapeWorkerLifecycleTest, AFailedTrailingSaveIsReportedAndStopsTheNextStep) {
  clock = std::make_shared<ManualRunClock>(false);
  clients.faults.beforeSave = [] { throw std::runtime_error("Disk full"); };
  makeWorker();
  on([&] {
    worker->context().insert(std::make_shared<Job>("k1", "T", "C", "u"));
    worker->save(false);
  });
  ASSERT_TRUE(clock->awaitSleepers(1));
  clock->advance(250ms);
  for (int i = 0; i < 6000 && sink.errors().empty(); ++i) std::this_thread::sleep_for(5ms);
  const std::string message =
      "Could not save changes: Disk full. The operation stopped; only previously saved jobs and scores are kept.";
  EXPECT_EQ(sink.errors(), std::vector<std::string>{message});
  on([&] {
    ScrapeProgressState progress;
    // Saving, fetching and the cancellation check each throw the same stored message in turn,
    // which shows that throwing it once does not clear it. A work loop therefore stops at
    // whichever of these it reaches first.
    for (const auto& step : std::vector<std::function<void()>>{[&] { worker->save(false); },
                                                               [&] { worker->fetchJobs(); },
                                                               [&] { worker->isCancelled(progress); }}) {
      try {
        step();
        ADD_FAILURE() << "expected the stored failure";
      } catch (const ScrapeWorker::PersistenceFailure& failure) {
        EXPECT_EQ(failure.message, message);
      }
    }
  });
}

// When a run fails, counts fall back to what was durably saved: 12 were scored and checkpointed
// but 10 saved, so both the outcome and the last progress say 10. The strong-fit number is left
// out altogether, although both a working 5 and a saved 4 exist.
TEST_F(ScrapeWorkerLifecycleTest, FailedReportsOnlySavedCountsAndMarksTheActivePhase) {
  makeWorker();
  const auto outcome = on([&] {
    auto& committer = worker->committer();
    committer.durableOutcome.scored = 10;
    committer.checkpointOutcome.scored = 12;
    committer.durableStrongFits = 4;
    ScrapeProgressState state;
    state.begin("score");
    state.scored = 12;
    state.strongFits = 5;
    worker->publish(state, true);
    // This job is inserted but never saved, so the empty store checked below proves that failed()
    // discards pending changes instead of writing them.
    worker->context().insert(std::make_shared<Job>("unsaved", "T", "C", "u"));
    return worker->failed(std::make_exception_ptr(std::runtime_error("The disk went away.")));
  });
  EXPECT_EQ(outcome.completion, Completion::failed);
  EXPECT_EQ(outcome.scored, 10);
  EXPECT_EQ(outcome.errors, std::vector<std::string>{"The disk went away."});
  EXPECT_TRUE(storedJobs().empty()) << "unsaved changes are rolled back";
  const auto last = sink.all<ScrapeProgressSink::Progress>().back().state;
  EXPECT_EQ(last.scored, 10);
  EXPECT_FALSE(last.strongFits.has_value());
  EXPECT_TRUE(last.isFinished);
  EXPECT_EQ(last.detail, "The disk went away.");
  EXPECT_EQ(last.stoppedReason, "The disk went away.");
  EXPECT_EQ(last.phase("score")->state, ScrapeProgressState::PhaseState::failed);
  EXPECT_EQ(last.phase("search")->state, ScrapeProgressState::PhaseState::done);
  EXPECT_EQ(sink.errors(), std::vector<std::string>{"The disk went away."});
  // Without an active phase the last one fails.
  on([&] {
    // Starting afresh with a default state removes the active score phase from above, so failed()
    // has to fall back to the last phase in the list.
    worker->startProgress(ScrapeProgressState());
    worker->failed(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_EQ(worker->finalProgress()->phases.back().state, ScrapeProgressState::PhaseState::failed);
  });
}

// complete() looks at the cancellation itself, so a stop that arrives after the work has returned
// still turns the outcome into cancelled. It adds the stop line only when the errors do not
// already explain the stop: an empty list gains one line, while a list holding the rescore text
// stays at its two entries.
TEST_F(ScrapeWorkerLifecycleTest, CompleteAddsTheStopLineOnceAndSeesLateStops) {
  struct Case {
    std::vector<std::string> errors;
    bool stopBefore;
    std::vector<std::string> expected;
    Completion completion;
  };
  const std::vector<Case> cases{
      {{}, false, {}, Completion::completed},
      {{}, true, {ScrapeWorker::stoppedByYouText}, Completion::cancelled},
      {{"x", ScrapeWorker::rescoreStoppedText}, true, {"x", ScrapeWorker::rescoreStoppedText}, Completion::cancelled},
  };
  for (const auto& c : cases) {
    // A stop request stays set on its cancellation object, so each case gets a new one before
    // makeWorker(). Otherwise the stop from the second case would carry over into the later one.
    cancellation = std::make_shared<RunCancellation>();
    makeWorker();
    if (c.stopBefore) cancellation->request();  // after the work step's last check
    const auto outcome = on([&] {
      // prepare() succeeds here even when a stop was already requested. Revoked results, by
      // contrast, make it throw CancellationError.
      worker->prepare(request("daily"), UUID());
      ScrapeProgressState progress;
      ScrapeWorker::Outcome working;
      working.errors = c.errors;
      return worker->complete(*worker->preparedRun(), progress, working);
    });
    EXPECT_EQ(outcome.errors, c.expected);
    EXPECT_EQ(outcome.completion, c.completion);
    EXPECT_TRUE(worker->finalProgress()->isFinished);
  }
}

// Sealing first writes what was put off, then makes the cancellation refuse results. Afterwards
// the worker turns down work in two ways: save and prepare throw CancellationError, while the
// scoring entry points return a cancelled outcome with nothing scored.
TEST_F(ScrapeWorkerLifecycleTest, SealingSavesRevokesResultsAndRefusesLaterWork) {
  clock = std::make_shared<ManualRunClock>(false);
  makeWorker();
  on([&] {
    worker->context().insert(std::make_shared<Job>("k1", "T", "C", "u"));
    worker->save(false);
    worker->finishAndSeal();
  });
  ASSERT_TRUE(clock->awaitSleepers(1));
  EXPECT_EQ(storedJobs().size(), 1u);
  EXPECT_FALSE(cancellation->acceptsResults());
  // Moves past the delay of the save that was put off before sealing, so a late wake-up meets an
  // already sealed worker.
  clock->advance(1s);
  on([&] {
    EXPECT_TRUE(worker->sealed());
    EXPECT_THROW(worker->save(false), CancellationError);
    EXPECT_THROW(worker->prepare(request("daily"), UUID()), CancellationError);
    EXPECT_EQ(worker->performScoreBacklog(AgentEngine::claude, "").completion, Completion::cancelled);
    const auto single = worker->scoreOne(AgentEngine::claude, "");
    EXPECT_EQ(single.completion, Completion::cancelled);
    EXPECT_EQ(single.scored, 0);
  });
}

// The failed write is still thrown to the caller, but only after the worker is sealed and results
// are revoked, so a store that cannot be written never leaves the worker open.
TEST_F(ScrapeWorkerLifecycleTest, FinishAndSealReportsAFailedSaveButSealsAnyway) {
  clients.faults.beforeSave = [] { throw std::runtime_error("Read-only store"); };
  makeWorker();
  on([&] {
    worker->context().insert(std::make_shared<Job>("k1", "T", "C", "u"));
    EXPECT_THROW(worker->finishAndSeal(), ScrapeWorker::PersistenceFailure);
    EXPECT_TRUE(worker->sealed());
  });
  EXPECT_FALSE(cancellation->acceptsResults());
}

// Unlike a failed save, a failed read is thrown to its caller and not stored as the persistence
// failure. The same worker can therefore read again once the cause is gone.
TEST_F(ScrapeWorkerLifecycleTest, AFailingFetchHookIsAReadFailureThatIsNotKept) {
  bool failFetch = true;
  // The hook captures the flag by reference, so clearing it later lets the second fetch through
  // without building a new worker. The entity check limits the failure to job fetches.
  clients.faults.beforeFetch = [&failFetch](const std::string& entity) {
    if (failFetch && entity == "Job") throw std::runtime_error("Fetch refused");
  };
  makeWorker();
  on([&] {
    try {
      worker->fetchJobs();
      ADD_FAILURE();
    } catch (const ScrapeWorker::PersistenceFailure& failure) {
      EXPECT_EQ(failure.message, "Could not read saved data: Fetch refused");
    }
    failFetch = false;
    EXPECT_NO_THROW(worker->fetchJobs());
    EXPECT_FALSE(worker->committer().persistenceFailure.has_value());
  });
}

// ---- preparation ----

class ScrapeWorkerPrepareTest : public WorkerFixture {};

// Each kind checks its own needs before anything starts. A daily run gives one general setup text,
// a backlog names the missing piece after the waiting count, and a rescore looks at the profile
// input, being refused even with all setup facts true.
TEST_F(ScrapeWorkerPrepareTest, RefusalsSayWhatIsMissing) {
  struct Case {
    std::string name;
    std::string kind;
    // The three facts stand for agent, profile and search, in that order, as the case names show.
    SetupProgress::Facts facts;
    std::optional<ProfileInput> profile;
    std::string message;
  };
  const ProfileInput complete{"s", "fp-1", true, true};
  const ProfileInput incomplete{"s", "fp-1", false, false};
  const std::vector<Case> cases{
      {"daily without an agent", "daily", {false, true, true}, complete, ScrapeWorker::finishSetupText},
      {"daily without a search", "daily", {true, true, false}, complete, ScrapeWorker::finishSetupText},
      {"backlog without an agent", "backlog", {false, true, true}, complete,
       "3 waiting to be scored: the AI has not been tested yet \u2014 open Settings and test it."},
      {"backlog without a profile", "backlog", {true, false, true}, complete,
       "3 waiting to be scored: there is no profile yet \u2014 import a CV on the Profile page."},
      {"backlog without a search", "backlog", {true, true, false}, complete,
       "3 waiting to be scored: there is no search to run yet."},
      {"rescore without a complete profile", "rescore", {true, true, true}, incomplete,
       "there is no profile yet \u2014 import a CV on the Profile page"},
      {"rescore without a profile", "rescore", {true, true, true}, std::nullopt,
       "there is no profile yet \u2014 import a CV on the Profile page"},
      {"single without a posting", "single", {true, true, true}, complete, "The posting or profile is unavailable."},
  };
  // These three unscored jobs produce the "3 waiting" in the backlog messages. Without them a
  // backlog would return 0 instead of refusing, because setup is not checked when nothing waits.
  for (int i = 0; i < 3; ++i) addJob("waiting " + std::to_string(i));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input.setup = c.facts;
    input.profile = c.profile;
    makeWorker();
    on([&] {
      try {
        worker->prepare(request(c.kind), UUID());
        ADD_FAILURE() << "expected a refusal";
      } catch (const ScrapeWorker::PersistenceFailure& failure) {
        EXPECT_EQ(failure.message, c.message);
      }
    });
    EXPECT_TRUE(sink.all<ScrapeProgressSink::Started>().empty());
  }
  // Checked once after all cases, since a record left by any refusal would still be in the store.
  EXPECT_TRUE(storedRuns().empty());
}

// A single run prepares exactly one job. The last flag of the profile decides, not the one before
// it, and the identifier must match both row and entity: the final case uses the job's own row
// number under the run entity and is refused.
TEST_F(ScrapeWorkerPrepareTest, SingleNeedsAPostingAndASourceProfile) {
  const auto job = addJob("Picked");
  struct Case {
    std::optional<PersistentIdentifier> id;
    ProfileInput profile;
    int expected;  // -1: refused
  };
  const std::vector<Case> cases{
      {job->persistentModelID(), {"s", "fp", false, true}, 1},  // a source profile suffices
      {job->persistentModelID(), {"s", "fp", true, false}, -1},
      {PersistentIdentifier{Job::entityDescription().name, 9999}, {"s", "fp", true, true}, -1},
      {PersistentIdentifier{ScrapeRun::entityDescription().name, job->persistentModelID().rowID}, {"s", "fp", true, true}, -1},
  };
  for (const auto& c : cases) {
    input.profile = c.profile;
    makeWorker();
    auto r = request("single");
    r.jobID = c.id;
    on([&] {
      if (c.expected < 0) {
        EXPECT_THROW(worker->prepare(r, UUID()), ScrapeWorker::PersistenceFailure);
      } else {
        EXPECT_EQ(worker->prepare(r, UUID()), c.expected);
      }
    });
  }
}

// An empty selection is a quiet 0, not a refusal. No event is sent and no run is stored, even with
// all setup facts false.
TEST_F(ScrapeWorkerPrepareTest, NothingToDoLeavesNoRecordAndNoProgress) {
  input.setup = SetupProgress::Facts{false, false, false};  // not consulted when nothing waits
  addJob("scored already", "scored");
  for (const std::string kind : {"backlog", "rescore", "profile"}) {
    makeWorker();
    EXPECT_EQ(on([&] { return worker->prepare(request(kind), UUID()); }), 0) << kind;
  }
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(storedRuns().empty());
}

// A backlog reports the number of jobs it selected and starts with one score phase. A daily run
// also returns 0 when prepared, yet there it does not mean nothing to do: it starts three phases,
// leaves toScore unset and stores its record.
TEST_F(ScrapeWorkerPrepareTest, PreparedOperationsStartTheirPhasesAndSaveTheirRecord) {
  // The last argument runs 10, 9, 8, 7, making "waiting 0" the oldest job, although it is also the
  // first one added. The check on the front of the selection relies on this.
  for (int i = 0; i < 4; ++i) addJob("waiting " + std::to_string(i), "new", "text", 10 - i);
  makeWorker();
  auto backlog = request("backlog");
  backlog.isFirstRun = true;
  EXPECT_EQ(on([&] { return worker->prepare(backlog, runID); }), 4);
  auto started = sink.all<ScrapeProgressSink::Started>();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(started[0].state.phases.size(), 1u);
  EXPECT_EQ(started[0].state.phases[0].id, "score");
  EXPECT_EQ(started[0].state.toScore, 4);
  EXPECT_TRUE(started[0].state.isFirstRun);
  auto runs = storedRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]->kind(), "backlog");
  EXPECT_EQ(runs[0]->uuid(), runID);
  EXPECT_EQ(on([&] { return worker->readJob(worker->preparedSelection().front())->title(); }), "waiting 0")
      << "oldest first";

  // Drops the backlog's events so that the single Started event expected next can only come from
  // the daily run.
  sink.clear();
  makeWorker();
  EXPECT_EQ(on([&] { return worker->prepare(request("daily"), UUID()); }), 0);
  started = sink.all<ScrapeProgressSink::Started>();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].state.phases.size(), 3u);
  EXPECT_FALSE(started[0].state.toScore.has_value());
  // The store is not cleared between the two halves, so this counts the backlog record and the
  // daily one.
  EXPECT_EQ(storedRuns().size(), 2u);
}

// The check for revoked results falls between the Started event and the saving of the record. One
// Started event is therefore already out when prepare() throws, but no run is stored.
TEST_F(ScrapeWorkerPrepareTest, RevokedResultsStopPreparationBeforeTheRecord) {
  addJob("waiting");
  makeWorker();
  cancellation->revokeResults();
  EXPECT_THROW(on([&] { return worker->prepare(request("backlog"), UUID()); }), CancellationError);
  EXPECT_EQ(sink.all<ScrapeProgressSink::Started>().size(), 1u);
  EXPECT_TRUE(storedRuns().empty());
}

// ---- policy ----

TEST(RunClockTest, WaitsCountTheTimeTheComputerSlept) {
  using scrapeworker::sleepOnContinuousClock;
  // A clock that keeps counting through a suspend: after the first slice it reads 60 s
  // later, as when the lid was closed for a minute.
  std::atomic<int> reads{0};
  // The first read gives 0 and every later one 60 s. After one 20 ms slice the elapsed time
  // already exceeds the requested 20 s, so the wait returns true almost at once.
  const auto suspended = [&] { return reads++ == 0 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(60s); };
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleepOnContinuousClock(suspended, 20s, {}, 20ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the 20-second wait ignored the minute asleep";

  // Without a suspend the whole time is waited.
  const auto awake = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  // The empty stop token can never be triggered, so this wait can only end by the clock reaching
  // 120 ms, in slices of 20 ms.
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleepOnContinuousClock(awake, 120ms, {}, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);

  // A stop ends it at once.
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  start = std::chrono::steady_clock::now();
  // False tells the caller that the wait was cut short by a stop rather than completed. The limit
  // below leaves ample room over the 50 ms after which the stop is requested.
  EXPECT_FALSE(sleepOnContinuousClock(awake, 60s, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The thread must be joined before it goes out of scope, because destroying a joinable
  // std::thread ends the process. It also uses the stop source by reference.
  stopper.join();
}

// The kind of failure is decided first and the attempt number matters only for those worth
// repeating. These go from retry(5) to retry(20) to exhausted on the third attempt, while a stop,
// a usage limit or a missing or signed-out agent gives the same kind of answer whatever the
// attempt.
TEST(ScoringPolicyTest, DecidesByFailureAndAttempt) {
  // A fixed time passed into the policy makes the pause times exact, so they can be compared for
  // equality.
  const Instant now = instant::fromSecondsSince1970(1'800'000'000);
  // Five minutes in the past on purpose: the policy returns a reported reset time unchanged
  // instead of moving it up to now. Without a reported time it pauses for 1800 seconds, half an
  // hour from now.
  const Instant reset = now - std::chrono::minutes(5);
  using D = ScoringPolicy::Decision;
  struct Case {
    std::string name;
    std::exception_ptr error;
    int attempt;
    D expected;
  };
  const auto limited = AgentRunner::Failure::rateLimited(AgentEngine::claude, "usage limit", reset);
  const auto limitedNoTime = AgentRunner::Failure::rateLimited(AgentEngine::codex, "usage limit", std::nullopt);
  const auto failed = AgentRunner::Failure::failed(AgentEngine::claude, "boom");
  const std::vector<Case> cases{
      {"stop", std::make_exception_ptr(CancellationError()), 3, D::cancelled()},
      {"usage limit with a past reset time", std::make_exception_ptr(limited), 1, D::pause(reset)},
      {"usage limit without a time", std::make_exception_ptr(limitedNoTime), 2, D::pause(now + std::chrono::seconds(1800))},
      {"not installed", std::make_exception_ptr(AgentRunner::Failure::notInstalled(AgentEngine::claude)), 1, D::permanent()},
      {"signed out", std::make_exception_ptr(AgentRunner::Failure::authenticationFailed(AgentEngine::claude, "x")), 2,
       D::permanent()},
      {"failed, first try", std::make_exception_ptr(failed), 1, D::retry(5)},
      {"failed, second try", std::make_exception_ptr(failed), 2, D::retry(20)},
      {"failed, third try", std::make_exception_ptr(failed), 3, D::exhausted()},
      {"unreadable reply", std::make_exception_ptr(AgentOutput::Failure::noJSONFound("hi")), 1, D::retry(5)},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), 4, D::exhausted()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ScoringPolicy::decision(c.error, c.attempt, now) == c.expected) << c.name;
  }
}

}  // namespace

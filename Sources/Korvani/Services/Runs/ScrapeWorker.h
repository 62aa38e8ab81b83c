#pragma once

// The run worker: performs exactly one operation for the run coordinator (the daily run,
// backlog scoring, rescoring of outdated scores, or the scoring of one posting) on a
// ingestion executor and a store context of its own, and reports back through a progress
// sink and the outcome it returns.
//
// It behaves as an actor: every member below that is not static runs on the worker's
// executor (`run(...)` queues a job there). When an operation waits for an outside call
// (a portal search, a posting's detail, an agent) or a retry wait, that call runs on a
// helper thread while the executor thread serves the worker's own queued jobs, so a
// trailing save that comes due meanwhile is made at once, as it would be between two
// steps. Sink deliveries block the executor thread until the main thread has applied
// them, which keeps events in order.
//
// A user's stop reaches the worker two ways: the operation's RunCancellation (shared with
// the coordinator) and the operation's stop token, which ends running outside calls and
// retry waits at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Korvani/Store/IngestionExecutor.h"
#include "Korvani/Services/Runs/PostingDate.h"
#include "Korvani/Services/Runs/RunBatchCommitter.h"
#include "Korvani/Services/Runs/RunInput.h"
#include "Korvani/Services/Runs/ScoringPolicy.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Services/Runs/ScrapeProgressSink.h"
#include "Korvani/Services/Runs/ScrapeWorkerRecords.h"
#include "KorvaniKit/Runtime/RunCancellation.h"
#include "KorvaniKit/Runtime/Threads.h"

namespace korvani {

namespace ScoringPolicy {
// What to do after try number `attempt` (1 for the first) of one posting failed with
// `error`: a usage limit pauses until the time the agent named (else 30 minutes from
// `now`), a missing or signed-out agent is permanent, a stop is a stop, and anything
// else is tried again after 5 and then 20 seconds before the posting is given up.
Decision decision(const std::exception_ptr& error, int attempt, Instant now);
}  // namespace ScoringPolicy

class ScrapeWorker : public std::enable_shared_from_this<ScrapeWorker> {
 public:
  using Outcome = scrapeworker::Outcome;
  using Metrics = scrapeworker::Metrics;
  using PersistenceFailure = scrapeworker::PersistenceFailure;
  using RunClock = scrapeworker::RunClock;
  using JobList = std::vector<std::shared_ptr<Job>>;

  // What `prepare` reads of the coordinator's request. `kind` is the kind's raw value:
  // "daily", "backlog", "rescore", "single" (or "profile", which has nothing to prepare).
  struct Request {
    std::string kind = "daily";
    bool isFirstRun = false;
    std::int64_t withinDays = 7;
    std::int64_t limit = 50;
    std::optional<PersistentIdentifier> jobID;
  };

  // What the coordinator builds a worker with.
  struct Setup {
    std::shared_ptr<IngestionExecutor> executor;  // a new one, for this worker alone
    std::shared_ptr<ModelContainer> modelContainer;
    RunInput input;
    ScrapeClients clients;
    ScrapeProgressSink sink;
    SearchHistorySink history;
    std::shared_ptr<RunCancellation> cancellation;
    UUID operationID;
    // The operation's task: a stop request ends running outside calls and retry waits.
    std::stop_token task;
    std::shared_ptr<const RunClock> clock = RunClock::system();
  };

  // Texts the user reads.
  static constexpr const char* stoppedByYouText = "Stopped by you. Saved jobs and scores are preserved.";
  static constexpr const char* rescoreStoppedText = "Stopped by you. The scores already made are kept.";
  static constexpr const char* noProfileScoringText =
      "No profile yet, so nothing was scored. Import a CV on the Profile page.";
  static constexpr const char* finishSetupText =
      "Finish setup first: connect an AI, build a profile from your documents, and add a search.";
  static constexpr const char* noProfileRescoreText = "there is no profile yet \u2014 import a CV on the Profile page";
  static constexpr const char* unavailableText = "The posting or profile is unavailable.";
  static constexpr const char* noBunText = "bun is not installed, so no portal can run. Install bun, then try again.";
  static constexpr const char* noEnabledSearchText = "No enabled searches. Add one on the Searches page.";
  static constexpr const char* oneSearchOffText =
      "The search asked for is switched off, so nothing was run. Switch it on on the Searches page.";
  // Portals are installed in the Portals section of the settings' General tab.
  static constexpr const char* noReadyPortalText =
      "No portal is ready to run. Install one under Portals in Settings > General.";
  static constexpr const char* installPortalHint = "install it under Portals in Settings > General";

  // Policy and timing.
  static constexpr std::chrono::milliseconds publishInterval{100};
  static constexpr std::chrono::milliseconds trailingSaveDelay{250};
  static constexpr int strongFitScore = 75;
  static constexpr int failureStreakLimit = 5;
  // A posting whose detail read failed this often (for reasons that may pass) is given up
  // as "unreachable"; until then later runs read it again.
  static constexpr int fetchAttemptLimit = 3;
  // Portal calls one search task may make when its replies fill their limit with postings
  // the store already holds: each asks for one limit's worth more.
  static constexpr int searchRoundLimit = 5;
  // The status earlier versions gave a posting whose prompt was longer than one
  // command-line argument could carry. Nothing is marked so any more; a run puts such
  // postings back to waiting.
  static constexpr const char* unsendableStatus = "too long to score";

  // Built off the main thread in normal use (initializationOnMainThread records it).
  static std::shared_ptr<ScrapeWorker> make(Setup setup);
  ~ScrapeWorker();
  ScrapeWorker(const ScrapeWorker&) = delete;
  ScrapeWorker& operator=(const ScrapeWorker&) = delete;

  // Queues `f` on the worker's executor; its result or error comes back through the future.
  template <typename F>
  auto run(F&& f) {
    return executor_->run(std::forward<F>(f));
  }
  bool isCurrent() const { return executor_->isCurrent(); }

  // ---- the coordinator's calls, in this order ----

  // Checks the request against the captured setup, selects the postings, starts the
  // progress of the kind and inserts and saves the run record. Returns how many postings
  // were selected (0 for a daily run; for the other kinds 0 means nothing to do, and then
  // no record exists and no progress was started). Throws PersistenceFailure (refusals,
  // store failures) or CancellationError (sealed, results revoked).
  int prepare(const Request& request, const UUID& runID);

  Outcome performRunDaily(AgentEngine engine, const std::string& model, bool isFirstRun);
  Outcome performScoreBacklog(AgentEngine engine, const std::string& model);
  Outcome performRescoreOutdated(AgentEngine engine, const std::string& model, std::int64_t withinDays,
                                 std::int64_t limit);
  // Never throws: every failure becomes the outcome of failed().
  Outcome scoreOne(AgentEngine engine, const std::string& model);

  // Ends the operation after an error: drops unsaved changes and reports the last saved
  // counts with the error's text. Never throws.
  Outcome failed(const std::exception_ptr& error);
  // Waits for a pending trailing save and publishes the end state once more.
  void settle();
  // Saves for the last time, then seals the worker and revokes results (also when the save
  // fails, whose error is then thrown).
  void finishAndSeal();
  // The metrics the coordinator returns with the outcome.
  Metrics metrics() const;

  // ---- the steps the operations are made of ----

  // Asks for a save: batched through the committer, with one trailing forced save
  // scheduled when a request is put off.
  void save(bool force);
  // Remembers the state; sends it (with the last saved counts) unless one was sent less
  // than 0.1 s ago and `force` is false.
  void publish(const ScrapeProgressState& state, bool force);
  void startProgress(const ScrapeProgressState& state);
  // Rethrows a stored save failure; turns a stopped task into a stop request and a stop
  // request into a cancelled progress. Returns whether the progress is cancelled.
  bool isCancelled(ScrapeProgressState& progress);
  // Ends a work step: closes the run record, saves and returns the final outcome.
  Outcome complete(ScrapeRun& run, ScrapeProgressState& progress, Outcome& outcome);
  // Every stored posting. Throws PersistenceFailure ("Could not read saved data: …"), as
  // do the narrower reads below, which read only what they need so a run over many
  // postings never holds them all.
  JobList fetchJobs();
  // One posting, or nothing when it is gone.
  std::shared_ptr<Job> readJob(const PersistentIdentifier& id);
  // The keys of every saved posting, and the key of today of one saved under an older form.
  std::unordered_set<std::string> storedKeys();
  // The saved postings whose detail read failed for a reason that may pass, or was put off
  // because the portal asked for fewer requests, to be read again (status "new", a failure
  // noted, fewer than fetchAttemptLimit attempts).
  JobList unreadJobs();
  // The saved postings waiting for a first score (no score, status "new", a description),
  // oldest first.
  std::vector<PersistentIdentifier> pendingScoreIDs();
  std::int64_t pendingScoreCount();
  // Scored postings whose score was made against another profile, oldest first, at most
  // `limit`; only postings first seen within `withinDays` (when 1 or more). One query.
  std::vector<PersistentIdentifier> outdatedScoreIDs(const std::optional<std::string>& profileFingerprint,
                                                     std::int64_t withinDays, std::int64_t limit, Instant now);

  // ---- scoring ----

  ScoringRequest scoringRequest(const Job& job, const ProfileInput& profile) const;
  static Prompts::PostingContext postingContext(const Job& job);
  // Postings an earlier version marked too long to score go back to waiting: prompts reach
  // the agent on standard input, which takes any length.
  void releaseTooLongMarks();
  // Credits one scored posting to its search's statistics.
  static void attribute(const Job& job, const std::map<UUID, std::string>& titles, Outcome& outcome);
  // The scoring loop with its retry and pause policy.
  void scorePending(AgentEngine engine, const std::string& modelName, ScrapeProgressState& progress,
                    ScrapeRun& run, Outcome& outcome);
  // "Claude Code" or "Codex": what a score stores as its engine.
  static std::string engineName(AgentEngine engine);

  // ---- daily run helpers ----

  // Usable results whose key is not stored yet (the first of equal keys wins), newest
  // first; undated ones last, in their order.
  static std::vector<PortalResult> newPostings(const std::vector<PortalResult>& results,
                                               const std::unordered_set<std::string>& storedKeys);
  // Results dated on or after `firstDay` (midnight UTC, as dates are read; see
  // ScrapeWindow::firstDay), plus the undated ones; all of them without a first day.
  static std::vector<PortalResult> withinWindow(const std::vector<PortalResult>& results,
                                                const std::optional<Instant>& firstDay);

  // ---- dates ----

  static std::optional<Instant> date(const std::optional<std::string>& text);
  static const DayFormatter& isoFormatter() { return PostingDate::isoFormatter(); }

  // ---- state, for the coordinator and tests (executor only) ----

  bool sealed() const { return sealed_; }
  const RunBatchCommitter& committer() const { return committer_; }
  RunBatchCommitter& committer() { return committer_; }
  const ScrapeProgressState& currentProgress() const { return currentProgress_; }
  const std::optional<ScrapeProgressState>& finalProgress() const { return finalProgress_; }
  const std::shared_ptr<ScrapeRun>& preparedRun() const { return preparedRun_; }
  // The postings the prepared operation scores, loaded one at a time when scored.
  const std::vector<PersistentIdentifier>& preparedSelection() const { return preparedSelection_; }
  const Metrics& operationMetrics() const { return operationMetrics_; }
  bool hasPendingSave() const { return pendingSaveTask_ != nullptr; }
  const UUID& operationID() const { return operationID_; }
  const RunInput& input() const { return input_; }
  ModelContext& context() { return executor_->modelContext(); }

 private:
  // What the daily run takes of the worker (DailyRun::Worker).
  class DailyRunSteps;

  // Runs `read` on the worker's context, with the fault hook and the failure text of fetchJobs.
  template <typename Read>
  auto readJobs(Read&& read);
  struct Mailbox;
  struct TrailingSave;

  explicit ScrapeWorker(Setup setup);

  void resetOperation();
  ScrapeRun& preparedRecord();
  void scheduleTrailingSave();
  // Cancels the trailing save; with `wait`, also waits until its task has ended (serving
  // the worker's queue meanwhile, so one already past its sleep finishes its save).
  void cancelPendingSave(bool wait);
  void applyScore(const std::shared_ptr<Job>& job, const ProfileInput& profile, AgentEngine engine);
  // Writes a failure's sentence into the run record and closes it, or, when the store
  // refuses that save too, keeps the sentence for the next start's recovery.
  void recordFailure(const std::exception_ptr& error, const std::string& message);
  void send(const ScrapeProgressSink::Event& event);
  // A progress state with only the "score" phase.
  static ScrapeProgressState scoringState();

  // Runs `call` on a helper thread and serves the worker's queue until it returns.
  template <typename F>
  auto suspend(F&& call) -> std::invoke_result_t<F&>;
  // Serves the worker's queue until `done` holds (checked under the queue's lock).
  void serveUntil(const std::function<bool()>& done);

  const std::shared_ptr<IngestionExecutor> executor_;
  const std::shared_ptr<ModelContainer> modelContainer_;
  const RunInput input_;
  const ScrapeClients clients_;
  Metrics operationMetrics_;
  const ScrapeProgressSink sink_;
  const SearchHistorySink history_;
  ScrapeProgressState currentProgress_;
  std::optional<ScrapeProgressState> finalProgress_;
  const std::shared_ptr<RunCancellation> cancellation_;
  const UUID operationID_;
  std::shared_ptr<ScrapeRun> preparedRun_;
  std::vector<PersistentIdentifier> preparedSelection_;
  RunClock::ContinuousInstant lastPublish_;
  bool sealed_ = false;
  std::shared_ptr<TrailingSave> pendingSaveTask_;
  RunBatchCommitter committer_;

  const std::stop_token task_;
  const std::shared_ptr<const RunClock> clock_;
  const std::shared_ptr<Mailbox> mailbox_;
  // The thread that waits out the trailing save's delay; last, so that it is joined first.
  std::jthread trailingSaveTimer_;
};

// ---- implementation of the suspension helper ----

struct ScrapeWorker::Mailbox {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;

  // Runs every queued job (on the worker's executor).
  void serve();
};

template <typename F>
auto ScrapeWorker::suspend(F&& call) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto finished = std::make_shared<bool>(false);
  auto mailbox = mailbox_;
  std::packaged_task<R()> task([&call]() -> R { return call(); });
  auto future = task.get_future();
  auto helper = startThread("run-call", [&task, finished, mailbox] {
    struct Signal {
      std::shared_ptr<bool> finished;
      std::shared_ptr<Mailbox> mailbox;
      ~Signal() {
        {
          std::lock_guard lock(mailbox->mutex);
          *finished = true;
        }
        mailbox->wake.notify_all();
      }
    } signal{finished, mailbox};
    task();
  });
  serveUntil([&finished] { return *finished; });
  helper.join();
  return future.get();
}

}  // namespace korvani

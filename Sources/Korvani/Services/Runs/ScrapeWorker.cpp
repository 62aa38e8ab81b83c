// The worker's lifecycle: construction, preparation per kind, saving with a trailing
// save, progress publication, cancellation checks, completion, failure and sealing.

#include "Korvani/Services/Runs/ScrapeWorker.h"

#include "Korvani/Services/Runs/DailyRun.h"
#include "Korvani/Services/Runs/RunFailureNotes.h"

#include <algorithm>
#include <atomic>

#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/MCP/SetupProgress.h"
#include "KorvaniKit/Portals/JobKey.h"

namespace korvani {

using scrapeworker::describe;

// One scheduled trailing save. `ended` is written under the mailbox's lock.
struct ScrapeWorker::TrailingSave {
  std::stop_source stop;
  bool ended = false;
};

void ScrapeWorker::Mailbox::serve() {
  std::unique_lock lock(mutex);
  while (!jobs.empty()) {
    auto job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

std::shared_ptr<ScrapeWorker> ScrapeWorker::make(Setup setup) {
  return std::shared_ptr<ScrapeWorker>(new ScrapeWorker(std::move(setup)));
}

ScrapeWorker::ScrapeWorker(Setup setup)
    : executor_(std::move(setup.executor)),
      modelContainer_(std::move(setup.modelContainer)),
      input_(std::move(setup.input)),
      clients_(std::move(setup.clients)),
      sink_(std::move(setup.sink)),
      history_(std::move(setup.history)),
      cancellation_(std::move(setup.cancellation)),
      operationID_(setup.operationID),
      committer_(setup.clock),
      task_(std::move(setup.task)),
      clock_(std::move(setup.clock)),
      mailbox_(std::make_shared<Mailbox>()) {
  operationMetrics_.initializationOnMainThread = scrapeworker::isMainThread();
  // So that the first unforced publication is never held back.
  lastPublish_ = clock_->continuousNow() - std::chrono::seconds(1);
}

ScrapeWorker::~ScrapeWorker() {
  if (pendingSaveTask_) pendingSaveTask_->stop.request_stop();
}

void ScrapeWorker::send(const ScrapeProgressSink::Event& event) {
  if (sink_.send) sink_.send(event);
}

void ScrapeWorker::serveUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mailbox_->mutex);
  while (true) {
    if (!mailbox_->jobs.empty()) {
      auto job = std::move(mailbox_->jobs.front());
      mailbox_->jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (done()) return;
    mailbox_->wake.wait(lock);
  }
}

// ---- preparation ----

void ScrapeWorker::resetOperation() {
  committer_ = RunBatchCommitter(clock_);
  finalProgress_.reset();
  currentProgress_ = ScrapeProgressState();
}

ScrapeProgressState ScrapeWorker::scoringState() {
  ScrapeProgressState state;
  std::vector<ScrapeProgressState::Phase> phases;
  for (const auto& phase : state.phases) {
    if (phase.id == "score") phases.push_back(phase);
  }
  state.phases = std::move(phases);
  return state;
}

int ScrapeWorker::prepare(const Request& request, const UUID& runID) {
  if (sealed_) throw CancellationError();
  resetOperation();

  const auto& facts = input_.setup;
  const bool setupDone = facts.hasAgent && facts.hasProfile && facts.hasRunnableSearch;
  // A run of one search is the daily run's work for that search alone.
  const bool daily = request.kind == "daily" || request.kind == "search";

  if ((daily || request.kind == "backlog") && setupDone) releaseTooLongMarks();
  if (daily) {
    if (!setupDone) throw PersistenceFailure(finishSetupText);
  } else if (request.kind == "backlog") {
    preparedSelection_ = pendingScoreIDs();
    if (preparedSelection_.empty()) return 0;
    if (!setupDone) {
      const auto step = SetupProgress::firstUnfinished(facts);
      throw PersistenceFailure(std::to_string(preparedSelection_.size()) + " waiting to be scored: " +
                               std::string(SetupProgress::blocker(step.value_or(SetupProgress::Step::search))) +
                               ".");
    }
  } else if (request.kind == "rescore") {
    if (!input_.profile || !input_.profile->isComplete) throw PersistenceFailure(noProfileRescoreText);
    preparedSelection_ = outdatedScoreIDs(input_.profile->fingerprint, request.withinDays, request.limit,
                                          clock_->date());
  } else if (request.kind == "single") {
    std::shared_ptr<Job> job;
    if (request.jobID) {
      try {
        job = context().model<Job>(*request.jobID);
      } catch (const std::exception&) {
        job = nullptr;
      }
    }
    if (!job || !input_.profile || !input_.profile->hasSourceProfile) throw PersistenceFailure(unavailableText);
    preparedSelection_ = {job->persistentModelID()};
  } else {
    return 0;
  }

  if (!daily && preparedSelection_.empty()) return 0;

  ScrapeProgressState state = daily ? ScrapeProgressState() : scoringState();
  state.isFirstRun = request.isFirstRun;
  if (!daily) state.toScore = static_cast<int>(preparedSelection_.size());
  startProgress(state);

  auto run = std::make_shared<ScrapeRun>();
  run->setUuid(runID);
  run->setKind(request.kind);
  {
    // A revocation on the main thread either comes first (and this throws) or waits
    // until the record is in place.
    auto acceptance = cancellation_->beginAcceptance();
    context().insert(run);
    preparedRun_ = run;
  }
  save(true);
  return static_cast<int>(preparedSelection_.size());
}

ScrapeRun& ScrapeWorker::preparedRecord() {
  // The coordinator runs a work step only after a preparation that made the record.
  if (!preparedRun_) throw PersistenceFailure("The operation was not prepared.");
  return *preparedRun_;
}

// ---- saving ----

void ScrapeWorker::save(bool force) {
  if (committer_.persistenceFailure) throw PersistenceFailure(*committer_.persistenceFailure);
  if (sealed_) throw CancellationError();
  const bool closed = committer_.checkpoint(context(), clients_.faults, force);
  if (closed) {
    cancelPendingSave(false);
  } else if (!pendingSaveTask_) {
    scheduleTrailingSave();
  }
}

void ScrapeWorker::scheduleTrailingSave() {
  auto task = std::make_shared<TrailingSave>();
  pendingSaveTask_ = task;
  std::weak_ptr<ScrapeWorker> weak = weak_from_this();
  auto mailbox = mailbox_;
  auto executor = executor_;
  auto clock = clock_;
  auto token = task->stop.get_token();

  // The task holds the worker weakly and does not wait on its executor while it sleeps. A
  // timer before this one has ended or been stopped (its task was cancelled), so taking its
  // place only joins it.
  trailingSaveTimer_ = startThread("run-save-timer", [task, weak, mailbox, executor, clock, token] {
    auto end = [task, mailbox] {
      {
        std::lock_guard lock(mailbox->mutex);
        task->ended = true;
      }
      mailbox->wake.notify_all();
    };
    if (!clock->sleep(trailingSaveDelay, token) || weak.expired()) {
      end();
      return;
    }
    // Continue on the worker's executor: either between two of its jobs, or while one of
    // its operations waits for an outside call.
    {
      std::lock_guard lock(mailbox->mutex);
      mailbox->jobs.push_back([weak, end] {
        if (auto worker = weak.lock(); worker && !worker->sealed_) {
          try {
            worker->save(true);
          } catch (...) {
            worker->send(ScrapeProgressSink::Error{describe(std::current_exception()), false});
          }
        }
        end();
      });
    }
    mailbox->wake.notify_all();
    executor->enqueue([mailbox] { mailbox->serve(); });
  });
}

void ScrapeWorker::cancelPendingSave(bool wait) {
  auto task = std::exchange(pendingSaveTask_, nullptr);
  if (!task) return;
  task->stop.request_stop();
  if (wait) serveUntil([&task] { return task->ended; });
}

// ---- progress ----

void ScrapeWorker::publish(const ScrapeProgressState& state, bool force) {
  currentProgress_ = state;
  if (!force && clock_->continuousNow() - lastPublish_ < publishInterval) return;
  lastPublish_ = clock_->continuousNow();
  operationMetrics_.publications += 1;

  // Only counts the store holds: a rollback could still take back the others.
  auto copy = state;
  const auto& durable = committer_.durableOutcome;
  if (copy.stored) copy.stored = static_cast<int>(durable.stored);
  if (copy.scored) copy.scored = static_cast<int>(durable.scored);
  if (copy.strongFits) copy.strongFits = static_cast<int>(committer_.durableStrongFits);
  send(ScrapeProgressSink::Progress{std::move(copy)});
}

void ScrapeWorker::startProgress(const ScrapeProgressState& state) {
  finalProgress_.reset();
  currentProgress_ = state;
  send(ScrapeProgressSink::Started{state});
}

bool ScrapeWorker::isCancelled(ScrapeProgressState& progress) {
  if (committer_.persistenceFailure) throw PersistenceFailure(*committer_.persistenceFailure);
  if (task_.stop_requested()) cancellation_->request();
  if (cancellation_->isCancelled()) progress.cancel();
  return progress.isCancelled;
}

template <typename Read>
auto ScrapeWorker::readJobs(Read&& read) {
  if (committer_.persistenceFailure) throw PersistenceFailure(*committer_.persistenceFailure);
  try {
    if (clients_.faults.beforeFetch) clients_.faults.beforeFetch("Job");
    return read(context());
  } catch (...) {
    throw PersistenceFailure("Could not read saved data: " + describe(std::current_exception()));
  }
}

ScrapeWorker::JobList ScrapeWorker::fetchJobs() {
  return readJobs([](ModelContext& context) { return context.fetch<Job>(); });
}

std::shared_ptr<Job> ScrapeWorker::readJob(const PersistentIdentifier& id) {
  return readJobs([&id](ModelContext& context) { return context.model<Job>(id); });
}

std::unordered_set<std::string> ScrapeWorker::storedKeys() {
  return readJobs([](ModelContext& context) {
    std::unordered_set<std::string> keys;
    const auto add = [&keys](const FetchedAttributes<Job>& row) {
      keys.insert(row.values.key);
      // Stored before keys spelled out "C++" and "C#": found again, the posting comes with
      // its key of today, and is the same posting.
      if (JobKey::spellsSymbols(row.values.title)) {
        keys.insert(JobKey::make(row.values.company, row.values.title, row.values.url));
      }
    };
    context.forEachAttributes<Job>(FetchDescriptor<Job>(), {"key", "company", "title", "url"}, add);
    return keys;
  });
}

namespace {

// Postings given up fewer times first, so a few the agent never manages to score cannot
// fill every pass before the others get their turn; then oldest first.
FetchDescriptor<Job> pendingScoreDescriptor() {
  return FetchDescriptor<Job>(
      {Attribute("score").isNull(), Attribute("status") == "new", Attribute("rawDescription") != ""},
      {{"scoreAttempts", SortOrder::forward}, {"firstSeen", SortOrder::forward}});
}

std::vector<PersistentIdentifier> idsOf(ModelContext& context, const FetchDescriptor<Job>& descriptor) {
  std::vector<PersistentIdentifier> ids;
  context.forEachAttributes<Job>(descriptor, {}, [&ids](const FetchedAttributes<Job>& row) { ids.push_back(row.id); });
  return ids;
}

}  // namespace

ScrapeWorker::JobList ScrapeWorker::unreadJobs() {
  return readJobs([](ModelContext& context) {
    return context.fetch<Job>(FetchDescriptor<Job>(
        {Attribute("status") == "new", Attribute("lastFetchError") != "",
         Attribute("fetchAttempts") < std::int64_t{fetchAttemptLimit}, Attribute("score").isNull()},
        {{"firstSeen", SortOrder::forward}}));
  });
}

std::vector<PersistentIdentifier> ScrapeWorker::pendingScoreIDs() {
  return readJobs([](ModelContext& context) { return idsOf(context, pendingScoreDescriptor()); });
}

void ScrapeWorker::releaseTooLongMarks() {
  const auto marked = readJobs([](ModelContext& context) {
    return context.fetch<Job>(FetchDescriptor<Job>({Attribute("status") == unsendableStatus}));
  });
  if (marked.empty()) return;
  {
    auto acceptance = cancellation_->beginAcceptance();
    for (const auto& job : marked) job->setStatus("new");
  }
  save(true);
}

std::int64_t ScrapeWorker::pendingScoreCount() {
  return readJobs([](ModelContext& context) { return context.fetchCount(pendingScoreDescriptor()); });
}

std::vector<PersistentIdentifier> ScrapeWorker::outdatedScoreIDs(const std::optional<std::string>& profileFingerprint,
                                                                 std::int64_t withinDays, std::int64_t limit,
                                                                 Instant now) {
  if (!profileFingerprint || profileFingerprint->empty() || limit <= 0) return {};
  return readJobs([&](ModelContext& context) {
    return idsOf(context, Job::outdatedScoreDescriptor(profileFingerprint, withinDays, limit, now));
  });
}

// ---- ending ----

ScrapeWorker::Outcome ScrapeWorker::complete(ScrapeRun& run, ScrapeProgressState& progress, Outcome& outcome) {
  if (task_.stop_requested() || progress.isCancelled) cancellation_->request();
  // A stop the coordinator asked for after the step's last check still counts.
  if (cancellation_->finish()) progress.cancel();
  const bool cancelled = progress.isCancelled;
  if (cancelled && std::none_of(outcome.errors.begin(), outcome.errors.end(), [](const std::string& line) {
        return line.starts_with("Stopped by you.");
      })) {
    outcome.errors.push_back(stoppedByYouText);
  }
  // A daily run that found nothing and only met errors (no bun, no portal ready, every
  // portal failing) stopped early, whatever its phases say: its title and status line must
  // not read as a finished run.
  if (!cancelled && !progress.stoppedReason && progress.phase("search") && outcome.found == 0 &&
      outcome.stored == 0 && !outcome.errors.empty()) {
    progress.fail("search", ScrapeProgressState::mergedLines(outcome.errors));
    // A phase the run never reached did not get done.
    for (auto& phase : progress.phases) {
      if (phase.state == ScrapeProgressState::PhaseState::pending) phase.state = ScrapeProgressState::PhaseState::failed;
    }
  }
  run.setFinishedAt(clock_->date());
  committer_.record(run, outcome);
  save(true);
  outcome.completion = cancelled ? Outcome::Completion::cancelled : Outcome::Completion::completed;
  progress.finishAll();
  finalProgress_ = progress;
  return outcome;
}

ScrapeWorker::Outcome ScrapeWorker::failed(const std::exception_ptr& error) {
  cancelPendingSave(false);
  try {
    context().rollback();
  } catch (...) {
    // Nothing more can be dropped; the outcome below still reports the saved counts.
  }
  cancellation_->finish();

  const auto message = describe(error);
  recordFailure(error, message);
  Outcome result = committer_.durableOutcome;
  result.completion = Outcome::Completion::failed;
  result.errors.push_back(message);

  auto state = currentProgress_;
  state.stored = static_cast<int>(committer_.durableOutcome.stored);
  state.scored = static_cast<int>(committer_.durableOutcome.scored);
  state.strongFits.reset();
  std::string phase;
  if (auto active = state.activePhase()) {
    phase = active->id;
  } else if (!state.phases.empty()) {
    phase = state.phases.back().id;
  }
  state.fail(phase, message);
  state.finishAll();
  state.detail = message;
  finalProgress_ = state;

  send(ScrapeProgressSink::Error{message, false});
  publish(state, true);
  return result;
}

void ScrapeWorker::recordFailure(const std::exception_ptr& error, const std::string& message) {
  if (isCancellation(error)) return;  // a stop is no failure; its record is closed as a stop
  if (!preparedRun_ || preparedRun_->finishedAt() || preparedRun_->modelContext() == nullptr) return;
  const UUID runID = preparedRun_->uuid();
  try {
    {
      auto acceptance = cancellation_->beginAcceptance();
      Outcome recorded = committer_.durableOutcome;
      recorded.errors.push_back(message);
      committer_.record(*preparedRun_, recorded);
      preparedRun_->setFinishedAt(clock_->date());
    }
    // Saved outside the section, as every commit is: a Stop or a quit takes its lock on the
    // main thread, and another connection holding the store can keep a save for seconds.
    if (clients_.faults.beforeSave) clients_.faults.beforeSave();
    context().save();
    return;
  } catch (...) {
    try {
      context().rollback();
    } catch (...) {
      // Nothing more can be dropped.
    }
  }
  // The store refuses for now: the next start writes the sentence into the record.
  RunFailureNotes::keep(runID, message);
}

void ScrapeWorker::settle() {
  cancelPendingSave(true);
  if (finalProgress_) publish(*finalProgress_, true);
}

void ScrapeWorker::finishAndSeal() {
  cancelPendingSave(true);
  std::exception_ptr error;
  try {
    save(true);
  } catch (...) {
    error = std::current_exception();
  }
  sealed_ = true;
  cancellation_->revokeResults();
  if (error) std::rethrow_exception(error);
}

ScrapeWorker::Metrics ScrapeWorker::metrics() const {
  Metrics metrics;
  metrics.saves = operationMetrics_.saves + committer_.saves;
  metrics.publications = operationMetrics_.publications;
  metrics.didWorkOnMainThread = committer_.mainThreadSaves > 0;
  metrics.initializationOnMainThread = operationMetrics_.initializationOnMainThread;
  metrics.mainThreadSaves = committer_.mainThreadSaves;
  return metrics;
}

// ---- the daily run ----

class ScrapeWorker::DailyRunSteps final : public DailyRun::Worker {
 public:
  explicit DailyRunSteps(ScrapeWorker& worker) : worker_(worker) {}

  const RunInput& input() const override { return worker_.input_; }
  ScrapeRun& record() override { return worker_.preparedRecord(); }
  Instant now() const override { return worker_.clock_->date(); }

  const ScrapeClients& clients() const override { return worker_.clients_; }
  void suspend(const std::function<void(std::stop_token)>& call) override {
    const auto& stop = worker_.task_;
    worker_.suspend([&] { call(stop); });
  }

  RunCancellation& cancellation() override { return *worker_.cancellation_; }
  bool isCancelled(ScrapeProgressState& progress) override { return worker_.isCancelled(progress); }

  void save(bool force) override { worker_.save(force); }
  RunBatchCommitter& committer() override { return worker_.committer_; }
  void publish(const ScrapeProgressState& state, bool force) override { worker_.publish(state, force); }
  void send(const ScrapeProgressSink::Event& event) override { worker_.send(event); }
  Outcome complete(ScrapeRun& run, ScrapeProgressState& progress, Outcome& outcome) override {
    return worker_.complete(run, progress, outcome);
  }

  void insert(const std::shared_ptr<Job>& job) override { worker_.context().insert(job); }
  std::unordered_set<std::string> storedKeys() override { return worker_.storedKeys(); }
  JobList unreadJobs() override { return worker_.unreadJobs(); }
  void reconcileHistory(const std::vector<SearchInput>& searches, const SearchHistory::Coverage& coverage) override {
    const auto& history = worker_.history_;
    if (history.reconcile && history.reconcile(searches, coverage)) worker_.operationMetrics_.saves += 1;
  }
  void scorePending(AgentEngine engine, const std::string& model, ScrapeProgressState& progress, ScrapeRun& run,
                    Outcome& outcome) override {
    worker_.scorePending(engine, model, progress, run, outcome);
  }

 private:
  ScrapeWorker& worker_;
};

ScrapeWorker::Outcome ScrapeWorker::performRunDaily(AgentEngine engine, const std::string& model, bool isFirstRun) {
  if (sealed_) return scrapeworker::cancelledOutcome();
  DailyRunSteps steps(*this);
  return DailyRun(steps, engine, model, isFirstRun).run();
}

// ---- dates ----

std::optional<Instant> ScrapeWorker::date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return PostingDate::date(std::string_view(*text));
}

}  // namespace korvani

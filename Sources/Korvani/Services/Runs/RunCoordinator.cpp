/*
 * Runs one operation at a time from the main event loop and closes that gate when the app quits.
 * start() puts a Handle in the active slot and launches execute(), which passes the worker's steps
 * to executors one after another. execute() settles the handle's startup first and its result
 * last, after the slot has been freed. shutdown() closes admission, waits for that result, drains
 * and saves. The two coroutines also share persistenceError_: an error from sealing a worker is
 * kept there, and the next quit attempt reports it instead of saving.
 */
#include "Korvani/Services/Runs/RunCoordinator.h"

#include <algorithm>
#include <utility>

#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/RunHost.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/IngestionExecutor.h"
#include "Korvani/Services/Runs/RunInput.h"
#include "Korvani/Services/Runs/ScrapeService.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Runtime/Cancellation.h"

namespace korvani {

namespace {

using Outcome = ScrapeWorker::Outcome;
using Completion = ScrapeWorker::Outcome::Completion;

std::string describe(const std::exception_ptr& error) { return scrapeworker::describe(error); }

// Resumes the awaiting coroutine on a later turn of the main event loop, as a newly
// created task would start: a stop requested right after admission is then seen by the
// operation's first cancellation check.
struct NextTurn {
  // Never ready, so the coroutine suspends even though it is already on the main thread; start()
  // can then return its handle before the operation's body runs.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    postToMain([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

// Brings the outcome and the metrics back from a single step on the worker's executor; the metrics
// are taken after settle().
struct Failed {
  Outcome outcome;
  ScrapeWorker::Metrics metrics;
};

}  // namespace

// ---- kinds and faults ----

std::string RunCoordinator::rawValue(Kind kind) {
  switch (kind) {
    case Kind::daily:
      return "daily";
    case Kind::backlog:
      return "backlog";
    case Kind::rescore:
      return "rescore";
    case Kind::single:
      return "single";
    case Kind::profile:
      return "profile";
    case Kind::search:
      return "search";
  }
  return "daily";
}

std::string rawValue(RunCoordinator::Kind kind) { return RunCoordinator::rawValue(kind); }

// Compares against rawValue() for each kind, so both directions share one spelling. The match is
// exact: "daily" is found, "Daily" gives nullopt. A new kind has to be added to this list too, or
// its raw value will not be recognised.
std::optional<RunCoordinator::Kind> RunCoordinator::kindFromRaw(std::string_view raw) {
  for (auto kind : {Kind::daily, Kind::backlog, Kind::rescore, Kind::single, Kind::profile, Kind::search}) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

const char* RunCoordinator::Fault::what() const noexcept {
  switch (kind_) {
    case Kind::busy:
      return "Another operation is already running. Wait for it to finish.";
    case Kind::shuttingDown:
      return "Korvani is shutting down and cannot start another operation.";
  }
  return "";
}

// ---- handle ----

RunCoordinator::Handle::Handle(Kind kind)
    : id(UUID()),
      kind(kind),
      runID(kind == Kind::profile ? std::nullopt : std::optional<UUID>(UUID())),
      cancellation(std::make_shared<RunCancellation>()) {}

// The relation runs one way: a running daily run answers a request for one search, but a run of
// one search does not answer a daily request. For a rescore both numbers must match, so one
// running with 7 days and a limit of 50 does not answer a request for 7 days and 20.
bool RunCoordinator::Handle::doesAskedWork(const Request& asked) const {
  switch (kind) {
    case Kind::daily:
      return asked.kind == Kind::daily || asked.kind == Kind::search;
    case Kind::search:
      return asked.kind == Kind::search && asked.searchID == searchID;
    case Kind::backlog:
      return asked.kind == Kind::backlog;
    case Kind::rescore:
      return asked.kind == Kind::rescore && asked.withinDays == withinDays && asked.limit == limit;
    case Kind::single:
      return asked.kind == Kind::single && asked.jobID == jobID;
    case Kind::profile:
      return false;
  }
  return false;
}

bool RunCoordinator::Handle::holdsAsked(const Request& asked) const {
  if (!input) return true;
  // An empty list passes this loop, and then only the profile fingerprint can still refuse the
  // join.
  for (const auto& search : asked.searches) {
    const auto taken = std::find_if(input->searches.begin(), input->searches.end(),
                                    [&](const SearchInput& held) { return held.uuid == search.uuid; });
    // A search made, switched on or changed since would be left out, or run as it was.
    if (taken == input->searches.end() || !taken->isEnabled || !taken->hasSameConfiguration(search)) return false;
  }
  // Without a fingerprint in the request the profile is not compared; with one, an input that
  // holds no profile counts as a mismatch.
  if (asked.profileFingerprint) {
    // Scores made against the profile as it was would be outdated at once.
    if (!input->profile || input->profile->fingerprint != *asked.profileFingerprint) return false;
  }
  return true;
}

// The value can be dereferenced because execute() resolves result_ and never rejects it. The
// stored waiter holds a plain `this`, so the handle must stay alive until the result is settled.
void RunCoordinator::Handle::whenFinished(std::function<void(const OperationResult&)> callback) {
  result_.whenSettled([this, callback = std::move(callback)] { callback(*result_.value()); });
}

void RunCoordinator::ShutdownTask::whenFinished(std::function<void(std::exception_ptr)> callback) {
  done_.whenSettled([this, callback = std::move(callback)] { callback(done_.error()); });
}

// ---- coordinator ----

RunCoordinator::RunCoordinator(RunHost& model, QObject* parent)
    : QObject(parent), model_(model), builder_(std::make_unique<SerialExecutor>("korvani.run-builder")) {}

RunCoordinator::~RunCoordinator() = default;

// Signals only a real change, and after the field holds the new value, so a slot that calls
// state() reads the new state.
void RunCoordinator::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  emit stateChanged();
}

void RunCoordinator::setActive(std::shared_ptr<Handle> handle) {
  active_ = std::move(handle);
  emit activeChanged();
}

void RunCoordinator::setLifecycle(Lifecycle lifecycle) {
  if (lifecycle_ == lifecycle) return;
  lifecycle_ = lifecycle;
  emit lifecycleChanged();
}

// Compares ids rather than just testing for an active operation, so the handle of an ended
// operation cannot act on the one that runs now.
bool RunCoordinator::owns(const UUID& operationID) const { return active_ && active_->id == operationID; }

RunCoordinator::StartResult RunCoordinator::start(Request request, Admission admission) {
  // Both refusals throw before any field changes, so a refused request leaves the running
  // operation and the state as they were.
  if (lifecycle_ != Lifecycle::running) throw Fault(Fault::Kind::shuttingDown);
  if (active_) {
    // Another operation's result would answer a request it never did.
    if (admission == Admission::exclusive || !active_->covers(request)) throw Fault(Fault::Kind::busy);
    return StartResult{active_, true};
  }
  auto handle = std::make_shared<Handle>(request.kind);
  // Copied before the request is moved into execute(); doesAskedWork() compares later join
  // requests with these fields.
  handle->searchID = request.searchID;
  handle->withinDays = request.withinDays;
  handle->limit = request.limit;
  handle->jobID = request.jobID;
  // The slot is taken before the coroutine is launched, so a second start() in the same turn
  // already finds it occupied.
  setActive(handle);
  if (request.kind == Kind::rescore) model_.setScoringResumesAt(std::nullopt);
  setState(State::starting);
  model_.setActivity(request.kind == Kind::profile ? "Building your profile" : "Starting operation");
  // The operation begins on the next turn of the event loop. The task object is dropped
  // on purpose: the coroutine frame lives on its own until the operation has ended.
  execute(std::move(request), handle);
  return StartResult{handle, false};
}

// Settling the startup runs its waiters inline, and one of them may call stop(). The state is
// therefore tested afterwards, so that stopping is not overwritten by running.
void RunCoordinator::reportStarted(Handle& handle) {
  handle.startup_.resolve(detail::Done{});
  if (state_ == State::starting) setState(State::running);
}

bool RunCoordinator::stop(const std::shared_ptr<Handle>& handle) {
  if (!handle || !owns(handle->id)) return false;
  // The cancellation decides first: when it refuses the request, neither the state nor the stop
  // token is touched.
  if (!handle->cancellation->request()) return false;
  // Set before request_stop(), which runs registered stop callbacks inline on this thread; they
  // already see the stopping state.
  setState(State::stopping);
  handle->stopSource_.request_stop();
  // Said now, not at the worker's next report: the step under way (a long posting's check,
  // an agent's answer) ends first.
  if (const auto& run = model_.run(); run && run->cancellation() == handle->cancellation) run->showStopping();
  return true;
}

// Request and handle are taken by value, so the coroutine frame owns them across its suspensions.
// The body does the work and notes a failure, turns that failure into an outcome, then seals the
// worker, frees the slot and settles the result. The last stage follows success and failure alike.
QCoro::Task<> RunCoordinator::execute(Request request, std::shared_ptr<Handle> handle) {
  Outcome outcome;
  ScrapeWorker::Metrics metrics;
  std::exception_ptr failure;
  std::shared_ptr<ScrapeWorker> worker;
  std::shared_ptr<IngestionExecutor> executor;
  const Kind kind = request.kind;

  co_await NextTurn{};
  try {
    // Quitting may have begun between start() and this turn.
    if (lifecycle_ != Lifecycle::running) throw Fault(Fault::Kind::shuttingDown);

    auto& context = model_.mainContext();
    // Pending edits are saved before the input is captured and a worker is built on the container.
    // If this save throws, the operation fails at startup with no worker made.
    if (context.hasChanges()) {
      request.clients.faults.beforeUICommit();
      context.save();
    }

    if (kind == Kind::profile) {
      checkCancellation(handle->stopToken());
      reportStarted(*handle);
      Commit commit;
      if (request.profileWork) {
        // Named locals keep the callable and its task alive while the work is suspended; a
        // coroutine lambda reads its captures from the callable itself.
        auto work = request.profileWork;
        auto pending = work(handle->stopToken());
        commit = co_await pending;
      }
      // Both conditions are tested again because the work may have taken long. If quitting began
      // or a stop was requested meanwhile, the commit is dropped before it touches the store
      // objects. Nothing suspends between here and the save, so no other main-thread code can slip
      // in.
      if (lifecycle_ != Lifecycle::running) throw Fault(Fault::Kind::shuttingDown);
      checkCancellation(handle->stopToken());
      if (commit) commit();
      model_.mainContext().save();
    } else {
      RunInput input = RunInput::capture(model_, request.clients, request.engine, request.model);
      if (kind == Kind::search) input.onlySearch = request.searchID;
      // Copied before the input is moved into the setup. From here on holdsAsked() compares join
      // requests with this copy instead of accepting them for want of an input.
      handle->input = std::make_shared<const RunInput>(input);

      ScrapeWorker::Setup setup;
      setup.modelContainer = model_.container();
      setup.input = std::move(input);
      setup.clients = request.clients;
      setup.sink = ScrapeService::progressSink(model_, handle->id, handle->cancellation, kind);
      setup.history = ScrapeService::historySink(model_, handle->id, request.clients);
      setup.cancellation = handle->cancellation;
      setup.operationID = handle->id;
      setup.task = handle->stopToken();

      auto build = [setup = std::move(setup)]() mutable {
        setup.executor = IngestionExecutor::make(setup.modelContainer, "run-store");
        // Kept separately because the setup is moved into the worker on the next line, and the
        // coroutine needs the executor for every later step with that worker.
        auto made = setup.executor;
        return std::make_pair(made, ScrapeWorker::make(std::move(setup)));
      };
      auto built = co_await onExecutor(*builder_, std::move(build));
      executor = std::move(built.first);
      worker = std::move(built.second);
      handle->worker = worker;

      // Quitting may have begun during the build. The worker is already stored, so this failure is
      // reported through it and it still gets sealed.
      if (lifecycle_ != Lifecycle::running) throw Fault(Fault::Kind::shuttingDown);

      ScrapeWorker::Request prepared{rawValue(kind), request.isFirstRun, request.withinDays, request.limit,
                                     request.jobID};
      UUID runID = handle->runID.value_or(UUID());
      auto prepare = [worker, prepared, runID] { return worker->prepare(prepared, runID); };
      handle->selected = co_await onExecutor(executor->serialExecutor(), std::move(prepare));

      bool nothingToDo = false;
      // A scoring operation that selected 0 postings skips the work, yet counts as started and
      // ends with the default outcome; daily and search runs go on with 0. The run id is cleared
      // before reportStarted(), whose waiters run inline and may read the handle.
      if (kind != Kind::daily && kind != Kind::search && handle->selected == 0) {
        handle->runID.reset();
        nothingToDo = true;
      }
      reportStarted(*handle);

      if (!nothingToDo) {
        auto engine = request.engine;
        auto model = request.model;
        auto isFirstRun = request.isFirstRun;
        auto withinDays = request.withinDays;
        auto limit = request.limit;
        auto perform = [worker, kind, engine, model, isFirstRun, withinDays, limit]() -> Outcome {
          // Tested on the executor right before the work, so a worker found sealed reports
          // cancelled instead of starting.
          if (worker->sealed()) {
            Outcome cancelled;
            cancelled.completion = Completion::cancelled;
            return cancelled;
          }
          try {
            switch (kind) {
              case Kind::daily:
              case Kind::search:
                return worker->performRunDaily(engine, model, isFirstRun);
              case Kind::backlog:
                return worker->performScoreBacklog(engine, model);
              case Kind::rescore:
                return worker->performRescoreOutdated(engine, model, withinDays, limit);
              case Kind::single:
              // Profile builds took the other branch above; this label only keeps the switch
              // complete.
              case Kind::profile:
                return worker->scoreOne(engine, model);
            }
            return Outcome{};
          } catch (...) {
            // A failed work step is the operation's end, not a failed start.
            return worker->failed(std::current_exception());
          }
        };
        outcome = co_await onExecutor(executor->serialExecutor(), std::move(perform));
      }

      auto settle = [worker] {
        worker->settle();
        return worker->metrics();
      };
      metrics = co_await onExecutor(executor->serialExecutor(), std::move(settle));
    }
  } catch (...) {
    // C++ does not allow co_await inside a handler, and the failure path has to wait for the
    // worker's executor, so the exception is only kept here.
    failure = std::current_exception();
  }

  if (failure) {
    // A failure before reportStarted() reaches whoever awaits the start; a later one shows only in
    // the result.
    if (!handle->startup_.isSettled()) handle->startup_.reject(failure);
    if (worker) {
      auto fail = [worker, failure] {
        Failed result{worker->failed(failure), {}};
        worker->settle();
        result.metrics = worker->metrics();
        return result;
      };
      auto failed = co_await onExecutor(executor->serialExecutor(), std::move(fail));
      outcome = std::move(failed.outcome);
      metrics = failed.metrics;
    } else {
      // No worker exists to report the outcome, as for a profile build or an operation that failed
      // before its worker was built, so it is made here.
      auto text = describe(failure);
      outcome = Outcome{};
      outcome.completion = isCancellation(failure) ? Completion::cancelled : Completion::failed;
      outcome.errors = {text};
      model_.setLastError(text);
      // The other kinds replace the displayed run with a new progress that carries this error; a
      // profile build leaves the displayed run alone.
      if (kind != Kind::profile) {
        auto progress = std::make_shared<ScrapeProgress>(handle->cancellation);
        progress->fail("search", text);
        progress->finishAll();
        model_.setRun(std::move(progress));
      }
    }
  }

  if (worker) {
    // The error comes back as a value because a failed seal must not end this coroutine before the
    // slot is freed and the result settled.
    auto seal = [worker]() -> std::exception_ptr {
      try {
        worker->finishAndSeal();
        return nullptr;
      } catch (...) {
        return std::current_exception();
      }
    };
    std::exception_ptr sealError = co_await onExecutor(executor->serialExecutor(), std::move(seal));
    if (sealError) {
      // Also kept for the next quit attempt, where runShutdown() reports it in place of the final
      // save.
      persistenceError_ = sealError;
      // An outcome that already failed keeps its own errors; any other is replaced by the one the
      // worker makes from the seal error.
      if (outcome.completion != Completion::failed) {
        auto fail = [worker, sealError] { return worker->failed(sealError); };
        outcome = co_await onExecutor(executor->serialExecutor(), std::move(fail));
      }
      model_.setLastError(describe(sealError));
    }
    auto readMetrics = [worker] { return worker->metrics(); };
    // Read once more, so the result carries the figures as they stand after sealing.
    metrics = co_await onExecutor(executor->serialExecutor(), std::move(readMetrics));
  }

  // The starter may hold the handle long after the end, so its reference to the worker is dropped
  // here. The frame's executor reference goes last, after the worker that ran on it.
  handle->worker.reset();
  worker.reset();
  executor.reset();
  handle->cancellation->finish();
  if (owns(handle->id)) {
    model_.setActivity("");
    setActive(nullptr);
    setState(State::idle);
  }
  // Settled last because the waiters run inline: they find the slot free and may start the next
  // operation at once.
  handle->result_.resolve(OperationResult{std::move(outcome), metrics});
}

// ---- quitting ----

void RunCoordinator::closeMainContextAutosave() { model_.mainContext().setAutosaveEnabled(false); }

// Only the first call has an effect; a retried quit finds the lifecycle already changed and
// returns.
void RunCoordinator::closeAdmission() {
  if (lifecycle_ != Lifecycle::running) return;
  if (active_) {
    // The local copy keeps the operation alive while slots of lifecycleChanged run, and gives
    // stop() the same handle even if active_ has changed by then.
    auto operation = active_;
    // Under the operation's result lock: a commit in progress finishes first, and every
    // later one is refused, so nothing is written after quitting began.
    operation->cancellation->revokeResults([this] {
      // Assigned directly instead of through setLifecycle(), so that the signal goes out after the
      // result lock has been released.
      lifecycle_ = Lifecycle::shuttingDown;
      closeMainContextAutosave();
    });
    emit lifecycleChanged();
    stop(operation);
  } else {
    setLifecycle(Lifecycle::shuttingDown);
    closeMainContextAutosave();
  }
}

std::shared_ptr<RunCoordinator::ShutdownTask> RunCoordinator::shutdown(const std::function<void()>& stopWriters,
                                                                        std::function<QCoro::Task<>()> drainIngress) {
  closeAdmission();
  if (stopWriters) stopWriters();
  // While a task exists, further calls share it: their stopWriters has run, but their drainIngress
  // is not used.
  if (shutdownTask_) return shutdownTask_;
  auto task = std::make_shared<ShutdownTask>();
  shutdownTask_ = task;
  // The operation is passed along by value, since execute() clears active_ before the result is
  // settled.
  runShutdown(task, active_, std::move(drainIngress));
  return task;
}

QCoro::Task<> RunCoordinator::runShutdown(std::shared_ptr<ShutdownTask> task, std::shared_ptr<Handle> operation,
                                          std::function<QCoro::Task<>()> drainIngress) {
  co_await NextTurn{};
  if (operation) {
    // A stopped operation still finishes its current step. Waiting for its result also means that
    // an error from its sealing is already in persistenceError_ when that is read below.
    co_await result(*operation);
    operation.reset();
  }
  std::exception_ptr error;
  if (drainIngress) {
    try {
      auto draining = drainIngress();
      co_await draining;
    } catch (...) {
      // A failed drain skips the final save and goes straight to the failure message.
      error = std::current_exception();
    }
  }
  bool workerFailure = false;
  if (!error) {
    try {
      if (persistenceError_) {
        // Taken out of the field, so one failed seal cancels one quit attempt: the first try
        // reports it, and a retry finds null and goes on to the final save.
        error = std::exchange(persistenceError_, nullptr);
        workerFailure = true;
      } else {
        if (beforeFinalSave) beforeFinalSave();
        auto& context = model_.mainContext();
        if (context.hasChanges()) context.save();
        // Reached only when the save returned or nothing was pending. If it throws, the lifecycle
        // stays at shuttingDown and new operations remain refused.
        setLifecycle(Lifecycle::quiesced);
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (!error) {
    // shutdownTask_ stays set after success, so a later shutdown() call gets this finished task
    // back.
    task->done_.resolve(detail::Done{});
    co_return;
  }
  auto text = describe(error);
  if (workerFailure) {
    model_.setShutdownMessage(sentences::joined("Quit cancelled: " + text,
                                                "Those unsaved changes were discarded. Editing remains disabled. "
                                                "Retry Quit to close Korvani."));
  } else {
    model_.setShutdownMessage(
        sentences::joined("Quit cancelled: " + text, "Editing remains disabled. Retry Quit to try saving again."));
  }
  model_.setLastError(text);
  // Cleared before reject(), whose waiters run inline: one that calls shutdown() again at once
  // gets a new attempt, not this failed task.
  if (shutdownTask_ == task) shutdownTask_.reset();
  task->done_.reject(error);
}

}  // namespace korvani

#pragma once

// The single gate for long work: admits one operation at a time (daily run, backlog
// scoring, rescoring, single-posting scoring, profile build), runs it as a main-thread
// coroutine that drives a background ScrapeWorker, reports when it has really started,
// lets the user stop it and returns the app to idle at its end. It also carries the app's
// quitting flag (`lifecycle`) and the quit side: closing admission, draining and the final
// save.
//
// Main thread only. Awaiting from a QCoro::Task<> coroutine: keep the handle in a named
// local and await `coordinator.awaitStarted(*handle)` or `RunCoordinator::result(*handle)`
// (the awaiters hold plain pointers, so GCC 12's co_await temporaries are harmless).


#include <QObject>

// moc cannot parse parts of the C++20 standard library (concepts); it needs none of
// these to read the class.
#ifndef Q_MOC_RUN
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Runs/RunInput.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/ScrapeWorker.h"
#include "KorvaniKit/Runtime/RunCancellation.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Foundation/UUID.h"
#endif

namespace korvani {

class RunHost;

namespace detail {

// A value that becomes known once (or an error), for any number of waiters on the main
// thread: coroutines (co_await) and plain callbacks. Waiters run in arrival order, inline,
// when the value is settled.
template <typename T>
class Eventual {
 public:
  bool isSettled() const { return settled_; }
  const std::exception_ptr& error() const { return error_; }
  const std::optional<T>& value() const { return value_; }

  void resolve(T value) {
    if (settled_) return;
    value_ = std::move(value);
    settle();
  }
  void reject(std::exception_ptr error) {
    if (settled_) return;
    error_ = std::move(error);
    settle();
  }
  // Runs `waiter` when settled (at once when it already is).
  void whenSettled(std::function<void()> waiter) {
    if (settled_) {
      waiter();
    } else {
      waiters_.push_back(std::move(waiter));
    }
  }

  struct Awaiter {
    Eventual* eventual;
    bool await_ready() const noexcept { return eventual->settled_; }
    void await_suspend(std::coroutine_handle<> handle) {
      eventual->waiters_.push_back([handle] { handle.resume(); });
    }
    T await_resume() const {
      if (eventual->error_) std::rethrow_exception(eventual->error_);
      return *eventual->value_;
    }
  };
  Awaiter wait() { return Awaiter{this}; }

 private:
  void settle() {
    settled_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) waiter();
  }

  bool settled_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::vector<std::function<void()>> waiters_;
};

struct Done {};

}  // namespace detail

class RunCoordinator : public QObject {
  Q_OBJECT

 public:
  // search: the daily run's work narrowed to one search (an assistant's run_search with a
  // uuid); it is not the day's run, which covers every enabled search.
  enum class Kind { daily, backlog, rescore, single, profile, search };
  static std::string rawValue(Kind kind);
  static std::optional<Kind> kindFromRaw(std::string_view raw);

  enum class State { idle, starting, running, stopping };
  enum class Lifecycle { running, shuttingDown, quiesced };
  // join: take the running operation when it does what the request asks, on what the store
  // holds now (see Handle::covers); otherwise the request is refused as busy, like exclusive.
  enum class Admission { exclusive, join };

  class Fault : public std::exception {
   public:
    enum class Kind { busy, shuttingDown };
    explicit Fault(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;
    friend bool operator==(const Fault& a, const Fault& b) { return a.kind_ == b.kind_; }

   private:
    Kind kind_;
  };

  // A profile build's commit: applies the built result to the store objects.
  using Commit = std::function<void()>;
  // A profile build's long work; it observes `stop` and returns the commit (or none).
  using ProfileWork = std::function<QCoro::Task<Commit>(std::stop_token stop)>;

  struct Request {
    Kind kind = Kind::daily;
    AgentEngine engine = AgentEngine::claude;
    std::string model;
    bool isFirstRun = false;
    std::int64_t withinDays = 7;
    std::int64_t limit = 50;
    std::optional<PersistentIdentifier> jobID;
    std::optional<UUID> searchID;  // search runs only: the one search to run
    // What a joined operation must have taken in, read by the starter from the store as it is
    // now (join only): the searches asked to run (every enabled one, for a daily run), and
    // for a rescore the profile's fingerprint.
    std::vector<SearchInput> searches;
    std::optional<std::string> profileFingerprint;
    ScrapeClients clients;
    ProfileWork profileWork;  // profile builds only
  };

  struct OperationResult {
    ScrapeWorker::Outcome outcome;
    ScrapeWorker::Metrics metrics;
  };

  // One admitted operation, shared with its starter.
  class Handle {
   public:
    explicit Handle(Kind kind);

    const UUID id;
    const Kind kind;
    std::optional<UUID> runID;  // the run record's uuid; none for profile builds
    int selected = 0;
    // What the operation was asked to do, beyond its kind.
    std::optional<UUID> searchID;
    std::int64_t withinDays = 0;
    std::int64_t limit = 0;
    std::optional<PersistentIdentifier> jobID;
    // What the operation took in when it began; none before (and for profile builds).
    std::shared_ptr<const RunInput> input;

    // Whether this operation does the work `asked` asks for, so that joining it answers the
    // request: it does that kind of work (doesAskedWork) on the input asked (holdsAsked).
    bool covers(const Request& asked) const { return doesAskedWork(asked) && holdsAsked(asked); }
    // The kind of work: a daily run does any run of searches (it runs every enabled one), a
    // run of one search a run of that search, and a scoring operation the same operation over
    // the same window, limit or posting. A profile build is never joined.
    bool doesAskedWork(const Request& asked) const;
    // Its input holds what `asked` reads from the store now: each search asked, switched on
    // and configured as it is now, and for a rescore the profile as it is now. An operation
    // that has not taken its input yet will read the store as it is now.
    bool holdsAsked(const Request& asked) const;

    const std::shared_ptr<RunCancellation> cancellation;
    std::shared_ptr<ScrapeWorker> worker;

    // Whether the operation reported its start yet; the error when it could not start.
    bool isStartupKnown() const { return startup_.isSettled(); }
    std::exception_ptr startupError() const { return startup_.error(); }
    bool isFinished() const { return result_.isSettled(); }
    const std::optional<OperationResult>& finishedResult() const { return result_.value(); }
    // Runs `callback` with the result once the operation has ended (at once when it has).
    void whenFinished(std::function<void(const OperationResult&)> callback);
    // The operation's task: a stop request reaches outside calls and the profile work.
    std::stop_token stopToken() const { return stopSource_.get_token(); }

   private:
    friend class RunCoordinator;
    detail::Eventual<detail::Done> startup_;
    detail::Eventual<OperationResult> result_;
    std::stop_source stopSource_;
  };

  struct StartResult {
    std::shared_ptr<Handle> handle;
    bool joined = false;
  };

  // The quit sequence's task: succeeds once the lifecycle is quiesced, or fails with the
  // reason the app must stay open.
  class ShutdownTask {
   public:
    bool isFinished() const { return done_.isSettled(); }
    std::exception_ptr error() const { return done_.error(); }
    // Runs `callback` with nullptr (success) or the error once finished.
    void whenFinished(std::function<void(std::exception_ptr)> callback);
    detail::Eventual<detail::Done>::Awaiter wait() { return done_.wait(); }

   private:
    friend class RunCoordinator;
    detail::Eventual<detail::Done> done_;
  };

  explicit RunCoordinator(RunHost& model, QObject* parent = nullptr);
  ~RunCoordinator() override;

  State state() const { return state_; }
  const std::shared_ptr<Handle>& active() const { return active_; }
  Lifecycle lifecycle() const { return lifecycle_; }

  // Admits or refuses an operation; returns at once. Throws Fault.
  StartResult start(Request request, Admission admission);
  // co_await: returns when the operation started, throws its startup error otherwise.
  detail::Eventual<detail::Done>::Awaiter awaitStarted(Handle& handle) { return handle.startup_.wait(); }
  // co_await: the operation's result (it never fails).
  static detail::Eventual<OperationResult>::Awaiter result(Handle& handle) { return handle.result_.wait(); }
  // Asks the active operation to stop; false when `handle` is not active or already ended.
  bool stop(const std::shared_ptr<Handle>& handle);
  bool owns(const UUID& operationID) const;

  // ---- quitting ----

  // Closes admission for good; revokes the active operation's results and stops it.
  void closeAdmission();
  // Closes admission, calls `stopWriters` and returns the shutdown task (the running or
  // finished one while it exists; a new one after a failed attempt).
  std::shared_ptr<ShutdownTask> shutdown(const std::function<void()>& stopWriters,
                                         std::function<QCoro::Task<>()> drainIngress);
  // Runs just before the final save of the quit sequence.
  std::function<void()> beforeFinalSave = [] {};

 signals:
  void stateChanged();
  void activeChanged();
  void lifecycleChanged();

 private:
  struct ReportedWorkerFailure {
    std::exception_ptr underlying;
  };

  QCoro::Task<> execute(Request request, std::shared_ptr<Handle> handle);
  QCoro::Task<> runShutdown(std::shared_ptr<ShutdownTask> task, std::shared_ptr<Handle> operation,
                            std::function<QCoro::Task<>()> drainIngress);
  void reportStarted(Handle& handle);
  void setState(State state);
  void setActive(std::shared_ptr<Handle> handle);
  void setLifecycle(Lifecycle lifecycle);
  void closeMainContextAutosave();

  RunHost& model_;
  State state_ = State::idle;
  std::shared_ptr<Handle> active_;
  Lifecycle lifecycle_ = Lifecycle::running;
  std::shared_ptr<ShutdownTask> shutdownTask_;
  std::exception_ptr persistenceError_;
  // Workers are built off the main thread (making their executor blocks until its
  // context exists).
  std::unique_ptr<SerialExecutor> builder_;
};

std::string rawValue(RunCoordinator::Kind kind);

}  // namespace korvani

/*
 * Turns app commands into coordinator requests and carries a worker's reports back onto the main
 * thread. A command fills a request, passes through start, then awaits the coordinator's result;
 * one path folds a refusal into a failed outcome, the other lets it throw. The two sinks work in
 * the opposite direction: each wraps its effect in a closure, and onMain runs it on the main
 * thread while the sender blocks. Ownership of the operation is checked inside that closure, so it
 * is judged when the effect applies and not when the report was sent.
 */
#include "Korvani/Services/Runs/ScrapeService.h"

#include <future>
#include <type_traits>
#include <utility>
#include <variant>

#include <QCoreApplication>
#include <QThread>

#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/RunHost.h"
#include "Korvani/Concurrency/Async.h"

namespace korvani {

namespace {

bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Runs `apply` on the main thread and returns its result there; from another thread it
// blocks until the main thread has run it. If the main loop drops the job unrun (the app
// is going away), the caller gets `fallback` instead of waiting for ever.
template <typename R, typename F>
R onMain(F apply, R fallback) {
  // Posting and then waiting on the main thread would deadlock, so the call runs in place there.
  // Without an application object there is no loop to post to, and it runs on the calling thread.
  if (onMainThread() || !QCoreApplication::instance()) return apply();
  // Shared state whose destruction is itself a signal: if the posted closure is destroyed without
  // running, the destructor fulfils the promise with the fallback and wakes the waiter.
  struct Delivery {
    std::promise<R> promise;
    bool delivered = false;
    R fallback;
    explicit Delivery(R value) : fallback(std::move(value)) {}
    ~Delivery() {
      if (!delivered) promise.set_value(std::move(fallback));
    }
  };
  auto delivery = std::make_shared<Delivery>(std::move(fallback));
  auto future = delivery->promise.get_future();
  postToMain([delivery, apply = std::move(apply)]() mutable {
    try {
      auto value = apply();
      // Set before the promise is fulfilled, so the destructor does not fulfil it a second time,
      // which would throw out of a destructor.
      delivery->delivered = true;
      delivery->promise.set_value(std::move(value));
    } catch (...) {
      // An exception from the closure travels through the future and is rethrown by get on the
      // waiting thread.
      delivery->delivered = true;
      delivery->promise.set_exception(std::current_exception());
    }
  });
  delivery.reset();  // the posted job now holds the only reference
  // Had this thread kept its own reference, a dropped job could not trigger the destructor and
  // this wait would never end.
  return future.get();
}

}  // namespace

ScrapeService::ScrapeService(RunHost& model, ScrapeClients clients) : model_(model), clients_(std::move(clients)) {}

std::string ScrapeService::title(RunCoordinator::Kind kind) {
  switch (kind) {
    case RunCoordinator::Kind::daily:
      return "Starting today's run";
    case RunCoordinator::Kind::backlog:
      return "Scoring waiting jobs";
    case RunCoordinator::Kind::rescore:
      return "Rescoring outdated matches";
    case RunCoordinator::Kind::single:
      return "Scoring this job";
    case RunCoordinator::Kind::profile:
      return "Building your profile";
    case RunCoordinator::Kind::search:
      return "Running one search";
  }
  return "";
}

RunCoordinator::StartResult ScrapeService::start(RunCoordinator::Request request,
                                                  RunCoordinator::Admission admission) {
  request.clients = clients_;
  auto result = model_.runCoordinator().start(std::move(request), admission);
  // Reached only when the coordinator accepted; if start throws, the handle of the earlier
  // operation stays.
  lastHandle_ = result.handle;
  return result;
}

QCoro::Task<ScrapeWorker::Outcome> ScrapeService::runDaily(AgentEngine engine, const std::string& model,
                                                           bool isFirstRun) {
  RunCoordinator::Request request;
  request.kind = RunCoordinator::Kind::daily;
  request.engine = engine;
  request.model = model;
  request.isFirstRun = isFirstRun;
  request.withinDays = standardWithinDays;
  request.limit = standardLimit;
  // The request lives in this coroutine's frame until the await below ends, so the reference
  // handed over stays valid.
  auto pending = perform(request);
  co_return co_await pending;
}

QCoro::Task<ScrapeWorker::Outcome> ScrapeService::perform(const RunCoordinator::Request& requested) {
  RunCoordinator::Request request = requested;
  std::shared_ptr<RunCoordinator::Handle> handle;
  try {
    // Only the start is guarded here: a refusal becomes the error line and a failed outcome with
    // the same text.
    handle = start(std::move(request), RunCoordinator::Admission::exclusive).handle;
  } catch (const std::exception& error) {
    model_.setLastError(error.what());
    ScrapeWorker::Outcome refused;
    refused.completion = ScrapeWorker::Outcome::Completion::failed;
    refused.errors = {error.what()};
    co_return refused;
  }
  auto result = co_await RunCoordinator::result(*handle);
  co_return std::move(result.outcome);
}

QCoro::Task<> ScrapeService::score(const PersistentIdentifier& id, AgentEngine engine, const std::string& model) {
  RunCoordinator::Request request;
  request.kind = RunCoordinator::Kind::single;
  request.engine = engine;
  request.model = model;
  request.isFirstRun = false;
  request.withinDays = standardWithinDays;
  request.limit = standardLimit;
  request.jobID = id;
  auto handle = start(std::move(request), RunCoordinator::Admission::exclusive).handle;
  // Awaited before the result so that a startup error reaches the caller as it was thrown, not as
  // a failed outcome.
  co_await model_.runCoordinator().awaitStarted(*handle);
  auto result = co_await RunCoordinator::result(*handle);
  // A cancelled outcome passes as a normal return. Errors "a" and "b" are joined as "a\nb", with
  // no trailing break.
  if (result.outcome.completion == ScrapeWorker::Outcome::Completion::failed) {
    std::string message;
    for (const auto& line : result.outcome.errors) {
      if (!message.empty()) message += "\n";
      message += line;
    }
    throw ScrapeWorker::PersistenceFailure(message);
  }
}

ScrapeProgressSink ScrapeService::progressSink(RunHost& model, const UUID& operationID,
                                               std::shared_ptr<RunCancellation> cancellation,
                                               RunCoordinator::Kind kind) {
  // Held as a bare pointer, so the host must outlive every copy of the sink.
  RunHost* state = &model;
  auto title = ScrapeService::title(kind);
  ScrapeProgressSink sink;
  sink.send = [state, operationID, cancellation, title](const ScrapeProgressSink::Event& event) {
    auto apply = [state, operationID, cancellation, title, event]() -> bool {
      if (!state->runCoordinator().owns(operationID)) return false;
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ScrapeProgressSink::Started>) {
              auto progress = std::make_shared<ScrapeProgress>(cancellation);
              progress->setState(e.state);
              state->setRun(std::move(progress));
              state->setLastError("");
              state->setActivity(title);
            } else if constexpr (std::is_same_v<E, ScrapeProgressSink::Progress>) {
              auto run = state->run();
              // Compares the cancellation objects by identity: a progress object left by another
              // operation is replaced, not updated.
              if (!run || run->cancellation() != cancellation) {
                run = std::make_shared<ScrapeProgress>(cancellation);
                state->setRun(run);
              }
              run->applySnapshot(e.state);
              // The activity follows the state as shown, not the one sent, because applySnapshot
              // may have turned it into a stopped one.
              const auto& shown = run->state();
              if (shown.isFinished) {
                state->setActivity("");
              } else if (!shown.detail.empty()) {
                state->setActivity(shown.detail);
              } else {
                state->setActivity("Working");
              }
            } else if constexpr (std::is_same_v<E, ScrapeProgressSink::Error>) {
              // Leaves only the visitor; the event still counts as handled.
              if (e.ifEmpty && !state->lastError().empty()) return;
              state->setLastError(e.message);
            } else if constexpr (std::is_same_v<E, ScrapeProgressSink::ScoringResumes>) {
              state->setScoringResumesAt(e.date);
            }
          },
          event);
      return true;
    };
    // The result is discarded, so a sender cannot tell a dropped event from an applied one.
    onMain<bool>(std::move(apply), false);
  };
  return sink;
}

SearchHistorySink ScrapeService::historySink(RunHost& model, const UUID& operationID, ScrapeClients clients) {
  RunHost* state = &model;
  SearchHistorySink sink;
  sink.reconcile = [state, operationID, clients](const std::vector<SearchInput>& searches,
                                                 const SearchHistory::Coverage& coverage) -> bool {
    auto apply = [state, operationID, clients, searches, coverage]() -> bool {
      auto& coordinator = state->runCoordinator();
      // Stricter than the progress channel: besides owning the operation, the coordinator must
      // still be in its running state before saved searches are written.
      if (!coordinator.owns(operationID) || coordinator.lifecycle() != RunCoordinator::Lifecycle::running) {
        return false;
      }
      return SearchHistory::reconcile(searches, coverage, state->mainContext(), clients);
    };
    // False covers a refusal, a dropped job and a reconcile that saved nothing; the worker counts
    // a save only on true.
    return onMain<bool>(std::move(apply), false);
  };
  return sink;
}

}  // namespace korvani

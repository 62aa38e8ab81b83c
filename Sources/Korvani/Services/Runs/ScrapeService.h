#pragma once

// The small main-thread facade through which the app's commands start operations: it
// fills a run request with the standard values and its own clients, hands it to the run
// coordinator and waits for the result. It also builds the two channels through which a
// run worker reports back to the main thread; both act only while the coordinator still
// owns the operation, so late reports of an ended operation change nothing.

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/ScrapeProgressSink.h"
#include "Korvani/Services/Runs/ScrapeWorker.h"
#include "KorvaniKit/Runtime/RunCancellation.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

class RunHost;

class ScrapeService {
 public:
  static constexpr std::int64_t standardWithinDays = 7;
  static constexpr std::int64_t standardLimit = 50;

  ScrapeService(RunHost& model, ScrapeClients clients);

  RunHost& model() const { return model_; }
  const ScrapeClients& clients() const { return clients_; }
  const std::shared_ptr<RunCoordinator::Handle>& lastHandle() const { return lastHandle_; }

  // Starts `request` with this service's clients (the request's own are dropped). Throws
  // the coordinator's Fault unchanged.
  RunCoordinator::StartResult start(RunCoordinator::Request request, RunCoordinator::Admission admission);

  // Today's run, exclusive; never throws: a refusal shows in the error line and comes back
  // as a failed outcome carrying its text.
  QCoro::Task<ScrapeWorker::Outcome> runDaily(AgentEngine engine, const std::string& model, bool isFirstRun);

  // Scores one posting; returns when it completed or was stopped. Throws a refusal or a
  // startup error unchanged, and PersistenceFailure (the errors, one per line) when the
  // operation failed.
  QCoro::Task<> score(const PersistentIdentifier& id, AgentEngine engine, const std::string& model);

  // The worker's progress channel for one operation.
  static ScrapeProgressSink progressSink(RunHost& model, const UUID& operationID,
                                         std::shared_ptr<RunCancellation> cancellation, RunCoordinator::Kind kind);
  // The worker's search-history channel for one operation.
  static SearchHistorySink historySink(RunHost& model, const UUID& operationID, ScrapeClients clients);

  // The activity text the progress sink shows when a worker reports its start.
  static std::string title(RunCoordinator::Kind kind);

 private:
  // Takes the request by reference and copies it before its first suspension.
  QCoro::Task<ScrapeWorker::Outcome> perform(const RunCoordinator::Request& request);

  RunHost& model_;
  ScrapeClients clients_;
  std::shared_ptr<RunCoordinator::Handle> lastHandle_;
};

}  // namespace korvani

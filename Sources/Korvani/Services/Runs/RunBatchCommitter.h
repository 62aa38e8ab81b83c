#pragma once

// Decides when a run worker's store context is actually saved, and remembers what has
// been saved. A run asks for a save after every stored or scored posting; saving each
// time would make a long run crawl, so requests are batched: one save per 25 requests
// or per 0.25 seconds, whichever comes first, while a forced request saves at once.
//
// It keeps two copies of the operation's counters: the checkpoint copy (the latest
// outcome recorded) and the durable copy (the checkpoint copy as it stood at the last
// successful save). Progress and the outcome of a failed operation show the durable copy,
// so they never claim counts that a rollback could still take back.
//
// The first failed save is final for the operation: its message is kept, the context is
// rolled back, and every later request fails with the same message.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/ScrapeWorkerRecords.h"

namespace korvani {

struct RunBatchCommitter {
  using Outcome = scrapeworker::Outcome;
  using ContinuousInstant = scrapeworker::RunClock::ContinuousInstant;

  // Requests in one batch before a save is due regardless of time (the 25th saves).
  static constexpr int batchSize = 25;
  static constexpr std::chrono::milliseconds batchInterval{250};

  RunBatchCommitter() : RunBatchCommitter(scrapeworker::RunClock::system()) {}
  explicit RunBatchCommitter(std::shared_ptr<const scrapeworker::RunClock> clock)
      : lastSave(clock->continuousNow()), clock_(std::move(clock)) {}

  int pendingWrites = 0;
  ContinuousInstant lastSave;
  std::optional<std::string> persistenceFailure;
  Outcome checkpointOutcome;
  Outcome durableOutcome;
  std::int64_t checkpointStrongFits = 0;
  std::int64_t durableStrongFits = 0;
  std::int64_t saves = 0;
  std::int64_t mainThreadSaves = 0;

  // Keeps the outcome as the checkpoint copy and writes its counts, health lines, errors
  // (one per line) and per-search statistics (sorted by title) into the run record.
  // Neither saves nor counts a request.
  void record(ScrapeRun& run, const Outcome& outcome);

  // Counts one save request and saves the context when one is due. True when the batch
  // was closed (saved, or nothing to save), false when the save was put off. Throws
  // PersistenceFailure, and keeps failing with the same message once a save has failed.
  // `now` stands for the clock's reading when given.
  bool checkpoint(ModelContext& context, const ScrapeFaultHooks& hooks, bool force,
                  std::optional<ContinuousInstant> now = std::nullopt);

 private:
  std::shared_ptr<const scrapeworker::RunClock> clock_;
};

}  // namespace korvani

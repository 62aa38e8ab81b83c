/*
 * Copies an operation's counters into its run record and turns frequent save requests into fewer
 * real saves. record() sets the checkpoint copy and the run's fields; checkpoint() decides whether
 * a save is due, and the durable copy catches up once it has gone through. A caller records first
 * and asks for the save afterwards, or the new counts miss that batch.
 */
#include "Korvani/Services/Runs/RunBatchCommitter.h"

#include <algorithm>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Foundation/Sentences.h"

namespace korvani {

void RunBatchCommitter::record(ScrapeRun& run, const Outcome& outcome) {
  checkpointOutcome = outcome;
  run.setFound(outcome.found);
  run.setStored(outcome.stored);
  run.setScored(outcome.scored);
  run.setDeferred(outcome.deferred);
  run.setHealthLines(outcome.healthLines);

  std::string errorText;
  for (std::size_t i = 0; i < outcome.errors.size(); ++i) {
    if (i > 0) errorText += '\n';
    errorText += outcome.errors[i];
  }
  run.setErrorText(std::move(errorText));

  // Titles compare by code point of their composed form (UTF-8 byte order is code point
  // order), so capitals come before lower case and "é" sorts the same however it was typed.
  std::vector<std::pair<std::string, SearchRunStat>> keyed;
  keyed.reserve(outcome.searches.size());
  for (const auto& [id, stat] : outcome.searches) keyed.emplace_back(unicode::nfc(stat.title), stat);
  // The sort is stable, so searches with equal titles keep their order from outcome.searches.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SearchRunStat> stats;
  stats.reserve(keyed.size());
  for (auto& entry : keyed) stats.push_back(std::move(entry.second));
  run.setSearchStats(std::move(stats));
}

bool RunBatchCommitter::checkpoint(ModelContext& context, const ScrapeFaultHooks& hooks, bool force,
                                   std::optional<ContinuousInstant> now) {
  if (persistenceFailure) throw scrapeworker::PersistenceFailure(*persistenceFailure);
  pendingWrites += 1;
  const auto t = now.value_or(clock_->continuousNow());
  // The request is already counted here: the 24th unforced one within 250 ms returns false, the
  // 25th goes on to save.
  if (!force && pendingWrites < batchSize && t - lastSave < batchInterval) return false;

  try {
    if (context.hasChanges()) {
      // Inside the try on purpose: an exception from the hook ends the operation like a failed
      // save.
      if (hooks.beforeSave) hooks.beforeSave();
      context.save();
      if (scrapeworker::isMainThread()) mainThreadSaves += 1;
      saves += 1;
    }
  } catch (...) {
    std::string message =
        sentences::joined("Could not save changes: " + scrapeworker::describe(std::current_exception()),
                          "The operation stopped; only previously saved jobs and scores are kept.");
    persistenceFailure = message;
    context.rollback();
    throw scrapeworker::PersistenceFailure(std::move(message));
  }

  durableOutcome = checkpointOutcome;
  durableStrongFits = checkpointStrongFits;
  pendingWrites = 0;
  // Without a given `now` the clock is read again, so the time spent saving does not count toward
  // the next interval.
  lastSave = now.value_or(clock_->continuousNow());
  return true;
}

}  // namespace korvani

#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/MatchDetailSnapshot.h"
#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Runs/IngestionExecutor.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

// What the match list shows now.
struct MatchListSnapshot {
  std::optional<std::string> profileFingerprint;  // of the first stored profile
  bool hasJobs = false;                            // any posting, whatever its status
  std::int64_t scoredCount = 0;                    // scored, not skipped, before filtering
  std::vector<MatchListCandidate> visible;         // filtered and sorted
  std::vector<std::string> places;                 // of all scored, not skipped postings
  std::vector<std::string> portals;
  std::int64_t newToday = 0;                       // visible ones first found today
};

// The read model behind the match list and the match detail: every read runs on the
// store's own executor, on a fresh context, and hands back values only. It never saves.
class MatchListStore {
 public:
  struct Options {
    std::function<Instant()> now = instant::now;  // the clock the filter and "today" read
    MatchFilter::Environment environment;          // calendar rules; empty = the user's
  };

  // Builds the store's executor, which blocks briefly: call it off the main thread.
  explicit MatchListStore(std::shared_ptr<ModelContainer> container) : MatchListStore(std::move(container), Options()) {}
  MatchListStore(std::shared_ptr<ModelContainer> container, Options options);

  // From a main-thread coroutine: `auto snapshot = co_await store.load(filter, text);`
  // The load runs on the executor; the coroutine resumes on the main thread. Store
  // errors are rethrown there.
  auto load(MatchFilter filter, std::string searchText) {
    return onExecutor(executor_->serialExecutor(),
                      [this, filter = std::move(filter), searchText = std::move(searchText)] {
                        return loadNow(filter, searchText);
                      });
  }
  auto detail(PersistentIdentifier id) {
    return onExecutor(executor_->serialExecutor(), [this, id] { return detailNow(id); });
  }

  // The same reads for callers without a main-thread coroutine (workers, tests).
  std::future<MatchListSnapshot> loadFuture(MatchFilter filter, std::string searchText);
  std::future<std::optional<MatchDetailSnapshot>> detailFuture(PersistentIdentifier id);

  // The bodies of the reads; call them only from jobs on `executor()`.
  MatchListSnapshot loadNow(const MatchFilter& filter, const std::string& searchText);
  std::optional<MatchDetailSnapshot> detailNow(const PersistentIdentifier& id);

  IngestionExecutor& executor() { return *executor_; }
  const std::shared_ptr<ModelContainer>& modelContainer() const { return modelContainer_; }

 private:
  std::shared_ptr<IngestionExecutor> executor_;
  std::shared_ptr<ModelContainer> modelContainer_;
  Options options_;
};

}  // namespace korvani

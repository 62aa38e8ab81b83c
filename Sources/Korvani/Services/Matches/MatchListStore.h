#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Matches/FirstRead.h"
#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/MatchListData.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Store/IngestionExecutor.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "KorvaniKit/Runtime/SharedParts.h"

namespace korvani {

// What the match list shows now.
struct MatchListSnapshot {
  std::optional<std::string> profileFingerprint;  // of the first stored profile
  bool hasJobs = false;                            // any posting, whatever its status
  std::int64_t scoredCount = 0;                    // scored, not skipped, before filtering
  VisibleMatches visible;                          // filtered and sorted
  std::vector<std::string> places;                 // of all scored, not skipped postings
  std::vector<std::string> portals;
  std::int64_t newToday = 0;                       // visible ones first found today
};

// What a save changed of the rows the list reads: the postings to read again by id, or
// everything (a change no merge can follow, such as another profile).
struct MatchChanges {
  bool everything = false;
  std::vector<std::int64_t> postings;  // row ids of postings (and of postings whose score changed)

  // What a save notice changes; empty when it names no record the list shows.
  static MatchChanges of(const StoreSaved& notice);
  bool empty() const { return !everything && postings.empty(); }
  void add(const MatchChanges& more);
};

// The read model behind the match list: what the list shows for a filter and search text,
// made on the store's own executor from values read in fresh contexts, latest request wins;
// and what saves changed, merged into the rows loaded. It never saves. Only the reader
// service (`MatchReader`) drives its loads; tests and benchmarks use the futures.
class MatchListStore : public std::enable_shared_from_this<MatchListStore> {
 public:
  struct Options {
    std::function<Instant()> now = instant::now;  // the clock the filter and "today" read
    MatchFilter::Environment environment;          // calendar rules; empty = the user's
    FirstRead::Tuning reading;                     // how every row is read
    // Called on the worker at every point where a filtering load may stop (tests hold a
    // load there).
    std::function<void()> atFilterStep;
    // Called on the changes' worker before it reads the store: the changed postings by id
    // (`whole` false) or every row (true). Tests make a read fail there.
    std::function<void(bool whole)> beforeChangesRead;
  };

  // Builds the store's executor ("list-store"), which blocks briefly: call it off the main
  // thread.
  explicit MatchListStore(std::shared_ptr<ModelContainer> container) : MatchListStore(std::move(container), Options()) {}
  MatchListStore(std::shared_ptr<ModelContainer> container, Options options);
  ~MatchListStore();

  // From a main-thread coroutine: `auto snapshot = co_await store.load(filter, text);`
  // The load runs on the executor; the coroutine resumes on the main thread. Store
  // errors are rethrown there.
  auto load(MatchFilter filter, std::string searchText) {
    return onExecutor(executor_->serialExecutor(),
                      [this, filter = std::move(filter), searchText = std::move(searchText)] {
                        return loadNow(filter, searchText);
                      });
  }

  // Whether a load reads the store or filters what the last read loaded (reading when
  // nothing is loaded yet). The list reads again only after something was saved.
  enum class Reading { store, loaded };

  // The same reads for callers without a main-thread coroutine (workers, tests).
  std::future<MatchListSnapshot> loadFuture(MatchFilter filter, std::string searchText,
                                           Reading reading = Reading::store);

  // The list for the newest request, latest wins: a load asked for before it and not yet
  // begun is dropped (its `done` gets CancellationError), and one under way stops at its
  // next step with the same. A load filters what is loaded (reading the store only when
  // nothing is). `done` is called on the worker. Keep the store in a shared_ptr.
  using LoadDone = std::function<void(std::optional<MatchListSnapshot>, std::exception_ptr)>;
  void requestLoad(MatchFilter filter, std::string searchText, LoadDone done);

  // What applying saves came to: the rows loaded kept or replaced, or the store not read at
  // all (the rows loaded stay, and the next changes applied read everything).
  enum class Applied { unchanged, changed, unread };
  // Applies what saves changed to what is loaded, off the worker that filters: the changed
  // postings are read again by id and merged into a copy of the loaded rows (everything is
  // read again when `changes` says so, when they are too many to merge, or when the merge
  // fails), the copy is prepared for filtering, and only then does it replace the loaded
  // rows, so a load asked for meanwhile filters the rows before it at once. A read that
  // fails is said on standard error. `done` is called on a worker. Keep the store in a
  // shared_ptr.
  void applyChanges(MatchChanges changes, std::function<void(Applied)> done);
  std::future<Applied> applyChangesFuture(MatchChanges changes);

  // Has the worker make what the store's first read uses ahead of it (`FirstRead::prepare`):
  // what the list does while its window is built. Nothing once a read has begun.
  void prepareFirstRead();

  // Reads of the store since the store was made: whole ones and those by id.
  int fullReads() const { return fullReads_; }
  int mergedReads() const { return mergedReads_; }
  // Merges that failed and were replaced by a whole read.
  int mergesFailed() const { return mergesFailed_; }
  // Loads that began and were stopped by a newer one, and loads dropped before they began.
  int loadsStopped() const { return loadsStopped_; }
  int loadsReplaced() const { return loadsReplaced_; }
  // Blocks of memory made ready ahead that the first read wrote its rows into.
  int readyBlocksUsed() const { return readyBlocksUsed_; }
  // Returns once the memory being made ready for the first read, if any, is made (tests).
  void waitForReadyMemory();

  // `base` with the postings of `rows` read again: those that left the list gone, those
  // changed in their new place, new ones added, as a whole read would give them now. The
  // rows kept are not copied: the result refers to them where `base` has them.
  struct Merged {
    MatchListData data;  // empty when nothing changed
    bool changed = false;
    // By candidate of `data`: its position in `base`, or `PreparedMatches::fresh` for one read again.
    std::vector<std::uint32_t> from;
  };
  static Merged merge(ModelContext& context, const std::shared_ptr<const MatchListData>& base,
                      std::vector<std::int64_t> rows, const FirstRead::Tuning& tuning = {});
  // A merged list refers to the rows of at most this many lists (the first read's and those
  // of merges): past it, the rows of the lists of merges still listed are gathered into one,
  // so a long run of saves keeps no row it replaced.
  static constexpr std::size_t maxOwners = 32;
  // The list for a filter and search text over what a read gave.
  static MatchListSnapshot snapshot(const std::shared_ptr<const MatchListData>& data, const MatchFilter& filter,
                                    const std::string& searchText, Instant now,
                                    const MatchFilter::Environment& environment);
  // The same over the read's candidates prepared once (`prepared` holds `data->candidates`
  // in order): what each keystroke runs.
  static MatchListSnapshot snapshot(const std::shared_ptr<const MatchListData>& data, PreparedMatches& prepared,
                                    const MatchFilter& filter, const std::string& searchText, Instant now,
                                    const MatchFilter::Environment& environment,
                                    const std::function<bool()>& stopped = {},
                                    const MatchFilter::Share& share = {});
  static PreparedMatches prepare(const MatchListData& data);

  IngestionExecutor& executor() { return *executor_; }
  const std::shared_ptr<ModelContainer>& modelContainer() const { return modelContainer_; }

 private:
  // The body of a load; only in jobs on the worker.
  MatchListSnapshot loadNow(const MatchFilter& filter, const std::string& searchText,
                            Reading reading = Reading::store, const std::function<bool()>& stopped = {});
  void runLatestLoad();
  // On the changes' own worker.
  void mergeChanges();

  std::shared_ptr<IngestionExecutor> executor_;
  std::shared_ptr<ModelContainer> modelContainer_;
  Options options_;
  // Shares a read whose last holder, wherever it lets go, frees it on this store's worker:
  // freeing 100,000 rows would otherwise stall the GUI thread that drops the last list.
  std::shared_ptr<const MatchListData> share(MatchListData data) const;
  // Makes `data` the loaded rows, with their facts; on the worker.
  void install(std::shared_ptr<const MatchListData> data, std::shared_ptr<PreparedMatches> prepared);

  // Touched only on the executor.
  // What the first read uses, made ahead of it.
  std::optional<FirstRead::Ahead> ahead_;
  bool readBegun_ = false;
  std::shared_ptr<const MatchListData> loaded_;
  // Of loaded_'s candidates; shared with the job that finishes preparing them.
  std::shared_ptr<PreparedMatches> prepared_;
  VisibleMatches lastVisible_;  // the rows of the last snapshot handed out

  // The newest load asked for and not yet begun, and how many were asked for: a load under
  // way stops once that number moved on.
  struct QueuedLoad {
    MatchFilter filter;
    std::string text;
    LoadDone done;
  };
  std::mutex loadsMutex_;
  std::optional<QueuedLoad> queuedLoad_;
  std::atomic<std::uint64_t> loadRequests_{0};

  // Changes waiting for the changes' worker, and what it merges them into next: the rows
  // last read or merged (set on whichever worker made them).
  std::mutex changesMutex_;
  MatchChanges pendingChanges_;
  std::vector<std::function<void(Applied)>> changesDone_;
  std::shared_ptr<const MatchListData> mergeBase_;
  // Its facts, once all are made (until then a merge takes its own).
  std::shared_ptr<const PreparedMatches> mergeBasePrepared_;
  // The newest request a load served: a merge makes its search and order in the rows it
  // hands over, so the load that follows each save only walks them.
  struct Request {
    MatchFilter filter;
    std::string text;
  };
  std::optional<Request> lastRequest_;

  std::atomic<int> fullReads_{0};
  std::atomic<int> mergedReads_{0};
  std::atomic<int> mergesFailed_{0};
  std::atomic<int> loadsStopped_{0};
  std::atomic<int> loadsReplaced_{0};
  std::atomic<int> readyBlocksUsed_{0};

  // Takes a share of a keystroke's filtering where the process has a second processor.
  std::unique_ptr<SharedParts> filterHelp_;

  // Last, so it is gone (its jobs run) before anything they touch.
  std::unique_ptr<SerialExecutor> changes_;
};

}  // namespace korvani

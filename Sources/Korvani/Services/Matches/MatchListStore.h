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
#include "Korvani/Store/MatchDetailSnapshot.h"
#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/MatchListData.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Store/StoreWorker.h"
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

// The read model behind the match list and the match detail: every read runs on the
// store's own executor, on a fresh context, and hands back values only. It never saves.
// Only the reader service (`MatchReader`) drives its loads; tests and benchmarks use the
// futures.
class MatchListStore : public std::enable_shared_from_this<MatchListStore> {
 public:
  struct Options {
    std::function<Instant()> now = instant::now;  // the clock the filter and "today" read
    MatchFilter::Environment environment;          // calendar rules; empty = the user's
    // Called on the worker at every point where a filtering load may stop (tests hold a
    // load there).
    std::function<void()> atFilterStep;
  };

  // Builds the store's executor, which blocks briefly: call it off the main thread.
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
  std::future<std::optional<MatchDetailSnapshot>> detailFuture(PersistentIdentifier id);
  std::future<std::int64_t> outdatedCountFuture(std::optional<std::string> fingerprint, std::int64_t withinDays,
                                                std::int64_t limit, Instant now);


  // The list for the newest request, latest wins: a load asked for before it and not yet
  // begun is dropped (its `done` gets CancellationError), and one under way stops at its
  // next step with the same. A load filters what is loaded (reading the store only when
  // nothing is). `done` is called on the worker. Keep the store in a shared_ptr.
  using LoadDone = std::function<void(std::optional<MatchListSnapshot>, std::exception_ptr)>;
  void requestLoad(MatchFilter filter, std::string searchText, LoadDone done);

  // Applies what saves changed to what is loaded, off the worker that filters: the changed
  // postings are read again by id and merged into a copy of the loaded rows (everything is
  // read again only when `changes` says so, or when they are too many to merge), the copy
  // is prepared for filtering, and only then does it replace the loaded rows, so a load
  // asked for meanwhile filters the rows before it at once. `done` is called on the worker
  // with whether the rows changed. Keep the store in a shared_ptr.
  void applyChanges(MatchChanges changes, std::function<void(bool changed)> done);
  std::future<bool> applyChangesFuture(MatchChanges changes);

  // Reads of the store since the store was made: whole ones and those by id.
  int fullReads() const { return fullReads_; }
  int mergedReads() const { return mergedReads_; }
  // Loads that began and were stopped by a newer one, and loads dropped before they began.
  int loadsStopped() const { return loadsStopped_; }
  int loadsReplaced() const { return loadsReplaced_; }
  // Blocks of memory made ready ahead that the first read wrote its rows into.
  int readyBlocksUsed() const { return readyBlocksUsed_; }
  // Returns once the memory being made ready for the first read, if any, is made (tests).
  void waitForReadyMemory();

  // How many parts a read of about `rows` rows is split into, given the processors no other
  // thread wants (`platform::idleProcessors`) and those the process may use: one per idle
  // processor but the GUI thread's (the reading thread only waits for the parts), two on
  // two, four at most, and one scan when one is idle, since parts that wait for processors
  // held by others end later than a single scan would. When none is idle, others' threads
  // fill every processor and each thread gets a share: then as many parts as on an idle
  // machine.
  static std::size_t partsForRead(std::size_t idleProcessors, std::size_t usableProcessors, std::size_t rows);

  // One read of the store for the list: only the attributes a row shows. With `prepared`
  // (empty), also fills it with the read's candidates in order, as `prepare` would, their
  // facts taken on another thread while the scan goes on. A long list is read in up to
  // `parts` stretches at once, on connections and threads of their own (0: as many as the
  // processors serve well). `context`'s connection keeps a small page cache from then on.
  // With `connections`, the parts after the first are read on the connections it holds
  // (opened ahead) before any new one, and every connection of the parts is left in it,
  // done with, for the caller to close once the rows are out (else they close here). With
  // `ready`, the candidates go into its blocks while it has any ready.
  static MatchListData read(ModelContext& context, PreparedMatches* prepared = nullptr, std::size_t parts = 0,
                            std::vector<std::unique_ptr<ModelContext>>* connections = nullptr,
                            platform::ReadyBlocks* ready = nullptr);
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
                      std::vector<std::int64_t> rows);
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

  StoreWorker& executor() { return *executor_; }
  const std::shared_ptr<ModelContainer>& modelContainer() const { return modelContainer_; }

 private:
  friend class MatchReader;

  // Opens the connections of the store's first list read now, on its worker, so that a read
  // asked for a little later does not open them: what the list does while its window is
  // built. Keeps the store until then.
  static void openFirstReadConnections(const std::shared_ptr<MatchListStore>& store);
  // Opens what the profile's fingerprint in a list read needs (libcrypto) now, on the
  // calling thread; a failure is left for the read to report.
  static void openFingerprintLibrary();

  // The bodies of the reads; only in jobs on the worker.
  MatchListSnapshot loadNow(const MatchFilter& filter, const std::string& searchText,
                            Reading reading = Reading::store, const std::function<bool()>& stopped = {});
  std::optional<MatchDetailSnapshot> detailNow(const PersistentIdentifier& id);
  // The count of the outdated-score menu item: one limited query.
  std::int64_t outdatedCountNow(const std::optional<std::string>& fingerprint, std::int64_t withinDays,
                                std::int64_t limit, Instant now);
  void runLatestLoad();
  // On the changes' own worker.
  void mergeChanges();

  std::shared_ptr<StoreWorker> executor_;
  std::shared_ptr<ModelContainer> modelContainer_;
  Options options_;
  // Shares a read whose last holder, wherever it lets go, frees it on this store's worker:
  // freeing 100,000 rows would otherwise stall the GUI thread that drops the last list.
  std::shared_ptr<const MatchListData> share(MatchListData data) const;
  // Makes `data` the loaded rows, with their facts; on the worker.
  void install(std::shared_ptr<const MatchListData> data, std::shared_ptr<PreparedMatches> prepared);

  // Touched only on the executor.
  // The first read's connections, opened ahead: the read's own first, then its parts'.
  std::vector<std::unique_ptr<ModelContext>> opened_;
  // The first read's memory, made ready ahead for as many rows as the store may list.
  std::shared_ptr<platform::ReadyBlocks> readyBlocks_;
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
  std::vector<std::function<void(bool)>> changesDone_;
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
  std::atomic<int> loadsStopped_{0};
  std::atomic<int> loadsReplaced_{0};
  std::atomic<int> readyBlocksUsed_{0};

  // Takes a share of a keystroke's filtering where the process has a second processor.
  std::unique_ptr<SharedParts> filterHelp_;

  // Last, so it is gone (its jobs run) before anything they touch.
  std::unique_ptr<SerialExecutor> changes_;
};

}  // namespace korvani

#pragma once

// The one background reader of the match views, made once for the app's store and shared
// by the list, the detail, the outdated-score item and the sidebar foot: it makes the list's
// store reader (`MatchListStore`, on "list-store") and a plain store executor for the reads
// that need no list (the detail and the counts, on "detail-store"), both on a thread of its
// own; it follows the store's saves for the list. Every answer comes back on the main
// thread, through the main executor it was made with. Main thread only, but for what says
// otherwise.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Store/MatchDetailSnapshot.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Store/IngestionExecutor.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "KorvaniKit/Runtime/MainExecutor.h"

namespace korvani {

class MatchReader : public std::enable_shared_from_this<MatchReader> {
 public:
  using Ready = std::function<void(std::shared_ptr<MatchListStore> store, std::exception_ptr error)>;
  template <typename T>
  using Answer = korvani::Answer<T>;

  // Answers go through `main`, which must outlive the reader; so does its save delay.
  static std::shared_ptr<MatchReader> make(std::shared_ptr<ModelContainer> container, MainExecutor& main,
                                           MatchListStore::Options options = {});
  // Going, it waits for the making thread to end, which then ends before the process.
  ~MatchReader();
  MatchReader(const MatchReader&) = delete;
  MatchReader& operator=(const MatchReader&) = delete;

  // Starts making the reader now, ahead of its first use, and has it make what the first
  // list read uses: what the list does while the rest of the window is built. Nothing once
  // the reader is made.
  void prepareListRead();

  // The list for a filter and search text, latest wins: a newer load drops one not begun and
  // stops one under way (its answer is CancellationError). A load filters the rows loaded, so
  // it never waits for a save's read, and a list made again (a page shown again) reads
  // nothing. While the reader is being made the load starts on the making thread, without a
  // turn of the main thread.
  void loadList(MatchFilter filter, std::string searchText, Answer<MatchListSnapshot> done);
  // When the first list load that gave rows handed them over on the reader's worker, once one
  // has: set beside their arrival on the main thread, how long they waited for it.
  std::optional<std::chrono::steady_clock::time_point> firstListLoadEnded() const;
  // The same for the newest list load that gave rows.
  std::optional<std::chrono::steady_clock::time_point> listLoadEnded() const;
  // Blocks until a list load has given rows and they are on their way to the main thread
  // (tests that keep the main thread from turning).
  void waitForFirstListLoad() const;

  // Notes a save for the list: true when it changed something the list reads. Half a second
  // after the first such save (saves meanwhile ride along, and those during a merge wait for
  // it) the changed postings are read again by id and merged into the loaded rows; a save that
  // names no record the list shows causes no read at all. The reader notes every save of its
  // store itself.
  bool noteSaved(const StoreSaved& notice);
  // Whether saves noted are still to be applied (waiting, or being merged).
  bool isApplyingChanges() const { return applying_ || scheduled_.isValid() || !pending_.empty(); }
  static constexpr std::chrono::milliseconds saveDelay{500};

  // Calls `changed` on the main thread each time saves changed the loaded rows (the list
  // then loads again), until the observation goes.
  class RowsObservation {
   public:
    RowsObservation() = default;
    RowsObservation(std::weak_ptr<MatchReader> reader, int id) : reader_(std::move(reader)), id_(id) {}
    RowsObservation(RowsObservation&& other) noexcept { *this = std::move(other); }
    RowsObservation& operator=(RowsObservation&& other) noexcept;
    ~RowsObservation() { cancel(); }
    void cancel();

   private:
    std::weak_ptr<MatchReader> reader_;
    int id_ = -1;
  };
  [[nodiscard]] RowsObservation observeRows(std::function<void()> changed);

  void detail(PersistentIdentifier id, Answer<std::optional<MatchDetailSnapshot>> done);
  // The outdated-score item's count for the profile's prompt summary (its fingerprint is made
  // on the worker), and the postings waiting for a score; a store that cannot be read counts 0.
  void outdatedCount(std::optional<std::string> promptSummary, std::int64_t withinDays, std::int64_t limit,
                     Instant now, std::function<void(std::int64_t)> done);
  void count(FetchDescriptor<Job> descriptor, std::function<void(std::int64_t)> done);

  // For callers that only hand work to the store's worker: `ready` runs on the making thread
  // when this call starts making the reader (or it is being made), else as on the main thread.
  void withStoreOnAnyThread(Ready ready);
  // `ready` on the main thread with the store (at once when it exists), or with the error
  // that stopped it from being made (a later call tries again).
  void withStore(Ready ready);

  bool hasStore() const { return store_ != nullptr; }
  // How many times the reader was made (once unless making it failed).
  int storesMade() const { return made_; }
  // The list's store, once made (tests read its counters).
  const std::shared_ptr<MatchListStore>& store() const { return store_; }

 private:
  MatchReader(std::shared_ptr<ModelContainer> container, MainExecutor& main, MatchListStore::Options options)
      : container_(std::move(container)), main_(main), options_(std::move(options)) {}
  // What the making thread makes.
  struct Made {
    std::shared_ptr<MatchListStore> list;
    std::shared_ptr<IngestionExecutor> plain;
    std::exception_ptr plainError;
  };
  void finish(Made made, std::exception_ptr error);
  // Starts making the reader; `first` (if any) is called on the making thread.
  void startMaking(Ready first, bool preparesListRead = false);
  // `job` on the plain executor once it is made, its value to `done` on the main thread.
  template <typename R>
  void onPlain(std::function<R(const ModelContainer&)> job, Answer<R> done);
  void scheduleChanges();
  void applyChanges();

  std::shared_ptr<ModelContainer> container_;
  MainExecutor& main_;
  MatchListStore::Options options_;
  std::shared_ptr<MatchListStore> store_;
  std::shared_ptr<IngestionExecutor> plain_;
  std::exception_ptr plainError_;
  bool making_ = false;
  int made_ = 0;
  std::vector<Ready> waiters_;
  // Shared with the making thread: those it calls once the reader is made, and whether it
  // has been (its outcome waits for finish() on the main thread meanwhile).
  struct Handover {
    std::mutex mutex;
    std::vector<Ready> waiting;
    bool done = false;
    std::shared_ptr<MatchListStore> store;
    std::exception_ptr error;
  };
  std::shared_ptr<Handover> handover_;
  // Written on the worker that answers the list loads.
  struct FirstListLoad {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    std::optional<std::chrono::steady_clock::time_point> at;
    std::optional<std::chrono::steady_clock::time_point> last;
    // Whether the answer with those rows has been given, so they are posted to the main thread.
    bool answered = false;
  };
  std::shared_ptr<FirstListLoad> firstListLoad_ = std::make_shared<FirstListLoad>();
  std::jthread maker_;

  // What saves changed that is not applied yet, and whether a merge runs or waits to begin.
  SaveObservation saves_;
  MatchChanges pending_;
  bool applying_ = false;
  DelayedJob scheduled_;
  std::map<int, std::function<void()>> rowsObservers_;
  int nextObserver_ = 0;
};

}  // namespace korvani

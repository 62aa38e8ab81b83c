#pragma once

// The one background reader of the match views, made once for the app's store and shared
// by the list, the detail, the outdated-score item and the sidebar foot: it makes the list's
// store reader (`MatchListStore`, on "list-store") and a plain store executor for the reads
// that need no list (the detail and the counts, on "detail-store"), both on a thread of its
// own; it follows the store's saves for the list.
//
// Main thread only: every call is made there, and every answer comes back there, through
// the main executor the reader was made with.

#include <chrono>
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

// What tests and benchmarks follow of a match reader, told as it happens; the views need
// none of it. Each call says its thread; the reader keeps the observer while it lives.
class MatchReaderObserver {
 public:
  // What the reader does with the saves it noted for the list.
  enum class Saves {
    applied,  // nothing noted is left to apply
    waiting,  // noted, waiting for its delay (or for a store that could not be read)
    merging,  // handed to the list's store, its answer not in yet
  };

  virtual ~MatchReaderObserver() = default;
  // On the making thread, each time it has made the reader (the main thread is told next):
  // the list's store, or none when making it failed.
  virtual void made(const std::shared_ptr<MatchListStore>& /*store*/) {}
  // On the list's worker, once a load's rows are posted to the main thread; `at` is when
  // they were handed over, before the post.
  virtual void rowsHandedOver(std::chrono::steady_clock::time_point /*at*/) {}
  // On the main thread, each time what the reader does with saves changes.
  virtual void saves(Saves /*now*/) {}
};

class MatchReader : public std::enable_shared_from_this<MatchReader> {
 public:
  template <typename T>
  using Answer = korvani::Answer<T>;

  struct Options {
    MatchListStore::Options list;                    // how the list's store reads
    std::shared_ptr<MatchReaderObserver> observer;  // tests and benchmarks only
  };

  // Answers go through `main`, which must outlive the reader; so does its save delay.
  static std::shared_ptr<MatchReader> make(std::shared_ptr<ModelContainer> container, MainExecutor& main,
                                           Options options = {});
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
  // turn of the main thread. A load that could not read the store fails with the store's
  // error, and those observing the rows (below) are told to load again after `firstRetry`,
  // then after twice as long each time it fails again, at most `longestRetry`.
  void loadList(MatchFilter filter, std::string searchText, Answer<MatchListSnapshot> done);

  // Calls `changed` each time saves changed the loaded rows, or a load or detail read that
  // failed may now read the store (the list and the detail then read again), until the
  // observation goes. The reader notes every save of its store itself: half a
  // second after the first that changed something the list reads (saves meanwhile ride
  // along, and those during a merge wait for it), the changed postings are read again by id
  // and merged into the loaded rows. When the store cannot be read at all, the rows loaded
  // stay and the reader reads again after `firstRetry`, then after twice as long each time,
  // at most `longestRetry`, until the store answers.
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
  static constexpr std::chrono::milliseconds saveDelay{500};
  static constexpr std::chrono::milliseconds firstRetry{2000};
  static constexpr std::chrono::milliseconds longestRetry{60000};

  // One posting's detail: none when it is gone or is no posting. A read that could not read
  // the store has those observing the rows told as a failed list load does, on its own clock.
  void detail(PersistentIdentifier id, Answer<std::optional<MatchDetailSnapshot>> done);
  // The outdated-score item's count for the profile's prompt summary (its fingerprint is made
  // on the worker), and how many postings `descriptor` selects; a store that cannot be read
  // counts 0.
  void outdatedCount(std::optional<std::string> promptSummary, std::int64_t withinDays, std::int64_t limit,
                     Instant now, std::function<void(std::int64_t)> done);
  void count(FetchDescriptor<Job> descriptor, std::function<void(std::int64_t)> done);

 private:
  using Ready = std::function<void(std::shared_ptr<MatchListStore> store, std::exception_ptr error)>;

  MatchReader(std::shared_ptr<ModelContainer> container, MainExecutor& main, Options options)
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
  // `ready` with the list's store as soon as there is one: on the making thread while the
  // reader is being made (and it then starts making it when nothing does), else at once.
  // For callers that only hand work to the store's worker.
  void withListStore(Ready ready);
  // `ready` with the store once the main thread has it (at once when it does), or with the
  // error that stopped it from being made (a later call tries again).
  void withStore(Ready ready);
  // `job` on the plain executor once it is made, its value to `done` on the main thread.
  template <typename R>
  void onPlain(std::function<R(const ModelContainer&)> job, Answer<R> done);

  // Notes a save for the list: whether it changed something the list reads.
  bool noteSaved(const StoreSaved& notice);
  void scheduleChanges(std::chrono::milliseconds delay);
  void applyChanges();
  // A read that could not read the store: those observing the rows are told after `delay`,
  // which then doubles up to `longestRetry` until a read of its kind answers.
  struct Retry {
    std::chrono::milliseconds delay = firstRetry;
    DelayedJob job;
  };
  void retryLater(Retry MatchReader::*which);
  // `answer`, after which a failed read (not a stop) is tried again and a good one resets the
  // wait.
  template <typename T>
  Answer<T> retrying(Retry MatchReader::*which, Answer<T> answer);
  void tellRowsObservers();
  // Tells the observer what the reader does with saves now, when that changed.
  void reportSaves();

  std::shared_ptr<ModelContainer> container_;
  MainExecutor& main_;
  Options options_;
  std::shared_ptr<MatchListStore> store_;
  std::shared_ptr<IngestionExecutor> plain_;
  std::exception_ptr plainError_;
  bool making_ = false;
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
  std::jthread maker_;

  // What saves changed that is not applied yet, and whether a merge runs or waits to begin.
  SaveObservation saves_;
  MatchChanges pending_;
  bool applying_ = false;
  DelayedJob scheduled_;
  // How long the next read waits after one that could not read the store.
  std::chrono::milliseconds retry_ = firstRetry;
  // The same for a list's load that could not read it (only its first read reads the store;
  // merges keep their own count), and for a posting's detail.
  Retry listRetry_;
  Retry detailRetry_;
  MatchReaderObserver::Saves reported_ = MatchReaderObserver::Saves::applied;
  std::map<int, std::function<void()>> rowsObservers_;
  int nextObserver_ = 0;
};

}  // namespace korvani

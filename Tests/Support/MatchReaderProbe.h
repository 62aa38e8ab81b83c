#pragma once

// Follows a match reader for a test or a benchmark: given as the reader's observer, it keeps
// the list's store once made, when loads handed their rows over, and what the reader does
// with saves.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "Korvani/Services/Matches/MatchReader.h"

namespace korvani {

// How a test's failure names what the reader does with saves.
inline void PrintTo(MatchReaderObserver::Saves saves, std::ostream* out) {
  using Saves = MatchReaderObserver::Saves;
  *out << (saves == Saves::applied ? "applied" : saves == Saves::waiting ? "waiting" : "merging");
}

}  // namespace korvani

namespace korvani::testing {

class MatchReaderProbe final : public MatchReaderObserver {
 public:
  using Moment = std::chrono::steady_clock::time_point;

  // The reader's options with this probe (shared, so the reader keeps it) as its observer.
  static MatchReader::Options options(const std::shared_ptr<MatchReaderProbe>& probe,
                                      MatchListStore::Options list = {}) {
    return {std::move(list), probe};
  }

  void made(const std::shared_ptr<MatchListStore>& store) override {
    std::lock_guard lock(mutex_);
    store_ = store;
    ++made_;
    changed_.notify_all();
  }
  void rowsHandedOver(Moment at) override {
    std::lock_guard lock(mutex_);
    if (!firstRows_) firstRows_ = at;
    lastRows_ = at;
    ++handedOver_;
    changed_.notify_all();
  }
  void saves(Saves now) override {
    std::lock_guard lock(mutex_);
    saves_ = now;
    if (now == Saves::merging) ++merges_;
  }

  // The list's store, none until the reader is made or once it is gone (the probe does not
  // keep it).
  std::shared_ptr<MatchListStore> store() const {
    std::lock_guard lock(mutex_);
    return store_.lock();
  }
  // Blocks until the reader is made (at most `limit`, then none), without a turn of the
  // main thread.
  std::shared_ptr<MatchListStore> waitForStore(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return made_ > 0; });
    return store_.lock();
  }
  // How many times the reader was made (once unless making it failed).
  int storesMade() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  // How many times the list's store read the store, whole or the changed postings by id.
  int storeReads() const {
    const auto list = store();
    return list ? list->fullReads() + list->mergedReads() : 0;
  }

  // When the first load that gave rows, and the newest, handed them over on the worker.
  std::optional<Moment> firstRowsHandedOver() const {
    std::lock_guard lock(mutex_);
    return firstRows_;
  }
  std::optional<Moment> lastRowsHandedOver() const {
    std::lock_guard lock(mutex_);
    return lastRows_;
  }
  // Blocks until `loads` loads in all have handed rows over (at most `limit`); whether they
  // have. Needs no turn of the main thread, which the rows are posted to.
  bool waitForRowsHandedOver(int loads = 1, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return handedOver_ >= loads; });
  }

  // What the reader does with saves now (the main thread's view).
  Saves saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  // Whether saves noted are still to be applied (waiting, or being merged).
  bool applyingSaves() const { return saves() != Saves::applied; }
  // How many times the reader handed saves to the list's store: on the main thread, so a
  // test that runs it knows without waiting for the store's workers.
  int mergesBegun() const {
    std::lock_guard lock(mutex_);
    return merges_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::weak_ptr<MatchListStore> store_;
  int made_ = 0;
  std::optional<Moment> firstRows_;
  std::optional<Moment> lastRows_;
  int handedOver_ = 0;
  Saves saves_ = Saves::applied;
  int merges_ = 0;
};

}  // namespace korvani::testing

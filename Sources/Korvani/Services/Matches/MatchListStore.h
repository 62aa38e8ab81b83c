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

// What one read of the store gives the list: every scored, not skipped posting, newest
// first, and what the toolbar offers. Filtering works on it without reading again.
struct MatchListData {
  std::optional<std::string> profileFingerprint;  // of the first stored profile
  bool hasJobs = false;                            // any posting, whatever its status
  std::vector<MatchListCandidate> candidates;
  std::vector<std::string> places;                 // of all scored, not skipped postings
  std::vector<std::string> portals;
};

// The rows that pass the filter, in its order: positions into the loaded candidates, so a
// new filter or search text never copies a posting.
class VisibleMatches {
 public:
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MatchListCandidate;
    using difference_type = std::ptrdiff_t;
    using pointer = const MatchListCandidate*;
    using reference = const MatchListCandidate&;

    Iterator() = default;
    Iterator(const VisibleMatches* owner, std::size_t index) : owner_(owner), index_(index) {}
    reference operator*() const { return (*owner_)[index_]; }
    pointer operator->() const { return &(*owner_)[index_]; }
    Iterator& operator++() { ++index_; return *this; }
    Iterator operator++(int) { auto copy = *this; ++index_; return copy; }
    Iterator& operator--() { --index_; return *this; }
    Iterator& operator+=(difference_type n) { index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n); return *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const VisibleMatches* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  VisibleMatches() = default;
  VisibleMatches(std::shared_ptr<const MatchListData> data, std::vector<std::uint32_t> order)
      : data_(std::move(data)), order_(std::move(order)) {}

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const MatchListCandidate& operator[](std::size_t i) const { return data_->candidates[order_[i]]; }
  const MatchListCandidate& front() const { return (*this)[0]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, order_.size()); }
  std::vector<PersistentIdentifier> ids() const;

 private:
  std::shared_ptr<const MatchListData> data_;
  std::vector<std::uint32_t> order_;
};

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

  // Whether a load reads the store or filters what the last read loaded (reading when
  // nothing is loaded yet). The list reads again only after something was saved.
  enum class Reading { store, loaded };

  // The bodies of the reads; call them only from jobs on `executor()`.
  MatchListSnapshot loadNow(const MatchFilter& filter, const std::string& searchText,
                            Reading reading = Reading::store);
  std::optional<MatchDetailSnapshot> detailNow(const PersistentIdentifier& id);

  // The count of the outdated-score menu item: one limited query, on this store's executor.
  std::future<std::int64_t> outdatedCountFuture(std::optional<std::string> fingerprint, std::int64_t withinDays,
                                                std::int64_t limit, Instant now);
  std::int64_t outdatedCountNow(const std::optional<std::string>& fingerprint, std::int64_t withinDays,
                                std::int64_t limit, Instant now);

  // One read of the store for the list: only the attributes a row shows.
  static MatchListData read(ModelContext& context);
  // The list for a filter and search text over what a read gave.
  static MatchListSnapshot snapshot(const std::shared_ptr<const MatchListData>& data, const MatchFilter& filter,
                                    const std::string& searchText, Instant now,
                                    const MatchFilter::Environment& environment);

  IngestionExecutor& executor() { return *executor_; }
  const std::shared_ptr<ModelContainer>& modelContainer() const { return modelContainer_; }

 private:
  std::shared_ptr<IngestionExecutor> executor_;
  std::shared_ptr<ModelContainer> modelContainer_;
  Options options_;
  std::shared_ptr<const MatchListData> loaded_;  // touched only on the executor
};

}  // namespace korvani

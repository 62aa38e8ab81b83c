#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/MatchDetailSnapshot.h"
#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Store/StoreWorker.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "Platform/LargePages.h"
#include "Platform/ResidentMemory.h"

namespace korvani {

// Where a block of candidates lives: the first block of a read on the heap, so a short
// list keeps only the pages its rows use; the further ones in mappings of their own
// (`platform::mapLarge`), filled at once and given back whole when the read is freed.
template <typename T>
class CandidateBlockAllocator {
 public:
  using value_type = T;

  explicit CandidateBlockAllocator(bool large = false) : large_(large) {}
  template <typename U>
  CandidateBlockAllocator(const CandidateBlockAllocator<U>& other) : large_(other.large()) {}

  T* allocate(std::size_t n) {
    if (!large_) return std::allocator<T>().allocate(n);
    return static_cast<T*>(platform::mapLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (large_) {
      platform::unmapLarge(p, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  bool large() const { return large_; }

  friend bool operator==(const CandidateBlockAllocator& a, const CandidateBlockAllocator& b) {
    return a.large_ == b.large_;
  }

 private:
  bool large_;
};

// The candidates of one read, in blocks of a few thousand (one huge page each), never one
// block of tens of megabytes.
class MatchCandidates {
 public:
  static constexpr std::size_t blockSize = platform::hugePageSize / sizeof(MatchListCandidate);

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MatchListCandidate;
    using difference_type = std::ptrdiff_t;
    using pointer = const MatchListCandidate*;
    using reference = const MatchListCandidate&;

    Iterator() = default;
    Iterator(const MatchCandidates* owner, std::size_t index) : owner_(owner), index_(index) {}
    reference operator*() const { return (*owner_)[index_]; }
    pointer operator->() const { return &(*owner_)[index_]; }
    Iterator& operator++() { ++index_; return *this; }
    Iterator operator++(int) { auto copy = *this; ++index_; return copy; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const MatchCandidates* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const MatchListCandidate& operator[](std::size_t i) const {
    std::size_t slot = i;
    for (const auto& seam : seams_) {
      if (i < seam.at) break;
      slot = i + seam.gap;
    }
    return blocks_[slot / blockSize][slot % blockSize];
  }
  // The row id of candidate `i`, kept apart so a search for one id reads 8 bytes a row.
  std::int64_t rowID(std::size_t i) const { return rowIDs_[i]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }

  // Made from an attribute fetch of `MatchListCandidate::storedAttributes()`.
  MatchListCandidate& emplace_back(FetchedAttributes<Job>&& row);
  // Straight from a lent row; each new block after the first goes to `populator` (when
  // given) to be backed with memory ahead of the rows written into it.
  MatchListCandidate& emplace_back(const AttributeRow& row, platform::PagePopulator* populator = nullptr);

  // Every candidate of `rest` after these, moved block by block (none is copied and none
  // moves in memory): the parts of a read made on several threads.
  void append(MatchCandidates&& rest);

  friend bool operator==(const MatchCandidates& a, const MatchCandidates& b);

 private:
  // Room for one more candidate at the end of the last block.
  void makeRoom(platform::PagePopulator* populator = nullptr);
  // Each block but the last holds `blockSize` candidates, except those before a seam.
  using Block = std::vector<MatchListCandidate, CandidateBlockAllocator<MatchListCandidate>>;
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  // Where an appended part begins after a block that is not full, and how many places
  // the blocks before it leave empty in all: candidates from there on sit that much further.
  struct Seam {
    std::size_t at;
    std::size_t gap;
  };
  std::vector<Seam> seams_;
  // Of the rows, in their order; megabytes at a million rows.
  std::vector<std::int64_t, platform::GrowingArrayAllocator<std::int64_t>> rowIDs_;
};

// What one read of the store gives the list: every scored, not skipped posting, newest
// first, and what the toolbar offers. Filtering works on it without reading again.
struct MatchListData {
  std::optional<std::string> profileFingerprint;  // of the first stored profile
  bool hasJobs = false;                            // any posting, whatever its status
  MatchCandidates candidates;
  std::vector<std::string> places;                 // of all scored, not skipped postings
  std::vector<std::string> portals;

  friend bool operator==(const MatchListData&, const MatchListData&) = default;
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
      : rows_(std::make_shared<const Rows>(Rows{std::move(data), std::move(order)})) {}

  std::size_t size() const { return rows_ ? rows_->order.size() : 0; }
  bool empty() const { return size() == 0; }
  const MatchListCandidate& operator[](std::size_t i) const { return rows_->data->candidates[rows_->order[i]]; }
  const MatchListCandidate& front() const { return (*this)[0]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }
  std::vector<PersistentIdentifier> ids() const;
  // The position of the row with this id. The app asks it on the GUI thread after every
  // keystroke; it reads the rows' ids only, not 100,000 candidates spread over memory.
  std::optional<std::size_t> indexOf(const PersistentIdentifier& id) const;

  // Copies of one list as the store handed it out: the list view's constant-time test for
  // "nothing to redraw". The store hands out the list it gave before whenever the rows
  // came out equal, so this holds for every reload that changed nothing.
  bool isSameList(const VisibleMatches& other) const { return rows_ == other.rows_; }
  // The same candidates in the same order, compared value by value (for the store's worker).
  bool hasEqualRows(const VisibleMatches& other) const;

 private:
  struct Rows {
    std::shared_ptr<const MatchListData> data;
    std::vector<std::uint32_t> order;
  };
  std::shared_ptr<const Rows> rows_;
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

  // Opens the connections of the store's first list read now, on its worker, so that a read
  // asked for a little later does not open them: what the list does while its window is
  // built. Keeps the store until then.
  static void openFirstReadConnections(const std::shared_ptr<MatchListStore>& store);
  // Opens what the profile's fingerprint in a list read needs (libcrypto) now, on the
  // calling thread; a failure is left for the read to report.
  static void openFingerprintLibrary();

  // The bodies of the reads; call them only from jobs on `executor()`.
  MatchListSnapshot loadNow(const MatchFilter& filter, const std::string& searchText,
                            Reading reading = Reading::store);
  std::optional<MatchDetailSnapshot> detailNow(const PersistentIdentifier& id);

  // The count of the outdated-score menu item: one limited query, on this store's executor.
  std::future<std::int64_t> outdatedCountFuture(std::optional<std::string> fingerprint, std::int64_t withinDays,
                                                std::int64_t limit, Instant now);
  std::int64_t outdatedCountNow(const std::optional<std::string>& fingerprint, std::int64_t withinDays,
                                std::int64_t limit, Instant now);

  // One read of the store for the list: only the attributes a row shows. With `prepared`
  // (empty), also fills it with the read's candidates in order, as `prepare` would, their
  // facts taken on another thread while the scan goes on. A long list is read in up to
  // `parts` stretches at once, on connections and threads of their own (0: as many as the
  // processors serve well). `context`'s connection keeps a small page cache from then on.
  // With `connections`, the parts after the first are read on the connections it holds
  // (opened ahead) before any new one, and every connection of the parts is left in it,
  // done with, for the caller to close once the rows are out (else they close here).
  static MatchListData read(ModelContext& context, PreparedMatches* prepared = nullptr, std::size_t parts = 0,
                            std::vector<std::unique_ptr<ModelContext>>* connections = nullptr);
  // The list for a filter and search text over what a read gave.
  static MatchListSnapshot snapshot(const std::shared_ptr<const MatchListData>& data, const MatchFilter& filter,
                                    const std::string& searchText, Instant now,
                                    const MatchFilter::Environment& environment);
  // The same over the read's candidates prepared once (`prepared` holds `data->candidates`
  // in order): what each keystroke runs.
  static MatchListSnapshot snapshot(const std::shared_ptr<const MatchListData>& data, PreparedMatches& prepared,
                                    const MatchFilter& filter, const std::string& searchText, Instant now,
                                    const MatchFilter::Environment& environment);
  static PreparedMatches prepare(const MatchListData& data);

  StoreWorker& executor() { return *executor_; }
  const std::shared_ptr<ModelContainer>& modelContainer() const { return modelContainer_; }

 private:
  std::shared_ptr<StoreWorker> executor_;
  std::shared_ptr<ModelContainer> modelContainer_;
  Options options_;
  // Shares a read whose last holder, wherever it lets go, frees it on this store's worker:
  // freeing 100,000 rows would otherwise stall the GUI thread that drops the last list.
  std::shared_ptr<const MatchListData> share(MatchListData data) const;

  // Touched only on the executor.
  // The first read's connections, opened ahead: the read's own first, then its parts'.
  std::vector<std::unique_ptr<ModelContext>> opened_;
  std::shared_ptr<const MatchListData> loaded_;
  // Of loaded_'s candidates; shared with the job that finishes preparing them.
  std::shared_ptr<PreparedMatches> prepared_;
  VisibleMatches lastVisible_;  // the rows of the last snapshot handed out
};

}  // namespace korvani

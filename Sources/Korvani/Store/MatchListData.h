#pragma once

// The values one read of the store gives the match list: its candidates in blocks, what the
// toolbar offers, and the rows a filter keeps. Immutable once handed out, so they cross
// threads freely.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/Persistence.h"
#include "Platform/LargePages.h"
#include "Platform/ResidentMemory.h"

namespace korvani {

// Where a block of candidates lives: the first block of a read on the heap, so a short
// list keeps only the pages its rows use; the further ones in mappings of their own
// (`platform::mapLarge`), filled at once and given back whole when the read is freed. A
// large one may be a block made ready ahead (`platform::ReadyBlocks`), which it then takes.
template <typename T>
class CandidateBlockAllocator {
 public:
  using value_type = T;

  explicit CandidateBlockAllocator(bool large = false, void* ready = nullptr) : large_(large), ready_(ready) {}
  template <typename U>
  CandidateBlockAllocator(const CandidateBlockAllocator<U>& other) : large_(other.large()) {}

  T* allocate(std::size_t n) {
    if (!large_) return std::allocator<T>().allocate(n);
    if (ready_ && n * sizeof(T) <= platform::hugePageSize) return static_cast<T*>(std::exchange(ready_, nullptr));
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
  void* ready_ = nullptr;  // a ready block for the first allocation, until it takes it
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
    if (!refs_.empty()) return *refs_[i];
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
  // Straight from a lent row; a new block is one of `ready` (when given and one is ready),
  // else each new block after the first goes to `populator` (when given) to be backed with
  // memory ahead of the rows written into it.
  MatchListCandidate& emplace_back(const AttributeRow& row, platform::PagePopulator* populator = nullptr,
                                   platform::ReadyBlocks* ready = nullptr);

  // A copy of a candidate of another read: how a merge keeps the rows a save left alone.
  MatchListCandidate& push_back(const MatchListCandidate& candidate);
  MatchListCandidate& push_back(MatchListCandidate&& candidate);

  // Every candidate of `rest` after these, moved block by block (none is copied and none
  // moves in memory): the parts of a read made on several threads.
  void append(MatchCandidates&& rest);

  // A list of candidates that other lists hold, kept alive by `owners` (whatever holds
  // them): how a merge keeps the rows a save left alone without copying one. Only on a list
  // that holds none of its own.
  void refer(const MatchListCandidate& candidate);
  // Room for the row ids of `count` candidates, so a long read does not copy them as it grows.
  void reserve(std::size_t count) { rowIDs_.reserve(count); }
  void reserveReferences(std::size_t count) {
    refs_.reserve(count);
    rowIDs_.reserve(count);
  }
  void keep(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  bool refers() const { return !refs_.empty(); }
  const std::vector<std::shared_ptr<const void>>& owners() const { return owners_; }
  // Whether the candidate lies in this list's own blocks.
  bool holds(const MatchListCandidate* candidate) const;

  friend bool operator==(const MatchCandidates& a, const MatchCandidates& b);

 private:
  // Room for one more candidate at the end of the last block.
  void makeRoom(platform::PagePopulator* populator = nullptr, platform::ReadyBlocks* ready = nullptr);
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
  // Of a list that refers to the candidates of others.
  std::vector<const MatchListCandidate*> refs_;
  std::vector<std::shared_ptr<const void>> owners_;
};

// What one read of the store gives the list: every scored, not skipped posting, newest
// first, and what the toolbar offers. Filtering works on it without reading again.
struct MatchListData {
  std::optional<std::string> profileFingerprint;  // of the first stored profile
  bool hasJobs = false;                            // any posting, whatever its status
  MatchCandidates candidates;
  std::vector<std::string> places;                 // of all scored, not skipped postings
  std::vector<std::string> portals;

  // Where each row id's candidate is, made once the candidates are complete (`indexRows`),
  // so a posting is found by its id in constant time.
  void indexRows();
  std::optional<std::size_t> indexOfRow(std::int64_t rowID) const;

  // The rows and what the toolbar offers; the index plays no part.
  friend bool operator==(const MatchListData& a, const MatchListData& b) {
    return a.profileFingerprint == b.profileFingerprint && a.hasJobs == b.hasJobs && a.candidates == b.candidates &&
           a.places == b.places && a.portals == b.portals;
  }

 private:
  // Row ids are given out in order and rarely deleted, so most reads span a dense range:
  // a table from the smallest id on. A sparse read keeps a hash table instead.
  std::int64_t firstRow_ = 0;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::int64_t, std::uint32_t> sparse_;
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
  // `data` must be indexed (`MatchListData::indexRows`). Also notes each candidate's row, so
  // the row of an id is found without a walk.
  VisibleMatches(std::shared_ptr<const MatchListData> data, std::vector<std::uint32_t> order);

  std::size_t size() const { return rows_ ? rows_->order.size() : 0; }
  bool empty() const { return size() == 0; }
  const MatchListCandidate& operator[](std::size_t i) const { return rows_->data->candidates[rows_->order[i]]; }
  const MatchListCandidate& front() const { return (*this)[0]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }
  std::vector<PersistentIdentifier> ids() const;
  // The position of the row with this id, in constant time: the GUI thread asks it after
  // every new list and every selection change.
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
    // By candidate: its row here, or `absent`.
    std::vector<std::uint32_t> rowOfCandidate;
  };
  static constexpr std::uint32_t absent = ~std::uint32_t{0};
  std::shared_ptr<const Rows> rows_;
};

}  // namespace korvani

/*
 * Holds one read's candidates in fixed-size blocks, finds them by row id, and lays a filtered
 * order over them. Rows are added or whole parts appended first; then indexRows() maps row ids to
 * positions, and VisibleMatches combines that map with its own inverse table to turn an id into a
 * visible row. The index is a snapshot, so it has to be made again if the candidates change.
 */
#include "Korvani/Store/MatchListData.h"

#include <algorithm>

#include "Korvani/Store/Models.h"

namespace korvani {

void MatchCandidates::makeRoom(platform::PagePopulator* populator, platform::ReadyBlocks* ready) {
  if (blocks_.empty() || blocks_.back().size() == blockSize) {
    void* made = ready ? ready->take() : nullptr;
    const bool large = made || !blocks_.empty();
    auto& block = blocks_.emplace_back(CandidateBlockAllocator<MatchListCandidate>(large, made));
    // This reserve is the block's one allocation, and the point where a ready block is taken.
    // Filling stops at blockSize, so adding rows never moves a candidate and pointers to it stay
    // valid.
    block.reserve(blockSize);
    // Not the first block: a short list keeps only the pages its rows use.
    if (populator && large && !made) populator->add(block.data(), blockSize * sizeof(MatchListCandidate));
  }
}

MatchListCandidate& MatchCandidates::emplace_back(FetchedAttributes<Job>&& row) {
  makeRoom();
  ++size_;
  rowIDs_.push_back(row.id.rowID);
  return blocks_.back().emplace_back(std::move(row));
}

MatchListCandidate& MatchCandidates::push_back(const MatchListCandidate& candidate) {
  return push_back(MatchListCandidate(candidate));
}

MatchListCandidate& MatchCandidates::push_back(MatchListCandidate&& candidate) {
  makeRoom();
  ++size_;
  // Read before the move in the next line empties the candidate.
  rowIDs_.push_back(candidate.id.rowID);
  return blocks_.back().emplace_back(std::move(candidate));
}

MatchListCandidate& MatchCandidates::emplace_back(const AttributeRow& row, platform::PagePopulator* populator,
                                                  platform::ReadyBlocks* ready) {
  makeRoom(populator, ready);
  // size_ does not count the new row yet, so size_ - 1 is the row read just before it, whose
  // fingerprint may be shared.
  auto& candidate = blocks_.back().emplace_back(row, size_ > 0 ? &(*this)[size_ - 1] : nullptr);
  ++size_;
  rowIDs_.push_back(candidate.id.rowID);
  return candidate;
}

void MatchCandidates::refer(const MatchListCandidate& candidate) {
  ++size_;
  rowIDs_.push_back(candidate.id.rowID);
  refs_.push_back(&candidate);
}

bool MatchCandidates::holds(const MatchListCandidate* candidate) const {
  return std::any_of(blocks_.begin(), blocks_.end(), [candidate](const Block& block) {
    // std::less orders pointers into unrelated blocks, which the plain < operator does not
    // promise.
    const std::less<const MatchListCandidate*> before;
    return !block.empty() && !before(candidate, block.data()) && before(candidate, block.data() + block.size());
  });
}

void MatchCandidates::append(MatchCandidates&& rest) {
  if (rest.empty()) return;
  if (empty()) {
    *this = std::move(rest);
    return;
  }
  // With blocks of 100 as an example, 250 rows leave 50 places empty: the seam is {250, 50}, and
  // row 250 is looked up in slot 300, the start of the next block. The seams of `rest` shift by
  // both numbers.
  std::size_t gap = seams_.empty() ? 0 : seams_.back().gap;
  if (const std::size_t filled = blocks_.back().size(); filled < blockSize) {
    gap += blockSize - filled;
    seams_.push_back({size_, gap});
  }
  for (const auto& seam : rest.seams_) seams_.push_back({size_ + seam.at, gap + seam.gap});
  for (auto& block : rest.blocks_) blocks_.push_back(std::move(block));
  rowIDs_.insert(rowIDs_.end(), rest.rowIDs_.begin(), rest.rowIDs_.end());
  size_ += rest.size_;
  // Moving the blocks out leaves the old size and row ids behind; this makes `rest` empty again.
  rest = MatchCandidates();
}

bool operator==(const MatchCandidates& a, const MatchCandidates& b) {
  return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
}

std::vector<PersistentIdentifier> VisibleMatches::ids() const {
  std::vector<PersistentIdentifier> out;
  out.reserve(size());
  for (const auto& candidate : *this) out.push_back(candidate.id);
  return out;
}

VisibleMatches::VisibleMatches(std::shared_ptr<const MatchListData> data, std::vector<std::uint32_t> order) {
  // The inverse of `order`: for three candidates and the order {2, 0} it becomes {1, absent, 0}.
  std::vector<std::uint32_t> rowOf(data->candidates.size(), absent);
  for (std::size_t row = 0; row < order.size(); ++row) rowOf[order[row]] = static_cast<std::uint32_t>(row);
  rows_ = std::make_shared<const Rows>(Rows{std::move(data), std::move(order), std::move(rowOf)});
}

std::optional<std::size_t> VisibleMatches::indexOf(const PersistentIdentifier& id) const {
  // Every row of one read is a posting, so the record type is the same for all of them.
  if (empty() || id.entityName != front().id.entityName) return std::nullopt;
  const auto candidate = rows_->data->indexOfRow(id.rowID);
  if (!candidate) return std::nullopt;
  const std::uint32_t row = rows_->rowOfCandidate[*candidate];
  if (row == absent) return std::nullopt;
  return row;
}

bool VisibleMatches::hasEqualRows(const VisibleMatches& other) const {
  if (size() != other.size()) return false;
  if (empty() || isSameList(other)) return true;
  if (rows_->data == other.rows_->data) return rows_->order == other.rows_->order;
  // A merged list refers to the rows a save left alone where the list before holds them:
  // those are the same row, and only the others are compared by value.
  return std::equal(begin(), end(), other.begin(),
                    [](const MatchListCandidate& a, const MatchListCandidate& b) { return &a == &b || a == b; });
}

void MatchListData::indexRows() {
  dense_.clear();
  sparse_.clear();
  const std::size_t count = candidates.size();
  if (count == 0) return;
  std::int64_t low = candidates.rowID(0);
  std::int64_t high = low;
  for (std::size_t i = 1; i < count; ++i) {
    low = std::min(low, candidates.rowID(i));
    high = std::max(high, candidates.rowID(i));
  }
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  // The table may take four slots a row plus 1024: 1000 rows use it up to a span of 5024 ids, and
  // the hash table beyond that.
  if (span <= 4 * static_cast<std::uint64_t>(count) + 1024) {
    firstRow_ = low;
    dense_.assign(span, ~std::uint32_t{0});
    for (std::size_t i = 0; i < count; ++i) dense_[candidates.rowID(i) - low] = static_cast<std::uint32_t>(i);
    return;
  }
  sparse_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) sparse_.emplace(candidates.rowID(i), static_cast<std::uint32_t>(i));
}

std::optional<std::size_t> MatchListData::indexOfRow(std::int64_t rowID) const {
  // With no candidates both indexes are empty, and the lookup falls through to nullopt.
  if (!dense_.empty()) {
    if (rowID < firstRow_ || rowID - firstRow_ >= static_cast<std::int64_t>(dense_.size())) return std::nullopt;
    const std::uint32_t index = dense_[static_cast<std::size_t>(rowID - firstRow_)];
    if (index == ~std::uint32_t{0}) return std::nullopt;
    return index;
  }
  if (const auto found = sparse_.find(rowID); found != sparse_.end()) return found->second;
  return std::nullopt;
}

}  // namespace korvani

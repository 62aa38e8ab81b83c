#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Store/Persistence.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

class Job;

// A value copy of one stored posting and the parts of its score the match list shows.
// Holds no store object, so it may cross to the main thread.
struct MatchListCandidate final : public MatchCandidate {
  PersistentIdentifier id;
  // The profile the score was made against, or null. Shared, not copied: a read's postings
  // were nearly all scored against one profile, and a fingerprint is too long to be kept
  // inline, so a copy each would cost every candidate a heap block.
  std::shared_ptr<const std::string> profileFingerprint;
  std::optional<std::string> scoreBand;
  std::string title;
  std::string company;
  std::string location;
  std::string portal;
  std::string place;
  std::optional<std::int64_t> score;
  Instant foundAt;
  std::optional<Instant> deadline;
  std::string status;
  bool guardFlagged = false;
  bool isVetoed = false;

  MatchListCandidate() = default;
  // Copies the posting; call it on the thread of the context that holds `job`.
  explicit MatchListCandidate(const Job& job);
  // From a fetch of `storedAttributes()` only: the list never loads whole postings.
  explicit MatchListCandidate(const FetchedAttributes<Job>& row);
  // The same, taking the row's texts instead of copying them.
  explicit MatchListCandidate(FetchedAttributes<Job>&& row);
  // Straight from a row of `storedAttributes()`, each text copied once; the fingerprint is
  // shared with `before` (the candidate read before it, if any) when the two are equal.
  explicit MatchListCandidate(const AttributeRow& row, const MatchListCandidate* before = nullptr);
  // The posting and score attributes a list row is made of. The posting's ones are all
  // columns of the index the list reads through ("Job_list", in Job's description).
  static const std::vector<std::string>& storedAttributes();

  std::string matchTitle() const override { return title; }
  std::string matchCompany() const override { return company; }
  std::string matchLocation() const override { return location; }
  std::string matchPortal() const override { return portal; }
  std::string matchPlace() const override { return place; }
  std::optional<std::int64_t> matchScore() const override { return score; }
  Instant matchFoundAt() const override { return foundAt; }
  std::optional<Instant> matchDeadline() const override { return deadline; }
  std::string matchStatus() const override { return status; }
  bool matchIsVetoed() const override { return isVetoed; }

  friend bool operator==(const MatchListCandidate& a, const MatchListCandidate& b) {
    const bool sameFingerprint = a.profileFingerprint == b.profileFingerprint ||
                                 (a.profileFingerprint && b.profileFingerprint &&
                                  *a.profileFingerprint == *b.profileFingerprint);
    return a.id == b.id && sameFingerprint && a.scoreBand == b.scoreBand &&
           a.guardFlagged == b.guardFlagged && a.title == b.title && a.company == b.company &&
           a.location == b.location && a.portal == b.portal && a.place == b.place && a.score == b.score &&
           a.foundAt == b.foundAt && a.deadline == b.deadline && a.status == b.status && a.isVetoed == b.isVetoed;
  }
};

}  // namespace korvani

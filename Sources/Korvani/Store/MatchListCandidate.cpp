/*
 * Builds the match list's candidates from a live posting, from a fetched attribute record or from
 * a raw row read by position. All three paths fill the same fields and leave band, score and
 * fingerprint empty, and the veto false, when the posting has no score. The raw path works only
 * while storedAttributes() and the Stored positions list the same attributes in the same order.
 */
#include "Korvani/Store/MatchListCandidate.h"

#include "Korvani/Store/Models.h"

namespace korvani {

MatchListCandidate::MatchListCandidate(const Job& job) : id(job.persistentModelID()) {
  if (const auto s = job.score()) {
    // A score without a fingerprint leaves the pointer null, while band and score are still set.
    if (const auto& fingerprint = s->profileFingerprint()) {
      profileFingerprint = std::make_shared<const std::string>(*fingerprint);
    }
    scoreBand = s->band();
    score = s->overall();
  }
  guardFlagged = job.guardFlagged();
  title = job.title();
  company = job.company();
  location = job.location();
  portal = job.portal();
  place = job.searchPlace();
  foundAt = job.firstSeen();
  deadline = job.deadline();
  status = job.status();
  isVetoed = job.isVetoed();
}

// Copies the row and hands the copy to the moving constructor, so the caller's row stays intact
// and the field mapping is written once.
MatchListCandidate::MatchListCandidate(const FetchedAttributes<Job>& row)
    : MatchListCandidate(FetchedAttributes<Job>(row)) {}

MatchListCandidate::MatchListCandidate(FetchedAttributes<Job>&& row) : id(row.id) {
  auto& job = row.values;
  if (row.child) {
    if (auto& fingerprint = row.child->profileFingerprint) {
      profileFingerprint = std::make_shared<const std::string>(std::move(*fingerprint));
    }
    scoreBand = std::move(row.child->band);
    score = row.child->overall;
    // As Job::isVetoed: a location or language gate that is exactly "FAIL".
    isVetoed = row.child->locationVerdict == "FAIL" || row.child->languageGate == "FAIL";
  }
  guardFlagged = job.guardFlagged;
  title = std::move(job.title);
  company = std::move(job.company);
  location = std::move(job.location);
  portal = std::move(job.portal);
  place = std::move(job.searchPlace);
  foundAt = job.firstSeen;
  deadline = job.deadline;
  status = std::move(job.status);
}

namespace {
// Positions in storedAttributes().
enum Stored : std::size_t {
  // Must follow storedAttributes() entry by entry: bandAt is 10 and so reads "score.band". A name
  // put into one list alone shifts every later read.
  guardFlaggedAt, titleAt, companyAt, locationAt, portalAt, placeAt, firstSeenAt, deadlineAt, statusAt,
  fingerprintAt, bandAt, overallAt, locationVerdictAt, languageGateAt
};
}  // namespace

MatchListCandidate::MatchListCandidate(const AttributeRow& row, const MatchListCandidate* before)
    : id{Job::entityDescription().name, row.rowID()},
      title(row.text(titleAt)),
      company(row.text(companyAt)),
      location(row.text(locationAt)),
      portal(row.text(portalAt)),
      place(row.text(placeAt)),
      foundAt(row.value<Instant>(firstSeenAt)),
      deadline(row.value<std::optional<Instant>>(deadlineAt)),
      status(row.text(statusAt)),
      guardFlagged(row.value<bool>(guardFlaggedAt)) {
  if (row.hasChild()) {
    if (!row.isNull(fingerprintAt)) {
      const auto fingerprint = row.text(fingerprintAt);
      // Looks at the direct neighbour only, so a row without a fingerprint between two equal ones
      // makes the second allocate its own string.
      if (before && before->profileFingerprint && *before->profileFingerprint == fingerprint) {
        profileFingerprint = before->profileFingerprint;
      } else {
        profileFingerprint = std::make_shared<const std::string>(fingerprint);
      }
    }
    scoreBand.emplace(row.text(bandAt));
    score = row.value<std::int64_t>(overallAt);
    // As Job::isVetoed: a location or language gate that is exactly "FAIL".
    isVetoed = row.text(locationVerdictAt) == "FAIL" || row.text(languageGateAt) == "FAIL";
  }
}

const std::vector<std::string>& MatchListCandidate::storedAttributes() {
  static const std::vector<std::string> names = {
      "guardFlagged", "title", "company", "location", "portal", "searchPlace", "firstSeen", "deadline", "status",
      "score.profileFingerprint", "score.band", "score.overall", "score.locationVerdict", "score.languageGate"};
  return names;
}

}  // namespace korvani

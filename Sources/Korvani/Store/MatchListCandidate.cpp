#include "Korvani/Store/MatchListCandidate.h"

#include "Korvani/Store/Models.h"

namespace korvani {

MatchListCandidate::MatchListCandidate(const Job& job) : id(job.persistentModelID()) {
  if (const auto s = job.score()) {
    profileFingerprint = s->profileFingerprint();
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

MatchListCandidate::MatchListCandidate(const FetchedAttributes<Job>& row)
    : MatchListCandidate(FetchedAttributes<Job>(row)) {}

MatchListCandidate::MatchListCandidate(FetchedAttributes<Job>&& row) : id(row.id) {
  auto& job = row.values;
  if (row.child) {
    profileFingerprint = std::move(row.child->profileFingerprint);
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

const std::vector<std::string>& MatchListCandidate::storedAttributes() {
  static const std::vector<std::string> names = {
      "guardFlagged", "title", "company", "location", "portal", "searchPlace", "firstSeen", "deadline", "status",
      "score.profileFingerprint", "score.band", "score.overall", "score.locationVerdict", "score.languageGate"};
  return names;
}

}  // namespace korvani

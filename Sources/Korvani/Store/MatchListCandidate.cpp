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

}  // namespace korvani

/*
 * Copies a stored posting, and its score if there is one, into plain values for the detail pane.
 * The posting's constructor reads each field through the getters and builds the nested score from
 * the linked record. needsScoring() then answers from those copies alone, without going back to
 * the store.
 */
#include "Korvani/Store/MatchDetailSnapshot.h"

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"

namespace korvani {

ScoreSnapshot::ScoreSnapshot(const Score& s)
    : technical(s.technical()),
      experience(s.experience()),
      behavioral(s.behavioral()),
      career(s.career()),
      overall(s.overall()),
      band(s.band()),
      locationVerdict(s.locationVerdict()),
      languageGate(s.languageGate()),
      languageNote(s.languageNote()),
      strengths(s.strengths()),
      gaps(s.gaps()),
      engine(s.engine()),
      profileFingerprint(s.profileFingerprint()),
      scoredAt(s.scoredAt()) {}

MatchDetailSnapshot::MatchDetailSnapshot(const Job& job)
    : id(job.persistentModelID()),
      title(job.title()),
      company(job.company()),
      location(job.location()),
      url(job.url()),
      portal(job.portal()),
      postedDate(job.postedDate()),
      deadline(job.deadline()),
      rawDescription(job.rawDescription()),
      waitsForRead(job.status() == "new" && !job.lastFetchError().empty()),
      guardSummary(job.guardSummary()),
      guardFlagged(job.guardFlagged()),
      isVetoed(job.isVetoed()) {
  // Without a linked score the optional stays empty, which needsScoring() reads as never scored.
  if (const auto s = job.score()) score = ScoreSnapshot(*s);
}

bool MatchDetailSnapshot::needsScoring(const std::optional<std::string>& profileFingerprint) const {
  if (rawDescription.empty()) return false;
  if (!profileFingerprint || profileFingerprint->empty()) return false;
  if (!score) return true;
  // A score exists by here, hence the literal true; what is left is to compare the two
  // fingerprints.
  return ScoreProvenance::isOutdated(true, score->profileFingerprint, profileFingerprint);
}

}  // namespace korvani

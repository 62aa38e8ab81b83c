#include "KorvaniKit/Rules/ScoreProvenance.h"

#include "KorvaniKit/Foundation/Digest.h"

namespace korvani::ScoreProvenance {

std::string fingerprint(std::string_view promptSummary) {
  // The version prefix lets a future change of the recipe mark every older score outdated.
  return "profile-v1:" + digest::sha256Hex(promptSummary);
}

bool isOutdated(bool hasScore, const std::optional<std::string>& scoredFingerprint,
                const std::optional<std::string>& currentFingerprint) {
  if (!hasScore) return false;
  if (!scoredFingerprint || scoredFingerprint->empty()) return true;
  if (!currentFingerprint || currentFingerprint->empty()) return true;
  return *scoredFingerprint != *currentFingerprint;
}

}  // namespace korvani::ScoreProvenance

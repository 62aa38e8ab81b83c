#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvani {

// Which version of the profile a score was made against: a fingerprint of the exact profile
// text that went into the scoring prompt. Editing the profile changes it, which makes the
// scores made before outdated. Pure functions.
namespace ScoreProvenance {

// "profile-v1:" followed by the 64 lower-case hex digits of the SHA-256 of the text's UTF-8
// bytes, taken exactly as given (no trimming, no normalisation).
std::string fingerprint(std::string_view promptSummary);

// Whether a posting's score should be made again. A score without a stored fingerprint is
// outdated, and so is every score while no current fingerprint is known.
bool isOutdated(bool hasScore, const std::optional<std::string>& scoredFingerprint,
                const std::optional<std::string>& currentFingerprint);

}  // namespace ScoreProvenance
}  // namespace korvani

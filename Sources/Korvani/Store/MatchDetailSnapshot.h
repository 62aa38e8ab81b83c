#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Store/Persistence.h"

namespace korvani {

class Job;
class Score;

// A value copy of one score, for the match detail.
struct ScoreSnapshot {
  std::int64_t technical = 0;
  std::int64_t experience = 0;
  std::int64_t behavioral = 0;
  std::int64_t career = 0;
  std::int64_t overall = 0;
  std::string band;
  std::string locationVerdict;
  std::string languageGate;
  std::string languageNote;
  std::vector<std::string> strengths;
  std::vector<std::string> gaps;
  std::string engine;
  std::optional<std::string> profileFingerprint;
  Instant scoredAt;

  ScoreSnapshot() = default;
  // Call it on the thread of the context that holds `score`.
  explicit ScoreSnapshot(const Score& score);

  friend bool operator==(const ScoreSnapshot&, const ScoreSnapshot&) = default;
};

// A value copy of one stored posting with its score, for the match detail pane.
struct MatchDetailSnapshot {
  PersistentIdentifier id;
  std::string title;
  std::string company;
  std::string location;
  std::string url;
  std::string portal;
  std::optional<Instant> postedDate;
  std::optional<Instant> deadline;
  std::string rawDescription;
  // Its read failed or was put off, and a later run reads it again (it is still new, with
  // why it was not read noted).
  bool waitsForRead = false;
  std::string guardSummary;
  bool guardFlagged = false;
  bool isVetoed = false;
  std::optional<ScoreSnapshot> score;

  MatchDetailSnapshot() = default;
  // Call it on the thread of the context that holds `job`.
  explicit MatchDetailSnapshot(const Job& job);

  // Whether scoring the posting now would do anything: it has text, there is a profile,
  // and it has no score or one made for another profile.
  bool needsScoring(const std::optional<std::string>& profileFingerprint) const;

  friend bool operator==(const MatchDetailSnapshot&, const MatchDetailSnapshot&) = default;
};

}  // namespace korvani

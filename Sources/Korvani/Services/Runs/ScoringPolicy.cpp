/*
 * Compares two decisions by kind first, then by the payload that kind uses; payloads of the other
 * kinds are ignored.
 */
#include "Korvani/Services/Runs/ScoringPolicy.h"

namespace korvani::ScoringPolicy {

bool operator==(const Decision& a, const Decision& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Decision::Kind::pause:
      return a.resumesAt == b.resumesAt;
    case Decision::Kind::retry:
      return a.seconds == b.seconds;
    default:
      return true;
  }
}

}  // namespace korvani::ScoringPolicy

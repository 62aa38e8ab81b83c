#pragma once

#include <cstdint>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani::ScoringPolicy {

// What the worker does after a scoring call failed.
struct Decision {
  enum class Kind {
    pause,      // the agent reported a usage limit: stop scoring until `resumesAt`
    retry,      // try the same posting again after `seconds`
    cancelled,  // the operation was cancelled
    permanent,  // retrying cannot mend it (agent missing, not signed in)
    exhausted,  // the retries for this posting are used up
  };

  Kind kind = Kind::exhausted;
  Instant resumesAt{};        // pause only
  std::int64_t seconds = 0;  // retry only

  static Decision pause(Instant until) { return {Kind::pause, until, 0}; }
  static Decision retry(std::int64_t afterSeconds) { return {Kind::retry, Instant{}, afterSeconds}; }
  static Decision cancelled() { return {Kind::cancelled, Instant{}, 0}; }
  static Decision permanent() { return {Kind::permanent, Instant{}, 0}; }
  static Decision exhausted() { return {Kind::exhausted, Instant{}, 0}; }

  // Equal cases, and for pause and retry equal payloads.
  friend bool operator==(const Decision& a, const Decision& b);
};

}  // namespace korvani::ScoringPolicy

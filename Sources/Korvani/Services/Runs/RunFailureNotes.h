#pragma once

#include <map>
#include <set>
#include <string>

#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

// The failure sentences of runs whose record could not be saved when they failed (the
// store was locked, the disk full). Kept in the user defaults, outside the store, so the
// next start's recovery can still write them into the records. Safe from any thread.
class RunFailureNotes {
 public:
  RunFailureNotes() = delete;

  static constexpr const char* key = "runs.unrecordedFailures";

  static void keep(const UUID& run, const std::string& sentence);
  // Every kept sentence by run id (upper-case UUID text).
  static std::map<std::string, std::string> all();
  // Forgets the sentences of these runs.
  static void forget(const std::set<std::string>& runs);
};

}  // namespace korvani

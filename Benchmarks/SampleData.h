#pragma once

// The made-up postings the store and list benchmarks fill their stores with, and the
// scratch folder those stores live in (one per program, made on first use).

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Rules/Scoring.h"

namespace korvani::bench {

// A score as an agent's answer leaves it: the band its overall value gives, two strengths,
// a gap, the engine and the profile it was made against.
inline std::shared_ptr<Score> sampleScore(int overall) {
  auto score = std::make_shared<Score>();
  score->setOverall(overall);
  score->setBand(Scoring::band(overall));
  score->setStrengths({"strength one", "strength two"});
  score->setGaps({"gap"});
  score->setEngine("Claude Code");
  score->setProfileFingerprint("profile-v1:0000");
  return score;
}

inline std::filesystem::path scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::path(folders::temporary()) / "korvani-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

inline const char* kWords[] = {"senior", "platform", "engineer", "data", "design", "team", "remote", "product", "cloud",
                               "analytics", "lead", "customer", "backend", "mobile", "security", "research", "growth",
                               "hybrid", "office", "experience", "python", "kotlin", "swift", "systems", "operations"};
inline const char* kCompanies[] = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Vandelay", "Stark", "Wayne",
                                   "Tyrell", "Cyberdyne", "Soylent", "Aperture", "Oscorp", "Wonka", "Gringotts"};
inline const char* kPlaces[] = {"Berlin", "Hamburg", "Zurich", "", "Munich"};
inline const char* kPortals[] = {"jobs-a", "jobs-b", "jobs-c"};

// Text of about `bytes` bytes from the word list, with a sentence break now and then.
inline std::string words(std::mt19937& random, std::size_t bytes) {
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  while (out.size() < bytes) {
    out += kWords[pick(random)];
    out += out.size() % 97 < 8 ? ".\n" : " ";
  }
  return out;
}

// The match list's columns read with hand-made SQLite statements over the same file: the
// anchor of the list's read. Same query as the store's (so the same indexes), on a
// connection of its own per read as the store's read has; no mutex per call (the store's
// connections have none either) and one call per text column.
inline std::size_t rawListScan(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT t.\"id\", t.\"guardFlagged\", t.\"title\", t.\"company\", t.\"location\", t.\"portal\", "
                     "t.\"searchPlace\", t.\"firstSeen\", t.\"deadline\", t.\"status\", c.\"id\", "
                     "c.\"profileFingerprint\", c.\"band\", c.\"overall\", c.\"locationVerdict\", c.\"languageGate\" "
                     "FROM \"Job\" t LEFT JOIN \"Score\" c ON c.\"job\" = t.\"id\" "
                     "WHERE c.\"id\" IS NOT NULL AND t.\"status\" IS NOT 'skipped' "
                     "ORDER BY t.\"firstSeen\" DESC, t.\"id\"",
                     -1, &statement, nullptr);
  std::size_t rows = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++rows;
    for (int c : {2, 3, 4, 5, 6, 9, 11, 12, 14, 15}) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      // Text the layer copies into its values is copied here too.
      const std::string copy(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
      bytes += copy.size();
    }
    for (int c : {0, 1, 7, 8, 10, 13}) bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, c)) & 1;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows + (bytes & 1);
}

}  // namespace korvani::bench

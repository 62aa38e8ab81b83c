#pragma once

// The made-up postings the store and list benchmarks fill their stores with, and the
// scratch folder those stores live in (one per program, made on first use).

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

}  // namespace korvani::bench

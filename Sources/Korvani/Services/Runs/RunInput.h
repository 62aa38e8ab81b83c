#pragma once

// The frozen inputs of one operation, captured on the main thread when it starts and then
// read only by the run worker, and the one way back into the saved searches: the dates a
// daily run covered, merged into searches whose configuration did not change meanwhile.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Rules/Prompts.h"
#include "KorvaniKit/Portals/SearchPlace.h"
#include "KorvaniKit/MCP/SetupProgress.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

class RunHost;
class ModelContext;
class SearchQuery;
struct ScrapeClients;

// The agent settings of every scoring call of one operation.
struct AgentConfiguration {
  static constexpr std::int64_t scoringTimeoutSeconds = 180;

  AgentEngine engine = AgentEngine::claude;
  std::string executable;
  std::string model;
  std::string effort;
  std::int64_t timeoutSeconds = scoringTimeoutSeconds;

  friend bool operator==(const AgentConfiguration&, const AgentConfiguration&) = default;
};

// The profile as scoring needs it.
struct ProfileInput {
  std::string promptSummary;
  std::string fingerprint;  // stored with every score the operation writes
  bool isComplete = false;
  bool hasSourceProfile = false;

  friend bool operator==(const ProfileInput&, const ProfileInput&) = default;
};

// A place as far as a search's configuration goes: its name and the radius that counts.
struct SemanticPlace {
  std::string name;
  std::int64_t radius = 0;

  friend bool operator==(const SemanticPlace&, const SemanticPlace&) = default;
};

// One saved search, copied.
struct SearchInput {
  UUID uuid;
  std::string title;
  std::vector<std::string> terms;
  std::vector<SearchPlace> searchPlaces;
  std::vector<std::string> portals;  // empty: every ready portal
  std::int64_t maxAgeDays = 14;
  std::int64_t resultLimit = 20;
  bool isEnabled = true;
  std::map<std::string, Instant> scrapedAt;
  std::map<std::string, Instant> windowStarts;

  SearchInput() = default;
  // Main thread (or the record's own context thread).
  explicit SearchInput(const SearchQuery& search);

  std::vector<SemanticPlace> semanticPlaces() const;
  // The places a run searches: the search's own or, when it has none, one place without a
  // name, coordinates or radius, which asks the portals for postings in any location.
  std::vector<SearchPlace> placesToSearch() const;
  // Same terms (in order), portals (in any order), age window, result limit, enabled
  // switch and places (names and counting radii, in order). Title and dates play no part.
  bool hasSameConfiguration(const SearchInput& other) const;
  // A term that is not blank: something to ask the portals for.
  bool hasTerm() const;
  // Why a run cannot search it although it is switched on, as a health line: it has no
  // term, or names portals none of which is installed (`installed`: their folder names).
  std::optional<std::string> unsearchedLine(const std::vector<std::string>& installed) const;
};

// What the worker runs on: nothing here changes after the capture.
struct RunInput {
  AgentConfiguration agent;
  std::optional<ProfileInput> profile;
  std::vector<SearchInput> searches;  // every saved search, enabled or not, in store order
  // A run narrowed to this one search (when it is enabled); none: every enabled search.
  std::optional<UUID> onlySearch;
  SetupProgress::Facts setup;

  // Search uuid → title; the first search wins when two share a uuid.
  std::map<UUID, std::string> searchTitles() const;

  // Main thread only: reads the main store context and the app state. Throws the fault
  // hook's or the store's error unchanged.
  static RunInput capture(RunHost& model, const ScrapeClients& clients, AgentEngine engine,
                          const std::string& agentModel);
};

// One posting to score, as the worker hands it to the scoring client.
struct ScoringRequest {
  AgentConfiguration configuration;
  ProfileInput profile;
  Prompts::PostingContext posting;
  std::optional<Prompts::CommuteRule> commute;
  std::string prompt;
};

namespace SearchHistory {

// What a run read: search uuid → (window key → date of the last search of that
// combination), and the starts the combinations' windows still read back to.
struct Coverage : std::map<UUID, std::map<std::string, Instant>> {
  using map::map;

  // Search uuid → (window key → the start that combination's window still reads back to, or
  // none once a reply reached it and left no day to read across).
  std::map<UUID, std::map<std::string, std::optional<Instant>>> windowStarts;
};

// Prunes the window keys of combinations each unchanged search no longer has and merges
// the run's coverage into it (the later date wins; a combination whose date moved owes no
// start any more). Returns whether it saved. On a failed hook or save it restores every
// search it touched and rethrows. Main thread only.
bool reconcile(const std::vector<SearchInput>& searches, const Coverage& coverage, ModelContext& context,
               const ScrapeClients& clients);

}  // namespace SearchHistory

}  // namespace korvani

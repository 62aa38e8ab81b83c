/*
 * Copies the profile, the searches and the agent settings out of the store into plain values when
 * an operation starts, and later merges the dates the run covered back into the store. Between the
 * two the saved searches can change, so reconcile() fetches them afresh, finds each by uuid and
 * compares its configuration with the copy before touching it. placesToSearch() also supplies the
 * places from which reconcile() rebuilds the window keys, so a change there changes which saved
 * dates survive.
 */
#include "Korvani/Services/Runs/RunInput.h"

#include <algorithm>
#include <utility>

#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Services/Runs/RunHost.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/SearchPortals.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Portals/ScrapeWindow.h"

namespace korvani {

namespace {

constexpr char unitSeparator = '\x1f';

// One more than the number of separators: a key with three separators has four parts, and an empty
// key has one.
std::size_t partCount(const std::string& key) {
  return static_cast<std::size_t>(std::count(key.begin(), key.end(), unitSeparator)) + 1;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

SearchInput::SearchInput(const SearchQuery& search)
    : uuid(search.uuid()),
      title(search.title()),
      terms(search.terms()),
      searchPlaces(search.searchPlaces()),
      portals(search.portals()),
      maxAgeDays(search.maxAgeDays()),
      resultLimit(search.resultLimit()),
      isEnabled(search.isEnabled()),
      scrapedAt(search.scrapedAt()),
      windowStarts(search.windowStarts()) {}

std::vector<SemanticPlace> SearchInput::semanticPlaces() const {
  std::vector<SemanticPlace> out;
  out.reserve(searchPlaces.size());
  // Takes the effective radius and not the stored one, so two places whose radius comes out the
  // same compare equal.
  for (const auto& place : searchPlaces) out.push_back(SemanticPlace{place.name, place.effectiveRadiusKm()});
  return out;
}

bool SearchInput::hasSameConfiguration(const SearchInput& other) const {
  if (terms != other.terms) return false;
  // Sorted copies make the order of the portals irrelevant while the searches keep theirs. Repeats
  // still count: a portal named twice differs from the same portal named once.
  auto mine = portals;
  auto theirs = other.portals;
  std::sort(mine.begin(), mine.end());
  std::sort(theirs.begin(), theirs.end());
  if (mine != theirs) return false;
  if (maxAgeDays != other.maxAgeDays) return false;
  if (resultLimit != other.resultLimit) return false;
  if (isEnabled != other.isEnabled) return false;
  return semanticPlaces() == other.semanticPlaces();
}

bool SearchInput::hasTerm() const {
  return std::any_of(terms.begin(), terms.end(), [](const std::string& term) { return !unicode::trimmed(term).empty(); });
}

// The terms are checked first, so a search that lacks terms and also names no installed portal
// gets the line about terms. It does not look at isEnabled; that is for the caller to check.
std::optional<std::string> SearchInput::unsearchedLine(const std::vector<std::string>& installed) const {
  if (!hasTerm()) {
    return "\u201c" + title + "\u201d has no search terms, so it was not searched";
  }
  // An empty portal list means every ready portal, so it must not be reported as naming none that
  // is installed.
  if (!portals.empty() && SearchPortals::searchedBy(portals, installed).empty()) {
    return "\u201c" + title + "\u201d names no installed portal (" + SearchPortals::quoted(portals) +
           "), so it was not searched; the installed portals are " + SearchPortals::listed(installed);
  }
  return std::nullopt;
}

std::vector<SearchPlace> SearchInput::placesToSearch() const {
  if (!searchPlaces.empty()) return searchPlaces;
  return {SearchPlace{}};
}

std::map<UUID, std::string> RunInput::searchTitles() const {
  std::map<UUID, std::string> titles;
  for (const auto& search : searches) titles.emplace(search.uuid, search.title);  // the first one stays
  return titles;
}

// Each fetch is preceded by its fault hook, and an error from either leaves the function before
// any input is returned. The searches must be copied before the setup facts, which are worked out
// from them. onlySearch stays unset here, so a caller that wants a narrowed run sets it
// afterwards.
RunInput RunInput::capture(RunHost& model, const ScrapeClients& clients, AgentEngine engine,
                           const std::string& agentModel) {
  auto& context = model.mainContext();
  RunInput input;

  clients.faults.beforeFetch("Profile");
  auto profiles = context.fetch<Profile>();
  if (!profiles.empty()) {
    // Only the first profile fetched counts. With none, input.profile stays empty and the setup
    // facts report no profile.
    const auto& profile = *profiles.front();
    auto summary = profile.promptSummary();
    // The fingerprint is taken from the very summary stored beside it, so the two cannot describe
    // different states of the profile.
    input.profile = ProfileInput{summary, ScoreProvenance::fingerprint(summary), profile.isComplete(),
                                 profile.hasSourceProfile()};
  }

  clients.faults.beforeFetch("SearchQuery");
  for (const auto& search : context.fetch<SearchQuery>()) input.searches.emplace_back(*search);

  if (model.installedEngines().empty()) model.refreshInstalledEngines();

  input.agent.engine = engine;
  input.agent.executable = engine.executable();
  input.agent.model = agentModel;
  input.agent.effort = engine.storedEffort();
  input.agent.timeoutSeconds = AgentConfiguration::scoringTimeoutSeconds;

  input.setup.hasAgent = model.hasSelectedAgent();
  // Documents still waiting to be read into the profile make it count as missing, even when a
  // source profile exists.
  input.setup.hasProfile =
      input.profile && input.profile->hasSourceProfile && model.pendingProfileDocuments().empty();
  input.setup.hasRunnableSearch = std::any_of(input.searches.begin(), input.searches.end(), [](const SearchInput& s) {
    return s.isEnabled && !s.terms.empty();
  });
  return input;
}

namespace SearchHistory {

// Works in three steps for each unchanged search: prune the saved keys, merge the new dates, then
// apply the window starts. Nothing is saved until all searches are done, so one failure undoes the
// whole merge.
bool reconcile(const std::vector<SearchInput>& searches, const Coverage& coverage, ModelContext& context,
               const ScrapeClients& clients) {
  clients.faults.beforeFetch("SearchQuery");
  auto records = context.fetch<SearchQuery>();

  struct Touched {
    std::shared_ptr<SearchQuery> record;
    std::map<std::string, Instant> scrapedAt;
    std::map<std::string, Instant> windowStarts;
  };
  std::vector<Touched> touched;
  for (const auto& input : searches) {
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const std::shared_ptr<SearchQuery>& r) { return r->uuid() == input.uuid; });
    if (found == records.end()) continue;  // deleted meanwhile
    const auto& record = *found;
    if (!SearchInput(*record).hasSameConfiguration(input)) continue;  // edited meanwhile: keep its dates
    // The old dates are copied before the setters below run; the catch block needs them to put the
    // record back.
    touched.push_back({record, record->scrapedAt(), record->windowStarts()});

    // Keys end with "<U+001F>place<U+001F>radius<U+001F>term"; only those of the search's
    // current combinations stay. Keys of another shape are not ours to judge.
    std::vector<std::string> suffixes;
    // Every term is paired with every place, so two terms and three places give six suffixes. The
    // portal part is left empty because a combination counts as current whichever portal the key
    // starts with.
    for (const auto& term : input.terms) {
      for (const auto& place : input.placesToSearch()) suffixes.push_back(ScrapeWindow::key("", place, term));
    }
    const auto pruned = [&](const std::map<std::string, Instant>& dates) {
      std::map<std::string, Instant> kept;
      for (const auto& entry : dates) {
        // A named reference, not a structured binding: clang before 16 cannot capture those.
        const std::string& key = entry.first;
        bool current = std::any_of(suffixes.begin(), suffixes.end(),
                                   [&](const std::string& suffix) { return endsWith(key, suffix); });
        // Only a four-part key that ends in none of the suffixes is dropped.
        if (partCount(key) != 4 || current) kept.emplace(key, entry.second);
      }
      return kept;
    };
    auto kept = pruned(record->scrapedAt());
    auto starts = pruned(record->windowStarts());

    // Merging follows the pruning, so the run's own keys are added without being tested against
    // the suffixes.
    if (auto dates = coverage.find(input.uuid); dates != coverage.end()) {
      for (const auto& [key, date] : dates->second) {
        auto [it, inserted] = kept.emplace(key, date);
        // A saved date later than the run's stays: with the 5th saved and the 3rd covered, the 5th
        // remains.
        if (!inserted && date >= it->second) it->second = date;
      }
    }
    // Unlike the dates, a start replaces the saved one without comparison, since it may move
    // either way. An empty start removes the key, and keys the run does not mention keep theirs.
    if (auto owed = coverage.windowStarts.find(input.uuid); owed != coverage.windowStarts.end()) {
      for (const auto& [key, start] : owed->second) {
        if (start) {
          starts[key] = *start;
        } else {
          starts.erase(key);
        }
      }
    }
    record->setScrapedAt(std::move(kept));
    record->setWindowStarts(std::move(starts));
  }

  // The question is put to the whole context, so unsaved edits made elsewhere in it also lead to a
  // save. Without changes the save hook is not called.
  if (!context.hasChanges()) return false;
  try {
    clients.faults.beforeSave();
    context.save();
  } catch (...) {
    // The records belong to a context that lives on, so without this the failed merge would stay
    // in memory and could go out with a later save.
    for (auto& entry : touched) {
      entry.record->setScrapedAt(entry.scrapedAt);
      entry.record->setWindowStarts(entry.windowStarts);
    }
    throw;
  }
  return true;
}

}  // namespace SearchHistory

}  // namespace korvani

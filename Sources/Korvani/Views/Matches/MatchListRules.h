#pragma once

// The texts and rules of the match list, free of widgets: the empty state, the subtitle,
// the selection the list keeps, a row's chips and company line, the filter button's symbol
// and the engine today's run uses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/MatchListData.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/UI/Brand.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

namespace MatchListRules {

// What a list load is for: the filter and the search text exactly as typed.
struct Request {
  MatchFilter filter;
  std::string text;
  friend bool operator==(const Request&, const Request&) = default;
};

// The filter differs from the default one, or there is any search text (a blank counts).
bool isNarrowed(const MatchFilter& filter, const std::string& searchText);
// "<n> new today" and "<visible> of <scored> shown", each when it applies, joined by " · ".
std::string subtitle(std::int64_t newToday, std::size_t visibleCount, std::int64_t scoredCount, bool narrowed);
std::string emptyTitle(bool hasJobs, std::int64_t scoredCount, const std::string& searchText);
// With no posting stored, the reason the last run gave for stopping early (`runProblem`)
// replaces the hint, so a run that found nothing says why.
std::string emptyDescription(bool hasJobs, std::int64_t scoredCount, bool narrowed,
                             const std::optional<std::string>& runProblem = std::nullopt);
// While no read of the store got through, the list says so in place of its empty state,
// with the store's own sentence: it is read again until the store answers.
inline constexpr const char* unreadTitle = "Can't Read Your Matches";
std::string unreadDescription(const std::string& error);
// The stop reason of a run that has ended; none while it runs or when it stopped for none.
std::optional<std::string> runProblem(const ScrapeProgressState& run);
// The empty state offers "Clear Filters" only when clearing can bring rows back.
bool offersClearFilters(bool narrowed, std::int64_t scoredCount);

// The selection the list wants: none to leave it as it is (no rows, or the selected row
// is visible), else the first visible row.
std::optional<PersistentIdentifier> keptSelection(const std::vector<PersistentIdentifier>& visible,
                                                  const std::optional<PersistentIdentifier>& selection);
std::optional<PersistentIdentifier> keptSelectionAmong(const VisibleMatches& visible,
                                                  const std::optional<PersistentIdentifier>& selection);

// One fact chip of a row.
struct Chip {
  std::string text;
  std::optional<std::string> symbol;
  std::optional<AppColor> tone;  // none: the chip's muted default
};
// Band, vetoed, review, closed, unreachable, deadline: each when it applies, in this order.
std::vector<Chip> rowChips(const MatchListCandidate& job);
// The company, then " · " and the location when there is one.
std::string companyLine(const MatchListCandidate& job);
// The filter button's symbol: filled while the filter narrows (the search text plays no part).
std::string filterSymbol(const MatchFilter& filter);
// Only "codex" picks codex; anything else is claude.
AgentEngine engineFor(const std::string& engineID);

inline constexpr const char* searchPrompt = "Search Matches";
inline constexpr const char* searchHelp = "Find a match by title, company, location, or portal";
inline constexpr const char* filterHelp = "Sort and filter the matches (Ctrl+Alt+F)";
inline constexpr const char* runTitle = "Run Today's Scrape";
inline constexpr const char* runHelp = "Search every portal and score what is new (Ctrl+R)";
inline constexpr double searchFieldWidth = 176;

}  // namespace MatchListRules

}  // namespace korvani

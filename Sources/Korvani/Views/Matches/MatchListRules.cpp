/*
 * Turns plain values about the match list into the words, chips and choices its views show. The
 * functions keep no state and touch no widget, so their results follow from the arguments, and a
 * caller may ask in any order. Title and description of the empty state are worked out separately
 * but test the same counts in the same order, which keeps them in agreement. MatchRowLook::of
 * builds a painted row from the company line and chips made here.
 */
#include "Korvani/Views/Matches/MatchListRules.h"

#include <algorithm>

#include "Korvani/Views/Matches/MatchViewParts.h"
#include "KorvaniKit/Foundation/Sentences.h"

namespace korvani {

namespace {

constexpr const char* middleDot = " \u00B7 ";

}  // namespace

namespace MatchListRules {

bool isNarrowed(const MatchFilter& filter, const std::string& searchText) {
  return !(filter == MatchFilter()) || !searchText.empty();
}

// With 3 new, 12 visible of 40 scored and a narrowed list this gives "3 new today · 12 of 40
// shown"; with none new and nothing narrowed it is empty.
std::string subtitle(std::int64_t newToday, std::size_t visibleCount, std::int64_t scoredCount, bool narrowed) {
  std::vector<std::string> parts;
  if (newToday >= 1) parts.push_back(std::to_string(newToday) + " new today");
  if (narrowed) parts.push_back(std::to_string(visibleCount) + " of " + std::to_string(scoredCount) + " shown");
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += middleDot;
    text += part;
  }
  return text;
}

std::string emptyTitle(bool hasJobs, std::int64_t scoredCount, const std::string& searchText) {
  if (!hasJobs) return "No Matches Yet";
  if (scoredCount == 0) return "Scoring Your Matches";
  if (searchText.empty()) return "Nothing to Show";
  return "No Matches for \u201C" + searchText + "\u201D";
}

// The order of the tests matters: a narrowed list with nothing scored yet is told to wait, not to
// widen the filter.
std::string emptyDescription(bool hasJobs, std::int64_t scoredCount, bool narrowed,
                             const std::optional<std::string>& runProblem) {
  if (!hasJobs && runProblem) return *runProblem;
  if (!hasJobs) return "Add a search, then run today's scrape.";
  if (scoredCount == 0) return "Matches appear here as soon as they are scored.";
  if (narrowed) return "Every match is filtered out. Widen the filter to see them.";
  return "Nothing matched.";
}

std::string unreadDescription(const std::string& error) {
  return sentences::joined(error, "Korvani keeps trying and shows your matches as soon as it can.");
}

std::optional<std::string> runProblem(const ScrapeProgressState& run) {
  if (!run.isFinished) return std::nullopt;
  return run.stoppedReason;
}

bool offersClearFilters(bool narrowed, std::int64_t scoredCount) { return narrowed && scoredCount >= 1; }

std::optional<PersistentIdentifier> keptSelection(const std::vector<PersistentIdentifier>& visible,
                                                  const std::optional<PersistentIdentifier>& selection) {
  // None means "leave the selection alone", not "clear it", so a selection outlives an empty list.
  if (visible.empty()) return std::nullopt;
  if (selection && std::find(visible.begin(), visible.end(), *selection) != visible.end()) return std::nullopt;
  return visible.front();
}

std::optional<PersistentIdentifier> keptSelectionAmong(const VisibleMatches& visible,
                                                  const std::optional<PersistentIdentifier>& selection) {
  if (visible.empty()) return std::nullopt;
  if (selection && visible.indexOf(*selection)) return std::nullopt;
  return visible.front().id;
}

// widestChipSet in the row delegate repeats these texts and symbols to reserve the row height. A
// chip added or reworded here needs the same change there, or a row's chips can outgrow the row.
std::vector<Chip> rowChips(const MatchListCandidate& job) {
  std::vector<Chip> chips;
  if (job.scoreBand) {
    // A band without a score takes the tone of score 0.
    chips.push_back({*job.scoreBand, std::nullopt, Brand::scoreTone(static_cast<int>(job.score.value_or(0)))});
  }
  if (job.isVetoed) chips.push_back({"vetoed", "nosign", Brand::red});
  if (job.guardFlagged) chips.push_back({"review", "exclamationmark.triangle", Brand::amber});
  // One status string feeds both tests, so a row has at most one of these two chips, and
  // widestChipSet counts a single place for them.
  if (job.status == "expired") chips.push_back({"closed", "xmark.circle", std::nullopt});
  if (job.status == "unreachable") chips.push_back({"unreachable", "wifi.slash", std::nullopt});
  if (job.deadline) chips.push_back({DateTexts::abbreviatedDay(*job.deadline), "calendar", Brand::amber});
  return chips;
}

std::string companyLine(const MatchListCandidate& job) {
  if (job.location.empty()) return job.company;
  return job.company + middleDot + job.location;
}

std::string filterSymbol(const MatchFilter& filter) {
  return filter == MatchFilter() ? "line.3.horizontal.decrease.circle" : "line.3.horizontal.decrease.circle.fill";
}

AgentEngine engineFor(const std::string& engineID) {
  return engineID == "codex" ? AgentEngine::codex : AgentEngine::claude;
}

}  // namespace MatchListRules

}  // namespace korvani

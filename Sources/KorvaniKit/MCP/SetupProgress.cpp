/*
 * Derives the state of first-run setup from three facts, keeping no state of its own.
 * firstUnfinished finds the first step whose fact is false, and the other progress answers follow
 * from it. The enumerator values double as positions from 0, so the enum, allSteps and total have
 * to change together.
 */
#include "KorvaniKit/MCP/SetupProgress.h"

namespace korvani::SetupProgress {

std::string_view rawValue(Step step) {
  switch (step) {
    case Step::ai: return "ai";
    case Step::cv: return "cv";
    case Step::search: return "search";
  }
  return "ai";
}

std::optional<Step> stepFromRaw(std::string_view raw) {
  for (const Step step : allSteps) {
    if (rawValue(step) == raw) return step;
  }
  return std::nullopt;
}

int number(Step step) { return static_cast<int>(step) + 1; }

std::string_view title(Step step) {
  switch (step) {
    case Step::ai: return "AI";
    case Step::cv: return "Your profile";
    case Step::search: return "First search";
  }
  return "AI";
}

std::string_view blocker(Step step) {
  switch (step) {
    case Step::ai: return "the AI has not been tested yet \u2014 open Settings and test it";
    case Step::cv: return "there is no profile yet \u2014 import a CV on the Profile page";
    case Step::search: return "there is no search to run yet";
  }
  return "";
}

// The last step has position 2, so its successor would be 3, the size of allSteps, and the answer
// is none.
std::optional<Step> next(Step step) {
  const int index = static_cast<int>(step) + 1;
  if (index >= static_cast<int>(allSteps.size())) return std::nullopt;
  return allSteps[static_cast<std::size_t>(index)];
}

namespace {
bool fact(Step step, const Facts& facts) {
  switch (step) {
    case Step::ai: return facts.hasAgent;
    case Step::cv: return facts.hasProfile;
    case Step::search: return facts.hasRunnableSearch;
  }
  return false;
}
}  // namespace

std::optional<Step> firstUnfinished(const Facts& facts) {
  for (const Step step : allSteps) {
    if (!fact(step, facts)) return step;
  }
  return std::nullopt;
}

bool canStart(const Facts& facts) { return !firstUnfinished(facts).has_value(); }

// The position of the first unfinished step equals the number of steps before it. With an agent
// and a runnable search but no profile the count is 1: the search does not count yet.
int finishedCount(const Facts& facts) {
  const auto unfinished = firstUnfinished(facts);
  return unfinished ? static_cast<int>(*unfinished) : total;
}

bool isDone(Step step, const Facts& facts) { return finishedCount(facts) > static_cast<int>(step); }

// Unlike isDone, this also admits the first unfinished step. With a count of 1, ai is done, cv can
// be entered but is not done, and search is neither.
bool canEnter(Step step, const Facts& facts) { return finishedCount(facts) >= static_cast<int>(step); }

}  // namespace korvani::SetupProgress

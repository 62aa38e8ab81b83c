#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The rules of first-run setup: three steps in a fixed order (agent, profile, first
// search) and what holds for a given set of facts. Pure: callers gather the facts.
namespace korvani::SetupProgress {

inline constexpr int total = 3;

enum class Step { ai, cv, search };

inline constexpr std::array<Step, 3> allSteps{Step::ai, Step::cv, Step::search};

std::string_view rawValue(Step step);
// Exactly "ai", "cv" or "search" (case-sensitive, no trimming).
std::optional<Step> stepFromRaw(std::string_view raw);
// The step's position in setup order, from 1.
int number(Step step);
std::string_view title(Step step);
// A lower-case clause without a full stop; callers put it after words of their own.
std::string_view blocker(Step step);
std::optional<Step> next(Step step);

struct Facts {
  bool hasAgent = false;
  bool hasProfile = false;
  bool hasRunnableSearch = false;

  friend bool operator==(const Facts&, const Facts&) = default;
};

// A later step counts only on top of all earlier ones, so everything below follows
// from one walk along the steps that stops at the first false fact.
std::optional<Step> firstUnfinished(const Facts& facts);
bool canStart(const Facts& facts);
int finishedCount(const Facts& facts);
bool isDone(Step step, const Facts& facts);
bool canEnter(Step step, const Facts& facts);

}  // namespace korvani::SetupProgress

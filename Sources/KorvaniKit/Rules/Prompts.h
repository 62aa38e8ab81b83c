#pragma once

#include <cstdint>

#include <optional>
#include <string>

#include "KorvaniKit/Rules/ProfileDraft.h"

namespace korvani {

// The two texts sent to the agent command line: the CV-extraction prompt (its reply decodes
// as a ProfileDraft) and the scoring prompt (its reply decodes as a ScoreReply). The users'
// scores and the veto gates depend on this exact wording. Values are inserted as given:
// nothing is trimmed or cut, and only the posting's runs of three or more backticks are
// broken up (they could close the fence around it). Pure functions.
namespace Prompts {

// A posting as the scoring prompt shows it.
struct PostingContext {
  std::string title;
  std::string company;
  // The location text as the portal gave it.
  std::string location;
  // Already formatted by the caller; absent shows as "not stated".
  std::optional<std::string> postedDate;
  // The cleaned posting text.
  std::string description;

  bool operator==(const PostingContext&) const = default;
};

// A search's commute limit, for the scoring prompt's location gate.
struct CommuteRule {
  std::string place;
  std::int64_t radiusKm = 0;

  bool operator==(const CommuteRule&) const = default;
};

// The text with a space after every second backtick of a run, so no run of three or more
// remains; a text without such a run comes back unchanged.
std::string breakingFences(const std::string& value);

// The extraction prompt. With a `current` profile that holds anything, the agent is given it
// as the starting point, to be kept wherever no document contradicts it; without one the
// prompt asks for a profile read from the documents alone.
std::string cvExtraction(const std::string& cvText, const std::optional<ProfileDraft>& current = std::nullopt);

std::string scoring(const std::string& profileSummary, const PostingContext& posting,
                    const std::optional<CommuteRule>& commute);

// The location-gate paragraph: the radius form when there is a commute rule with a positive
// radius and a non-empty place, the generic form otherwise.
std::string locationGate(const std::optional<CommuteRule>& commute);

}  // namespace Prompts
}  // namespace korvani

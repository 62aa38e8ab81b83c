#pragma once

// Lays what a user typed over what was saved meanwhile: a three-way merge of one field.
// `base` is the value the user's typing started from, `mine` what the field holds now and
// `theirs` what was saved since (by an assistant, a run or another window). Each side's
// changes to `base` are applied together; where both changed the same stretch differently
// (or inserted at the same place) there is no merge, and the caller asks the user.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvani::EditMerge {

// Sequences of tokens (words, lines): both sides' changes applied to `base`, or none when
// they overlap. A change inserted where the other side's change begins or ends goes beside
// it; the same change made on both sides is applied once.
std::optional<std::vector<std::string>> merged(const std::vector<std::string>& base,
                                               const std::vector<std::string>& mine,
                                               const std::vector<std::string>& theirs);

// A one-line text, merged by words (a run of characters between white space, and each run of
// white space): typing inside a word the other side also changed is a clash.
std::optional<std::string> text(std::string_view base, std::string_view mine, std::string_view theirs);

// A text of lines (split at line feeds), merged by whole lines.
std::optional<std::string> lines(std::string_view base, std::string_view mine, std::string_view theirs);

// One value: the side that changed it; none when both did, to different values.
template <typename T>
std::optional<T> value(const T& base, const T& mine, const T& theirs) {
  if (mine == theirs || theirs == base) return mine;
  if (mine == base) return theirs;
  return std::nullopt;
}

}  // namespace korvani::EditMerge

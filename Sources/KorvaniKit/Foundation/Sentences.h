#pragma once

#include <string>
#include <string_view>
#include <vector>

// Joining texts the user reads into sentences. A text from elsewhere (a store error, an
// agent's complaint) may or may not end in a full stop: either way one stop, never two.
namespace korvani::sentences {

// `text` without trailing blanks, ending in a full stop unless it already ends in one or
// in a question mark, exclamation mark or ellipsis. An empty text stays empty.
std::string ended(std::string_view text);

// `first` as an ended sentence, one space, then `next`. An empty `first` gives `next`.
std::string joined(std::string_view first, std::string_view next);

// The parts as a list inside a sentence: "a", "a and b", "a, b and c". No parts give "".
std::string listed(const std::vector<std::string>& parts);

}  // namespace korvani::sentences

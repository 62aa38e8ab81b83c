#pragma once

#include <string>
#include <string_view>

namespace korvani::ItemTitle {

// A typed or pasted title made tidy: every run of white space (line breaks, tabs and
// non-breaking spaces included) becomes one space, the ends are trimmed, and "New Item"
// stands in when nothing is left. Case and every other character are kept.
std::string clean(std::string_view text);

}  // namespace korvani::ItemTitle

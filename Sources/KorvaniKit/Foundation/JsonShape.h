#pragma once

#include <cstddef>
#include <string_view>

#include "KorvaniKit/Foundation/Json.h"

namespace korvani::json {

// What a parser of outside JSON will not take, judged before it builds a value: nesting
// deeper than `depth`, an object with more than `objectMembers` members, and (when the
// text is an array) more than `topLevelMembers` members. A value built from such text
// costs time and memory out of all proportion (a tree a member per node, an object's keys
// sorted) before anyone could look at its size.
struct ShapeLimits {
  std::size_t depth = maximumNesting;
  std::size_t objectMembers = 256;
  std::size_t topLevelMembers = static_cast<std::size_t>(-1);
};

enum class ShapeVerdict { fits, tooDeep, tooWide, tooManyTopLevelMembers };

// One pass over the bytes without building anything, stopping at the first limit passed.
// Members are counted by their separating commas outside strings, so text that is not JSON
// may be judged as any shape; the parser refuses it afterwards.
ShapeVerdict measureShape(std::string_view text, const ShapeLimits& limits);

}  // namespace korvani::json

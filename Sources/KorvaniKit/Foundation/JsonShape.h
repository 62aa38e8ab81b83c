#pragma once

#include <cstddef>
#include <string_view>

#include "KorvaniKit/Foundation/Json.h"

namespace korvani::json {

// What a parser of outside JSON will not take, judged before it builds a value: nesting
// deeper than `depth`, an object with more than `objectMembers` members, more than
// `values` values in all, and (when the text is an array) more than `topLevelMembers`
// members. A value built from such text costs time and memory out of all proportion (a
// node and an allocation per value, an object's keys sorted) before anyone could look at
// its size.
struct ShapeLimits {
  std::size_t depth = maximumNesting;
  std::size_t objectMembers = 256;
  std::size_t values = static_cast<std::size_t>(-1);
  std::size_t topLevelMembers = static_cast<std::size_t>(-1);
};

enum class ShapeVerdict { fits, tooDeep, tooWide, tooManyValues, tooManyTopLevelMembers };

// One pass over the bytes without building anything, stopping at the first limit passed.
// Members are counted by their separating commas outside strings (values: those commas and
// the arrays and objects), so text that is not JSON may be judged as any shape; the parser
// refuses it afterwards.
ShapeVerdict measureShape(std::string_view text, const ShapeLimits& limits);

}  // namespace korvani::json

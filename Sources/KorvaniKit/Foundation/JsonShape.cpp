/*
 * Measures a JSON text by its brackets and commas against the limits, keeping a stack of open
 * containers instead of values. String contents are skipped first, so punctuation inside quotes
 * never counts.
 */
#include "KorvaniKit/Foundation/JsonShape.h"

#include <vector>

namespace korvani::json {

ShapeVerdict measureShape(std::string_view text, const ShapeLimits& limits) {
  struct Level {
    bool isObject;
    std::size_t commas;
  };
  std::vector<Level> open;
  open.reserve(limits.depth + 1);
  bool inString = false;
  std::size_t values = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included, ends nothing
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // Checked before the push: a depth of 2 takes [[1]] but refuses the third bracket of
        // [[[1]]].
        if (open.size() == limits.depth) return ShapeVerdict::tooDeep;
        if (++values > limits.values) return ShapeVerdict::tooManyValues;
        open.push_back(Level{c == '{', 0});
        break;
      case ']':
      case '}':
        // Popping an empty vector is undefined, so a stray closer is passed over.
        if (!open.empty()) open.pop_back();
        break;
      case ',': {
        if (open.empty()) break;
        Level& level = open.back();
        // n commas separate n + 1 members.
        ++level.commas;
        if (level.isObject && level.commas >= limits.objectMembers) return ShapeVerdict::tooWide;
        if (open.size() == 1 && !level.isObject && level.commas >= limits.topLevelMembers) {
          return ShapeVerdict::tooManyTopLevelMembers;
        }
        // One value per comma, on top of one per container: [1,2] counts 2 and [[1],2] counts 3.
        if (++values > limits.values) return ShapeVerdict::tooManyValues;
        break;
      }
      default: break;
    }
  }
  return ShapeVerdict::fits;
}

}  // namespace korvani::json

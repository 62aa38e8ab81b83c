#include "KorvaniKit/Foundation/ItemTitle.h"

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::ItemTitle {

std::string clean(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  unicode::forEachGrapheme(text, [&](const std::string& character) {
    // A character is white space when its first code point is, so a space carrying a
    // combining mark still separates words.
    const std::u32string points = unicode::toUTF32(character);
    if (!points.empty() && unicode::isWhitespace(points.front())) {
      pendingSpace = !out.empty();
      return true;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out += character;
    return true;
  });
  return out.empty() ? std::string("New Item") : out;
}

}  // namespace korvani::ItemTitle

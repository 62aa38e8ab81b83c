#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How a long page is read in parts (HtmlTree.cpp): where it may be cut, and what the parser
// gets of each part. A cut falls only where a browser's tokenizer is between tags: never
// inside a tag or its attribute values, a comment, a script, a style, a title or any other
// element whose content is raw text. Internal to the HTML reader; pure.
namespace korvani::html::parts {

// Whether the tag `opening` (a start tag, or "<![CDATA[") begins raw text where the part it
// starts begins: a <style> inside an SVG drawing or a <title> inside a <select> do not.
// Asked only where the answer matters: before text holding many tags.
using RawTextProbe = std::function<bool(std::string_view opening)>;

// Whether a formatting element hides its text by what its start tag says (a style that hides
// it, the hidden attribute…), given the tag as the parser gets it: its name and those of its
// attributes that could hide it.
using HidingProbe = std::function<bool(std::string_view startTag)>;

struct Part {
  // Where the next part begins (the length of the text after the last part).
  std::size_t end = 0;
  // The part as the parser gets it: a tag's attributes past the first few hundred are left
  // out, unless one could hide the element; <noscript> reads as the raw text a browser
  // running scripts makes of it; a formatting element that hides keeps only what could hide
  // it, and one that does not is an element the parser never starts again.
  std::string text;
};

// Formatting elements (<b>, <i>, <font>, …) left open so far, which a browser starts again
// inside each later block: those that hide their text, by name, and where table cells (which
// end what they opened) began.
struct OpenFormatting {
  // For each name, each open one: the start tag of one started again as the parser got it,
  // or empty for one that is not.
  std::array<std::vector<std::string>, 13> open;
  std::vector<std::pair<bool, std::array<std::size_t, 13>>> marks;  // (a cell's?, counts at its start)
  std::size_t hiding = 0;  // those started again

  // Markup that leaves the hiding ones to be started again in the next block, without
  // opening them: inside an element that is ended at once.
  std::string reopened() const;
};

// The part of `html` that begins at `from`, a place between tags (0, or an earlier part's end),
// with the formatting the parts before left open.
Part next(std::string_view html, std::size_t from, OpenFormatting& formatting, const RawTextProbe& probe,
          const HidingProbe& hides);

}  // namespace korvani::html::parts

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// How a long page is read in parts (HtmlTree.cpp): where it may be cut, and what the parser
// gets of each part. A cut falls only where a browser's tokenizer is between tags: never
// inside a tag or its attribute values, a comment, a script, a style, a title or any other
// element whose content is raw text. Internal to the HTML reader; pure.
namespace korvani::html::parts {

// Whether the tag `opening` (a start tag, or "<![CDATA[") begins raw text where the part it
// starts begins: a <style> inside an SVG drawing or a <title> inside a <select> do not.
// Asked only where the answer matters: before text holding many tags.
using RawTextProbe = std::function<bool(std::string_view opening)>;

struct Part {
  // Where the next part begins (the length of the text after the last part).
  std::size_t end = 0;
  // The part as the parser gets it: a tag's attributes past the first few hundred are left
  // out, unless one could hide the element, and <noscript> reads as the raw text a browser
  // running scripts makes of it.
  std::string text;
};

// The part of `html` that begins at `from`, a place between tags (0, or an earlier part's end).
Part next(std::string_view html, std::size_t from, const RawTextProbe& probe);

}  // namespace korvani::html::parts

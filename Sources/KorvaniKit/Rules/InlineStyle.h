#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether an element's style attribute keeps its text from being seen, read as a browser
// reads it: declaration by declaration, each property compared with its value, so that
// "background-color: transparent", "font-size: 0.875rem" or "border-width: 0" leave text
// where a reader sees it. Pure functions.
namespace korvani::InlineStyle {

// One declaration: the property and its value, both in ASCII lower case and trimmed, the
// value without "!important", which `important` keeps. Comments and escapes are read as CSS
// reads them.
struct Declaration {
  std::string property;
  std::string value;
  bool important = false;

  friend bool operator==(const Declaration&, const Declaration&) = default;
};

// The declarations of a style attribute, in the order written. As in CSS, a later one of the
// same property wins unless an earlier one is important and it is not.
std::vector<Declaration> declarations(std::string_view style);

// What keeps text unseen that a child takes from its parent, and that a child's own style
// can undo (a span sized 14px inside a line sized 0, a "visibility: visible" inside a hidden
// one).
struct Inherited {
  bool invisible = false;         // visibility: hidden or collapse
  bool zeroFontSize = false;      // a font size of zero, in any unit
  bool transparentColor = false;  // the text itself coloured transparent
  bool indentedAway = false;      // text-indent of a thousand pixels or so to the left

  bool hides() const { return invisible || zeroFontSize || transparentColor || indentedAway; }

  friend bool operator==(const Inherited&, const Inherited&) = default;
};

struct Reading {
  // Nothing inside can be seen, whatever a descendant says: display: none, an opacity of
  // zero, clipped to nothing, moved far off the page, or a box of no size whose overflow is
  // hidden.
  bool hidesWhole = false;
  // What the element's own text and its children's inherit.
  Inherited inherited;

  bool hides() const { return hidesWhole || inherited.hides(); }

  friend bool operator==(const Reading&, const Reading&) = default;
};

// How the style attribute `style` of an element whose parent passes on `parent` shows it.
Reading read(std::string_view style, const Inherited& parent);

}  // namespace korvani::InlineStyle

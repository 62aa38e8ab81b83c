#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// A posting's HTML as a reader of the page sees it: the text shown, with a line break where
// a block, a row or a line break ends a line and a tab between table cells, and apart from
// it the text of each element the page hides. Pure; safe to call from any thread.
namespace korvani::PostingMarkup {

// An element that hides its content: the hidden attribute, aria-hidden="true", or a style
// that keeps its text unseen (see InlineStyle).
struct HiddenElement {
  // Its text as it would read, with the same breaks as shown text.
  std::string text;
  // Where links inside it may stand: those of its texts and its elements' attribute values
  // that hold "http", in order.
  std::vector<std::string> sources;
};

struct Reading {
  // The shown text, whitespace collapsed as a browser does (kept inside pre and textarea);
  // line breaks and tabs where the layout puts them.
  std::string shown;
  // Hidden elements in document order; one inside another hidden one is part of it.
  std::vector<HiddenElement> hidden;
};

// Scripts, styles, SVG drawings, templates and other content a page never shows as text are
// left out, as are comments. A stop ends the reading with CancellationError.
Reading read(std::string_view html, const std::stop_token& stop = {});

}  // namespace korvani::PostingMarkup

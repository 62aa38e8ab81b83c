#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// HTML read as a browser reads it (the HTML5 parsing rules, through gumbo): a "<" that
// starts no tag is text, every character reference is decoded, elements a tag leaves open
// are closed where a browser closes them, and void elements hold nothing. Pure; safe to
// call from any thread.
namespace korvani::html {

// One element of the tree, valid only during the visitor call that hands it over.
class Element {
 public:
  // The lower-cased tag name ("div", "td", or an unknown element's own name).
  std::string_view name() const { return name_; }
  // The decoded value of the attribute `name` (lower case), if the element has it.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // Every attribute's decoded value, in the order written.
  void forEachValue(const std::function<void(std::string_view)>& visit) const;

  explicit Element(const void* node);

 private:
  const void* node_;
  std::string name_;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  // An element starts; false skips its content (and its `leave`).
  virtual bool enter(const Element& element) = 0;
  // Text as decoded, in document order. Comments, the doctype and what a script holds are
  // never handed over.
  virtual void text(std::string_view text) = 0;
  virtual void leave(const Element& element) = 0;
  // Whether a formatting element (<b>, <font>, …) hides its text by what its start tag says,
  // asked before the part that holds it is parsed, of the element parsed alone: a browser
  // starts one left open again inside every later block, and only one that hides changes
  // what those show. By default each with a style, hidden or aria-hidden attribute does.
  virtual bool formattingHides(const Element& formatting) {
    static_cast<void>(formatting);
    return true;
  }
};

// Parses `html` (UTF-8; invalid bytes read as U+FFFD) and walks its tree in document order,
// without recursion however deep it nests. A text of many thousand tags is read in parts,
// so the time it takes grows with its length, not its square; each part goes on inside what
// the part before left open, as if read whole. A stop ends the walk within a part with
// CancellationError.
void walk(std::string_view html, Visitor& visitor, const std::stop_token& stop = {});

}  // namespace korvani::html

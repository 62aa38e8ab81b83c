#include "KorvaniKit/Rules/PostingMarkup.h"

#include <unordered_map>
#include <unordered_set>

#include "KorvaniKit/Foundation/HtmlTree.h"
#include "KorvaniKit/Rules/InlineStyle.h"

namespace korvani::PostingMarkup {

namespace {

// Content a page never shows as text: scripts and styles, drawings, templates, the page's
// title, frames and what stands in for plug-ins or frames.
const std::unordered_set<std::string_view>& neverShown() {
  static const std::unordered_set<std::string_view> names = {"script", "style",  "noscript", "svg",     "template",
                                                             "title",  "iframe", "noembed",  "noframes"};
  return names;
}

// Elements a browser lays out as blocks of their own: each begins and ends a line.
const std::unordered_set<std::string_view>& blocks() {
  static const std::unordered_set<std::string_view> names = {
      "address", "article", "aside",      "blockquote", "br",     "caption", "center",   "dd",     "details",
      "dialog",  "dir",     "div",        "dl",         "dt",     "fieldset", "figcaption", "figure", "footer",
      "form",    "h1",      "h2",         "h3",         "h4",     "h5",      "h6",       "header", "hgroup",
      "hr",      "legend",  "li",         "listing",    "main",   "menu",    "nav",      "ol",     "p",
      "plaintext", "pre",   "section",    "summary",    "table",  "tbody",   "tfoot",    "thead",  "tr",
      "ul",      "xmp"};
  return names;
}

bool isCell(std::string_view name) { return name == "td" || name == "th"; }

// Where white space is shown as written.
bool isPreformatted(std::string_view name) {
  return name == "pre" || name == "textarea" || name == "listing" || name == "plaintext" || name == "xmp";
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isAriaHidden(const html::Element& element) {
  const auto value = element.attribute("aria-hidden");
  if (!value) return false;
  std::string_view text = *value;
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((text[i] | 0x20) != "true"[i]) return false;
  }
  return true;
}

// A link begins with "http": other texts and values are not kept, which spares a page of
// many hidden elements a copy of each.
void keepSource(std::vector<std::string>& sources, std::string_view source) {
  if (source.find("http") != std::string_view::npos) sources.emplace_back(source);
}

class Reader final : public html::Visitor {
 public:
  Reader() { frames_.push_back(Frame{}); }

  Reading done() && { return std::move(reading_); }

  bool enter(const html::Element& element) override {
    const std::string_view name = element.name();
    if (neverShown().contains(name)) return false;
    const Frame& parent = frames_.back();
    Frame frame;
    frame.preformatted = parent.preformatted || isPreformatted(name);
    if (parent.hidesWhole) {
      frame.hidesWhole = true;
    } else {
      const auto style = styleOf(element.attribute("style").value_or(""), parent.inherited);
      frame.hidesWhole = style.hidesWhole || element.attribute("hidden").has_value() || isAriaHidden(element);
      frame.inherited = style.inherited;
    }
    frame.hidden = frame.hidesWhole || frame.inherited.hides();
    if (frame.hidden && !parent.hidden) {
      open_.push_back(reading_.hidden.size());
      reading_.hidden.emplace_back();
      frame.opensHidden = true;
    } else if (frame.hidden) {
      // Links in the attributes of what a hidden element holds are hidden links.
      auto& sources = reading_.hidden[open_.back()].sources;
      element.forEachValue([&sources](std::string_view value) { keepSource(sources, value); });
    }
    if (blocks().contains(name)) {
      breakAt(frame, '\n');
    } else if (isCell(name)) {
      breakAt(frame, '\t');
    }
    frames_.push_back(frame);
    return true;
  }

  void text(std::string_view text) override {
    const Frame& frame = frames_.back();
    std::string& out = textOf(frame);
    if (frame.preformatted) {
      out.append(text);
    } else {
      // Runs of white space read as one space; a no-break space is no such white space.
      bool blank = false;
      for (const char c : text) {
        if (isAsciiSpace(c)) {
          blank = true;
          continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
      }
      if (blank) out += ' ';
    }
    if (frame.hidden) keepSource(reading_.hidden[open_.back()].sources, text);
  }

  // A colour or a font family hides nothing: such formatting left open is not started again
  // in the blocks after it, which keep their text.
  bool formattingHides(const html::Element& element) override {
    return element.attribute("hidden").has_value() || isAriaHidden(element) ||
           InlineStyle::read(element.attribute("style").value_or(""), {}).hides();
  }

  void leave(const html::Element& element) override {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (element.name() != "br" && blocks().contains(element.name())) breakAt(frame, '\n');
    if (frame.opensHidden) open_.pop_back();
  }

 private:
  struct Frame {
    bool hidesWhole = false;
    InlineStyle::Inherited inherited;
    bool hidden = false;
    bool opensHidden = false;
    bool preformatted = false;
  };

  // A style read once for each parent's inheritance: a page repeats its styles, and a browser
  // copies a formatting element left open into every later block.
  InlineStyle::Reading styleOf(std::string_view style, const InlineStyle::Inherited& parent) {
    if (style.empty()) return InlineStyle::read(style, parent);
    std::string key(1, static_cast<char>(parent.invisible | parent.zeroFontSize << 1 | parent.transparentColor << 2 |
                                         parent.indentedAway << 3));
    key.append(style);
    if (const auto known = styles_.find(key); known != styles_.end()) return known->second;
    if (styles_.size() >= 4096) styles_.clear();
    return styles_.emplace(std::move(key), InlineStyle::read(style, parent)).first->second;
  }

  std::string& textOf(const Frame& frame) {
    return frame.hidden ? reading_.hidden[open_.back()].text : reading_.shown;
  }

  // A line or cell break. A box hidden only by what its text inherits (its visibility, size
  // or colour) still takes its place on the page, and breaks the lines around it there too.
  void breakAt(const Frame& frame, char separator) {
    textOf(frame) += separator;
    if (frame.hidden && !frame.hidesWhole) reading_.shown += separator;
  }

  std::vector<Frame> frames_;
  std::unordered_map<std::string, InlineStyle::Reading> styles_;
  std::vector<std::size_t> open_;  // the hidden elements open, innermost last
  Reading reading_;
};

}  // namespace

Reading read(std::string_view html, const std::stop_token& stop) {
  Reader reader;
  html::walk(html, reader, stop);
  return std::move(reader).done();
}

}  // namespace korvani::PostingMarkup

#include "KorvaniKit/Foundation/HtmlParts.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

namespace korvani::html::parts {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The tree builder looks through the open elements at many tags, so a text that leaves
// thousands of them open takes time growing with the square of its tags (190 KB of unclosed
// <div>s took three seconds). A page has a few hundred tags; a longer text is read in parts
// of about this many, cut where a block ends if one does soon, else before a start tag.
constexpr std::size_t kTagsPerPart = 2048;
constexpr std::size_t kMostTagsPerPart = kTagsPerPart + kTagsPerPart / 4;
// The parser reads a part whole, at some 15 MB a second, and the reader's stop waits for it:
// a long run of text (a posting of megabytes without a tag) is cut too, about this far in.
constexpr std::size_t kPartBytes = 256 * 1024;
// The parser compares each attribute of a tag with those before it, so one element with
// 80,000 attributes took 24 s. Past this many a tag's attributes cannot change what a
// reader sees, except one that hides the element.
constexpr std::size_t kAttributesKept = 256;
// Raw text holding more tags than this is asked about (RawTextProbe) rather than taken for
// raw: read as markup and uncut, it would bring back the square.
constexpr std::size_t kTagsInRawText = 64;

// Formatting elements (<b>, <i>, <font>, …) a browser starts again in each block after
// one ends while they stay open, copying each, so their copies can grow with the square of
// a page: 400 of them left open took half a second for 6 KB. One that does not hide its text
// (bare, or styled with a colour or a font) changes nothing a reader sees by its copies, and
// the parser gets it as an element of another name that is not copied (its end tag too).
// Past this many open at once that hide (a page has none, or one), a further one is not
// copied either: the later blocks keep their text, hidden by the copies of those before it.
constexpr std::size_t kHidingFormatting = 4;
// The formatting elements but <a>, of which a browser keeps one open at a time.
constexpr std::array<std::string_view, 13> kFormatting = {"b",     "big",    "code",   "em", "font", "i", "nobr",
                                                         "s",     "small",  "strike", "strong", "tt", "u"};

std::size_t formattingIndex(std::string_view name) {
  return static_cast<std::size_t>(std::find(kFormatting.begin(), kFormatting.end(), name) - kFormatting.begin());
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLetters(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerCase[i]) return false;
  }
  return true;
}

// Whether `name` (lower case) follows at `at`, and then a character that ends a tag name.
bool namedAt(std::string_view html, std::size_t at, std::string_view name) {
  if (html.size() - std::min(at, html.size()) <= name.size()) return false;
  if (!sameLetters(html.substr(at, name.size()), name)) return false;
  const char after = html[at + name.size()];
  return isSpace(after) || after == '/' || after == '>';
}

bool isBlockEnd(std::string_view name) {
  static constexpr std::array<std::string_view, 9> names = {"p",  "div",   "li",      "tr",     "ul",
                                                            "ol", "table", "section", "article"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

enum class Content { markup, rcdata, rawText, script, plainText };

// How the tokenizer reads what follows a start tag, where the tree builder lets it.
Content contentAfter(std::string_view name) {
  if (name == "title" || name == "textarea") return Content::rcdata;
  if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
      name == "noscript") {
    return Content::rawText;
  }
  if (name == "script") return Content::script;
  if (name == "plaintext") return Content::plainText;
  return Content::markup;
}

struct Attribute {
  std::size_t start;
  std::size_t nameEnd;
  std::size_t end;
};

struct Tag {
  std::size_t end = npos;  // past its ">"; npos when the text ends inside it
  std::string name;        // lower case
  std::size_t nameEnd = 0;
  std::vector<Attribute> attributes;
};

// A start or end tag from its "<", as the HTML tokenizer reads it: attribute values in
// quotes may hold ">" and "<", an unquoted one ends at a blank or ">".
Tag readTag(std::string_view html, std::size_t at) {
  enum class State { name, beforeName, attributeName, afterName, beforeValue, quoted, unquoted, afterQuoted, slash };
  Tag tag;
  State state = State::name;
  char quote = 0;
  std::size_t i = at + (html[at + 1] == '/' ? 2 : 1);
  const auto startAttribute = [&](std::size_t start) {
    tag.attributes.push_back({start, start, start});
    state = State::attributeName;
  };
  for (; i < html.size(); ++i) {
    const char c = html[i];
    switch (state) {
      case State::name:
        if (isSpace(c) || c == '/' || c == '>') {
          tag.nameEnd = i;
          state = c == '/' ? State::slash : State::beforeName;
          if (c == '>') return tag.end = i + 1, tag;
        } else {
          tag.name += lower(c);
        }
        break;
      case State::beforeName:
        if (c == '>') return tag.end = i + 1, tag;
        if (c == '/') {
          state = State::slash;
        } else if (!isSpace(c)) {
          startAttribute(i);
        }
        break;
      case State::attributeName:
        if (isSpace(c) || c == '/' || c == '>' || c == '=') {
          tag.attributes.back().nameEnd = i;
          tag.attributes.back().end = c == '=' ? i + 1 : i;
          if (c == '>') return tag.end = i + 1, tag;
          state = c == '=' ? State::beforeValue : c == '/' ? State::slash : State::afterName;
        }
        break;
      case State::afterName:
        if (c == '>') return tag.end = i + 1, tag;
        if (c == '/') {
          state = State::slash;
        } else if (c == '=') {
          tag.attributes.back().end = i + 1;
          state = State::beforeValue;
        } else if (!isSpace(c)) {
          startAttribute(i);
        }
        break;
      case State::beforeValue:
        if (c == '>') return tag.end = i + 1, tag;
        if (c == '"' || c == '\'') {
          quote = c;
          state = State::quoted;
        } else if (!isSpace(c)) {
          state = State::unquoted;
        }
        break;
      case State::quoted:
        if (c == quote) {
          tag.attributes.back().end = i + 1;
          state = State::afterQuoted;
        }
        break;
      case State::unquoted:
        if (isSpace(c) || c == '>') {
          tag.attributes.back().end = i;
          if (c == '>') return tag.end = i + 1, tag;
          state = State::beforeName;
        }
        break;
      case State::afterQuoted:
        if (c == '>') return tag.end = i + 1, tag;
        if (c == '/') {
          state = State::slash;
        } else if (!isSpace(c)) {
          startAttribute(i);
        } else {
          state = State::beforeName;
        }
        break;
      case State::slash:
        if (c == '>') return tag.end = i + 1, tag;
        if (isSpace(c)) {
          state = State::beforeName;
        } else if (c != '/') {
          startAttribute(i);
        }
        break;
    }
  }
  return tag;
}

// Past the "-->" (or "--!>", or the "<!-->" that closes at once) of the comment whose text
// starts at `at`; npos when it is never closed.
std::size_t commentEnd(std::string_view html, std::size_t at) {
  std::size_t i = at;
  int dashes = 0;
  if (i < html.size() && html[i] == '>') return i + 1;
  if (i < html.size() && html[i] == '-') {
    if (++i < html.size() && html[i] == '>') return i + 1;
    dashes = 1;
  }
  bool bang = false;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    if (bang) {
      bang = false;
      if (c == '>') return i + 1;
      dashes = c == '-' ? 1 : 0;
    } else if (c == '-') {
      dashes = std::min(dashes + 1, 2);
    } else if (c == '>' && dashes == 2) {
      return i + 1;
    } else if (c == '!' && dashes == 2) {
      bang = true;
    } else {
      dashes = 0;
    }
  }
  return npos;
}

// Where raw text that began at `at` ends: the "<" of its element's end tag; npos when the text
// ends first. `tags` counts the "<" and a letter on the way, which markup would read as tags;
// past `limit` of them the search stops (npos).
std::size_t rawTextEnd(std::string_view html, std::size_t at, std::string_view name, Content content,
                       std::size_t& tags, std::size_t limit) {
  const auto ends = [&](std::size_t i) {
    return content != Content::plainText && html.compare(i, 2, "</") == 0 && namedAt(html, i + 2, name);
  };
  if (content != Content::script) {
    for (std::size_t i = html.find('<', at); i != npos; i = html.find('<', i + 1)) {
      if (ends(i)) return i;
      if (i + 1 < html.size() && isLetter(html[i + 1]) && ++tags > limit) return npos;
    }
    return npos;
  }
  // A script's text may hold "<!--", inside which "<script>" starts a stretch where its own
  // end tag does not end it.
  enum class Mode { plain, escaped, doubleEscaped } mode = Mode::plain;
  int dashes = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    const char c = html[i];
    if (mode == Mode::plain) {
      i = html.find('<', i);
      if (i == npos) return npos;
      if (ends(i)) return i;
      if (i + 1 < html.size() && isLetter(html[i + 1]) && ++tags > limit) return npos;
      if (html.compare(i, 4, "<!--") == 0) {
        mode = Mode::escaped;
        dashes = 2;
        i += 3;
      }
      continue;
    }
    if (c == '-') {
      dashes = std::min(dashes + 1, 2);
      continue;
    }
    if (c == '>' && dashes == 2) {
      mode = Mode::plain;
    } else if (c == '<') {
      if (mode == Mode::escaped && ends(i)) return i;
      const bool closing = i + 1 < html.size() && html[i + 1] == '/';
      const std::size_t word = i + (closing ? 2 : 1);
      if (word < html.size() && isLetter(html[word]) && ++tags > limit) return npos;
      if (closing == (mode == Mode::doubleEscaped) && namedAt(html, word, "script")) {
        mode = mode == Mode::escaped ? Mode::doubleEscaped : Mode::escaped;
        i = word + 5;
      }
    }
    dashes = 0;
  }
  return npos;
}

// The start tag with only its attributes that could hide the element, the first of each
// name as a browser keeps them; empty when it has none.
std::string hidingOnly(std::string_view html, std::size_t lt, const Tag& tag) {
  static constexpr std::array<std::string_view, 3> names = {"style", "hidden", "aria-hidden"};
  std::string text;
  std::array<bool, 3> seen{};
  for (const Attribute& a : tag.attributes) {
    const std::string_view name = html.substr(a.start, a.nameEnd - a.start);
    const auto kind = static_cast<std::size_t>(
        std::find_if(names.begin(), names.end(), [&](std::string_view n) { return sameLetters(name, n); }) -
        names.begin());
    if (kind == names.size() || seen[kind]) continue;
    seen[kind] = true;
    text += ' ';
    text.append(html.substr(a.start, a.end - a.start));
  }
  if (text.empty()) return text;
  return std::string(html.substr(lt, tag.nameEnd - lt)) + text + ">";
}

// Where a long run of text that begins at `from` may end a part, at `want` or a little before:
// before a character that follows a blank (so a line break at the start of the next part is
// never taken for the one a <pre> drops), else where no character reference or character
// is split; never at `from`, unless `want` is.
std::size_t textCut(std::string_view html, std::size_t from, std::size_t want) {
  const std::size_t floor = want - std::min<std::size_t>(want - from, 64);
  for (std::size_t i = want; i > floor; --i) {
    if (isSpace(html[i - 1]) && !isSpace(html[i]) && html[i] != '&') return i;
  }
  std::size_t cut = want;
  // A named reference is at most 32 letters after its "&".
  if (const std::size_t amp = html.substr(floor, want - floor).rfind('&'); amp != npos) cut = floor + amp;
  while (cut > from && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80) --cut;
  if (cut > from && html[cut - 1] == '\r') --cut;
  return cut > from ? cut : want;
}

// Copies the page into a part, rewriting what the parser must get otherwise.
class Writer {
 public:
  explicit Writer(std::string_view html, std::size_t from) : html_(html), copied_(from) {}

  void replace(std::size_t start, std::size_t end, std::string_view with) {
    text_.append(html_.substr(copied_, start - copied_));
    text_.append(with);
    copied_ = end;
  }

  // Leaves out what the parser should not get of a tag's attributes: a repeated one (a
  // browser keeps the first of a name, and the parser, told to record no errors, ran a
  // repeat's name into the next: `x x hidden` lost its "hidden"); past the first
  // kAttributesKept, all but the first that may hide the element; in an end tag, all.
  // A formatting element (`hidingOnly`) keeps only the attributes that could hide it: a
  // browser copies it into each later block, and a bare one it copies no more than three
  // times over. Returns whether one that could hide it is kept.
  bool bound(const Tag& tag, bool isEnd, bool hidingOnly = false) {
    const auto& attributes = tag.attributes;
    if (attributes.empty()) return false;
    if (isEnd) {
      replace(attributes.front().start, attributes.back().end, "");
      return false;
    }
    if (attributes.size() == 1 && !hidingOnly) return false;
    names_.clear();
    bool hiding = false;
    std::vector<std::size_t> kept;
    bool dropped = false;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      const Attribute& a = attributes[i];
      std::string name(html_.substr(a.start, a.nameEnd - a.start));
      for (char& c : name) c = lower(c);
      const bool hides = name == "style" || name == "hidden" || name == "aria-hidden";
      const bool wanted = hides || (!hidingOnly && kept.size() < kAttributesKept);
      if (wanted && names_.insert(std::move(name)).second) {
        kept.push_back(i);
        hiding = hiding || hides;
      } else {
        dropped = true;
      }
    }
    if (!dropped) return hiding;
    std::string written;
    for (const std::size_t i : kept) {
      written.append(html_.substr(attributes[i].start, attributes[i].end - attributes[i].start));
      written += ' ';
    }
    replace(attributes.front().start, attributes.back().end, written);
    return hiding;
  }

  // What is written of the page so far.
  std::size_t size() const { return text_.size(); }
  // What is written from size() `written` on, with the page up to `end` (a replace() at a
  // place before `written` left the page copied to there).
  std::string since(std::size_t written, std::size_t end) const {
    return text_.substr(written) + std::string(html_.substr(copied_, end - copied_));
  }

  std::string done(std::size_t end) && {
    text_.append(html_.substr(copied_, end - copied_));
    return std::move(text_);
  }

 private:
  std::string_view html_;
  std::size_t copied_;
  std::string text_;
  std::unordered_set<std::string> names_;
};

std::array<std::size_t, 13> counts(const OpenFormatting& formatting) {
  std::array<std::size_t, 13> sizes{};
  for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i] = formatting.open[i].size();
  return sizes;
}

// Back to the formatting open where a cell or table began: what it opened ends with it.
void restore(OpenFormatting& formatting, const std::array<std::size_t, 13>& sizes) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto& open = formatting.open[i];
    while (open.size() > sizes[i]) {
      if (!open.back().empty()) --formatting.hiding;
      open.pop_back();
    }
  }
}

// Follows the tags that open and end formatting, cells and tables.
// `copied` is the start tag, as the parser got it, of a formatting element it starts again.
void follow(OpenFormatting& formatting, std::string_view name, bool isEnd, std::string copied = {}) {
  if (const std::size_t i = formattingIndex(name); i < kFormatting.size()) {
    auto& open = formatting.open[i];
    if (!isEnd) {
      if (!copied.empty()) ++formatting.hiding;
      open.push_back(std::move(copied));
    } else if (!open.empty()) {
      if (!open.back().empty()) --formatting.hiding;
      open.pop_back();
    }
    return;
  }
  auto& marks = formatting.marks;
  const auto endCells = [&] {
    while (!marks.empty() && marks.back().first) {
      restore(formatting, marks.back().second);
      marks.pop_back();
    }
  };
  if (name == "table") {
    if (!isEnd) {
      marks.emplace_back(false, counts(formatting));
    } else {
      endCells();
      if (!marks.empty()) {
        restore(formatting, marks.back().second);
        marks.pop_back();
      }
    }
  } else if (name == "td" || name == "th" || name == "caption") {
    endCells();
    if (!isEnd) marks.emplace_back(true, counts(formatting));
  } else if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot") {
    endCells();
  }
}

}  // namespace

std::string OpenFormatting::reopened() const {
  if (hiding == 0) return {};
  std::string text = "<x-reopened>";
  for (const auto& tags : open) {
    for (const auto& tag : tags) text += tag;
  }
  return text + "</x-reopened>";
}

Part next(std::string_view html, std::size_t from, OpenFormatting& formatting, const RawTextProbe& probe,
          const HidingProbe& hides) {
  Writer writer(html, from);
  std::size_t tags = 0;
  const auto partTo = [&](std::size_t end) { return Part{end, std::move(writer).done(end)}; };
  std::size_t at = from;
  while (true) {
    const std::size_t lt = html.find('<', at);
    if (const std::size_t textEnd = std::min(lt, html.size()); textEnd - from > kPartBytes) {
      const std::size_t cut = textEnd > at ? textCut(html, at, std::clamp(from + kPartBytes, at, textEnd - 1)) : at;
      if (cut > from) return partTo(cut);
    }
    if (lt == npos || lt + 1 >= html.size()) return partTo(html.size());
    const char c = html[lt + 1];
    if (isLetter(c)) {
      if (tags >= kMostTagsPerPart && lt > from) return partTo(lt);  // no block ended soon
      const Tag tag = readTag(html, lt);
      if (tag.end == npos) return partTo(html.size());
      ++tags;
      at = tag.end;
      const Content content = contentAfter(tag.name);
      if (content == Content::markup) {
        const bool isFormatting = formattingIndex(tag.name) < kFormatting.size();
        bool copied = false;
        if (isFormatting && formatting.hiding < kHidingFormatting) {
          const std::string hiding = hidingOnly(html, lt, tag);
          copied = !hiding.empty() && hides(hiding);
        }
        if (!copied) {
          if (isFormatting) writer.replace(lt + 1, tag.nameEnd, "x-" + tag.name);
          writer.bound(tag, false);
          follow(formatting, tag.name, false);
          continue;
        }
        writer.replace(lt, lt, "");
        const std::size_t written = writer.size();
        writer.bound(tag, false, true);
        follow(formatting, tag.name, false, writer.since(written, tag.end));
        continue;
      }
      std::size_t inside = 0;
      std::size_t end = rawTextEnd(html, tag.end, tag.name, content, inside, kTagsInRawText);
      if (inside > kTagsInRawText) {
        // Raw text or markup, as the tree builder decides: in a part of its own it is asked.
        if (lt > from) return partTo(lt);
        if (!probe("<" + tag.name + ">")) {
          writer.bound(tag, false);
          continue;
        }
        inside = 0;
        end = rawTextEnd(html, tag.end, tag.name, content, inside, npos);
      }
      tags += inside;
      // A browser running scripts reads <noscript> as raw text and never shows it; the parser
      // runs none, so it gets an element it reads that way.
      const bool noscript = tag.name == "noscript";
      if (noscript) writer.replace(lt + 1, tag.nameEnd, "noembed");
      writer.bound(tag, false);
      // A script is never text a reader sees, and the parser's reading of a long one is slow.
      if (content == Content::script) writer.replace(tag.end, std::min(end, html.size()), "");
      if (end == npos) return partTo(html.size());
      const Tag closing = readTag(html, end);
      if (closing.end == npos) return partTo(html.size());
      if (noscript) writer.replace(end + 2, closing.nameEnd, "noembed");
      writer.bound(closing, true);
      at = closing.end;
    } else if (c == '/') {
      if (lt + 2 >= html.size()) return partTo(html.size());
      if (html[lt + 2] == '>') {
        at = lt + 3;
      } else if (isLetter(html[lt + 2])) {
        const Tag tag = readTag(html, lt);
        if (tag.end == npos) return partTo(html.size());
        if (const std::size_t i = formattingIndex(tag.name); i < kFormatting.size()) {
          const auto& open = formatting.open[i];
          if (!open.empty() && open.back().empty()) writer.replace(lt + 2, tag.nameEnd, "x-" + tag.name);
        }
        writer.bound(tag, true);
        follow(formatting, tag.name, true);
        at = tag.end;
        if (tags >= kTagsPerPart && isBlockEnd(tag.name)) return partTo(at);
      } else {
        at = html.find('>', lt);  // a bogus comment
        if (at == npos) return partTo(html.size());
      }
    } else if (c == '!' && html.compare(lt, 4, "<!--") == 0) {
      at = commentEnd(html, lt + 4);
      if (at == npos) return partTo(html.size());
    } else if (c == '!' && html.compare(lt, 9, "<![CDATA[") == 0) {
      // A bogus comment to the first ">" in HTML, a section to "]]>" in a drawing or formula;
      // taken for the longer unless it holds many tags.
      std::size_t inside = 0;
      std::size_t end = lt + 9;
      for (; end < html.size() && html.compare(end, 3, "]]>") != 0; ++end) {
        if (html[end] == '<' && end + 1 < html.size() && isLetter(html[end + 1]) && ++inside > kTagsInRawText) break;
      }
      if (inside > kTagsInRawText) {
        if (lt > from) return partTo(lt);
        inside = 0;
        end = probe("<![CDATA[") ? html.find("]]>", lt + 9) : html.find('>', lt);
      }
      if (end >= html.size()) return partTo(html.size());
      at = html[end] == '>' ? end + 1 : end + 3;
      tags += inside;
    } else if (c == '!' || c == '?') {
      at = html.find('>', lt);  // a doctype or a bogus comment: to the first ">", quotes or not
      if (at == npos) return partTo(html.size());
    } else {
      at = lt + 1;
    }
  }
}

}  // namespace korvani::html::parts

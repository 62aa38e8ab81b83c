#include "KorvaniKit/Foundation/HtmlTree.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvani::html {

namespace {

// Every block gumbo asks for comes from here and is given back all at once when the walk is
// done. Its own release of a tree recurses once per level, which a text nested a few
// hundred thousand elements deep would take past the stack; and no block is handed back one
// by one, so a parse costs no frees. What the parser lets go of while it works (a buffer it
// outgrew) waits for the end too: at most a few times the text.
class Arena {
 public:
  void* allocate(std::size_t size) {
    size = (std::max<std::size_t>(size, 1) + kAlignment - 1) & ~(kAlignment - 1);
    if (size > kChunk / 4) return chunks_.emplace_back(new std::byte[size]).get();
    if (free_ < size) {
      current_ = chunks_.emplace_back(new std::byte[kChunk]).get();
      free_ = kChunk;
    }
    void* block = current_;
    current_ += size;
    free_ -= size;
    return block;
  }

  static void* allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->allocate(size); }
  static void release(void*, void*) {}

 private:
  static constexpr std::size_t kAlignment = alignof(std::max_align_t);
  static constexpr std::size_t kChunk = 64 * 1024;

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* current_ = nullptr;
  std::size_t free_ = 0;
};

const GumboElement& elementOf(const void* node) { return static_cast<const GumboNode*>(node)->v.element; }

std::string nameOf(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data == nullptr ? "" : std::string_view(piece.data, piece.length));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool endsBlockAt(std::string_view html, std::size_t at) {
  static constexpr std::string_view names[] = {"p", "div", "li", "tr", "ul", "ol", "table", "section", "article"};
  if (html.compare(at, 2, "</") != 0) return false;
  for (const auto name : names) {
    if (html.size() - at < name.size() + 3) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = (html[at + 2 + i] | 0x20) == name[i];
    if (same && html[at + 2 + name.size()] == '>') return true;
  }
  return false;
}

// The tree builder looks through the open elements at many tags, so a text that leaves
// thousands of them open takes time growing with the square of its tags (190 KB of unclosed
// <div>s took three seconds). A page has a few hundred tags; a longer text is read in parts
// of about this many, cut where a block ends if one does soon. Each part starts inside the
// elements the part before left open, so a hidden one hides on across the cut.
constexpr std::size_t kTagsPerPart = 2048;
// Elements a part carries on, outermost first: browsers nest no deeper (Blink stops at 512),
// and carrying thousands would bring the square back. Deeper ones end at the cut.
constexpr std::size_t kCarriedDepth = 512;

std::vector<std::string_view> parts(std::string_view html) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t tags = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (at + 1 < html.size() && isAsciiLetter(html[at + 1])) {
      if (++tags <= kTagsPerPart + kTagsPerPart / 4) continue;
      out.push_back(html.substr(start, at - start));  // no block ended soon: cut before this tag
      start = at;
      tags = 1;
    } else if (tags >= kTagsPerPart && endsBlockAt(html, at)) {
      const std::size_t end = html.find('>', at) + 1;
      out.push_back(html.substr(start, end - start));
      start = end;
      tags = 0;
    }
  }
  out.push_back(html.substr(start));
  return out;
}

// What a part leaves open for the next: the start tags that reopen its open elements, and
// for each, whether the visitor went into it.
struct Context {
  std::string prefix;
  std::vector<bool> entered;
  // Every part has its own html and body; the visitor is in those of the first until the end.
  std::optional<bool> html;
  std::optional<bool> body;
};

// Walks one part, `prefix` (its first bytes, the context before it) included; returns the
// context of the next part unless this is the last.
Context walkPart(std::string_view text, const Context& before, bool last, Visitor& visitor);

}  // namespace

Element::Element(const void* node) : node_(node), name_(nameOf(elementOf(node))) {}

std::optional<std::string_view> Element::attribute(std::string_view name) const {
  const GumboVector& attributes = elementOf(node_).attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (attribute->name == name) return std::string_view(attribute->value);
  }
  return std::nullopt;
}

void Element::forEachValue(const std::function<void(std::string_view)>& visit) const {
  const GumboVector& attributes = elementOf(node_).attributes;
  for (unsigned i = 0; i < attributes.length; ++i) visit(static_cast<const GumboAttribute*>(attributes.data[i])->value);
}

void walk(std::string_view html, Visitor& visitor) {
  const auto pieces = parts(html);
  Context context;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    if (context.prefix.empty()) {
      context = walkPart(pieces[i], context, last, visitor);
    } else {
      const std::string text = context.prefix + std::string(pieces[i]);
      context = walkPart(text, context, last, visitor);
    }
  }
}

namespace {

bool isVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

bool within(const char* data, std::string_view text) {
  return data != nullptr && std::less_equal<>()(text.data(), data) && std::less<>()(data, text.data() + text.size());
}

Context walkPart(std::string_view text, const Context& before, bool last, Visitor& visitor) {
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = &arena;
  options.max_errors = 0;  // the parse errors of a posting help no one; a broken page has thousands
  const GumboOutput* output = gumbo_parse_with_options(&options, text.empty() ? "" : text.data(), text.size());
  const std::string_view prefix = text.substr(0, before.prefix.size());

  // The elements still open where the part ends lie on its last path down the tree: those no
  // end tag closed. The document's own html and body are every part's.
  std::vector<const GumboNode*> open;
  std::vector<const GumboNode*> structure;  // its html and body, when they are open
  bool inComment = false;
  if (!last) {
    for (const GumboNode* node = output->document;;) {
      const GumboVector& children =
          node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
      if (children.length == 0) break;
      node = static_cast<const GumboNode*>(children.data[children.length - 1]);
      if (node->type == GUMBO_NODE_COMMENT) {
        const std::string_view written(node->v.text.original_text.data, node->v.text.original_text.length);
        inComment = !written.ends_with("-->") && !written.ends_with("--!>");
      }
      if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) break;
      const GumboElement& element = node->v.element;
      if (element.original_end_tag.length > 0 || isVoid(element.tag)) break;
      if (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_BODY) {
        structure.push_back(node);
      } else if (element.original_tag.length > 0 && element.tag != GUMBO_TAG_HEAD && open.size() < kCarriedDepth) {
        open.push_back(node);
      }
    }
  }

  // Each entry is a node still to visit, or (with `leaving`) an element whose content is done.
  struct Step {
    const GumboNode* node;
    bool leaving;
  };
  std::vector<Step> steps{{output->document, false}};
  const auto pushChildren = [&steps](const GumboVector& children) {
    for (unsigned i = children.length; i > 0; --i) steps.push_back({static_cast<const GumboNode*>(children.data[i - 1]), false});
  };
  std::size_t continued = 0;  // elements of the context met so far
  bool htmlPending = before.html.has_value();
  bool bodyPending = before.body.has_value();
  std::vector<std::pair<const GumboNode*, bool>> answers;
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    const GumboNode* node = step.node;
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        pushChildren(node->v.document.children);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const Element element(node);
        const bool carried = std::find(open.begin(), open.end(), node) != open.end() ||
                             std::find(structure.begin(), structure.end(), node) != structure.end();
        if (step.leaving) {
          if (!carried) visitor.leave(element);
          break;
        }
        // An element the part before opened (not a copy the parser made of one) was entered
        // there already.
        const auto flags = node->parse_flags;
        const GumboTag tag = node->v.element.tag;
        std::optional<bool> resumed;
        if (tag == GUMBO_TAG_HTML && htmlPending) {
          resumed = before.html.value_or(false);
          htmlPending = false;
        } else if (tag == GUMBO_TAG_BODY && bodyPending) {
          resumed = before.body.value_or(false);
          bodyPending = false;
        } else if (within(node->v.element.original_tag.data, prefix) &&
                   (flags & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                             GUMBO_INSERTION_ADOPTION_AGENCY_CLONED)) == 0 &&
                   continued < before.entered.size()) {
          resumed = before.entered[continued++];
        }
        const bool enter = resumed ? *resumed : visitor.enter(element);
        if (carried) answers.emplace_back(node, enter);
        if (enter) {
          steps.push_back({node, true});
          pushChildren(node->v.element.children);
        }
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        visitor.text(node->v.text.text);
        break;
      case GUMBO_NODE_COMMENT:
        break;
    }
  }

  Context next;
  for (const GumboNode* node : open) {
    const GumboStringPiece& tag = node->v.element.original_tag;
    next.prefix.append(tag.data, tag.length);
    // One inside an element the visitor skipped is never reached; skipped with it.
    const auto answer = std::find_if(answers.begin(), answers.end(), [&](const auto& a) { return a.first == node; });
    next.entered.push_back(answer != answers.end() && answer->second);
  }
  for (const GumboNode* node : structure) {
    const auto answer = std::find_if(answers.begin(), answers.end(), [&](const auto& a) { return a.first == node; });
    (node->v.element.tag == GUMBO_TAG_HTML ? next.html : next.body) = answer != answers.end() && answer->second;
  }
  if (inComment) next.prefix += "<!--";
  return next;
}

}  // namespace

}  // namespace korvani::html

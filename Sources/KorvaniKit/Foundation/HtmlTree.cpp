#include "KorvaniKit/Foundation/HtmlTree.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <memory>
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
// of about this many, each a document of its own, cut where a block ends if one does soon.
// Only a very long or broken page is cut; what an element left open across a cut ends there.
constexpr std::size_t kTagsPerPart = 2048;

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

void walkDocument(std::string_view html, Visitor& visitor);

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
  for (const auto part : parts(html)) walkDocument(part, visitor);
}

namespace {

void walkDocument(std::string_view html, Visitor& visitor) {
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = &arena;
  options.max_errors = 0;  // the parse errors of a posting help no one; a broken page has thousands
  const GumboOutput* output = gumbo_parse_with_options(&options, html.empty() ? "" : html.data(), html.size());

  // Each entry is a node still to visit, or (with `leaving`) an element whose content is done.
  struct Step {
    const GumboNode* node;
    bool leaving;
  };
  std::vector<Step> steps{{output->document, false}};
  const auto pushChildren = [&steps](const GumboVector& children) {
    for (unsigned i = children.length; i > 0; --i) steps.push_back({static_cast<const GumboNode*>(children.data[i - 1]), false});
  };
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
        if (step.leaving) {
          visitor.leave(element);
        } else if (visitor.enter(element)) {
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
}

}  // namespace

}  // namespace korvani::html

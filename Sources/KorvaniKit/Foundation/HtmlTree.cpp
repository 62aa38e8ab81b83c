#include "KorvaniKit/Foundation/HtmlTree.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KorvaniKit/Foundation/HtmlParts.h"
#include "KorvaniKit/Runtime/Cancellation.h"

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

// `text` parsed into `arena`, which owns the tree: the parse errors of a posting help no one,
// and a broken page has thousands.
const GumboOutput* parseInto(Arena& arena, std::string_view text) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = &arena;
  options.max_errors = 0;
  return gumbo_parse_with_options(&options, text.empty() ? "" : text.data(), text.size());
}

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

// Elements a part carries on, outermost first: browsers nest no deeper (Blink stops at 512),
// and carrying thousands would bring the square back (HtmlParts.h). Deeper ones end at the cut.
constexpr std::size_t kCarriedDepth = 512;

// What a part leaves open for the next: the start tags that reopen its open elements, and
// for each, whether the visitor went into it.
struct Context {
  std::string prefix;
  std::vector<bool> entered;
  // Every part has its own html and body; the visitor is in those of the first until the end.
  std::optional<bool> html;
  std::optional<bool> body;
};

// Whether `opening` starts raw text after what `context` leaves open: the parser's own answer.
bool readsAsRawText(const Context& context, std::string_view opening);

// Whether `visitor` takes the formatting element of the start tag `tag` for one that hides,
// with its attribute values decoded as in the page. A page repeats its few such tags, so
// each is parsed once a walk.
class FormattingReading {
 public:
  explicit FormattingReading(Visitor& visitor) : visitor_(visitor) {}
  bool hides(std::string_view tag);

 private:
  Visitor& visitor_;
  std::unordered_map<std::string, bool> known_;
};

// Walks one part, `prefix` (its first bytes, the context before it) and `reopened` bytes after
// it (formatting started again, never visited itself) included; returns the
// context of the next part unless this is the last.
Context walkPart(std::string_view text, const Context& before, std::size_t reopened, bool last, Visitor& visitor,
                 const std::stop_token& stop);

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

void walk(std::string_view html, Visitor& visitor, const std::stop_token& stop) {
  Context context;
  parts::OpenFormatting formatting;
  FormattingReading formattingReading(visitor);
  const parts::HidingProbe hides = [&formattingReading](std::string_view tag) { return formattingReading.hides(tag); };
  std::size_t from = 0;
  do {
    checkCancellation(stop);
    // The formatting a browser would start again in the next block: the parser of this part
    // never saw it open.
    const std::string reopened = from == 0 ? std::string() : formatting.reopened();
    auto part = parts::next(
        html, from, formatting, [&context](std::string_view opening) { return readsAsRawText(context, opening); },
        hides);
    from = part.end;
    const bool last = from >= html.size();
    part.text.insert(0, context.prefix + reopened);
    context = walkPart(part.text, context, reopened.size(), last, visitor, stop);
  } while (from < html.size());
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

bool isFormatting(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_CODE: case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT: case GUMBO_TAG_I: case GUMBO_TAG_NOBR: case GUMBO_TAG_S: case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG: case GUMBO_TAG_TT: case GUMBO_TAG_U:
      return true;
    default:
      return false;
  }
}

// The start tag that reopens an element in the next part. The visitor went into it here
// already, so only the parser reads it there: by name, but for what it copies from the
// element or reads off it (a formatting element a later block starts again, a formula's
// markup), so that no long attribute is read again in every part.
std::string reopening(const GumboElement& element) {
  const GumboStringPiece& tag = element.original_tag;
  if (isFormatting(element.tag) || element.tag == GUMBO_TAG_ANNOTATION_XML) return std::string(tag.data, tag.length);
  GumboStringPiece name = tag;
  gumbo_tag_from_original_text(&name);
  return "<" + std::string(name.data, name.length) + ">";
}

bool within(const char* data, std::string_view text) {
  return data != nullptr && std::less_equal<>()(text.data(), data) && std::less<>()(data, text.data() + text.size());
}

Context walkPart(std::string_view text, const Context& before, std::size_t reopened, bool last, Visitor& visitor,
                 const std::stop_token& stop) {
  Arena arena;
  const GumboOutput* output = parseInto(arena, text);
  const std::string_view prefix = text.substr(0, before.prefix.size());
  const std::string_view synthetic = text.substr(prefix.size(), reopened);

  // The elements still open where the part ends lie on its last path down the tree: those no
  // end tag closed. The document's own html and body are every part's.
  std::vector<const GumboNode*> open;
  std::vector<const GumboNode*> structure;  // its html and body, when they are open
  if (!last) {
    for (const GumboNode* node = output->document;;) {
      const GumboVector& children =
          node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
      if (children.length == 0) break;
      node = static_cast<const GumboNode*>(children.data[children.length - 1]);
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
  // A part holds a few thousand tags, but copies of formatting left open can make it many
  // more nodes: the stop is looked at as they are visited too.
  std::size_t visited = 0;
  while (!steps.empty()) {
    if (++visited % 4096 == 0) checkCancellation(stop);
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
        if (within(node->v.element.original_tag.data, synthetic) &&
            (flags & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED)) == 0) {
          break;  // what reopens the formatting holds nothing
        }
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
    next.prefix += reopening(node->v.element);
    // One inside an element the visitor skipped is never reached; skipped with it.
    const auto answer = std::find_if(answers.begin(), answers.end(), [&](const auto& a) { return a.first == node; });
    next.entered.push_back(answer != answers.end() && answer->second);
  }
  for (const GumboNode* node : structure) {
    const auto answer = std::find_if(answers.begin(), answers.end(), [&](const auto& a) { return a.first == node; });
    (node->v.element.tag == GUMBO_TAG_HTML ? next.html : next.body) = answer != answers.end() && answer->second;
  }
  return next;
}

bool FormattingReading::hides(std::string_view tag) {
  const std::string key(tag);
  if (const auto known = known_.find(key); known != known_.end()) return known->second;
  Arena arena;
  const GumboOutput* output = parseInto(arena, key);
  // The element lies in the body the parser made around it: the first it did not make.
  bool hides = true;
  std::vector<const GumboNode*> nodes{output->document};
  while (!nodes.empty()) {
    const GumboNode* node = nodes.back();
    nodes.pop_back();
    if (node->type != GUMBO_NODE_DOCUMENT && node->type != GUMBO_NODE_ELEMENT) continue;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.original_tag.length > 0 &&
        node->v.element.tag != GUMBO_TAG_HTML && node->v.element.tag != GUMBO_TAG_HEAD &&
        node->v.element.tag != GUMBO_TAG_BODY) {
      hides = visitor_.formattingHides(Element(node));
      break;
    }
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = children.length; i > 0; --i) nodes.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
  }
  if (known_.size() >= 4096) known_.clear();
  known_.emplace(key, hides);
  return hides;
}

bool readsAsRawText(const Context& context, std::string_view opening) {
  // After raw text's opening, "<option>" is text; read as markup it is an element, in a
  // drawing, a select or a table alike. A CDATA section is a node of its own.
  const bool section = opening.starts_with("<!");
  const std::string text = context.prefix + std::string(opening) + (section ? "x>]]>" : "<option>");
  Arena arena;
  const GumboOutput* output = parseInto(arena, text);
  std::vector<const GumboNode*> nodes{output->document};
  while (!nodes.empty()) {
    const GumboNode* node = nodes.back();
    nodes.pop_back();
    if (node->type == GUMBO_NODE_CDATA) return true;
    if (node->type != GUMBO_NODE_DOCUMENT && node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
      continue;
    }
    if (node->type != GUMBO_NODE_DOCUMENT && !section && node->v.element.original_tag.data != nullptr &&
        node->v.element.original_tag.data >= text.data() + text.size() - 8) {
      return false;
    }
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) nodes.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  return !section;
}

}  // namespace

}  // namespace korvani::html

/*
 * Reads the text of a style attribute and works out whether it hides its element from a reader.
 * declarations() strips comments, splits the text at top-level semicolons and normalises each
 * property and value to lower case with single blanks, and the later comparisons rely on that
 * form. read() then applies the declarations in cascade order, skipping values accepts() turns
 * down, and keeps the last accepted value of each property it looks at. What passes down to
 * children starts from the parent's state and is updated as declarations are applied. What hides
 * the whole box is decided once at the end, because it depends on several properties together.
 */
#include "KorvaniKit/Rules/InlineStyle.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::InlineStyle {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns a view into the caller's text, so it lives no longer than that text; a text of blanks
// only comes back empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Comments go; what is left of a declaration list keeps its escapes for the split.
std::string withoutComments(std::string_view style) {
  std::string out;
  out.reserve(style.size());
  char quote = 0;
  for (std::size_t i = 0; i < style.size(); ++i) {
    const char c = style[i];
    // A backslash is copied together with the character after it, so an escaped quote neither
    // opens nor closes a string and an escaped slash starts no comment.
    if (c == '\\' && i + 1 < style.size()) {
      out += c;
      out += style[++i];
    } else if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      out += c;
    } else if (c == '/' && i + 1 < style.size() && style[i + 1] == '*') {
      const std::size_t end = style.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      out += ' ';  // a comment separates what it stands between
      // `end` is at the star of the closing mark; one more puts i on its slash, and the loop's own
      // step moves past it.
      i = end + 1;
    } else {
      out += c;
    }
  }
  return out;
}

// Expects a character isHex() accepted. Setting bit 0x20 turns an upper-case letter into its
// lower-case form: 'F' becomes 'f', which gives 5 + 10 = 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// CSS escapes: a backslash with up to six hex digits (and one blank after them) is that code
// point; with any other character, the character itself.
std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A lone backslash at the very end stands for nothing and is dropped.
    if (i == text.size()) break;
    if (!isHex(text[i])) {
      // A backslash before a line feed continues the line in CSS, so both disappear.
      if (text[i] != '\n') out += text[i];
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    // Six digits at most keep the value within 0xFFFFFF, well inside 32 bits. In "\6eone" the
    // digits stop at the "o", giving 0x6E, an "n", and so the word "none".
    for (std::size_t digits = 0; digits < 6 && i < text.size() && isHex(text[i]); ++digits, ++i) {
      value = value * 16 + static_cast<std::uint32_t>(hexValue(text[i]));
    }
    if (i < text.size() && isSpace(text[i])) ++i;
    // Zero, surrogates and numbers past the last code point cannot be written as UTF-8 text, so
    // they become the replacement character.
    const bool valid = value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    unicode::appendUTF8(out, valid ? static_cast<char32_t>(value) : char32_t{0xFFFD});
  }
  return out;
}

// Brings text to the form the rest of the code compares against: ends trimmed, each inner run of
// blanks made one space, ASCII letters lowered. "  Bold \n 12PX " becomes "bold 12px". Bytes
// outside ASCII pass unchanged.
std::string lowerBlanked(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (const char c : trimmed(text)) {
    if (isSpace(c)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Takes "!important" (with or without blanks) off the end of a value; true when it was there.
bool takeImportant(std::string& value) {
  // The value must already be lower case. In "none ! important" the last bang is at index 5 and
  // what follows trims to "important", so the mark is recognised despite the blank.
  const std::size_t bang = value.rfind('!');
  if (bang == std::string::npos || trimmed(std::string_view(value).substr(bang + 1)) != "important") return false;
  // Blanks before the bang must go as well, or "none " would fail the exact comparisons later. A
  // value that was nothing but the mark ends up empty, and declarations() drops it.
  value.erase(bang);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return true;
}

// ---- values ----

struct Number {
  double value = 0;
  std::string_view unit;  // lower case; "%" for a percentage, empty for a bare number
};

// Reads a number and its unit, and fails unless the whole text is used up: "1.5em" gives 1.5 and
// "em", while "10 px" fails because a blank cannot be part of a unit. Letters must already be
// lower case.
std::optional<Number> number(std::string_view text) {
  std::size_t end = 0;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  const std::size_t digitsStart = end;
  while (end < text.size() && isDigit(text[end])) ++end;
  bool digits = end > digitsStart;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fraction = ++end;
    while (end < text.size() && isDigit(text[end])) ++end;
    // Digits on either side of the point are enough, so ".5" and "5." both count; a sign or a
    // point alone does not.
    digits = digits || end > fraction;
  }
  if (!digits) return std::nullopt;
  // An exponent, not the "e" of a unit such as "em" or "ex".
  if (end + 1 < text.size() && text[end] == 'e' &&
      (isDigit(text[end + 1]) || ((text[end + 1] == '+' || text[end + 1] == '-') && end + 2 < text.size() &&
                                  isDigit(text[end + 2])))) {
    // Steps over the "e" and the digit or sign after it; the loop then takes the remaining digits.
    // "1e3px" is read as 1000 with the unit "px".
    end += 2;
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  std::string literal(text.substr(0, end));
  // std::from_chars takes a minus sign but no plus sign.
  if (literal.front() == '+') literal.erase(0, 1);
  Number result;
  const auto parsed = std::from_chars(literal.data(), literal.data() + literal.size(), result.value);
  // A number too large for a double, such as "1e999", reports a range error here and counts as no
  // number.
  if (parsed.ec != std::errc() || parsed.ptr != literal.data() + literal.size()) return std::nullopt;
  // Cut from the caller's text and not from `literal`, which is gone when the function returns.
  // The unit is therefore valid only while that text is.
  result.unit = text.substr(end);
  if (result.unit != "%") {
    for (const char c : result.unit) {
      if (c < 'a' || c > 'z') return std::nullopt;
    }
  }
  return result;
}

// The unit does not matter: "0", "0%" and "0.0" are all zero. Text that is no number is not zero.
bool isZero(std::string_view value) {
  const auto parsed = number(value);
  return parsed && parsed->value == 0;
}

// A length in CSS pixels, when its unit has a fixed size (an em taken at the usual 16 pixels).
std::optional<double> pixels(std::string_view value) {
  const auto parsed = number(value);
  if (!parsed) return std::nullopt;
  struct Unit {
    std::string_view name;
    double pixels;
  };
  // CSS fixes an inch at 96 pixels and the other absolute units follow from it: a point is 96/72
  // pixels, so "-750pt" is -1000. Units that depend on the window or the parent are absent, and so
  // give no length.
  static constexpr std::array<Unit, 9> units{{{"px", 1},
                                              {"em", 16},
                                              {"rem", 16},
                                              {"pt", 96.0 / 72},
                                              {"pc", 16},
                                              {"in", 96},
                                              {"cm", 96 / 2.54},
                                              {"mm", 96 / 25.4},
                                              {"q", 96 / 101.6}}};
  // CSS takes a length without a unit only when it is zero.
  if (parsed->unit.empty()) return parsed->value == 0 ? std::optional<double>(0) : std::nullopt;
  for (const auto& unit : units) {
    if (unit.name == parsed->unit) return parsed->value * unit.pixels;
  }
  return std::nullopt;
}

// Far enough to the left or top that the text is off the page.
bool isFarAway(std::string_view value) {
  // With an em at 16 pixels, "-63em" is -1008 and counts, while "-62em" is -992 and does not. An
  // empty value, meaning the property was not set, has no length and gives false.
  const auto offset = pixels(value);
  return offset && *offset <= -999;
}

// The values between the parentheses of `name(…)`, split at commas, slashes and blanks.
std::optional<std::vector<std::string_view>> arguments(std::string_view value, std::string_view name) {
  // The size check makes sure that both parentheses exist before they are looked at and that the
  // length computed below cannot wrap. Requiring "(" right after the name keeps "rgb" from
  // matching "rgba(…)".
  if (!value.starts_with(name) || value.size() < name.size() + 2 || value[name.size()] != '(' || value.back() != ')') {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  const std::string_view inner = value.substr(name.size() + 1, value.size() - name.size() - 2);
  std::size_t start = 0;
  // Runs one past the end so that the last part is stored too. Empty stretches are skipped, so the
  // comma and blank in "0, 0" separate two parts and add none.
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    if (i == inner.size() || inner[i] == ',' || inner[i] == ' ' || inner[i] == '/') {
      if (i > start) parts.push_back(inner.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// For a property that children inherit, these keywords bring back the parent's value, so read()
// copies the parent's flag for them. "initial" is left out because it resets instead.
bool isGlobalKeepingParent(std::string_view value) {
  return value == "inherit" || value == "unset" || value == "revert" || value == "revert-layer";
}

// Text drawn in no colour: transparent, or a colour whose alpha is zero.
bool isTransparent(std::string_view value) {
  if (value == "transparent") return true;
  if (value.starts_with('#')) {
    const std::string_view digits = value.substr(1);
    // In the short form the fourth digit is the alpha, in the long form the last two are. Colours
    // of three or six digits have none and are opaque.
    if (digits.size() == 4) return digits[3] == '0';
    if (digits.size() == 8) return digits.substr(6) == "00";
    return false;
  }
  static constexpr std::array<std::string_view, 10> functions{"rgba", "rgb",   "hsla",  "hsl",   "hwb",
                                                              "lab",  "lch",   "oklab", "oklch", "color"};
  for (const auto function : functions) {
    const auto parts = arguments(value, function);
    if (!parts) continue;
    // The alpha comes after a slash, or fourth of four comma-separated values.
    const std::size_t slash = value.find('/');
    // Takes what lies between the slash and the closing parenthesis: "rgb(0 0 0 / 0%)" yields
    // "0%", which is zero.
    if (slash != std::string_view::npos) return isZero(trimmed(value.substr(slash + 1, value.size() - slash - 2)));
    // The comma test matters for color(), whose first part names a colour space: "color(srgb 1 1
    // 0)" also has four parts ending in zero, but its last one is a colour channel.
    return value.find(',') != std::string_view::npos && parts->size() == 4 && isZero(parts->back());
  }
  return false;
}

// A clip rectangle with nothing inside: rect(top, right, bottom, left) whose bottom is not
// below its top or whose right is not right of its left.
bool clipsToNothing(std::string_view value) {
  const auto parts = arguments(value, "rect");
  if (!parts || parts->size() != 4) return false;
  std::array<double, 4> sides{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto side = pixels((*parts)[i]);
    if (!side) return false;
    sides[i] = *side;
  }
  // The indices follow the order top, right, bottom, left. "rect(1px,1px,1px,1px)" is empty
  // because 1 <= 1, while "rect(0,10px,10px,0)" keeps an area of ten by ten. A side that pixels()
  // cannot measure, such as "auto", has already ended in false.
  return sides[2] <= sides[0] || sides[1] <= sides[3];
}

// inset() with its sides in percentages, top and bottom or left and right meeting.
bool insetsToNothing(std::string_view value) {
  const auto parts = arguments(value, "inset");
  if (!parts || parts->empty() || parts->size() > 4) return false;
  std::vector<double> sides;
  for (const auto part : *parts) {
    const auto side = number(part);
    if (!side || side->unit != "%") return false;
    sides.push_back(side->value);
  }
  // Sides left out are filled in as CSS does: right and bottom from top, left from right.
  // "inset(10% 60%)" gives 10 + 10 down but 60 + 60 = 120 across, so nothing is left; "inset(50%)"
  // meets at exactly 100.
  const double top = sides[0];
  const double right = sides.size() > 1 ? sides[1] : top;
  const double bottom = sides.size() > 2 ? sides[2] : top;
  const double left = sides.size() > 3 ? sides[3] : right;
  return top + bottom >= 100 || left + right >= 100;
}

bool hidesOverflow(std::string_view value) {
  std::size_t start = 0;
  while (start < value.size()) {
    // When no blank follows, find() returns npos and the minimum turns it into the end of the
    // text; `start` then passes the end and the loop stops.
    const std::size_t end = std::min(value.find(' ', start), value.size());
    const std::string_view word = value.substr(start, end - start);
    if (word == "hidden" || word == "clip") return true;
    start = end + 1;
  }
  return false;
}

// A box at most a pixel across.
bool isTiny(std::string_view value) {
  // A missing value, "auto" or a percentage has no pixel size and is not tiny, so only a size that
  // can be measured counts.
  const auto size = pixels(value);
  return size && *size <= 1;
}

// ---- which values a browser takes ----
//
// A declaration whose value a browser rejects is dropped, leaving the one before it in
// force ("display: none; display: blok" hides), so each property the guard reads is
// checked against what the browser would take. A value the guard cannot read (var(), a
// unit it does not know) counts as rejected: an earlier hiding declaration then stands.

bool isWord(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

// Words of a value split at blanks outside parentheses.
std::vector<std::string_view> words(std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '(') ++depth;
    // A stray closing parenthesis must not take the depth below zero, or the blanks after it would
    // no longer split. "inset(0 50%) border-box" comes out as two words.
    if (i < value.size() && value[i] == ')' && depth > 0) --depth;
    if (i == value.size() || (value[i] == ' ' && depth == 0)) {
      if (i > start) out.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// `name(…)` for one of `names`, with something between the parentheses.
bool isFunction(std::string_view value, std::initializer_list<std::string_view> names) {
  // Checks the name and the outer shape, not the arguments: "url()" fails because nothing stands
  // between the parentheses, while whatever does stand there is accepted.
  const std::size_t open = value.find('(');
  return open != std::string_view::npos && open + 2 < value.size() && value.back() == ')' &&
         isWord(value.substr(0, open), names);
}

bool isMath(std::string_view value) {
  return isFunction(value, {"calc", "-webkit-calc", "-moz-calc", "min", "max", "clamp"});
}

bool isLength(std::string_view value, bool negative) {
  const auto parsed = number(value);
  // A negative number where none is allowed also lands here, and isMath() then refuses it because
  // it is no function call.
  if (!parsed || (!negative && parsed->value < 0)) return isMath(value);
  if (parsed->unit.empty()) return parsed->value == 0;
  // This list is wider than the one in pixels(): it says which units are valid, not which can be
  // measured. A width in "vw" is therefore accepted and replaces an earlier one, yet never counts
  // as tiny.
  return isWord(parsed->unit, {"px",   "em",   "rem",   "ex",    "rex",   "ch",    "rch",   "cap",  "rcap",
                               "ic",   "ric",  "lh",    "rlh",   "vw",    "vh",    "vi",    "vb",   "vmin",
                               "vmax", "svw",  "svh",   "svi",   "svb",   "svmin", "svmax", "lvw",  "lvh",
                               "lvi",  "lvb",  "lvmin", "lvmax", "dvw",   "dvh",   "dvi",   "dvb",  "dvmin",
                               "dvmax", "cqw", "cqh",   "cqi",   "cqb",   "cqmin", "cqmax", "cm",   "mm",
                               "q",    "in",   "pt",    "pc"});
}

// Percentages are settled first because the unit list of isLength() does not hold "%".
bool isLengthOrPercentage(std::string_view value, bool negative) {
  const auto parsed = number(value);
  if (parsed && parsed->unit == "%") return negative || parsed->value >= 0;
  return isLength(value, negative);
}

bool isGlobal(std::string_view value) { return isGlobalKeepingParent(value) || value == "initial"; }

bool isColor(std::string_view value) {
  if (value.starts_with('#')) {
    const std::string_view digits = value.substr(1);
    return ((digits.size() == 3 || digits.size() == 4 || digits.size() == 6 || digits.size() == 8) &&
            std::all_of(digits.begin(), digits.end(), isHex));
  }
  if (isFunction(value, {"rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab", "oklch", "color", "color-mix",
                         "light-dark", "device-cmyk"})) {
    return true;
  }
  // Built once, on the first call. The views point at string literals, which last as long as the
  // program.
  static const std::unordered_set<std::string_view> names = {
      // Keywords and the colours of the user's system.
      "transparent", "currentcolor", "accentcolor", "accentcolortext", "activetext", "buttonborder", "buttonface",
      "buttontext", "canvas", "canvastext", "field", "fieldtext", "graytext", "highlight", "highlighttext", "linktext",
      "mark", "marktext", "selecteditem", "selecteditemtext", "visitedtext", "activeborder", "activecaption",
      "appworkspace", "background", "buttonhighlight", "buttonshadow", "captiontext", "inactiveborder",
      "inactivecaption", "inactivecaptiontext", "infobackground", "infotext", "menu", "menutext", "scrollbar",
      "threeddarkshadow", "threedface", "threedhighlight", "threedlightshadow", "threedshadow", "window",
      "windowframe", "windowtext",
      // The named colours.
      "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black", "blanchedalmond",
      "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse", "chocolate", "coral", "cornflowerblue",
      "cornsilk", "crimson", "cyan", "darkblue", "darkcyan", "darkgoldenrod", "darkgray", "darkgreen", "darkgrey",
      "darkkhaki", "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred", "darksalmon",
      "darkseagreen", "darkslateblue", "darkslategray", "darkslategrey", "darkturquoise", "darkviolet", "deeppink",
      "deepskyblue", "dimgray", "dimgrey", "dodgerblue", "firebrick", "floralwhite", "forestgreen", "fuchsia",
      "gainsboro", "ghostwhite", "gold", "goldenrod", "gray", "green", "greenyellow", "grey", "honeydew", "hotpink",
      "indianred", "indigo", "ivory", "khaki", "lavender", "lavenderblush", "lawngreen", "lemonchiffon", "lightblue",
      "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray", "lightgreen", "lightgrey", "lightpink",
      "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray", "lightslategrey", "lightsteelblue",
      "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon", "mediumaquamarine", "mediumblue",
      "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue", "mediumspringgreen", "mediumturquoise",
      "mediumvioletred", "midnightblue", "mintcream", "mistyrose", "moccasin", "navajowhite", "navy", "oldlace",
      "olive", "olivedrab", "orange", "orangered", "orchid", "palegoldenrod", "palegreen", "paleturquoise",
      "palevioletred", "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple", "rebeccapurple",
      "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown", "seagreen", "seashell", "sienna",
      "silver", "skyblue", "slateblue", "slategray", "slategrey", "snow", "springgreen", "steelblue", "tan", "teal",
      "thistle", "tomato", "turquoise", "violet", "wheat", "white", "whitesmoke", "yellow", "yellowgreen"};
  return names.contains(value);
}

// What a box's size may be: `none` for the max- properties, `auto` for the others.
bool isBoxSize(std::string_view value, bool isMax) {
  // Sizes refuse negative numbers, so a declaration such as "width: -5px" is dropped and the width
  // before it stays in force.
  return (isMax ? value == "none" : value == "auto") || isLengthOrPercentage(value, false) ||
         isWord(value, {"min-content", "max-content", "fit-content", "stretch", "-webkit-fill-available",
                        "-moz-available", "-webkit-min-content", "-webkit-max-content", "-webkit-fit-content",
                        "-moz-min-content", "-moz-max-content", "-moz-fit-content"}) ||
         isFunction(value, {"fit-content", "anchor-size"});
}

// Negative offsets are valid here, and they are the ones isFarAway() looks for.
bool isOffset(std::string_view value) {
  return value == "auto" || isLengthOrPercentage(value, true) || isFunction(value, {"anchor", "anchor-size"});
}

bool isOverflowWord(std::string_view value) {
  return isWord(value, {"visible", "hidden", "clip", "scroll", "auto", "overlay"});
}

bool isClipValue(std::string_view value) {
  if (value == "auto") return true;
  const auto parts = arguments(value, "rect");
  // "auto" is a valid side although it cannot be measured, so such a rectangle replaces an earlier
  // clip without counting as empty.
  return parts && parts->size() == 4 && std::all_of(parts->begin(), parts->end(), [](std::string_view side) {
           return side == "auto" || isLength(side, true);
         });
}

bool isClipPathValue(std::string_view value) {
  if (value == "none") return true;
  const auto all = words(value);
  // Each word must be a reference box or a shape function, since one unknown word makes a browser
  // drop the whole declaration.
  return !all.empty() && std::all_of(all.begin(), all.end(), [](std::string_view word) {
    return isWord(word, {"margin-box", "border-box", "padding-box", "content-box", "fill-box", "stroke-box",
                         "view-box"}) ||
           isFunction(word, {"inset", "circle", "ellipse", "polygon", "path", "rect", "xywh", "shape", "url"});
  });
}

bool isTextIndentValue(std::string_view value) {
  const auto all = words(value);
  int lengths = 0;
  for (const auto word : all) {
    if (isWord(word, {"hanging", "each-line"})) continue;
    if (!isLengthOrPercentage(word, true)) return false;
    ++lengths;
  }
  // Exactly one length must stand beside the optional keywords, so "hanging" alone and "1em 2em"
  // are both refused.
  return lengths == 1;
}

bool isFontSizeValue(std::string_view value) {
  return isLengthOrPercentage(value, false) ||
         isWord(value, {"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large", "xxx-large",
                        "-webkit-xxx-large", "smaller", "larger", "math"});
}

// Values a browser takes for display, visibility and opacity.
bool isDisplayValue(std::string_view value) {
  static const std::unordered_set<std::string_view> words = {
      "block", "inline", "run-in", "flow", "flow-root", "table", "flex", "grid", "ruby", "list-item", "contents",
      "none", "inline-block", "inline-table", "inline-flex", "inline-grid", "inline-list-item", "table-row-group",
      "table-header-group", "table-footer-group", "table-row", "table-cell", "table-column-group", "table-column",
      "table-caption", "ruby-base", "ruby-text", "ruby-base-container", "ruby-text-container", "math",
      "-webkit-box", "-webkit-inline-box", "-webkit-flex", "-webkit-inline-flex", "-moz-box", "-moz-inline-box",
      "-ms-flexbox", "-ms-inline-flexbox", "-ms-grid", "-ms-inline-grid"};
  if (isGlobalKeepingParent(value) || value == "initial") return true;
  std::size_t start = 0;
  while (start < value.size()) {
    const std::size_t end = std::min(value.find(' ', start), value.size());
    // Only membership is checked, word by word, so that forms of several words such as "inline
    // flow-root" pass.
    if (!words.contains(value.substr(start, end - start))) return false;
    start = end + 1;
  }
  // An empty value never enters the loop and must not pass as valid.
  return !value.empty();
}

bool isVisibilityValue(std::string_view value) {
  return value == "visible" || value == "hidden" || value == "collapse" || value == "initial" ||
         isGlobalKeepingParent(value);
}

bool isOpacityValue(std::string_view value) {
  // "0.5" and "50%" are opacities; a number with a length unit, such as "0px", is not.
  const auto parsed = number(value);
  return (parsed && (parsed->unit.empty() || parsed->unit == "%")) || value == "initial" ||
         isGlobalKeepingParent(value) || value.find('(') != std::string_view::npos;
}

// What a font size does to the zero-size state of the text: `keep` follows the parent, `zero`
// makes the text vanish, and `sized` gives it a size that does not depend on the parent.
enum class FontSize { keep, zero, sized };

FontSize fontSize(std::string_view value) {
  if (isGlobalKeepingParent(value) || value == "smaller" || value == "larger") return FontSize::keep;
  if (const auto size = number(value)) {
    // Must come before the unit check: "0em" is zero whatever the parent's size, while "2em" of a
    // zero-sized parent is still zero and so keeps the parent's state. "2rem" refers to the root
    // element and counts as sized.
    if (size->value == 0) return FontSize::zero;
    // Relative to the parent's size, which may be zero.
    static constexpr std::array<std::string_view, 7> relative{"em", "ex", "ch", "%", "cap", "ic", "lh"};
    for (const auto unit : relative) {
      if (size->unit == unit) return FontSize::keep;
    }
  }
  return FontSize::sized;
}

// The size of a font shorthand ("bold 0/0 a", "italic 14px/1.4 sans-serif"): what may come
// before it, the size, a line height after a slash, and a family. Without a family or a
// size the browser drops the declaration (nullopt); a system font has a size of its own.
std::optional<FontSize> fontSizeOfShorthand(std::string_view value) {
  if (isGlobal(value)) return FontSize::keep;
  if (isWord(value, {"caption", "icon", "menu", "message-box", "small-caption", "status-bar"})) return FontSize::sized;
  const auto all = words(value);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string_view word = all[i];
    // Cuts off a line height attached to the size, "14px/1.4" giving "14px"; without a slash the
    // whole word is taken.
    const std::string_view size = word.substr(0, word.find('/'));
    // In "700 0/0 a" the word "700" is no size, because a bare number is a length only when zero,
    // so it passes below as a weight. The next word gives the size "0", a family follows, and the
    // result is `zero`.
    if (isFontSizeValue(size)) {
      std::size_t family = i + 1;
      // A line height apart from its slash ("14px / 1.4").
      if (size.size() == word.size() && family < all.size() && all[family].starts_with('/')) {
        // A lone "/" is skipped together with the height after it; "/1.4" is a single word.
        family += all[family] == "/" ? 2 : 1;
      }
      if (family >= all.size()) return std::nullopt;
      return fontSize(size);
    }
    const auto weight = number(word);
    // Weights are bare numbers from 1 to 1000. Any other word before the size that is not a listed
    // keyword makes the shorthand invalid.
    const bool isWeight = weight && weight->unit.empty() && weight->value >= 1 && weight->value <= 1000;
    if (!isWeight && !isWord(word, {"normal", "italic", "oblique", "small-caps", "bold", "bolder", "lighter",
                                    "ultra-condensed", "extra-condensed", "condensed", "semi-condensed",
                                    "semi-expanded", "expanded", "extra-expanded", "ultra-expanded"})) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Whether a browser takes `value` for `property`, for the properties the guard reads.
bool accepts(std::string_view property, std::string_view value) {
  if (isGlobal(value)) return true;
  if (property == "display") return isDisplayValue(value);
  if (property == "visibility") return isVisibilityValue(value);
  if (property == "opacity") return isOpacityValue(value);
  if (property == "position") return isWord(value, {"static", "relative", "absolute", "fixed", "sticky", "-webkit-sticky"});
  if (property == "clip") return isClipValue(value);
  if (property == "clip-path") return isClipPathValue(value);
  if (property == "left" || property == "top") return isOffset(value);
  if (property == "overflow") {
    // One word sets both axes and two set them separately; more are invalid.
    const auto all = words(value);
    return (all.size() == 1 || all.size() == 2) && std::all_of(all.begin(), all.end(), isOverflowWord);
  }
  if (property == "overflow-x" || property == "overflow-y") return isOverflowWord(value);
  if (property == "width" || property == "height") return isBoxSize(value, false);
  if (property == "max-width" || property == "max-height") return isBoxSize(value, true);
  if (property == "font-size") return isFontSizeValue(value);
  if (property == "font") return fontSizeOfShorthand(value).has_value();
  if (property == "color") return isColor(value);
  if (property == "text-indent") return isTextIndentValue(value);
  // Properties outside the list pass unchecked; read() has no branch for them, so they change
  // nothing.
  return true;
}

}  // namespace

std::vector<Declaration> declarations(std::string_view style) {
  // Comments go first so that a semicolon or colon inside one cannot split anything. The pieces
  // below are views into this local text, and add() builds new strings from them before it goes
  // away.
  const std::string text = withoutComments(style);
  std::vector<Declaration> out;
  const auto add = [&out](std::string_view piece) {
    // The first colon that is not escaped ends the property.
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '\\') {
        // Steps over the escaped character, so an escaped colon stays part of the property name.
        ++i;
      } else if (piece[i] == ':') {
        colon = i;
        break;
      }
    }
    if (colon == std::string_view::npos) return;
    // Escapes are resolved only after the splitting, so an escaped semicolon or colon never acts
    // as a separator. The property in "displa\79: none" becomes "display" at this point.
    std::string property = lowerBlanked(unescaped(piece.substr(0, colon)));
    std::string value = lowerBlanked(unescaped(piece.substr(colon + 1)));
    const bool important = takeImportant(value);
    if (property.empty() || value.empty()) return;
    out.push_back({std::move(property), std::move(value), important});
  };
  std::size_t start = 0;
  // Semicolons inside parentheses or quotes belong to the value, as in
  // "url(data:image/png;base64,…)", and do not end the declaration.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ';' && depth == 0) {
      add(std::string_view(text).substr(start, i - start));
      start = i + 1;
    }
  }
  // The last declaration needs no semicolon. After a closing semicolon this piece is empty, has no
  // colon and adds nothing.
  add(std::string_view(text).substr(std::min(start, text.size())));
  return out;
}

Reading read(std::string_view style, const Inherited& parent) {
  Reading reading;
  // Starts from the parent's state, so whatever this style does not mention carries on down
  // unchanged.
  reading.inherited = parent;
  if (trimmed(style).empty()) return reading;

  // Each property's value is the one that wins the cascade: important declarations are
  // applied after the others, so the last important one wins, else the last one written.
  auto all = declarations(style);
  // Moves the important declarations behind the others and keeps the written order within both
  // groups. For "display: none !important; display: block" the block is applied first and the none
  // last, so the element is hidden.
  std::stable_partition(all.begin(), all.end(), [](const Declaration& d) { return !d.important; });

  // These views point into the strings held by `all`, which must not be changed or destroyed while
  // they are in use. An empty view means the property was not set, and none of the checks at the
  // end match it.
  std::string_view position;
  std::string_view clip;
  std::string_view clipPath;
  std::string_view left;
  std::string_view top;
  std::string_view overflowX;
  std::string_view overflowY;
  // width, height, max-width, max-height
  std::array<std::string_view, 4> sizes{};
  bool displayNone = false;
  bool transparent = false;
  auto& inherited = reading.inherited;
  for (const auto& [property, value, important] : all) {
    if (!accepts(property, value)) {
      continue;
    } else if (property == "display") {
      // Assigned and not accumulated, so a later "display: block" undoes an earlier "none". The
      // other branches let the last accepted value win in the same way.
      displayNone = value == "none";
    } else if (property == "opacity") {
      const auto opacity = number(value);
      // Browsers clamp a negative opacity to zero, hence the "<=". Keywords such as "initial" are
      // no numbers and clear the flag.
      transparent = opacity && (opacity->unit.empty() || opacity->unit == "%") && opacity->value <= 0;
    } else if (property == "position") {
      position = value;
    } else if (property == "clip") {
      clip = value;
    } else if (property == "clip-path") {
      clipPath = value;
    } else if (property == "left") {
      left = value;
    } else if (property == "top") {
      top = value;
    } else if (property == "overflow") {
      // Both axes get the whole value, and hidesOverflow() looks at each of its words. A later
      // overflow-x or overflow-y replaces its own axis only.
      overflowX = overflowY = value;
    } else if (property == "overflow-x") {
      overflowX = value;
    } else if (property == "overflow-y") {
      overflowY = value;
    } else if (property == "width") {
      sizes[0] = value;
    } else if (property == "height") {
      sizes[1] = value;
    } else if (property == "max-width") {
      sizes[2] = value;
    } else if (property == "max-height") {
      sizes[3] = value;
    } else if (property == "visibility") {
      if (value == "hidden" || value == "collapse") {
        inherited.invisible = true;
      } else {
        // "visible" shows the element again even inside a hidden parent, so the flag is cleared
        // unless the value refers back to that parent.
        inherited.invisible = isGlobalKeepingParent(value) && parent.invisible;
      }
    } else if (property == "font-size" || property == "font") {
      // Both properties write the same flag, so the later of the two decides.
      const auto size = property == "font" ? fontSizeOfShorthand(value) : std::optional<FontSize>(fontSize(value));
      if (size == FontSize::zero) inherited.zeroFontSize = true;
      if (size == FontSize::sized) inherited.zeroFontSize = false;
      // Goes back to the parent's state and not to that of an earlier declaration: after
      // "font-size: 0; font-size: 1em" the text is zero-sized only if the parent's was.
      if (size == FontSize::keep) inherited.zeroFontSize = parent.zeroFontSize;
    } else if (property == "color") {
      if (isTransparent(value)) {
        inherited.transparentColor = true;
      } else {
        // On the color property itself, "currentcolor" means the parent's colour, so it is handled
        // like the inheriting keywords.
        inherited.transparentColor = (isGlobalKeepingParent(value) || value == "currentcolor") && parent.transparentColor;
      }
    } else if (property == "text-indent") {
      // Only an indent far to the left counts; any other accepted value clears the flag, or
      // restores the parent's for an inheriting keyword.
      if (isFarAway(value)) {
        inherited.indentedAway = true;
      } else {
        inherited.indentedAway = isGlobalKeepingParent(value) && parent.indentedAway;
      }
    }
  }
  // Clipping applies to a box taken out of the flow; an offset moves any positioned box.
  const bool outOfFlow = position == "absolute" || position == "fixed";
  // A relative box is shifted by left and top but not cut by clip, so it counts here and not in
  // `outOfFlow`. In a static box neither has an effect.
  const bool moved = outOfFlow || position == "relative";
  const bool overflowHidden = hidesOverflow(overflowX) || hidesOverflow(overflowY);
  // One tiny dimension is enough, since a box a pixel wide or a pixel high shows no readable text
  // once its overflow is cut off.
  const bool tinyBox = std::any_of(sizes.begin(), sizes.end(), [](std::string_view size) { return isTiny(size); });
  // Holds the ways of hiding that a child cannot undo. Invisible, zero-sized, transparent or
  // indented text is reported separately in `inherited`, because a child can set those properties
  // anew and show itself again.
  reading.hidesWhole = displayNone || transparent || (outOfFlow && clipsToNothing(clip)) || insetsToNothing(clipPath) ||
                       (moved && (isFarAway(left) || isFarAway(top))) || (overflowHidden && tinyBox);
  return reading;
}

}  // namespace korvani::InlineStyle

/*
 * Reads JSON text into values and words the errors raised when text or value does not fit. Parsing
 * has a throwing and a non-throwing form; the bounded forms first count brackets in the raw text,
 * so input that is too deep never reaches the parser. Mending broken characters also works on raw
 * text, so it has to run before parsing. The decoding templates in the header call the error and
 * path helpers at the end.
 */
#include "KorvaniKit/Foundation/Json.h"

#include <cmath>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::json {

Json parse(std::string_view text) {
  // Each exception of the library becomes a DecodingError, so callers catch one type. The general
  // handler comes last because the two before it catch classes derived from its own.
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error&) {
    throw DecodingError("The data isn't valid JSON.");
  } catch (const Json::out_of_range&) {
    // Grammatical JSON, but a number no double holds ("1e400").
    throw DecodingError("The data holds a number too large to read.");
  } catch (const Json::exception&) {
    throw DecodingError("The data isn't valid JSON.");
  }
}

std::optional<Json> tryParse(std::string_view text) {
  // With exceptions off, failure is a discarded value, which is not a JSON null: the text "null"
  // still gives a value.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// ---- JSON from outside the app: bounded nesting ----

std::size_t nestingDepth(std::string_view text, std::size_t limit) {
  // Kinds of bracket are not matched, since the parser refuses malformed text itself. For [[1],{}]
  // the depth goes 1, 2, 1, 2, 1, 0 and the answer is 2.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included, ends nothing
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // A stray closing bracket would otherwise wrap the unsigned depth round to a huge number.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::string nestingRefusal(std::size_t limit) {
  return "The data nests deeper than " + std::to_string(limit) + " levels.";
}

Json parseBounded(std::string_view text, std::size_t limit) {
  if (nestingDepth(text, limit) > limit) throw DecodingError(nestingRefusal(limit));
  return parse(text);
}

std::optional<Json> tryParseBounded(std::string_view text, std::size_t limit) {
  if (nestingDepth(text, limit) > limit) return std::nullopt;
  return tryParse(text);
}

// ---- end of bounded nesting ----

namespace {

// The UTF-16 code unit of the four hex digits at `at`, if there are four.
std::optional<unsigned> codeUnitAt(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      // Setting bit 0x20 lowers the case, so 'D' and 'd' both give 13.
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // "00e9" builds up as 0, 0, 14, 233.
    unit = unit * 16 + digit;
  }
  return unit;
}

// UTF-16 writes a code point above U+FFFF as a high unit and then a low one; either alone is no
// character.
bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replacingBrokenCharacters(std::string_view input) {
  std::string text = unicode::isValidUTF8(input) ? std::string(input) : unicode::decodeLossy(input);
  if (text.find("\\u") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Outside a string, or as the last character, a backslash is copied alone; in the latter case
    // there is no next character to look at.
    if (!inString || c != '\\' || i + 1 == text.size()) {
      if (c == '"') inString = !inString;
      out += c;
      continue;
    }
    // An escape: copied whole, so an escaped quote or backslash ends nothing.
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const auto unit = codeUnitAt(text, i + 2);
    if (!unit) {
      out += c;  // not an escape the parser takes; it says so
      continue;
    }
    // Four digits were found, so i + 6 is at most the text's length and compare cannot throw for
    // its position.
    if (isHighSurrogate(*unit) && text.compare(i + 6, 2, "\\u") == 0) {
      if (const auto low = codeUnitAt(text, i + 8); low && isLowSurrogate(*low)) {
        out.append(text, i, 12);
        i += 11;
        continue;
      }
    }
    if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

const Json& requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw DecodingError("Expected " + std::string(what) + " to be a JSON object but found " +
                        std::string(value.type_name()) + " instead.");
  }
  // This is the argument itself, not a copy, so the reference lasts only as long as the caller's
  // value.
  return value;
}

namespace detail {

// The expected phrase is compared as text with the one decodeValue passes, so the two must change
// together. For 300 read into an 8-bit unsigned integer, a mismatch would report just "number"
// instead of a whole number out of range.
void typeMismatch(std::string_view path, std::string_view expected, const Json& found) {
  const std::string where = path.empty() ? std::string("the value") : "the value of “" + std::string(path) + "”";
  std::string kind = found.type_name();
  if (found.is_number_float()) kind = "a fractional number";
  // 3.0 counts as whole, as it does in integer decoding. Infinity equals its own floor, hence the
  // finite test.
  const bool whole = found.is_number_integer() ||
                     (found.is_number_float() && std::isfinite(found.get<double>()) &&
                      std::floor(found.get<double>()) == found.get<double>());
  // Only integers are asked for in range; a whole number they refuse is one beyond it.
  if (whole && expected == "an integer in range") kind = "a whole number out of range";
  throw DecodingError("Expected " + where + " to be " + std::string(expected) + " but found " + kind + " instead.");
}

void missingKey(std::string_view key) {
  throw DecodingError("No value is associated with the key “" + std::string(key) + "”.");
}

std::string joinPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return std::string(path) + "." + std::string(key);
}

std::string joinPath(std::string_view path, std::size_t index) {
  // Index 2 under "tags" gives "tags[2]"; nested arrays at the top give "[2][0]".
  return std::string(path) + "[" + std::to_string(index) + "]";
}

}  // namespace detail
}  // namespace korvani::json

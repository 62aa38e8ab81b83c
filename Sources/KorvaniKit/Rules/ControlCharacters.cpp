/*
 * Cleans text byte by byte, copying what stays into a new string, and carries the control
 * character pass through JSON by recursion. The bidi pass stands apart: neither of the other two
 * functions calls it, so a caller who needs both must run both.
 */
#include "KorvaniKit/Rules/ControlCharacters.h"

namespace korvani {

namespace {

bool isDropped(char c) {
  // Where char is signed, the bytes of multi-byte characters are negative and would pass the test
  // below 0x20; unsigned, they are 0x80 or more and stay.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 && c != '\t' && c != '\n';
}

}  // namespace

std::string withoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // UTF-8 never uses bytes below 0x20 inside a multi-byte character, so a byte test is exact.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // the line feed follows
      out.push_back('\n');
    } else if (c == '\0') {
      out.push_back(' ');
    } else if (!isDropped(c)) {
      out.push_back(c);
    }
  }
  return out;
}

std::string withoutBidiControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+202A..U+202E are E2 80 AA..AE; U+2066..U+2069 are E2 81 A6..A9.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
        // Together with the loop's own step this passes all three bytes.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

json::Json jsonWithoutControlCharacters(json::Json value) {
  if (value.is_string()) return json::Json(withoutControlCharacters(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    for (auto& element : value) element = jsonWithoutControlCharacters(std::move(element));
    return value;
  }
  if (value.is_object()) {
    json::Json cleaned = json::Json::object();
    // Keys that become equal once cleaned collapse into one entry, and the element visited last
    // wins.
    for (auto& [key, element] : value.items()) cleaned[withoutControlCharacters(key)] = jsonWithoutControlCharacters(element);
    return cleaned;
  }
  return value;
}

}  // namespace korvani

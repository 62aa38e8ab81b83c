#include "KorvaniKit/Rules/ControlCharacters.h"

namespace korvani {

namespace {

bool isDropped(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 && c != '\t' && c != '\n';
}

}  // namespace

std::string withoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // UTF-8 never uses bytes below 0x20 inside a multi-byte character, so a byte test is exact.
  for (const char c : text) {
    if (!isDropped(c)) out.push_back(c);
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
    for (auto& [key, element] : value.items()) cleaned[withoutControlCharacters(key)] = jsonWithoutControlCharacters(element);
    return cleaned;
  }
  return value;
}

}  // namespace korvani

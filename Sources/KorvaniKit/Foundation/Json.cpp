#include "KorvaniKit/Foundation/Json.h"

namespace korvani::json {

Json parse(std::string_view text) {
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
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const Json& requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw DecodingError("Expected " + std::string(what) + " to be a JSON object but found " +
                        std::string(value.type_name()) + " instead.");
  }
  return value;
}

namespace detail {

void typeMismatch(std::string_view path, std::string_view expected, const Json& found) {
  const std::string where = path.empty() ? std::string("the value") : "the value of “" + std::string(path) + "”";
  std::string kind = found.type_name();
  if (found.is_number_float()) kind = "a fractional number";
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
  return std::string(path) + "[" + std::to_string(index) + "]";
}

}  // namespace detail
}  // namespace korvani::json

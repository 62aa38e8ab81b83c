#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

// Strict decoding of JSON records: a missing required key or a value of the wrong
// JSON type fails with a readable description; an integer rejects strings and
// fractional numbers; a missing or null optional is absent; unknown keys are ignored.
namespace korvani::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses text; throws DecodingError("The data isn't valid JSON.") on a syntax error and
// DecodingError("The data holds a number too large to read.") for a number beyond a double.
Json parse(std::string_view text);
std::optional<Json> tryParse(std::string_view text);

// ---- JSON from outside the app: bounded nesting ----
// Agent replies, portal output, the release feed, MCP requests and AI-client files are
// written by others. nlohmann parses without recursion, but copying, comparing and
// writing a value recurse once per level, so text nested thousands deep would end the
// process later, far from the parse. These refuse it while parsing, before anything
// holds the value.

// Deeper nesting of arrays and objects than this is refused. Every format we read nests
// a handful of levels.
inline constexpr std::size_t maximumNesting = 64;

// The deepest nesting of arrays and objects in `text` (brackets inside strings do not
// count), found in one pass without recursion; stops counting at limit + 1.
std::size_t nestingDepth(std::string_view text, std::size_t limit = maximumNesting);

// The sentence of a refusal for nesting deeper than `limit`.
std::string nestingRefusal(std::size_t limit = maximumNesting);

// As parse and tryParse, and text nested deeper than `limit` fails the same way (the
// DecodingError carries nestingRefusal).
Json parseBounded(std::string_view text, std::size_t limit = maximumNesting);
std::optional<Json> tryParseBounded(std::string_view text, std::size_t limit = maximumNesting);

// ---- end of bounded nesting ----

// JSON text a program wrote, with each character in it that cannot be read replaced by
// U+FFFD: bytes that are not UTF-8, and the \u escape of a lone UTF-16 surrogate (what a
// program writes when it cuts a string inside an emoji). The parser refuses the whole
// document for either; read this way, only that character is lost.
std::string replacingBrokenCharacters(std::string_view text);

// Requires `value` to be an object; `what` names it in the error ("the reply").
const Json& requireObject(const Json& value, std::string_view what = "the value");

// Decodes one JSON value as T. Supported: std::string, bool, double, any integer type,
// Json itself, std::vector<T> and std::optional<T> of those, and types with a static
// `T decode(const Json&)`.
template <typename T>
T decodeValue(const Json& value, std::string_view path);

template <typename T>
T required(const Json& object, std::string_view key);

template <typename T>
std::optional<T> optional(const Json& object, std::string_view key);

// Writes `value` under `key` only when present (absent optionals are left out).
template <typename J, typename T>
void putOptional(J& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// ---- implementation ----

namespace detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
concept HasDecode = requires(const Json& j) {
  { T::decode(j) } -> std::same_as<T>;
};

[[noreturn]] void typeMismatch(std::string_view path, std::string_view expected, const Json& found);
[[noreturn]] void missingKey(std::string_view key);
std::string joinPath(std::string_view path, std::string_view key);
std::string joinPath(std::string_view path, std::size_t index);

}  // namespace detail

template <typename T>
T decodeValue(const Json& value, std::string_view path) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) detail::typeMismatch(path, "a string", value);
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) detail::typeMismatch(path, "a Boolean", value);
    return value.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) detail::typeMismatch(path, "a number", value);
    return value.get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    if (value.is_number_integer()) {
      if constexpr (std::is_unsigned_v<T>) {
        if (value.is_number_unsigned()) {
          const auto v = value.get<std::uint64_t>();
          if (v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
        } else {
          const auto v = value.get<std::int64_t>();
          if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()) return static_cast<T>(v);
        }
      } else {
        if (value.is_number_unsigned()) {
          const auto v = value.get<std::uint64_t>();
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
        } else {
          const auto v = value.get<std::int64_t>();
          if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
        }
      }
      detail::typeMismatch(path, "an integer in range", value);
    }
    if (value.is_number_float()) {
      // A number written with a fraction part is accepted when it is a whole number in range.
      // The upper bound is exclusive and a power of two: (double)INT64_MAX rounds up to 2^63,
      // which no int64 holds.
      const double d = value.get<double>();
      const double lowest = static_cast<double>(std::numeric_limits<T>::min());
      const double pastHighest = std::ldexp(1.0, std::numeric_limits<T>::digits);
      if (std::isfinite(d) && std::floor(d) == d) {
        if (d >= lowest && d < pastHighest) return static_cast<T>(d);
        detail::typeMismatch(path, "an integer in range", value);
      }
    }
    detail::typeMismatch(path, "an integer", value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return decodeValue<typename T::value_type>(value, path);
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) detail::typeMismatch(path, "an array", value);
    T out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      out.push_back(decodeValue<typename T::value_type>(value[i], detail::joinPath(path, i)));
    }
    return out;
  } else if constexpr (detail::HasDecode<T>) {
    try {
      return T::decode(value);
    } catch (const DecodingError& e) {
      if (path.empty()) throw;
      throw DecodingError(std::string(e.what()) + " (at " + std::string(path) + ")");
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
}

template <typename T>
T required(const Json& object, std::string_view key) {
  requireObject(object);
  const auto it = object.find(key);
  if (it == object.end()) detail::missingKey(key);
  return decodeValue<T>(*it, key);
}

template <typename T>
std::optional<T> optional(const Json& object, std::string_view key) {
  requireObject(object);
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return decodeValue<T>(*it, key);
}

}  // namespace korvani::json

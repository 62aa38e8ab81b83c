#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/UUID.h"

// Reading the MCP records from JSON with errors that say what went wrong where, so a tool
// call can tell the AI client which argument to fix; and writing instants and UUIDs the
// way every reply carries them.
namespace korvani {

class MCPDecodingError : public json::DecodingError {
 public:
  enum class Kind {
    typeMismatch,   // a value of the wrong JSON type
    valueNotFound,  // null where a value is required
    keyNotFound,    // a required key is missing
    dataCorrupted,  // the right JSON type, but not readable as the field's type
  };

  MCPDecodingError(Kind kind, std::vector<std::string> codingPath, std::string expectedType);

  Kind kind() const { return kind_; }
  // The keys from the top down to the member that failed; a list position appears as
  // "Index N". For a missing key, the path ends with that key.
  const std::vector<std::string>& codingPath() const { return codingPath_; }
  // Short name of what was expected: "Int", "Double", "String", "Bool", "Array", "Object".
  const std::string& expectedType() const { return expectedType_; }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string expectedType_;
};

namespace mcpcoding {

using json::Json;
using Path = std::vector<std::string>;

Path appending(const Path& path, std::string key);

[[noreturn]] void fail(MCPDecodingError::Kind kind, const Path& path, const char* expected);
void requireObject(const Json& value, const Path& path);

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
concept Record = requires(const Json& value, const Path& path) {
  { T::decode(value, path) } -> std::same_as<T>;
};

template <typename T>
const char* typeName() {
  if constexpr (std::is_same_v<T, bool>) return "Bool";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "Int";
  else if constexpr (std::is_same_v<T, double>) return "Double";
  else if constexpr (IsVector<T>::value) return "Array";
  else if constexpr (Record<T>) return "Object";
  else return "String";  // text, UUIDs and dates travel as strings
}

std::int64_t readInteger(const Json& value, const Path& path);
UUID readUUID(const Json& value, const Path& path);
Instant readInstant(const Json& value, const Path& path);

// One value of type T at `path`. Null fails as a missing value.
template <typename T>
T read(const Json& value, const Path& path) {
  if (value.is_null()) fail(MCPDecodingError::Kind::valueNotFound, path, typeName<T>());
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) fail(MCPDecodingError::Kind::typeMismatch, path, "String");
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) fail(MCPDecodingError::Kind::typeMismatch, path, "Bool");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return readInteger(value, path);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) fail(MCPDecodingError::Kind::typeMismatch, path, "Double");
    return value.get<double>();
  } else if constexpr (std::is_same_v<T, UUID>) {
    return readUUID(value, path);
  } else if constexpr (std::is_same_v<T, Instant>) {
    return readInstant(value, path);
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) fail(MCPDecodingError::Kind::typeMismatch, path, "Array");
    T list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      list.push_back(read<typename T::value_type>(value[i], appending(path, "Index " + std::to_string(i))));
    }
    return list;
  } else if constexpr (Record<T>) {
    return T::decode(value, path);
  } else {
    static_assert(sizeof(T) == 0, "no MCP decoding for this type");
  }
}

// A required key: missing fails as keyNotFound, null as valueNotFound.
template <typename T>
T field(const Json& object, const char* key, const Path& path) {
  const auto it = object.find(key);
  if (it == object.end()) fail(MCPDecodingError::Kind::keyNotFound, appending(path, key), typeName<T>());
  return read<T>(*it, appending(path, key));
}

// An optional key: missing and null both give none; anything else must read as T.
template <typename T>
std::optional<T> optionalField(const Json& object, const char* key, const Path& path) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return read<T>(*it, appending(path, key));
}

// Writing: instants as "yyyy-MM-ddTHH:mm:ssZ" in UTC, UUIDs upper-case.
Json write(Instant value);
Json write(const UUID& value);

template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_same_v<T, Instant> || std::is_same_v<T, UUID>) {
    object[key] = write(*value);
  } else {
    object[key] = *value;
  }
}

template <typename T>
Json writeList(const std::vector<T>& values) {
  Json list = Json::array();
  for (const auto& value : values) list.push_back(value.toJson());
  return list;
}

}  // namespace mcpcoding
}  // namespace korvani

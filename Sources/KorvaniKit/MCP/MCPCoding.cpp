/*
 * Turns single JSON values into integers, UUIDs and instants, and throws an MCPDecodingError when
 * one does not fit. Failures go through fail(), and the error's constructor words its sentence
 * with describe(). The readers check the JSON type before the content, so "abc" for an integer is
 * a typeMismatch and 2.5 is dataCorrupted. Callers extend the path on the way down with
 * appending(), which copies it, so siblings never see each other's keys.
 */
#include "KorvaniKit/MCP/MCPCoding.h"

namespace korvani {

namespace {
// Only the last step of the path reaches the sentence; codingPath() keeps the rest. A missing
// radiusKm in the first place gives: No value for the key "radiusKm".
std::string describe(MCPDecodingError::Kind kind, const std::vector<std::string>& path, const std::string& type) {
  const std::string where = path.empty() ? std::string("the arguments") : "\"" + path.back() + "\"";
  switch (kind) {
    case MCPDecodingError::Kind::typeMismatch: return "Expected " + type + " at " + where + ".";
    case MCPDecodingError::Kind::valueNotFound: return "Expected " + type + " at " + where + " but found null.";
    case MCPDecodingError::Kind::keyNotFound: return "No value for the key " + where + ".";
    case MCPDecodingError::Kind::dataCorrupted: return "The value at " + where + " cannot be read as " + type + ".";
  }
  return "The data could not be read.";
}
}  // namespace

// The base is initialised before the members, so describe() still sees the path and type before
// they are moved from.
MCPDecodingError::MCPDecodingError(Kind kind, std::vector<std::string> codingPath, std::string expectedType)
    : json::DecodingError(describe(kind, codingPath, expectedType)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      expectedType_(std::move(expectedType)) {}

namespace mcpcoding {

Path appending(const Path& path, std::string key) {
  Path result = path;
  result.push_back(std::move(key));
  return result;
}

void fail(MCPDecodingError::Kind kind, const Path& path, const char* expected) {
  throw MCPDecodingError(kind, path, expected);
}

void requireObject(const Json& value, const Path& path) {
  if (value.is_null()) fail(MCPDecodingError::Kind::valueNotFound, path, "Object");
  if (!value.is_object()) fail(MCPDecodingError::Kind::typeMismatch, path, "Object");
}

std::int64_t readInteger(const Json& value, const Path& path) {
  if (!value.is_number()) fail(MCPDecodingError::Kind::typeMismatch, path, "Int");
  // Has to come before is_number_integer(), which is true for unsigned values too:
  // 9223372036854775808 would wrap to a negative number there.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(MCPDecodingError::Kind::dataCorrupted, path, "Int");
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A number with a fraction part or an exponent: whole numbers in range are fine (2.0, 1e3).
  const double d = value.get<double>();
  // The upper bound is exclusive because the largest int64 has no exact double and rounds up to
  // 2^63, and casting that is undefined behaviour.
  if (!std::isfinite(d) || std::floor(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    fail(MCPDecodingError::Kind::dataCorrupted, path, "Int");
  }
  return static_cast<std::int64_t>(d);
}

UUID readUUID(const Json& value, const Path& path) {
  if (!value.is_string()) fail(MCPDecodingError::Kind::typeMismatch, path, "String");
  const auto text = value.get<std::string>();
  // Only the canonical 36-character form, either case.
  const auto id = text.size() == 36 ? UUID::parse(text) : std::nullopt;
  if (!id) fail(MCPDecodingError::Kind::dataCorrupted, path, "String");
  return *id;
}

Instant readInstant(const Json& value, const Path& path) {
  if (!value.is_string()) fail(MCPDecodingError::Kind::typeMismatch, path, "String");
  const auto parsed = instant::parseISO8601(value.get<std::string>());
  if (!parsed) fail(MCPDecodingError::Kind::dataCorrupted, path, "String");
  return *parsed;
}

Json write(Instant value) { return instant::iso8601(value); }

Json write(const UUID& value) { return value.string(); }

}  // namespace mcpcoding
}  // namespace korvani

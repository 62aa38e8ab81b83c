#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvani {

// Which version of the program is running.
struct AppVersion {
  // The keys of the build's information under which the version and build number are kept.
  static constexpr std::string_view versionKey = "CFBundleShortVersionString";
  static constexpr std::string_view buildKey = "CFBundleVersion";
  using Info = std::map<std::string, std::any, std::less<>>;

  // The marketing version, such as 1.4.2.
  std::string name;
  std::int64_t build = 0;

  // From a program's information: the version text under `versionKey` ("0" when missing
  // or not text) and the build under `buildKey` when it is text holding a whole decimal
  // integer (optional sign, digits only, within 64 bits; 0 otherwise). Text values may be
  // std::string, std::string_view or const char*; any other type counts as missing.
  static AppVersion fromInfo(const std::optional<Info>& info);

  // This program's version, from the build (KORVANI_VERSION, KORVANI_BUILD_NUMBER);
  // worked out once, on first use.
  static const AppVersion& current();

  // "1.4.2 (27)".
  std::string description() const;

  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// Where the maker's web service lives.
namespace Backend {

// The service's own address, used unless KORVANI_API names another one.
inline constexpr std::string_view builtInURL = "https://api.korvani.app";

// KORVANI_API when it is set and holds an absolute URL, else the built-in address.
// Read afresh on every call.
std::string baseURL();

// Whether the text is an absolute URL (scheme and host) that the HTTP client can parse.
bool isURL(std::string_view text);

}  // namespace Backend

}  // namespace korvani

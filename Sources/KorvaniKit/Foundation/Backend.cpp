/*
 * Turns build information into a version and picks the web service's address. Version values go
 * from a map of loosely typed entries through a text lookup and a strict number parser, with
 * fallbacks in place of errors. The address comes from the environment if libcurl can parse it,
 * else from the installation, else from the built-in constant.
 */
#include "KorvaniKit/Foundation/Backend.h"

#include <cstdlib>
#include <limits>
#include <memory>

#include "KorvaniKit/Foundation/CurlLibrary.h"

#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Foundation/InstallInfo.h"

namespace korvani {

namespace {

// The view borrows from the map's entry, so it must be used before `info` goes; fromInfo copies or
// parses it at once.
std::optional<std::string_view> textValue(const AppVersion::Info& info, std::string_view key) {
  const auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  const std::any& value = it->second;
  if (const auto* text = std::any_cast<std::string>(&value)) return std::string_view(*text);
  if (const auto* text = std::any_cast<std::string_view>(&value)) return *text;
  if (const auto* text = std::any_cast<const char*>(&value); text && *text != nullptr) return std::string_view(*text);
  return std::nullopt;
}

// An optional sign, then one or more ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> wholeDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the product cannot wrap: with a limit of 9223372036854775807,
    // 922337203685477580 followed by 8 is refused, as (limit - 8) / 10 is 922337203685477579,
    // while a 7 still fits.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The smallest value's magnitude is one more than std::int64_t holds, so it is returned directly
  // rather than converted and negated.
  if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
  return std::int64_t(magnitude);
}

}  // namespace

AppVersion AppVersion::fromInfo(const std::optional<Info>& info) {
  AppVersion version{"0", 0};
  if (!info) return version;
  if (auto name = textValue(*info, versionKey)) version.name = std::string(*name);
  if (auto build = textValue(*info, buildKey)) version.build = wholeDecimal(*build).value_or(0);
  return version;
}

const AppVersion& AppVersion::current() {
  static const AppVersion version = fromInfo(Info{
      {std::string(versionKey), std::string(KORVANI_VERSION)},
      {std::string(buildKey), std::string(KORVANI_BUILD_NUMBER)},
  });
  return version;
}

std::string AppVersion::description() const { return name + " (" + std::to_string(build) + ")"; }

namespace Backend {

bool isURL(std::string_view text) {
  if (text.empty()) return false;
  const CurlLibrary* curl = nullptr;
  try {
    curl = &CurlLibrary::shared();
  } catch (const std::runtime_error&) {
    // Nothing can be fetched without the library; the update check says why.
    return false;
  }
  std::unique_ptr<CURLU, decltype(curl->url_cleanup)> url(curl->url(), curl->url_cleanup);
  if (!url) return false;
  // libcurl reads up to a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  // No flags, so libcurl guesses no scheme and a bare host name is refused.
  return curl->url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) == CURLUE_OK;
}

// After KORVANI_API, the installation's address (Info.json), then the built-in one.
std::string baseURL() {
  // A value that is empty or does not parse is passed over without an error.
  if (const char* value = std::getenv("KORVANI_API"); value && isURL(value)) return value;
  return InstallInfo::current().serviceURL.value_or(std::string(builtInURL));
}

}  // namespace Backend

}  // namespace korvani

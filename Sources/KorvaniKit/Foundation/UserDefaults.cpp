/*
 * Converts stored settings between types and holds the process-wide store. The typed reads of
 * UserDefaults fetch the stored variant once through the virtual value() and convert that copy, so
 * they work for any store and do not mix two states of a key. standard() and setStandard() share
 * one Holder behind its mutex, while InMemoryUserDefaults guards its own map with another.
 */
#include "KorvaniKit/Foundation/UserDefaults.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvani {

namespace {

std::string lowerASCII(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// to_chars writes the shortest text that reads back as the same double, independent of the locale:
// 0.1 gives "0.1" and 3.0 gives "3". That fits well within 64 bytes.
std::string formatNumber(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text has to be consumed, so "12px" gives nothing. strtod itself skips leading blanks
  // and accepts "inf" and "nan", so the result may not be finite.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Starts with an empty in-memory store, so defaults is not null even before the app installs its
// own.
struct Holder {
  std::mutex mutex;
  std::shared_ptr<UserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
};

Holder& holder() {
  static Holder instance;
  return instance;
}

}  // namespace

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  const auto stored = value(key);
  if (!stored) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*stored)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&*stored)) return std::to_string(*number);
  if (const auto* number = std::get_if<double>(&*stored)) return formatNumber(*number);
  return std::nullopt;  // a Boolean is not read as text
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  const auto stored = value(key);
  if (!stored) return std::nullopt;
  if (const auto* flag = std::get_if<bool>(&*stored)) return *flag;
  if (const auto* number = std::get_if<std::int64_t>(&*stored)) return *number != 0;
  if (const auto* number = std::get_if<double>(&*stored)) return *number != 0;
  // The other three alternatives have returned above, so std::get cannot throw here.
  const std::string text = lowerASCII(std::get<std::string>(*stored));
  if (text == "true" || text == "yes" || text == "1") return true;
  if (text == "false" || text == "no" || text == "0") return false;
  return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  const auto stored = value(key);
  if (!stored) return std::nullopt;
  if (const auto* number = std::get_if<std::int64_t>(&*stored)) return *number;
  if (const auto* number = std::get_if<double>(&*stored)) {
    if (!std::isfinite(*number)) return std::nullopt;
    return static_cast<std::int64_t>(*number);
  }
  if (const auto* flag = std::get_if<bool>(&*stored)) return *flag ? 1 : 0;
  const auto parsed = parseNumber(std::get<std::string>(*stored));
  if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
  return static_cast<std::int64_t>(*parsed);
}

// Text goes through parseNumber, so "1.5" reads as 1.5, while the text "true" gives nothing
// although a stored Boolean true reads as 1.
std::optional<double> UserDefaults::number(std::string_view key) const {
  const auto stored = value(key);
  if (!stored) return std::nullopt;
  if (const auto* number = std::get_if<double>(&*stored)) return *number;
  if (const auto* number = std::get_if<std::int64_t>(&*stored)) return static_cast<double>(*number);
  if (const auto* flag = std::get_if<bool>(&*stored)) return *flag ? 1.0 : 0.0;
  return parseNumber(std::get<std::string>(*stored));
}

UserDefaults& UserDefaults::standard() {
  auto& h = holder();
  std::lock_guard lock(h.mutex);
  return *h.defaults;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
  auto& h = holder();
  std::lock_guard lock(h.mutex);
  // Null installs a fresh empty store, which keeps standard() from dereferencing null. The
  // previous store may be destroyed here with the mutex held, so its destructor must not call
  // standard() or setStandard().
  h.defaults = defaults ? std::move(defaults) : std::make_shared<InMemoryUserDefaults>();
}

std::optional<UserDefaults::Value> InMemoryUserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void InMemoryUserDefaults::set(std::string_view key, Value value) {
  std::lock_guard lock(mutex_);
  // Replaces the old value along with its type.
  values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryUserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  // The map's transparent comparator finds a string_view without building a std::string; erasing
  // goes through the iterator found. A missing key is left as it is.
  const auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

}  // namespace korvani

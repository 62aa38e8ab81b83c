#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvani {

// The user's settings as typed keys. The app installs a persistent store as the
// standard one at start-up; tests and library defaults use the in-memory one.
// A missing key and an empty value are different things, and a value keeps its type.
class UserDefaults {
 public:
  using Value = std::variant<std::string, bool, std::int64_t, double>;

  virtual ~UserDefaults() = default;

  virtual std::optional<Value> value(std::string_view key) const = 0;
  virtual void set(std::string_view key, Value value) = 0;
  virtual void remove(std::string_view key) = 0;

  bool contains(std::string_view key) const { return value(key).has_value(); }

  // Typed reads, converting the way a settings store is expected to: numbers read as
  // text, "true"/"yes"/"1" as true, numeric text as numbers. Nothing when the key is
  // missing or the value cannot be read as that type.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;

  void set(std::string_view key, const char* text) { set(key, Value(std::string(text))); }
  void set(std::string_view key, int number) { set(key, Value(static_cast<std::int64_t>(number))); }
  void set(std::string_view key, bool flag) { set(key, Value(flag)); }

  // The process's standard defaults (an in-memory store until the app installs its own).
  // Install once at start-up (or in a test's SetUp): a reference from standard() does not
  // outlive the next setStandard().
  static UserDefaults& standard();
  static void setStandard(std::shared_ptr<UserDefaults> defaults);
};

// Settings kept in memory only; thread-safe.
class InMemoryUserDefaults final : public UserDefaults {
 public:
  std::optional<Value> value(std::string_view key) const override;
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  using UserDefaults::set;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace korvani

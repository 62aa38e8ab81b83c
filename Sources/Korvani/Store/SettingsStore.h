#pragma once

#include <filesystem>
#include <mutex>

#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

// The user's settings, kept in an INI file ($XDG_CONFIG_HOME/Korvani/Korvani.conf) through
// QSettings. INI files only hold text, so each value is written in a typed form (a JSON
// literal: "\"text\"", true, 42, 1.5) and read back with its type; a value written by hand
// that is not such a literal reads as plain text. A missing key and an empty text stay
// apart, and keys are taken whole (the dots in "agentModel.claude" are part of the name).
// Safe to use from any thread; every write reaches the file before it returns. The folder
// is 0700 and the file 0600.
class SettingsStore final : public UserDefaults {
 public:
  // $XDG_CONFIG_HOME/Korvani/Korvani.conf (~/.config when the variable is not set).
  static std::filesystem::path defaultFile();

  explicit SettingsStore(std::filesystem::path file = defaultFile());

  std::optional<Value> value(std::string_view key) const override;
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  using UserDefaults::set;

  const std::filesystem::path& file() const { return file_; }

 private:
  // The folder and the file owner-only, tightening wider modes.
  void makePrivate() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace korvani

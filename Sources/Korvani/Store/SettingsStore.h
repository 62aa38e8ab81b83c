#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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

  // Why the last write could not reach the file (a full disk, a file that cannot be
  // replaced), as the sentence the user reads; none once every change is saved. The changes
  // that failed stay in this store, so reads see them, and go to the file again with the
  // next write or retry().
  std::optional<std::string> writeFailure() const;
  // Writes the kept changes again; true when nothing is left unsaved.
  bool retry();
  // Called on the writing thread after each write that leaves changes unsaved or saves the
  // last of them (with none). One observer at a time; an empty function removes it.
  using FailureObserver = std::function<void(const std::optional<std::string>& failure)>;
  void setFailureObserver(FailureObserver observer);

 private:
  // The folder and the file owner-only, tightening wider modes.
  void makePrivate() const;
  // Writes every kept change; the lock is held.
  void writePending();
  // Tells the observer, without the lock, when a write failed or the last failure is over.
  void notify(std::unique_lock<std::mutex>& guard, bool wasFailing);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  // Changes not in the file yet: a value, or none for a removal.
  std::map<std::string, std::optional<Value>, std::less<>> pending_;
  std::optional<std::string> failure_;
  FailureObserver observer_;
};

}  // namespace korvani

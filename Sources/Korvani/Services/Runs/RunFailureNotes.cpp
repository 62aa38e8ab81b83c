/*
 * Keeps a map from run id to failure sentence as one JSON object in the user defaults. The public
 * calls take the lock and then work through read() and write(), which do not lock themselves: the
 * mutex is not recursive, so locking again inside them would hang.
 */
#include "Korvani/Services/Runs/RunFailureNotes.h"

#include <mutex>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

namespace {

// One writer at a time within the app: keep and forget read, change and write the whole text.
std::mutex& notesLock() {
  static std::mutex lock;
  return lock;
}

// Missing text, text that does not parse or a value that is no object gives an empty map, and
// entries that are not strings are left out. The next write() therefore drops them from the
// defaults too.
std::map<std::string, std::string> read() {
  std::map<std::string, std::string> notes;
  const auto text = UserDefaults::standard().string(RunFailureNotes::key);
  if (!text) return notes;
  const auto parsed = json::tryParseBounded(*text);
  if (!parsed || !parsed->is_object()) return notes;
  for (const auto& [run, sentence] : parsed->items()) {
    if (sentence.is_string()) notes[run] = sentence.get<std::string>();
  }
  return notes;
}

void write(const std::map<std::string, std::string>& notes) {
  if (notes.empty()) {
    // With no notes left the key itself goes, so no empty object stays behind.
    UserDefaults::standard().remove(RunFailureNotes::key);
    return;
  }
  json::Json object = json::Json::object();
  for (const auto& [run, sentence] : notes) object[run] = sentence;
  UserDefaults::standard().set(RunFailureNotes::key, UserDefaults::Value(object.dump()));
}

}  // namespace

void RunFailureNotes::keep(const UUID& run, const std::string& sentence) {
  std::lock_guard guard(notesLock());
  auto notes = read();
  // A second sentence for the same run replaces the first.
  notes[run.string()] = sentence;
  write(notes);
}

std::map<std::string, std::string> RunFailureNotes::all() {
  std::lock_guard guard(notesLock());
  return read();
}

void RunFailureNotes::forget(const std::set<std::string>& runs) {
  std::lock_guard guard(notesLock());
  auto notes = read();
  for (const auto& run : runs) notes.erase(run);
  write(notes);
}

}  // namespace korvani

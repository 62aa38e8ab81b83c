#pragma once

// A store file written from a text dump of one (`sqlite3 FILE .dump`, with the file's
// user_version added), such as a store an earlier release left behind.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvani::testing {

// Writes `store` from the statements in `dump`; the sentence of what failed, or empty.
inline std::string restoreStore(const std::filesystem::path& dump, const std::filesystem::path& store) {
  std::ifstream file(dump);
  if (!file) return "The store dump " + dump.string() + " is missing.";
  std::stringstream statements;
  statements << file.rdbuf();
  sqlite3* db = nullptr;
  if (sqlite3_open(store.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return "The store " + store.string() + " could not be made.";
  }
  char* message = nullptr;
  std::string failure;
  if (sqlite3_exec(db, statements.str().c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    failure = "The dump " + dump.filename().string() + " did not load: " + (message ? message : "unknown error");
  }
  sqlite3_free(message);
  sqlite3_close(db);
  return failure;
}

}  // namespace korvani::testing

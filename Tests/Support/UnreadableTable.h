#pragma once

#include <string>
#include <utility>

#include "Korvani/Store/SQLite.h"

namespace korvani::testing {

// Another connection takes a table out of the store while it lives, so every read of it
// fails as it would in a damaged store.
class UnreadableTable {
 public:
  UnreadableTable(const std::string& path, std::string table) : connection_(path), table_(std::move(table)) {
    connection_.execute(("ALTER TABLE \"" + table_ + "\" RENAME TO \"" + table_ + "Away\"").c_str());
  }
  ~UnreadableTable() {
    connection_.execute(("ALTER TABLE \"" + table_ + "Away\" RENAME TO \"" + table_ + "\"").c_str());
  }
  UnreadableTable(const UnreadableTable&) = delete;
  UnreadableTable& operator=(const UnreadableTable&) = delete;

 private:
  sqlite::Connection connection_;
  std::string table_;
};

}  // namespace korvani::testing

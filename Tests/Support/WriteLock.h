#pragma once

// Another connection holds a store's write lock until it goes (or is released), so every
// save of the app's contexts fails once its busy time-out has passed, as when another
// process holds the store.

#include <string>

#include "Korvani/Store/SQLite.h"

namespace korvani::testing {

class WriteLock {
 public:
  explicit WriteLock(const std::string& path) : connection_(path) { connection_.execute("BEGIN IMMEDIATE"); }
  ~WriteLock() { release(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  void release() {
    if (held_) connection_.execute("ROLLBACK");
    held_ = false;
  }

 private:
  sqlite::Connection connection_;
  bool held_ = true;
};

}  // namespace korvani::testing

#pragma once

// Records every SQL statement the process runs, with the thread that ran it, on every
// SQLite connection opened after `StatementLog::start()`. Tests use it to see which
// thread reads the store: the GUI thread must never read the postings.

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvani::testing {

class StatementLog {
 public:
  struct Entry {
    std::thread::id thread;
    std::string sql;
  };

  // Registers the recorder for connections opened from now on (once per process).
  static void start() {
    static const bool registered = [] {
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach));
      return true;
    }();
    (void)registered;
  }

  static void clear() {
    std::lock_guard lock(mutex());
    entries().clear();
  }

  static std::vector<Entry> snapshot() {
    std::lock_guard lock(mutex());
    return entries();
  }

  // The statements that name `table` ("Job" matches "\"Job\"" and "\"JobText\"").
  static std::vector<Entry> naming(const std::string& table) {
    auto all = snapshot();
    std::vector<Entry> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const Entry& e) { return e.sql.find("\"" + table) != std::string::npos; });
    return out;
  }

 private:
  static int attach(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &record, nullptr);
    return SQLITE_OK;
  }

  static int record(unsigned, void*, void*, void* text) {
    const char* sql = static_cast<const char*>(text);
    std::lock_guard lock(mutex());
    entries().push_back({std::this_thread::get_id(), sql ? sql : ""});
    return 0;
  }

  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Entry>& entries() {
    static std::vector<Entry> e;
    return e;
  }
};

}  // namespace korvani::testing

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvani {

class TextSortKeys;

// The store's one error type. `what()` is a complete sentence; for SQLite failures it
// carries SQLite's own description of what went wrong.
class StoreError : public std::runtime_error {
 public:
  enum class Kind {
    cannotOpen,    // the store file could not be opened or its schema not created
    duplicateKey,  // a second record with a unique attribute value that is already stored
    failed,        // any other failure of a statement, a transaction or a save
  };

  StoreError(Kind kind, const std::string& message, int sqliteCode = 0)
      : std::runtime_error(message), kind_(kind), sqliteCode_(sqliteCode) {}

  Kind kind() const { return kind_; }
  // SQLite's extended result code, 0 when the failure did not come from SQLite.
  int sqliteCode() const { return sqliteCode_; }

 private:
  Kind kind_;
  int sqliteCode_;
};

namespace sqlite {

class Connection;

// One prepared statement. Values are always bound, never spliced into the SQL text.
// Indexes are 1-based for binding and 0-based for reading, as in SQLite.
class Statement {
 public:
  Statement(Connection& connection, sqlite3_stmt* handle) : connection_(&connection), handle_(handle) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Clears the previous bindings and results so the statement can run again.
  void reset();

  void bindNull(int index);
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view text);
  // Binds text without copying it: the statement borrows it, so it must stay in place and
  // unchanged until the statement is reset (see LentBindings). For the values of a record
  // written while the record is held, which SQLite would otherwise copy once more.
  void bindBorrowed(int index, std::string_view text);

  // Steps once; true while a row is available, false when done. Throws StoreError.
  bool step();
  // Steps until done (for statements without rows).
  void run();

  bool isNull(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::string_view textView(int column) const;  // valid until the next step or reset

 private:
  Connection* connection_;
  sqlite3_stmt* handle_;
};

// Resets a statement and clears its bindings when the scope ends, however it ends, so the
// texts lent to it (bindBorrowed) are never held past their owner's write.
class LentBindings {
 public:
  explicit LentBindings(Statement& statement) : statement_(statement) {}
  ~LentBindings() { statement_.reset(); }
  LentBindings(const LentBindings&) = delete;
  LentBindings& operator=(const LentBindings&) = delete;

 private:
  Statement& statement_;
};

// One connection to the store file, used by one thread at a time. Prepared statements
// are cached by their SQL text, which is always program-made, never user input.
class Connection {
 public:
  // Opens (creating when missing) the file; WAL journal, foreign keys on, busy time-out.
  explicit Connection(const std::string& path, int busyTimeoutMilliseconds = 10000);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A cached statement, reset and ready to bind.
  Statement& prepare(const std::string& sql);
  // Runs program-made SQL without parameters (schema statements, transactions).
  void execute(const char* sql);

  // The name of this connection's collation that orders text as TextSortKeys of the locale
  // do (the match list's order of names), added on first use. The name is made here
  // ("korvani_text_<n>"), so no locale name ever becomes SQL text.
  std::string textCollation(const std::string& localeName);

  std::int64_t lastInsertRowID() const;
  int changes() const;
  bool inTransaction() const;

  // Throws StoreError of `kind` describing the connection's last error.
  [[noreturn]] void fail(const std::string& doing, int code, StoreError::Kind kind = StoreError::Kind::failed) const;

  sqlite3* handle() const { return db_; }

 private:
  struct TextCollation {
    std::string localeName;
    std::string name;
    std::unique_ptr<TextSortKeys> keys;  // what SQLite's comparisons call
  };

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
  std::vector<TextCollation> textCollations_;
};

}  // namespace sqlite
}  // namespace korvani

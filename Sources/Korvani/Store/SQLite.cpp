#include "Korvani/Store/SQLite.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "KorvaniKit/Rules/TextSortKeys.h"

namespace korvani::sqlite {

namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

// The regular files this process holds open, by identity, each with its descriptor.
std::set<std::pair<FileIdentity, int>> openFiles() {
  std::set<std::pair<FileIdentity, int>> files;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return files;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) == 0 && S_ISREG(info.st_mode)) {
      files.insert({{info.st_dev, info.st_ino}, static_cast<int>(fd)});
    }
  }
  ::closedir(folder);
  return files;
}

bool isFileName(const std::string& path) { return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0; }

int compareText(void* keys, int lengthA, const void* a, int lengthB, const void* b) {
  const std::string_view x(static_cast<const char*>(a), static_cast<std::size_t>(lengthA));
  const std::string_view y(static_cast<const char*>(b), static_cast<std::size_t>(lengthB));
  try {
    return static_cast<const TextSortKeys*>(keys)->compare(x, y);
  } catch (...) {
    // Nothing may leave a callback of SQLite; without memory, the bytes decide.
    return x.compare(y);
  }
}

StoreError::Kind kindFor(int code, StoreError::Kind fallback) {
  if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) return StoreError::Kind::duplicateKey;
  return fallback;
}

}  // namespace

// ---- Statement ----

Statement::~Statement() { sqlite3_finalize(handle_); }

void Statement::reset() {
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
}

void Statement::bindNull(int index) { sqlite3_bind_null(handle_, index); }

void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(handle_, index, value); }

void Statement::bind(int index, double value) { sqlite3_bind_double(handle_, index, value); }

void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away.
  sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bindBorrowed(int index, std::string_view text) {
  sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

bool Statement::step() {
  const int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  const int extended = sqlite3_extended_errcode(connection_->handle());
  const std::string description = sqlite3_errmsg(connection_->handle());
  // Reset so the cached statement does not keep a read snapshot or a lock open.
  sqlite3_reset(handle_);
  throw StoreError(kindFor(extended, StoreError::Kind::failed),
                   "The store could not run a statement: " + description + ".", extended);
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(handle_, column); }

double Statement::real(int column) const { return sqlite3_column_double(handle_, column); }

std::string Statement::text(int column) const { return std::string(textView(column)); }

std::string_view Statement::textView(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  if (!bytes) return {};
  return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

// ---- Connection ----

namespace {

// SQLite counts every allocation it makes under one lock of the whole process, so threads
// reading at once on connections of their own wait on each other. Nothing here reads the
// counts: the library is set up without them, once, before its first use.
void setUpLibrary() {
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

Connection::Connection(const std::string& path, int busyTimeoutMilliseconds) {
  setUpLibrary();
  // The store holds the user's CV and profile: it is never opened through a symbolic link
  // (which could point a test store at the real one, or the real one at someone else's
  // file), and the file SQLite opened must be the file that was checked.
  const bool onDisk = isFileName(path);
  struct stat checked {};
  const bool existed = onDisk && ::lstat(path.c_str(), &checked) == 0;
  if (existed && !S_ISREG(checked.st_mode)) {
    throw StoreError(StoreError::Kind::cannotOpen,
                     S_ISLNK(checked.st_mode) ? "The store file is a symbolic link, which Korvani does not follow."
                                              : "The store file is not a regular file.");
  }
  // NOMUTEX: a connection belongs to one context, used by one thread at a time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    const std::string description = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(StoreError::Kind::cannotOpen, description, code);
  }
  if (onDisk) {
    std::string refusal;
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
        (existed && (now.st_dev != checked.st_dev || now.st_ino != checked.st_ino))) {
      refusal = "The store file changed while it was being opened.";
    } else if (now.st_uid != ::geteuid()) {
      refusal = "The store file belongs to another user.";
    } else {
      // A descriptor of this process on the checked file: SQLite's own (it may reuse one
      // that another connection to the same file left open).
      bool found = false;
      for (const auto& file : openFiles()) found = found || file.first == FileIdentity{now.st_dev, now.st_ino};
      if (!found) refusal = "The store file changed while it was being opened.";
    }
    if (!refusal.empty()) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError(StoreError::Kind::cannotOpen, refusal);
    }
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyTimeoutMilliseconds);
  try {
    // journal_mode returns a row; a store on a file system without shared memory
    // support may refuse WAL, which then shows as an error here.
    prepare("PRAGMA journal_mode=WAL").run();
    execute("PRAGMA foreign_keys=ON");
    execute("PRAGMA synchronous=NORMAL");
  } catch (const StoreError& error) {
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(StoreError::Kind::cannotOpen, error.what(), error.sqliteCode());
  }
}

Connection::~Connection() {
  statements_.clear();
  sqlite3_close(db_);
}

Statement& Connection::prepare(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    found->second->reset();
    return *found->second;
  }
  sqlite3_stmt* handle = nullptr;
  const int code = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                      &handle, nullptr);
  if (code != SQLITE_OK) fail("prepare a statement", sqlite3_extended_errcode(db_));
  auto statement = std::make_unique<Statement>(*this, handle);
  Statement& result = *statement;
  statements_.emplace(sql, std::move(statement));
  return result;
}

void Connection::execute(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) fail("run a statement", sqlite3_extended_errcode(db_));
}

std::string Connection::textCollation(const std::string& localeName) {
  for (const auto& collation : textCollations_) {
    if (collation.localeName == localeName) return collation.name;
  }
  TextCollation collation{localeName, "korvani_text_" + std::to_string(textCollations_.size()),
                          std::make_unique<TextSortKeys>(localeName)};
  // The keys live as long as the connection: SQLite holds the collation until it closes.
  const int code = sqlite3_create_collation_v2(db_, collation.name.c_str(), SQLITE_UTF8, collation.keys.get(),
                                               compareText, nullptr);
  if (code != SQLITE_OK) fail("add a text order", sqlite3_extended_errcode(db_));
  textCollations_.push_back(std::move(collation));
  return textCollations_.back().name;
}

std::int64_t Connection::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::fail(const std::string& doing, int code, StoreError::Kind kind) const {
  std::string description = sqlite3_errmsg(db_);
  throw StoreError(kindFor(code, kind), "The store could not " + doing + ": " + description + ".", code);
}

}  // namespace korvani::sqlite

/*
 * Chooses the store file for a launch, restricts its permissions and opens it. makeContainer()
 * first runs choose(), which refuses benchmark variables, requires a validated temporary path for
 * test modes and otherwise takes url(). The result goes to openContainer(), where
 * prepareStoreFiles() settles the file modes before the database is opened. Arguments and
 * variables are read through LaunchEnvironment, so a caller can supply its own.
 * makePrivateFolder() and makePrivateFile() change modes only on what the effective user owns.
 */
#include "Korvani/Store/Store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <QCoreApplication>
#include <QString>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/TemporaryStorePath.h"

namespace korvani::Store {

namespace {

constexpr const char* storeVariable = "APP_STORE";

std::optional<std::string> processVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> processArguments() {
  std::vector<std::string> out;
  if (QCoreApplication::instance()) {
    for (const auto& argument : QCoreApplication::arguments()) out.push_back(argument.toStdString());
    return out;
  }
  // Before the application object exists: the kernel's copy of the command line.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The kernel ends each argument with a NUL, so "app\0--selftest\0" has already given two entries
  // in the loop. This keeps a last piece that has no NUL after it.
  if (!current.empty()) out.push_back(current);
  return out;
}

// One sentence: the text with exactly one full stop at its end.
std::string sentence(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  // A message ending in "locked. ." comes out as "locked."; an empty one becomes a lone full stop.
  return text + ".";
}

// A link in place of a store or journal file is refused, since SQLite would write through it.
void tightenStoreFile(const std::filesystem::path& file) {
  if (makePrivateFile(file) == ELOOP) {
    throw StoreError(StoreError::Kind::cannotOpen,
                     "The file " + file.string() + " is a symbolic link, which Korvani does not follow.");
  }
  // Anything else wrong is reported by SQLite's own open.
}

// Creates the store file owner-only before SQLite makes it (SQLite gives its journal
// files the store file's mode), or tightens the files that are already there.
void prepareStoreFiles(const std::filesystem::path& file) {
  // O_EXCL makes the open fail when anything already has this name, even a dangling link, so a
  // descriptor here means a new file created with no group or other access. Every failure goes on
  // to the check of what is there.
  const FileDescriptor made(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!made) tightenStoreFile(file);
  // The suffix is added to the whole name, as in "Korvani.store-wal". A journal that does not
  // exist yet gives ENOENT, which is ignored.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) tightenStoreFile(file.string() + suffix);
}

}  // namespace

// The checks and the mode change go through one descriptor, so they concern the same file even if
// the path is replaced meanwhile. O_NONBLOCK keeps the open from waiting on a FIFO without a
// writer. Mode 0644 has 044 in common with 077, so it is cut to 0600. A file of another owner or
// kind is left alone and still returns 0, as does a failed fchmod.
int makePrivateFile(const std::filesystem::path& file) {
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    ::fchmod(fd.get(), info.st_mode & 0700);
  }
  return 0;
}

// Only the last folder is tightened, for example from 0755 to 0700; parents created on the way
// keep their default modes. lstat does not follow a link, so a link in the folder's place is not a
// directory here and stays untouched. When creation fails, lstat finds nothing and the function
// simply returns.
void makePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) != 0) {
    ::chmod(folder.c_str(), info.st_mode & 0700);
  }
}

LaunchEnvironment LaunchEnvironment::process() { return LaunchEnvironment{processArguments(), processVariable}; }

bool LaunchEnvironment::hasArgument(const std::string& literal) const {
  return std::find(arguments.begin(), arguments.end(), literal) != arguments.end();
}

std::string LaunchEnvironment::value(const std::string& name) const {
  // An empty function, as when only the arguments were filled in, falls back to the real
  // environment; calling it would throw.
  auto read = variable ? variable : processVariable;
  return read(name).value_or("");
}

const std::vector<BenchmarkRedirect>& benchmarkRedirects() {
  static const std::vector<BenchmarkRedirect> redirects{
      {"APP_MATCH_BENCHMARK", "build/Benchmarks/StoreBenchmarks --benchmark_filter=Matches"},
      {"APP_INGEST_BENCHMARK", "build/Benchmarks/StoreBenchmarks --benchmark_filter=Ingestion"},
  };
  return redirects;
}

std::filesystem::path defaultURL() { return folders::applicationSupport() / "Korvani" / "Korvani.store"; }

std::filesystem::path url(const LaunchEnvironment& environment) {
  auto overridden = environment.value(storeVariable);
  // An overriding path returns before makePrivateFolder(), so its folder is neither created nor
  // tightened.
  if (!overridden.empty()) return std::filesystem::path(overridden);
  auto file = defaultURL();
  makePrivateFolder(file.parent_path());
  return file;
}

std::filesystem::path url() { return url(LaunchEnvironment::process()); }

std::filesystem::path temporaryStoreURL(const LaunchEnvironment& environment) {
  auto read = environment.variable ? environment.variable : processVariable;
  // The optional is passed on as read, not through value(), so the validator can tell an unset
  // variable from an empty one.
  return TemporaryStorePath::validatedURL(read(storeVariable), TemporaryStorePath::standardDirectories());
}

std::filesystem::path temporaryStoreURL() { return temporaryStoreURL(LaunchEnvironment::process()); }

bool isOverridden(const LaunchEnvironment& environment) { return !environment.value(storeVariable).empty(); }

bool isOverridden() {
  auto value = processVariable(storeVariable);
  return value && !value->empty();
}

bool requiresTemporaryStore(const LaunchEnvironment& environment) {
  // APP_SEED counts only as exactly "1", while any non-empty APP_SNAPSHOT counts, even "0".
  // "--real" cancels only the "--scrape" condition: "--selftest --scrape --real" still requires a
  // temporary store.
  return environment.hasArgument("--selftest") || environment.value("APP_SEED") == "1" ||
         !environment.value("APP_SNAPSHOT").empty() ||
         (environment.hasArgument("--scrape") && !environment.hasArgument("--real"));
}

Choice choose(const LaunchEnvironment& environment) {
  for (const auto& redirect : benchmarkRedirects()) {
    // Checked before url() can create a folder, so a refused benchmark launch leaves the disk
    // untouched. Other values, such as "0" or "true", are passed over.
    if (environment.value(redirect.variable) == "1") {
      throw Failure(Failure::Kind::benchmarkMoved,
                    std::string(redirect.variable) + " moved to the harness. Run: " + redirect.command);
    }
  }
  if (!requiresTemporaryStore(environment)) return Choice{url(environment), false};
  try {
    auto file = temporaryStoreURL(environment);
    // The check resolves links; a link as the named file itself would point the test
    // store at another store (the user's own, say), so it is refused outright.
    struct stat named {};
    if (::lstat(environment.value(storeVariable).c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
      // Throwing the validator's own type lands in the catch below, so a link gets the same
      // refusal as a bad path. A name that does not exist yet fails lstat and is accepted.
      throw TemporaryStorePath::Failure();
    }
    return Choice{file, true};
  } catch (const TemporaryStorePath::Failure&) {
    throw Failure(Failure::Kind::temporaryStoreRefused,
                  std::string("KORVANI refused before opening a database: ") + temporaryStoreRefusal);
  }
}

std::shared_ptr<ModelContainer> openContainer(const std::filesystem::path& file) {
  prepareStoreFiles(file);
  return openModelContainer(file, std::make_shared<QtMainExecutor>());
}

std::shared_ptr<ModelContainer> makeContainer(const LaunchEnvironment& environment) {
  // Kept outside the try so that refusals keep their own kind; only errors from opening are
  // rewrapped as cannotOpen.
  auto choice = choose(environment);
  try {
    return openContainer(choice.file);
  } catch (const std::exception& error) {
    throw Failure(Failure::Kind::cannotOpen,
                  "Could not open the database at " + choice.file.string() + ": " + sentence(error.what()));
  }
}

}  // namespace korvani::Store

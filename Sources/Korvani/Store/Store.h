#pragma once

// Where the app's store lives and how it is opened. One environment variable, APP_STORE,
// can point the app at another store file; the developer modes (self test, sample-store
// seeding, screenshot tour, headless scrape without "--real") are forced onto a store in a
// temporary folder so that they can never touch the user's own data.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvani {

class ModelContainer;

namespace Store {

// What start-up reads of the process: its arguments and environment. Tests give their own.
struct LaunchEnvironment {
  std::vector<std::string> arguments;
  // One environment variable; none when it is not set.
  std::function<std::optional<std::string>(const std::string&)> variable;

  // The running process's arguments (the application's, else /proc/self/cmdline) and
  // environment.
  static LaunchEnvironment process();

  // An argument equal to `literal`, in any position.
  bool hasArgument(const std::string& literal) const;
  // The variable's value; empty when it is not set.
  std::string value(const std::string& name) const;
};

// Why start-up ended before a store was opened, or could not open it.
class Failure : public std::exception {
 public:
  enum class Kind { benchmarkMoved, temporaryStoreRefused, cannotOpen };

  Failure(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  // The complete line for standard error, without its line feed.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
};

// The store chosen for a launch.
struct Choice {
  std::filesystem::path file;
  // A developer mode forced a validated temporary store.
  bool isTemporary = false;
};

// Why a test mode was refused its store, in this platform's words.
inline constexpr const char* temporaryStoreRefusal =
    "test modes require APP_STORE to name a regular file under /tmp or $TMPDIR";

// Creates the folder (with its parents) and makes it owner-only when it is ours.
void makePrivateFolder(const std::filesystem::path& folder);
// Makes an existing regular file of ours owner-only, tightening wider modes; never follows a
// link. The error of the open when the file could not be opened (ENOENT, ELOOP, …), else 0.
int makePrivateFile(const std::filesystem::path& file);

// The benchmark variables that once ran inside the app, with the command that now runs
// each one in its own harness.
struct BenchmarkRedirect {
  const char* variable;
  const char* command;
};
const std::vector<BenchmarkRedirect>& benchmarkRedirects();

// The folder "Korvani" in the user's application-support folder, and "Korvani.store" in it.
std::filesystem::path defaultURL();
// The store file of a normal launch: APP_STORE when set and not empty (taken unchanged),
// else the default location, whose folder is created here (a failure is ignored: the open
// reports it).
std::filesystem::path url();
std::filesystem::path url(const LaunchEnvironment& environment);

// The validated temporary store: APP_STORE must name a file strictly inside /tmp or the
// user's temporary folder that does not exist yet or is a regular file with one link.
// Throws TemporaryStorePath::Failure.
std::filesystem::path temporaryStoreURL();
std::filesystem::path temporaryStoreURL(const LaunchEnvironment& environment);

// APP_STORE is set and not empty: a substitute store is in use, and every part keeps it
// away from the user's settings and services.
bool isOverridden();
bool isOverridden(const LaunchEnvironment& environment);

// Whether this launch must use a temporary store: "--selftest", APP_SEED "1", APP_SNAPSHOT
// set, or "--scrape" without "--real".
bool requiresTemporaryStore(const LaunchEnvironment& environment);

// Chooses the store for the launch, in order: a benchmark variable set to exactly "1" is
// refused; a developer mode gets the validated temporary store (or is refused); otherwise
// url(). Throws Failure (benchmarkMoved, temporaryStoreRefused). Opens nothing.
Choice choose(const LaunchEnvironment& environment);

// Opens (creating when missing) the store file with save notices on the GUI thread. The
// file and its journal files are made owner-only (0600), also when they already exist
// with wider modes; a link in their place is refused. Throws the store's own error.
std::shared_ptr<ModelContainer> openContainer(const std::filesystem::path& file);

// choose() then openContainer(); an open failure becomes Failure(cannotOpen) with
// "Could not open the database at <path>: <description>". Says nothing itself: the caller
// tells the user.
std::shared_ptr<ModelContainer> makeContainer(const LaunchEnvironment& environment);

}  // namespace Store

}  // namespace korvani

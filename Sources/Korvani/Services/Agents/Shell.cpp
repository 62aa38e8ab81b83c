/*
 * Finds command-line tools and runs them with a search path taken from the user's login shell.
 * Both run functions first resolve the name along loginPATH(), then hand the path found to
 * CommandRunner with an environment built by childEnvironment(), and turn its timeout into a
 * Failure that carries the name the caller used. The search path is worked out on first use and
 * kept for the process behind a lock; the stop source that ends the shell's question is kept apart
 * from it.
 */
#include "Korvani/Services/Agents/Shell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/Unicode.h"

// POSIX leaves it to the program to declare this array of "KEY=value" strings, which ends with a
// null pointer.
extern char** environ;

namespace korvani {

namespace {

// The AI clients' bridge reads the app's token from this variable; no tool we start may
// see it.
constexpr const char* kPrivateVariable = "KORVANI_MCP_TOKEN";
// Stands in only when the process has no PATH variable at all.
constexpr const char* kDefaultPATH = "/usr/bin:/bin:/usr/sbin:/sbin";
// In seconds. Start-up files can be slow or wait for input, and callers of loginPATH() block for
// as long as this.
constexpr int kLoginShellTimeout = 5;
// The path is printed between these, so whatever the shell's start-up and logout files
// print (a banner, a fortune) around it is no part of it.
constexpr std::string_view kPathBegin = "__KORVANI_PATH_BEGIN__";
constexpr std::string_view kPathEnd = "__KORVANI_PATH_END__";

struct PathCache {
  std::mutex lock;
  std::optional<std::string> cachedPATH;
};

PathCache& pathCache() {
  static PathCache cache;
  return cache;
}

// Ends the login shell's answer early when the app quits; apart from the cache, so a stop
// never waits for the lock that the asking thread holds.
std::stop_source& loginShellStop() {
  static std::stop_source stop;
  return stop;
}

// Empty pieces are dropped: "/a::/b:" gives "/a" and "/b". In a PATH an empty piece means the
// current folder, so that folder is not searched through one. When no colon is left, the end is
// the text's size, and the next start lies past it and ends the loop.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& piece : pieces) {
    if (!joined.empty()) joined += ':';
    joined += piece;
  }
  return joined;
}

// The check for a regular file matters because a folder usually passes the X_OK test too. stat
// follows symbolic links, so a link to a tool counts.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// $SHELL when set; otherwise the shell the password database gives the user.
std::string loginShellProgram() {
  if (const char* shell = std::getenv("SHELL")) return shell;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell) {
    return entry->pw_shell;
  }
  return "/bin/sh";
}

// The login shell's PATH, or `fallback`; none when the question was stopped.
std::optional<std::string> askLoginShell(const std::string& fallback) {
  const auto stop = loginShellStop().get_token();
  if (stop.stop_requested()) return std::nullopt;
  try {
    // The environment must be the inherited one, not childEnvironment(): that calls loginPATH(),
    // whose lock this thread already holds.
    const auto output = CommandRunner::runBlocking(loginShellProgram(), {"-lc", Shell::loginPathCommand()},
                                                   Shell::inheritedEnvironment(), std::nullopt, kLoginShellTimeout, stop);
    if (output.exitCode != 0) return fallback;
    const std::string& text = output.standardOutput;
    // The last begin marker is taken, in case start-up files printed one earlier; the end marker
    // is then sought only after it. Output of a banner, begin marker, "/a:/b", end marker and a
    // logout message gives "/a:/b".
    const auto begin = text.rfind(kPathBegin);
    if (begin == std::string::npos) return fallback;
    const auto start = begin + kPathBegin.size();
    const auto end = text.find(kPathEnd, start);
    if (end == std::string::npos) return fallback;
    std::string path = unicode::trimmed(std::string_view(text).substr(start, end - start));
    return path.empty() ? fallback : path;
  } catch (...) {
    // A stop also arrives as an exception. It must give none rather than the fallback, or
    // loginPATH() would keep an answer the shell never gave.
    if (stop.stop_requested()) return std::nullopt;
    // A shell that cannot start, hangs or fails in any other way costs only its folders.
    return fallback;
  }
}

// The order decides who wins: the login path replaces the inherited PATH, and the caller's
// entries, a PATH of their own included, replace both.
Shell::Environment childEnvironment(const Shell::Environment& callerEntries) {
  Shell::Environment environment = Shell::inheritedEnvironment();
  environment["PATH"] = Shell::loginPATH();
  for (const auto& [key, value] : callerEntries) environment[key] = value;
  return environment;
}

// An exception_ptr can only be inspected by rethrowing it. Anything but a timeout is swallowed
// here on purpose and handed back as the same pointer, so the caller sees the original error.
std::exception_ptr translated(std::exception_ptr error, const std::string& name, int timeoutSeconds) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandRunner::Failure& failure) {
    if (failure.kind() == CommandRunner::Failure::Kind::timedOut) {
      return std::make_exception_ptr(Shell::Failure::timedOut(name, timeoutSeconds));
    }
  } catch (...) {
  }
  return error;
}

}  // namespace

Shell::Failure::Failure(Kind kind, std::string name, int seconds)
    : kind_(kind), name_(std::move(name)), seconds_(seconds) {
  switch (kind_) {
    case Kind::notFound:
      description_ = name_ + " is not installed, or it is not on the PATH this app can see.";
      break;
    case Kind::timedOut:
      description_ = name_ + " did not finish within " + std::to_string(seconds_) + " seconds.";
      break;
  }
}

Shell::Failure Shell::Failure::notFound(std::string name) { return Failure(Kind::notFound, std::move(name), 0); }

Shell::Failure Shell::Failure::timedOut(std::string name, int seconds) {
  return Failure(Kind::timedOut, std::move(name), seconds);
}

// The path is an argument to printf, not part of its format, so a "%" in a folder name prints as
// it is. The double quotes keep a path with spaces in one piece.
std::string Shell::loginPathCommand() {
  return "printf '" + std::string(kPathBegin) + "%s" + std::string(kPathEnd) + "' \"$PATH\"";
}

std::vector<std::string> Shell::extraPaths() { return extraPaths(BuildTree::runningProgram()); }

std::vector<std::string> Shell::extraPaths(const std::filesystem::path& program) {
  const std::string home = folders::home().string();
  std::vector<std::string> folders{
      "/opt/homebrew/bin",
      "/usr/local/bin",
      home + "/.local/bin",
      home + "/.bun/bin",
      home + "/.cargo/bin",
      home + "/.npm-global/bin",
      home + "/.volta/bin",
      home + "/.grok/bin",
  };
  // Last, the bun that ships with the program, so a user's own bun still wins.
  if (const auto shipped = shippedBunFolder(program)) folders.push_back(shipped->string());
  return folders;
}

std::optional<std::filesystem::path> Shell::shippedBunFolder(const std::filesystem::path& program) {
  // A program in its build tree uses the checkout's bun; an installed one never does.
  if (const auto tools = BuildTree::toolsFolder(program)) return *tools / "node_modules" / ".bin";
  if (program.empty()) return std::nullopt;
  // Two steps up from the program file reach the prefix: /usr/bin/tool gives /usr.
  return program.parent_path().parent_path() / KORVANI_BUN_FOLDER_INSTALLED;
}


std::string Shell::loginPATH() {
  auto& cache = pathCache();
  // Held while the shell is asked, so threads that arrive meanwhile wait and then read the kept
  // answer instead of starting a shell each.
  std::lock_guard guard(cache.lock);
  if (cache.cachedPATH) return *cache.cachedPATH;

  const char* processPATH = std::getenv("PATH");
  const std::string fallback = processPATH ? processPATH : kDefaultPATH;
  const auto asked = askLoginShell(fallback);
  std::vector<std::string> pieces = split(asked.value_or(fallback));

  // Folders are compared as exact text and the missing ones go to the end, so the user's own order
  // keeps precedence.
  std::vector<std::string> missing;
  for (const auto& folder : extraPaths()) {
    bool present = false;
    for (const auto& piece : pieces) present = present || piece == folder;
    if (!present) missing.push_back(folder);
  }
  pieces.insert(pieces.end(), missing.begin(), missing.end());

  // A stopped question is not the shell's answer: it is not kept.
  if (!asked) return join(pieces);
  // The fallback of a shell that failed or timed out is kept as well, so a broken shell costs its
  // delay only once.
  cache.cachedPATH = join(pieces);
  return *cache.cachedPATH;
}

void Shell::stopLoginShell() { loginShellStop().request_stop(); }

std::optional<std::string> Shell::resolve(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  // The first folder with a match wins. The files are checked afresh on each call, so a tool
  // installed later into one of these folders is found without a restart.
  for (const auto& folder : split(loginPATH())) {
    std::string candidate = folder + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

void Shell::run(const std::string& name, std::vector<std::string> arguments,
                std::optional<std::filesystem::path> workingDirectory, const Environment& environment,
                int timeoutSeconds, std::stop_token stop, Completion completion) {
  // Resolving happens on the calling thread, so the first call of the process may wait here for
  // the login shell.
  const auto executable = resolve(name);
  if (!executable) {
    completion(Result(std::make_exception_ptr(Failure::notFound(name))));
    return;
  }
  CommandRunner::run(*executable, std::move(arguments), childEnvironment(environment), std::move(workingDirectory),
                     timeoutSeconds, std::move(stop),
                     [name, timeoutSeconds, completion = std::move(completion)](Result result) {
                       if (result.succeeded()) {
                         completion(std::move(result));
                       } else {
                         completion(Result(translated(result.error(), name, timeoutSeconds)));
                       }
                     });
}

Shell::Output Shell::runBlocking(const std::string& name, const std::vector<std::string>& arguments,
                                 const std::optional<std::filesystem::path>& workingDirectory,
                                 const Environment& environment, int timeoutSeconds, std::stop_token stop,
                                 const std::optional<std::string>& standardInput) {
  const auto executable = resolve(name);
  if (!executable) throw Failure::notFound(name);
  try {
    return CommandRunner::runBlocking(*executable, arguments, childEnvironment(environment), workingDirectory,
                                      timeoutSeconds, std::move(stop), standardInput);
  } catch (const CommandRunner::Failure& failure) {
    if (failure.kind() == CommandRunner::Failure::Kind::timedOut) throw Failure::timedOut(name, timeoutSeconds);
    throw;
  }
}

// Entries without "=" or with nothing before it are skipped. The split is at the first "=", so
// "A=b=c" gives the key "A" and the value "b=c".
Shell::Environment Shell::inheritedEnvironment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    std::string key = text.substr(0, equals);
    if (key == kPrivateVariable) continue;
    environment.emplace(std::move(key), text.substr(equals + 1));
  }
  return environment;
}

// A stop request cannot be withdrawn, so the source is replaced; otherwise each later question
// would end at once.
void Shell::resetForTesting() {
  loginShellStop() = std::stop_source();
  auto& cache = pathCache();
  std::lock_guard guard(cache.lock);
  cache.cachedPATH.reset();
}

}  // namespace korvani

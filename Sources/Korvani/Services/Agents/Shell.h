#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KorvaniKit/Runtime/CommandRunner.h"

namespace korvani {

// The one place that finds and starts outside command-line tools (claude, codex, bun,
// /bin/sh, version queries). It asks the user's login shell once per process for its
// search path, completes it with the usual per-user tool folders, resolves tool names
// along it and runs the resolved tool with that path in its environment and a time limit.
// Every member is static and callable from any thread.
class Shell {
 public:
  Shell() = delete;

  using Output = CommandRunner::Output;
  using Environment = CommandRunner::Environment;
  using Result = CommandRunner::Result;
  using Completion = CommandRunner::Completion;

  class Failure : public std::exception {
   public:
    enum class Kind { notFound, timedOut };

    // `name` is the name the caller passed to run, not the resolved path.
    static Failure notFound(std::string name);
    static Failure timedOut(std::string name, int seconds);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    int seconds() const { return seconds_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    Failure(Kind kind, std::string name, int seconds);

    Kind kind_;
    std::string name_;
    int seconds_ = 0;
    std::string description_;
  };

  // The login shell's search path followed by the extra tool folders it lacks, joined
  // with ":". Asks the shell on the first call only (blocking up to about 5 s); any
  // failure of the shell gives the process PATH instead, completed the same way.
  static std::string loginPATH();
  // What the login shell is asked to run: it prints $PATH between two markers, and only
  // what lies between them counts.
  static std::string loginPathCommand();

  // The extra tool folders, in the order they are appended: the per-user and
  // package-manager folders, then the folder of the bun that ships with the program.
  static std::vector<std::string> extraPaths();
  // The same for a given program file.
  static std::vector<std::string> extraPaths(const std::filesystem::path& program);

  // Where the bun that ships with `program` lies: <prefix>/lib/korvani for an installed
  // program, the checkout's tools folder for one run from its build tree (an installed
  // program never uses the tree it was built in). None when the program is unknown.
  static std::optional<std::filesystem::path> shippedBunFolder(const std::filesystem::path& program);

  // A name containing "/" comes back unchanged when it names an executable file
  // (relative to the current folder); any other name is looked up along loginPATH().
  // "Executable file": a regular file, after symbolic links, that we may execute. The
  // returned path is the one formed; links are not resolved.
  static std::optional<std::string> resolve(const std::string& name);

  // Starts `name` (resolved as above) with `arguments`, the process environment with
  // PATH set to loginPATH() and then `environment` over it (the caller's entries win),
  // and the time limit. KORVANI_MCP_TOKEN is never passed on from our own environment.
  // `completion` gets the output, or Failure::notFound (called at once, on this thread,
  // when the name cannot be resolved), Failure::timedOut, CancellationError after a stop,
  // or the runner's other failures unchanged (on a worker thread).
  static void run(const std::string& name, std::vector<std::string> arguments,
                  std::optional<std::filesystem::path> workingDirectory, const Environment& environment,
                  int timeoutSeconds, std::stop_token stop, Completion completion);

  // The same, blocking the calling thread (never the GUI thread); throws what run reports.
  // `standardInput`, when given, is what the child reads on descriptor 0.
  static Output runBlocking(const std::string& name, const std::vector<std::string>& arguments,
                            const std::optional<std::filesystem::path>& workingDirectory,
                            const Environment& environment, int timeoutSeconds, std::stop_token stop = {},
                            const std::optional<std::string>& standardInput = std::nullopt);

  // Our own environment without the variables a child must never inherit.
  static Environment inheritedEnvironment();

  // Ends the login shell if it is being asked now, and any later question at once (the
  // app is quitting): loginPATH() then answers the process PATH, completed, without
  // keeping it.
  static void stopLoginShell();

  // Forgets the cached search path so the next loginPATH() asks the shell again.
  static void resetForTesting();
};

}  // namespace korvani

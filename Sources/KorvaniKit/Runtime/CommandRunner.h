#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Runs one outside program to completion and hands back its exit status and both output
// streams.
//
// What callers can rely on:
// - the child never stalls on a full pipe: its output goes to files in a private run
//   folder ("Korvani-command-<UUID>" under the temporary folder, 0700, files 0600) that
//   are read whole after it ends, and the folder is removed before the call returns;
// - a time-out or a stop ends the child and everything it started: the child runs in a
//   process group of its own, led by a small guard (korvani-guard, our direct child, which
//   passes on the child's exit status), and the whole group gets SIGTERM, then SIGKILL from
//   0.5 s later on;
// - nothing the child started outlives the call: once the program has ended by itself and
//   its output is read, whatever is left in its group (a helper it never waited for) gets
//   SIGKILL before the call returns. A program that must outlive us is a detached launch
//   (Platform/DetachedLaunch), never a run of this runner;
// - the child gets standard input from /dev/null (or the text given, from memory),
//   exactly the environment given (nothing inherited), and no descriptor of ours beyond
//   0, 1 and 2;
// - the child and everything it started end when this process ends, however it ends: the
//   kernel tells the guard when the thread that started it goes, and the guard sends the
//   group SIGKILL (without the guard, where it is missing, only the child ends);
// - the child starts with the soft descriptor limit this process was started with
//   (ChildDescriptorLimit);
// - only the guard's own PID is ever waited for, so other parts of the program (Qt) keep
//   their children.
namespace korvani::CommandRunner {

using Environment = std::map<std::string, std::string>;

// The run folders' names begin with this, in the temporary folder.
inline constexpr std::string_view runFolderPrefix = "Korvani-command-";

struct Output {
  // The exit status (0-255), or 128 + the signal number when a signal ended the child.
  std::int32_t exitCode = 0;
  // Everything written to descriptors 1 and 2, decoded as UTF-8 with U+FFFD in place of
  // each invalid sequence.
  std::string standardOutput;
  std::string standardError;
};

// The runner's own failures. A stop is never one of them: it ends in CancellationError.
class Failure : public std::exception {
 public:
  enum class Kind { timedOut, system };

  // The deadline passed while the child ran; carries the time-out exactly as passed.
  static Failure timedOut(int timeoutSeconds);
  // A system call failed at `step` ("Launch /usr/bin/x", "Wait for command", ...).
  static Failure system(std::string step, int errorNumber);

  Kind kind() const { return kind_; }
  int timeoutSeconds() const { return timeout_; }
  const std::string& step() const { return step_; }
  int errorNumber() const { return errorNumber_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Failure(Kind kind, int timeout, std::string step, int errorNumber);

  Kind kind_;
  int timeout_ = 0;
  std::string step_;
  int errorNumber_ = 0;
  std::string description_;
};

// The outcome of an asynchronous run: the output, or the error the run ended with
// (CancellationError, Failure, or std::filesystem::filesystem_error when the run folder
// cannot be made or an output file cannot be read).
class Result {
 public:
  explicit Result(Output output) : output_(std::move(output)) {}
  explicit Result(std::exception_ptr error) : error_(std::move(error)) {}

  bool succeeded() const { return !error_; }
  std::exception_ptr error() const { return error_; }
  // The output, or rethrows the error.
  Output& get() {
    if (error_) std::rethrow_exception(error_);
    return *output_;
  }

 private:
  std::optional<Output> output_;
  std::exception_ptr error_;
};

using Completion = std::function<void(Result)>;

// Starts the run on a worker thread of the shared process pool and returns at once.
// `executable` is a path (PATH is not searched) and becomes argv[0] as written;
// `environment` is the child's complete environment; without `workingDirectory` the
// child starts in our current directory. A stop requested through `stop` (also before
// the call) ends the run with CancellationError. `completion` is called exactly once, on
// a pool thread, after the child has been collected (or given up on 2 s after a stop)
// and the run folder removed.
void run(std::string executable, std::vector<std::string> arguments, Environment environment,
         std::optional<std::filesystem::path> workingDirectory, int timeoutSeconds,
         std::stop_token stop, Completion completion);

// The same run, blocking the calling thread until it ends; throws what `run` reports.
// For callers already on a worker thread; never call it on the GUI thread. `standardInput`,
// when given, is what the child reads on descriptor 0 (a prompt that must not travel as an
// argument, which every local user can read in /proc).
Output runBlocking(const std::string& executable, const std::vector<std::string>& arguments,
                   const Environment& environment,
                   const std::optional<std::filesystem::path>& workingDirectory, int timeoutSeconds,
                   std::stop_token stop, const std::optional<std::string>& standardInput = std::nullopt);

// Blocks the calling thread; only the time-out can stop the child, which starts in our
// current directory.
Output runSynchronously(const std::string& executable, const std::vector<std::string>& arguments,
                        const Environment& environment, int timeoutSeconds);

}  // namespace korvani::CommandRunner

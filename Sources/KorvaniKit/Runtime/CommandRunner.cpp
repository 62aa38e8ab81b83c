#include "KorvaniKit/Runtime/CommandRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/ChildGroups.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/UUID.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::CommandRunner {

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr double pollInterval = 0.02;    // how quickly a stop or a deadline is acted on
constexpr double killAfter = 0.5;        // SIGTERM first; SIGKILL from then on
constexpr double giveUpAfter = 2.0;      // a child still not collectable is left to a reaper

// A pool of worker threads that grows whenever every thread is busy, so a long run never
// holds up another; idle threads retire after a while. The pools are never destroyed
// (their threads are detached), so nothing waits on them at process exit.
class WorkerPool {
 public:
  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_) {
      std::thread([this] { loop(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool hasWork = wake_.wait_for(lock, std::chrono::seconds(60), [this] { return !queue_.empty(); });
      --idle_;
      if (!hasWork) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
};

// Runs go here; reapers of abandoned children go to a pool of their own so they never
// hold up a run.
WorkerPool& runPool() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

WorkerPool& reaperPool() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

// The stop flag shared by the caller's stop callback and the poll loop. Once set it stays
// set.
class Cancellation {
 public:
  void set() {
    std::lock_guard lock(lock_);
    value_ = true;
  }
  bool isSet() const {
    std::lock_guard lock(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  bool value_ = false;
};

// A NULL-terminated array of C strings, each a separate copy, freed with the object.
class CStringArray {
 public:
  explicit CStringArray(const std::vector<std::string>& texts) : copies_(texts) {
    pointers_.reserve(copies_.size() + 1);
    for (auto& copy : copies_) pointers_.push_back(copy.data());
    pointers_.push_back(nullptr);
  }
  char* const* data() { return pointers_.data(); }

 private:
  std::vector<std::string> copies_;
  std::vector<char*> pointers_;
};

double uptime() {
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleepOnePoll() { std::this_thread::sleep_for(Seconds(pollInterval)); }

fs::filesystem_error fileError(const char* what, const fs::path& path, int error) {
  return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The run folder is private to us: 0700, made fresh for each call.
void createRunFolder(const fs::path& folder) {
  fs::create_directories(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0) throw fileError("Create run folder", folder, errno);
}

std::string readWholeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fileError("Read command output", path, errno);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      int error = errno;
      ::close(fd);
      throw fileError("Read command output", path, error);
    }
  }
  ::close(fd);
  return bytes;
}

void signalGroup(pid_t pid, int signal) { ::kill(-pid, signal); }

// Collects an abandoned child later, waiting on its PID only.
void reapLater(pid_t pid) {
  reaperPool().submit([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
  });
}

// Removes the run folder on every way out, whatever happened.
struct RunFolderRemoval {
  fs::path folder;
  ~RunFolderRemoval() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool initialised = false;
  ~FileActions() {
    if (initialised) posix_spawn_file_actions_destroy(&actions);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  bool initialised = false;
  ~SpawnAttributes() {
    if (initialised) posix_spawnattr_destroy(&attributes);
  }
};

void check(int error, const char* step) {
  if (error != 0) throw Failure::system(step, error);
}

Output execute(const std::string& executable, const std::vector<std::string>& arguments,
               const Environment& environment, const std::optional<fs::path>& workingDirectory,
               int timeoutSeconds, const Cancellation& cancellation) {
  if (cancellation.isSet()) throw CancellationError();

  const fs::path folder = folders::temporary() / ("Korvani-command-" + UUID().string());
  createRunFolder(folder);
  RunFolderRemoval removal{folder};
  const fs::path stdoutPath = folder / "stdout";
  const fs::path stderrPath = folder / "stderr";

  FileActions actions;
  check(posix_spawn_file_actions_init(&actions.actions), "Create file actions");
  actions.initialised = true;
  SpawnAttributes attributes;
  check(posix_spawnattr_init(&attributes.attributes), "Create spawn attributes");
  attributes.initialised = true;

  check(posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0), "Redirect stdin");
  check(posix_spawn_file_actions_addopen(&actions.actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        "Redirect stdout");
  check(posix_spawn_file_actions_addopen(&actions.actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        "Redirect stderr");
  if (workingDirectory) {
    check(posix_spawn_file_actions_addchdir_np(&actions.actions, workingDirectory->c_str()), "Set working directory");
  }
  // Linux has no close-on-exec-by-default spawn flag; closing everything from 3 up in
  // the child keeps our descriptors (sockets, the store, other runs' files) out of it.
  check(posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3), "Close inherited descriptors");

  // Group 0: the child leads a new group whose ID is its PID, so one signal reaches
  // everything it starts.
  check(posix_spawnattr_setpgroup(&attributes.attributes, 0), "Set process group");
  // The app ignores SIGPIPE for its own writes; an ignored signal stays ignored across
  // exec, so the child gets the default action back, as a tool started from a shell has.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  check(posix_spawnattr_setsigdefault(&attributes.attributes, &defaults), "Set default signal actions");
  check(posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF),
        "Set spawn flags");

  std::vector<std::string> argvTexts;
  argvTexts.reserve(arguments.size() + 1);
  argvTexts.push_back(executable);
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envpTexts;
  envpTexts.reserve(environment.size());
  for (const auto& [key, value] : environment) envpTexts.push_back(key + "=" + value);

  pid_t pid = 0;
  int spawnError = 0;
  {
    CStringArray argv(argvTexts);
    CStringArray envp(envpTexts);
    spawnError = posix_spawn(&pid, executable.c_str(), &actions.actions, &attributes.attributes,
                             argv.data(), envp.data());
  }
  if (spawnError != 0) throw Failure::system("Launch " + executable, spawnError);
  // Known while it runs, so a forced end of the app takes the group along.
  ChildGroups::Registration registration(pid);

  const double start = uptime();
  const double deadline = start + static_cast<double>(std::max(timeoutSeconds, 0));

  std::exception_ptr pendingError;
  std::optional<double> stopTime;
  for (;;) {
    const double now = uptime();
    if (!pendingError && (cancellation.isSet() || deadline <= now)) {
      if (cancellation.isSet()) {
        pendingError = std::make_exception_ptr(CancellationError());
      } else {
        pendingError = std::make_exception_ptr(Failure::timedOut(timeoutSeconds));
      }
      signalGroup(pid, SIGTERM);
      stopTime = now;
    } else if (stopTime && now - *stopTime >= killAfter) {
      signalGroup(pid, SIGKILL);
    }

    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      if (pendingError) {
        // The leader is gone; end whatever it left behind in its group.
        signalGroup(pid, SIGKILL);
        std::rethrow_exception(pendingError);
      }
      if (cancellation.isSet()) throw CancellationError();
      const int exitCode = (status & 0x7F) == 0 ? (status >> 8) & 0xFF : (status & 0x7F) | 0x80;
      Output output;
      output.exitCode = exitCode;
      output.standardOutput = unicode::decodeLossy(readWholeFile(stdoutPath));
      output.standardError = unicode::decodeLossy(readWholeFile(stderrPath));
      return output;
    }
    if (waited == -1 && errno != EINTR) {
      const int error = errno;
      if (pendingError) std::rethrow_exception(pendingError);
      throw Failure::system("Wait for command", error);
    }
    if (stopTime && now - *stopTime >= giveUpAfter) {
      reapLater(pid);
      std::rethrow_exception(pendingError);
    }
    sleepOnePoll();
  }
}

std::string describe(Failure::Kind kind, int timeout, const std::string& step, int errorNumber) {
  if (kind == Failure::Kind::timedOut) return "Command exceeded its " + std::to_string(timeout) + "-second timeout.";
  return step + ": " + std::generic_category().message(errorNumber);
}

}  // namespace

Failure::Failure(Kind kind, int timeout, std::string step, int errorNumber)
    : kind_(kind),
      timeout_(timeout),
      step_(std::move(step)),
      errorNumber_(errorNumber),
      description_(describe(kind_, timeout_, step_, errorNumber_)) {}

Failure Failure::timedOut(int timeoutSeconds) { return Failure(Kind::timedOut, timeoutSeconds, {}, 0); }

Failure Failure::system(std::string step, int errorNumber) {
  return Failure(Kind::system, 0, std::move(step), errorNumber);
}

Output runBlocking(const std::string& executable, const std::vector<std::string>& arguments,
                   const Environment& environment, const std::optional<fs::path>& workingDirectory,
                   int timeoutSeconds, std::stop_token stop) {
  Cancellation cancellation;
  // Runs at once when the stop was already requested.
  std::stop_callback onStop(stop, [&cancellation] { cancellation.set(); });
  return execute(executable, arguments, environment, workingDirectory, timeoutSeconds, cancellation);
}

void run(std::string executable, std::vector<std::string> arguments, Environment environment,
         std::optional<fs::path> workingDirectory, int timeoutSeconds, std::stop_token stop,
         Completion completion) {
  runPool().submit([executable = std::move(executable), arguments = std::move(arguments),
                    environment = std::move(environment), workingDirectory = std::move(workingDirectory),
                    timeoutSeconds, stop = std::move(stop), completion = std::move(completion)]() mutable {
    std::optional<Result> result;
    try {
      result.emplace(runBlocking(executable, arguments, environment, workingDirectory, timeoutSeconds, stop));
    } catch (...) {
      result.emplace(std::current_exception());
    }
    completion(std::move(*result));
  });
}

Output runSynchronously(const std::string& executable, const std::vector<std::string>& arguments,
                        const Environment& environment, int timeoutSeconds) {
  Cancellation unreachable;
  return execute(executable, arguments, environment, std::nullopt, timeoutSeconds, unreachable);
}

}  // namespace korvani::CommandRunner

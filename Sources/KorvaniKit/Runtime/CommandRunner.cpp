#include "KorvaniKit/Runtime/CommandRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"
#include "KorvaniKit/Runtime/ChildGroups.h"
#include "KorvaniKit/Runtime/ChildStart.h"
#include "KorvaniKit/Runtime/LeftoverFolders.h"
#include "KorvaniKit/Runtime/Threads.h"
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
// holds up another; idle threads retire after a while and are joined by the next submit.
// The pools are never destroyed, so nothing waits on them at process exit.
class WorkerPool {
 public:
  explicit WorkerPool(ThreadName name) : name_(name) {}

  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_) {
      // A retired thread has left its loop and needs the lock no more: joining it here is quick.
      std::erase_if(workers_, [](const Worker& worker) { return worker.retired->load(); });
      auto retired = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(Worker{retired, startThread(name_, [this, retired] {
                                  loop();
                                  retired->store(true);
                                })});
    } else {
      wake_.notify_one();
    }
  }

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> retired;
    std::jthread thread;
  };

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

  const ThreadName name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::list<Worker> workers_;
};

// Runs go here; reapers of abandoned children go to a pool of their own so they never
// hold up a run.
WorkerPool& runPool() {
  static WorkerPool* pool = new WorkerPool("command-run");
  return *pool;
}

WorkerPool& reaperPool() {
  static WorkerPool* pool = new WorkerPool("command-reap");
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

// The run folder is private to us: 0700, made fresh for each call, and names its maker so
// that a start after we were killed removes it.
void createRunFolder(const fs::path& folder) {
  fs::create_directories(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0) throw fileError("Create run folder", folder, errno);
  LeftoverFolders::markOwned(folder);
}

std::string readWholeFile(const fs::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw fileError("Read command output", path, errno);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      throw fileError("Read command output", path, errno);
    }
  }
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

// The group of a leader that has ended but is not collected yet. Going, it sends the rest
// of the group SIGKILL and only then collects the leader, so the group's ID cannot have
// passed to another process when the signal goes out.
class EndedGroup {
 public:
  EndedGroup(pid_t leader, const siginfo_t& ended) : leader_(leader), ended_(ended) {}
  ~EndedGroup() {
    signalGroup(leader_, SIGKILL);
    int status = 0;
    while (::waitpid(leader_, &status, 0) == -1 && errno == EINTR) {
    }
  }
  EndedGroup(const EndedGroup&) = delete;
  EndedGroup& operator=(const EndedGroup&) = delete;

  // The leader's exit status (0-255), or 128 + the signal that ended it.
  int exitCode() const {
    if (ended_.si_code == CLD_EXITED) return ended_.si_status & 0xFF;
    return (ended_.si_status & 0x7F) | 0x80;
  }

 private:
  pid_t leader_;
  siginfo_t ended_;
};

// Removes the run folder on every way out, whatever happened.
struct RunFolderRemoval {
  fs::path folder;
  ~RunFolderRemoval() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// The program that leads each child's group and ends it all when we die (korvani-guard):
// in the build tree for a program run from it, else in the installation's library folder.
// Empty when it is missing: children then lead their groups themselves, and what they start
// may outlive us.
const std::string& groupGuard() {
  static const std::string path = [] {
    const fs::path program = BuildTree::runningProgram();
    const fs::path guard = BuildTree::contains(program) ? fs::path(KORVANI_GUARD_BUILT)
                                                        : program.parent_path().parent_path() / KORVANI_GUARD_INSTALLED;
    return ::access(guard.c_str(), X_OK) == 0 ? guard.string() : std::string();
  }();
  return path;
}

// What a child that could not exec the program reports: the error number of the step that
// failed. As with posix_spawn, every such step counts as the launch.
struct ChildReport {
  int error = 0;
};

// Everything the child needs after the fork, made before it: from the fork to the exec the
// child may only make async-signal-safe calls.
struct ChildPlan {
  const char* executable = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* outputPath = nullptr;
  const char* errorPath = nullptr;
  const char* workingDirectory = nullptr;  // none: ours
  int input = -1;                           // what becomes descriptor 0; /dev/null when -1
  int report = -1;                          // the write end of the pipe that carries a ChildReport
  bool guarded = false;                     // argv starts with the group guard, which execve runs
  pid_t parent = 0;
  bool setsLimit = false;
  rlimit limit{};
  const sigset_t* mask = nullptr;  // the signal mask to exec with
};

[[noreturn]] void failInChild(int reportDescriptor) noexcept {
  const ChildReport report{errno};
  while (::write(reportDescriptor, &report, sizeof report) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Opens `path` as descriptor `target`.
bool openAs(const char* path, int flags, mode_t mode, int target) noexcept {
  const int fd = ::open(path, flags, mode);
  if (fd < 0) return false;
  if (fd != target) {
    if (::dup2(fd, target) < 0) return false;
    ::close(fd);
  }
  return true;
}

[[noreturn]] void becomeChild(const ChildPlan& plan) noexcept {
  ChildStart::resetSignalHandlers();
  // Group 0: the child leads a new group whose ID is its PID, so one signal reaches
  // everything it starts.
  if (::setpgid(0, 0) != 0) failInChild(plan.report);
  // The child ends with us, even when we are killed and cannot end it ourselves. It is kept
  // across the exec; a parent already gone before it was set is caught by its new parent.
  // The guard takes the whole group along on SIGHUP; a program of its own gets SIGKILL.
  if (::prctl(PR_SET_PDEATHSIG, plan.guarded ? SIGHUP : SIGKILL) != 0) failInChild(plan.report);
  if (::getppid() != plan.parent) ::_exit(128 + SIGKILL);
  // Programs that use select() or walk every descriptor expect the limit a session gives,
  // not the one we raised for our own connections.
  if (plan.setsLimit && ::setrlimit(RLIMIT_NOFILE, &plan.limit) != 0) failInChild(plan.report);

  if (plan.input >= 0) {
    if (plan.input != 0 && ::dup2(plan.input, 0) < 0) failInChild(plan.report);
  } else if (!openAs("/dev/null", O_RDONLY, 0, 0)) {
    failInChild(plan.report);
  }
  if (!openAs(plan.outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0600, 1)) failInChild(plan.report);
  if (!openAs(plan.errorPath, O_WRONLY | O_CREAT | O_TRUNC, 0600, 2)) failInChild(plan.report);
  if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0) failInChild(plan.report);
  // Nothing of ours beyond 0, 1 and 2 reaches the child (sockets, the store, other runs'
  // files); the report pipe closes itself at the exec, or, for the guard, as descriptor 3
  // once the program has started.
  if (plan.guarded) {
    if (plan.report == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(plan.report, 3) < 0) failInChild(plan.report);
    if (::close_range(4, ~0U, 0) != 0) failInChild(3);
    ::sigprocmask(SIG_SETMASK, plan.mask, nullptr);
    ::execve(plan.argv[0], plan.argv, plan.envp);
    failInChild(3);
  }
  const unsigned report = static_cast<unsigned>(plan.report);
  if ((report > 3 && ::close_range(3, report - 1, 0) != 0) || ::close_range(report + 1, ~0U, 0) != 0) {
    failInChild(plan.report);
  }
  ::sigprocmask(SIG_SETMASK, plan.mask, nullptr);
  ::execve(plan.executable, plan.argv, plan.envp);
  failInChild(plan.report);
}

// The text the child reads on descriptor 0: in memory, never in a file another process could
// open, nor on a command line every local user can read.
FileDescriptor inputHolding(const std::string& text) {
  FileDescriptor fd(::memfd_create("Korvani-input", MFD_CLOEXEC));
  if (!fd) throw Failure::system("Prepare stdin", errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd.get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw Failure::system("Prepare stdin", errno);
    written += static_cast<std::size_t>(count);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) throw Failure::system("Prepare stdin", errno);
  return fd;
}

// Starts the child and returns its PID once it has exec'd the program; a failure of any step
// before the exec throws with that step.
pid_t startChild(ChildPlan plan, const std::string& executable) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Failure::system("Launch " + executable, errno);
  FileDescriptor reading(ends[0]);
  FileDescriptor writing(ends[1]);
  plan.report = writing.get();
  plan.parent = ::getpid();
  ChildStart start;
  plan.mask = &start.mask();
  auto child = [](void* argument) -> int { becomeChild(*static_cast<const ChildPlan*>(argument)); };
  const pid_t pid = start.start(child, &plan);
  const int forkError = errno;
  if (pid < 0) throw Failure::system("Launch " + executable, forkError);
  // Also from here, so a stop that comes before the child has done it reaches the group.
  ::setpgid(pid, pid);
  writing.reset();

  ChildReport report;
  ssize_t count = 0;
  do {
    count = ::read(reading.get(), &report, sizeof report);
  } while (count < 0 && errno == EINTR);
  if (count == static_cast<ssize_t>(sizeof report)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw Failure::system("Launch " + executable, report.error);
  }
  return pid;
}

Output execute(const std::string& executable, const std::vector<std::string>& arguments,
               const Environment& environment, const std::optional<fs::path>& workingDirectory,
               int timeoutSeconds, const Cancellation& cancellation,
               const std::optional<std::string>& standardInput = std::nullopt) {
  if (cancellation.isSet()) throw CancellationError();

  const fs::path folder = folders::temporary() / (std::string(runFolderPrefix) + UUID().string());
  createRunFolder(folder);
  RunFolderRemoval removal{folder};
  const fs::path stdoutPath = folder / "stdout";
  const fs::path stderrPath = folder / "stderr";

  std::vector<std::string> argvTexts;
  argvTexts.reserve(arguments.size() + 2);
  const std::string& guard = groupGuard();
  if (!guard.empty()) argvTexts.push_back(guard);
  argvTexts.push_back(executable);
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envpTexts;
  envpTexts.reserve(environment.size());
  for (const auto& [key, value] : environment) envpTexts.push_back(key + "=" + value);

  FileDescriptor input;
  if (standardInput) input = inputHolding(*standardInput);

  pid_t pid = 0;
  {
    CStringArray argv(argvTexts);
    CStringArray envp(envpTexts);
    ChildPlan plan;
    plan.executable = executable.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.outputPath = stdoutPath.c_str();
    plan.errorPath = stderrPath.c_str();
    plan.workingDirectory = workingDirectory ? workingDirectory->c_str() : nullptr;
    plan.input = input.get();
    plan.guarded = !guard.empty();
    if (const auto limit = ChildDescriptorLimit::forChild()) {
      plan.limit = *limit;
      plan.setsLimit = true;
    }
    pid = startChild(plan, executable);
  }
  input.reset();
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

    // Looked at, not collected: while the ended leader is a zombie its PID, and with it the
    // group's ID, cannot be reused, so the group can still be signalled safely.
    siginfo_t ended{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && ended.si_pid == pid) {
      // Whatever the program left running in its group (a helper it started and never
      // waited for) ends with it, whichever way the call ends.
      const EndedGroup group(pid, ended);
      if (pendingError) std::rethrow_exception(pendingError);
      if (cancellation.isSet()) throw CancellationError();
      Output output;
      output.exitCode = group.exitCode();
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
                   int timeoutSeconds, std::stop_token stop, const std::optional<std::string>& standardInput) {
  Cancellation cancellation;
  // Runs at once when the stop was already requested.
  std::stop_callback onStop(stop, [&cancellation] { cancellation.set(); });
  return execute(executable, arguments, environment, workingDirectory, timeoutSeconds, cancellation, standardInput);
}

void run(std::string executable, std::vector<std::string> arguments, Environment environment,
         std::optional<fs::path> workingDirectory, int timeoutSeconds, std::stop_token stop,
         Completion completion) {
  runPool().submit([executable = std::move(executable), arguments = std::move(arguments),
                    environment = std::move(environment), workingDirectory = std::move(workingDirectory),
                    timeoutSeconds, stop = std::move(stop), completion = std::move(completion)]() mutable {
    std::optional<Result> result;
    try {
      result.emplace(runBlocking(executable, arguments, environment, workingDirectory, timeoutSeconds, stop, std::nullopt));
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

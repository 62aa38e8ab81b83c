#include "Platform/DetachedLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"
#include "KorvaniKit/Runtime/ChildStart.h"

namespace korvani::platform {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Everything both children need, made before the first starts: from there to the exec they
// make only async-signal-safe calls. Both run in our memory while we wait, so the error of a
// step that failed is left here for us.
struct Launch {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int devNull = -1;
  int highestDescriptor = 0;
  std::optional<rlimit> limit;
  ChildStart* programStart = nullptr;
  int error = 0;
};

// The program's own steps, in a new session no one of ours leads.
int becomeProgram(void* argument) {
  auto& launch = *static_cast<Launch*>(argument);
  ChildStart::resetSignalHandlers();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (const int number : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(number, &standard, nullptr);
  // The limit we were started with, not the one we raised for our own connections.
  if (launch.limit) ::setrlimit(RLIMIT_NOFILE, &*launch.limit);
  ::dup2(launch.devNull, STDIN_FILENO);
  ::dup2(launch.devNull, STDOUT_FILENO);
  // Nothing of ours (sockets, the store, the listener) may stay open in the program.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int descriptor = 3; descriptor < launch.highestDescriptor; ++descriptor) {
      ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(launch.path, launch.argv, launch.envp);
  launch.error = errno;
  ::_exit(127);
}

// The go-between: it leaves our session, starts the program and ends at once, so the program
// is handed to the system's reaper and not left to us.
int becomeGoBetween(void* argument) {
  auto& launch = *static_cast<Launch*>(argument);
  ::setsid();
  // Returns once the program has exec'd or ended.
  if (launch.programStart->start(becomeProgram, &launch) < 0) launch.error = errno;
  ::_exit(0);
}

}  // namespace

int startDetached(const std::string& path, std::vector<std::string> argv, std::vector<std::string> envp) {
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  rlimit limits{};
  const int highestDescriptor = ::getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur != RLIM_INFINITY
                                    ? static_cast<int>(std::min<rlim_t>(limits.rlim_cur, 65536))
                                    : 65536;
  FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) return errno;

  ChildStart goBetweenStart;
  ChildStart programStart;
  Launch launch{path.c_str(), argvPointers.data(), envpPointers.data(), devNull.get(), highestDescriptor,
                ChildDescriptorLimit::forChild(), &programStart, 0};
  const pid_t goBetween = goBetweenStart.start(becomeGoBetween, &launch);
  if (goBetween < 0) return errno;
  int status = 0;
  while (::waitpid(goBetween, &status, 0) < 0 && errno == EINTR) {
  }
  return launch.error;
}

}  // namespace korvani::platform

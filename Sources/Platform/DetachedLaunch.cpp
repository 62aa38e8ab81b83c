#include "Platform/DetachedLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"

namespace korvani::platform {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

int startDetached(const std::string& path, std::vector<std::string> argv, std::vector<std::string> envp) {
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  rlimit limits{};
  const int highestDescriptor = ::getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur != RLIM_INFINITY
                                    ? static_cast<int>(std::min<rlim_t>(limits.rlim_cur, 65536))
                                    : 65536;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  FileDescriptor reportRead(ends[0]);
  FileDescriptor reportWrite(ends[1]);
  FileDescriptor devNullOwned(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNullOwned) return errno;
  // The numbers the child uses: it ends with _exit or exec, never running destructors.
  const int report[2] = {reportRead.get(), reportWrite.get()};
  const int devNull = devNullOwned.get();
  const auto limit = ChildDescriptorLimit::forChild();

  // Between fork and exec only async-signal-safe calls: everything was prepared above.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const pid_t program = ::fork();
    if (program != 0) {
      if (program < 0) {
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
      }
      ::_exit(0);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (const int number : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(number, &standard, nullptr);
    // The limit we were started with, not the one we raised for our own connections.
    if (limit) ::setrlimit(RLIMIT_NOFILE, &*limit);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    // Nothing of ours (sockets, the store, the listener) may stay open in the program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int descriptor = 3; descriptor < highestDescriptor; ++descriptor) ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
    ::execve(path.c_str(), argvPointers.data(), envpPointers.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }

  const int forkError = child < 0 ? errno : 0;
  reportWrite.reset();
  devNullOwned.reset();
  if (child < 0) return forkError;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes on a successful exec; otherwise it carries the error.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(reportRead.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  reportRead.reset();
  if (got == static_cast<ssize_t>(sizeof error)) return error == 0 ? ECHILD : error;
  return 0;
}

}  // namespace korvani::platform

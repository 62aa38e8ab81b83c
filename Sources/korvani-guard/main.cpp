// korvani-guard PROGRAM [ARGUMENT…]
//
// Leads the process group of one program the app starts, so that everything the program
// starts in turn ends when the app dies. The kernel's parent-death signal reaches only the
// app's direct child: a program that started helpers of its own, killed with the app, would
// leave them running. The runner starts this guard as the group's leader with the
// parent-death signal SIGHUP; the guard starts the program in its group and waits for it.
//
// - The app gone (SIGHUP): the whole group gets SIGKILL, the guard included.
// - SIGTERM, SIGINT and SIGQUIT sent to the group reach the program; the guard stays to pass
//   on how the program ended, and ends with SIGKILL like the rest.
// - The program's exit status is the guard's; a program ended by a signal gives 128 + its
//   number, as a shell reports it.
// - Descriptor 3 is the runner's report pipe: a program that cannot be started writes its
//   error number there; it closes itself when the program starts.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

extern char** environ;

namespace {

constexpr int reportDescriptor = 3;

void report(int error) {
  while (::write(reportDescriptor, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

void endGroup(int) { ::kill(0, SIGKILL); }

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) return 127;
  struct sigaction hangUp {};
  hangUp.sa_handler = endGroup;
  ::sigemptyset(&hangUp.sa_mask);
  ::sigaction(SIGHUP, &hangUp, nullptr);
  // Before the handler was in place the signal ended the guard alone, before the program
  // started: nothing is lost in between.
  sigset_t hangUpOnly;
  ::sigemptyset(&hangUpOnly);
  ::sigaddset(&hangUpOnly, SIGHUP);
  ::sigprocmask(SIG_UNBLOCK, &hangUpOnly, nullptr);
  ::fcntl(reportDescriptor, F_SETFD, FD_CLOEXEC);

  const pid_t program = ::fork();
  if (program < 0) {
    report(errno);
    return 127;
  }
  if (program == 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGHUP, &standard, nullptr);
    ::execve(argv[1], argv + 1, environ);
    report(errno);
    ::_exit(127);
  }
  ::close(reportDescriptor);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int number : {SIGTERM, SIGINT, SIGQUIT}) ::sigaction(number, &ignore, nullptr);

  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

/*
 * Maps a separate stack, then clones a child that shares this process's memory and suspends the
 * calling thread until the child execs or exits. The constructor cannot report a failed mapping,
 * so start() does.
 */
#include "KorvaniKit/Runtime/ChildStart.h"

#include <sched.h>
#include <sys/mman.h>

#include <cerrno>

namespace korvani {

namespace {

// The child's steps up to its exec need little: no allocation, no deep calls.
constexpr std::size_t stackSize = 256 * 1024;

}  // namespace

ChildStart::ChildStart() noexcept {
  void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    mapError_ = errno;
  } else {
    stack_ = stack;
  }
}

ChildStart::~ChildStart() {
  if (stack_) ::munmap(stack_, stackSize);
}

pid_t ChildStart::start(int (*entry)(void* argument), void* argument) noexcept {
  if (!stack_) {
    errno = mapError_;
    return -1;
  }
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask_);
  // The stack grows downwards, so clone gets the address just past its end.
  const pid_t pid = ::clone(entry, static_cast<char*>(stack_) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, argument);
  // Kept so that restoring the mask cannot hide clone's error from the caller.
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  errno = error;
  return pid;
}

void ChildStart::resetSignalHandlers() noexcept {
  for (int number = 1; number < NSIG; ++number) {
    // The system does not let these two be changed.
    if (number == SIGKILL || number == SIGSTOP) continue;
    struct sigaction action {};
    if (::sigaction(number, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_IGN && number != SIGPIPE) continue;
    if (action.sa_handler == SIG_DFL && !(action.sa_flags & SA_SIGINFO)) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(number, &fallback, nullptr);
  }
}

}  // namespace korvani

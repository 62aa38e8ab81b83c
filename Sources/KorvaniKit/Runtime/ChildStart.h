#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace korvani {

// Starts a child process without a copy of the app: the child runs in our memory, on a small
// stack of its own, until it execs or ends, and the start returns only then (as vfork does,
// and posix_spawn inside). A fork would mark every page of ours copy-on-write, and each
// thread's next write to each page would then fault: with a large list in memory that stalls
// the GUI thread's next paints. Every way of starting a program starts it here.
//
// The child makes only async-signal-safe calls and writes nothing of ours but its stack (and
// errno, while the thread that started it waits). Signal handlers are not shared: the child
// resets its own (`resetSignalHandlers`) before it unblocks signals.
class ChildStart {
 public:
  // Maps the child's stack; a start fails with the mapping's error when that failed.
  ChildStart() noexcept;
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;

  // Runs `entry(argument)` in a new child process, whose end signals us with SIGCHLD, and
  // returns once it has exec'd or ended: its PID, or -1 with errno. Every signal is blocked
  // on this thread meanwhile, so none of our handlers runs in the child before it has reset
  // them; the child sets `mask()` again before its exec. One child at a time per stack.
  pid_t start(int (*entry)(void* argument), void* argument) noexcept;

  // The signal mask of the thread that made the last start, as it was before it.
  const sigset_t& mask() const { return mask_; }

  // In the child: every caught signal gets its default action back. An ignored one stays
  // ignored, but SIGPIPE, which the app ignores for its own writes, goes back to its default
  // as in a shell.
  static void resetSignalHandlers() noexcept;

 private:
  void* stack_ = nullptr;
  int mapError_ = 0;
  sigset_t mask_{};
};

}  // namespace korvani

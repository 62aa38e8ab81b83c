#include "Korvani/App/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <QSocketNotifier>

#include "KorvaniKit/Runtime/ChildGroups.h"

namespace korvani {

namespace {

// What the handler may touch; a signal handler has no other way to reach the app.
std::atomic<int> writeEnd{-1};
std::atomic<int> readEnd{-1};
std::atomic<QuitSignals::Clock> handlerClock{&QuitSignals::bootClock};
// When the first signal arrived, 0 before one did. One atomic, so that two signals handled
// on two threads at once agree on which came first and when.
std::atomic<std::int64_t> firstAt{0};

void onSignal(int signal) {
  const int savedErrno = errno;
  const std::int64_t now = std::max<std::int64_t>(handlerClock.load()(), 1);
  std::int64_t first = 0;
  if (firstAt.compare_exchange_strong(first, now)) {
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load();
    if (fd >= 0) {
      const ssize_t written = ::write(fd, &number, 1);
      static_cast<void>(written);
    }
    errno = savedErrno;
    return;
  }
  // The same stop sent again (to the process, then to its group), perhaps read from the
  // clock before the first one was: nothing more to do.
  if (!QuitSignals::asksAgain(std::chrono::nanoseconds(now - first))) {
    errno = savedErrno;
    return;
  }
  ChildGroups::signalAll(SIGKILL);
  ::_exit(128 + signal);
}

void install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : QuitSignals::handled) ::sigaction(signal, &action, nullptr);
}

}  // namespace

std::int64_t QuitSignals::bootClock() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QuitSignals::QuitSignals(QObject* parent, Clock clockToUse) : QObject(parent) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd = ends[0];
  writeEnd = ends[1];
  handlerClock = clockToUse ? clockToUse : &bootClock;
  firstAt = 0;
  notifier_ = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
  install(onSignal);
}

QuitSignals::~QuitSignals() {
  if (!notifier_) return;
  install(SIG_DFL);
  ::close(writeEnd.exchange(-1));
  ::close(readEnd.exchange(-1));
}

void QuitSignals::readPipe() {
  unsigned char number = 0;
  while (::read(readEnd.load(), &number, 1) == 1) emit received(number);
}

}  // namespace korvani

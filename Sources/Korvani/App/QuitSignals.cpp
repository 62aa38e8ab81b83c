#include "Korvani/App/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QSocketNotifier>

#include "KorvaniKit/Runtime/ChildGroups.h"

namespace korvani {

namespace {

// What the handler may touch; a signal handler has no other way to reach the app.
std::atomic<int> writeEnd{-1};
std::atomic<int> readEnd{-1};
std::atomic<int> signalsSeen{0};

void onSignal(int signal) {
  const int savedErrno = errno;
  if (signalsSeen.fetch_add(1) == 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load();
    if (fd >= 0) {
      const ssize_t written = ::write(fd, &number, 1);
      static_cast<void>(written);
    }
    errno = savedErrno;
    return;
  }
  // Asked again: the quit is stuck or too slow for whoever sends the signals.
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

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd = ends[0];
  writeEnd = ends[1];
  signalsSeen = 0;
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

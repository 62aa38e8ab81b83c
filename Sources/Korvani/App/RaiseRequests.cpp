/*
 * Carries SIGUSR1 from a signal handler to the GUI thread as a Qt signal. The handler writes a
 * byte, the notifier wakes the event loop, and readPipe() empties the pipe and emits once. The
 * write end is a file-level atomic, since a handler gets no object to work on; the pipe must exist
 * before the handler goes in.
 */
#include "Korvani/App/RaiseRequests.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <QSocketNotifier>

namespace korvani {

namespace {

std::atomic<int> writeEnd{-1};

void onRequest(int) {
  // write() may change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  const unsigned char byte = 1;
  if (const int fd = writeEnd.load(); fd >= 0) {
    const ssize_t written = ::write(fd, &byte, 1);
    static_cast<void>(written);
  }
  errno = savedErrno;
}

void install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

RaiseRequests::RaiseRequests(QObject* parent) : QObject(parent) {
  int ends[2];
  // Non-blocking, so that a full pipe cannot stall the handler and readPipe() stops once the pipe
  // is empty.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    install(SIG_IGN);
    std::cerr << "Korvani cannot take requests to show its window: " << std::strerror(error) << ".\n" << std::flush;
    return;
  }
  readEnd_.reset(ends[0]);
  writeEnd = ends[1];
  notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &RaiseRequests::readPipe);
  install(onRequest);
}

RaiseRequests::~RaiseRequests() {
  if (!notifier_) return;
  // Ignored from now on: a request that comes while the app ends must not change its status.
  install(SIG_IGN);
  FileDescriptor(writeEnd.exchange(-1)).reset();
  readEnd_.reset();
}

void RaiseRequests::readPipe() {
  unsigned char bytes[64];
  bool any = false;
  while (::read(readEnd_.get(), bytes, sizeof bytes) > 0) any = true;
  if (any) emit requested();
}

}  // namespace korvani

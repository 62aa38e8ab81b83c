#pragma once

// SIGTERM and SIGINT (what a desktop session or systemd sends at logout, and Ctrl+C in a
// terminal), SIGHUP (a closed terminal, a dropped ssh session) and SIGQUIT (Ctrl+\) go
// through the quit sequence like the Quit command: nothing unsaved is lost and
// the children's process groups end with their runs. The handler only writes the signal's
// number into a pipe that the GUI thread reads. The quit ends the process within a few
// seconds even when it fails or hangs (AppDelegate).
//
// One stop is often sent twice: coreutils' `timeout` signals the process and then its
// process group, microseconds apart, and systemd may follow its SIGTERM with a SIGHUP. So
// any of these signals within `sameRequest` of the first is that same request. One asked
// for after that ends the process at once, after killing every child's process group:
// whoever sends it finds the quit stuck or too slow.

#include <chrono>
#include <csignal>
#include <cstdint>

#include <QObject>

class QSocketNotifier;

namespace korvani {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  static constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  static constexpr std::chrono::milliseconds sameRequest{1000};

  // Nanoseconds on a clock that counts on while the machine sleeps; called in the signal
  // handler, so it must be async-signal-safe.
  using Clock = std::int64_t (*)() noexcept;
  static std::int64_t bootClock() noexcept;

  // Installs the handlers for the process; at most one instance at a time. Tests give a
  // clock of their own.
  explicit QuitSignals(QObject* parent = nullptr, Clock clock = &bootClock);
  // Puts the default handlers back.
  ~QuitSignals() override;

  // Whether a signal `sinceFirst` after the first one asks again rather than repeating it.
  static constexpr bool asksAgain(std::chrono::nanoseconds sinceFirst) { return sinceFirst >= sameRequest; }

 signals:
  // The first of the handled signals, on the GUI thread.
  void received(int signal);

 private:
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace korvani

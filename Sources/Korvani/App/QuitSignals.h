#pragma once

// SIGTERM and SIGINT (what a desktop session or systemd sends at logout, and Ctrl+C in a
// terminal), SIGHUP (a closed terminal, a dropped ssh session) and SIGQUIT (Ctrl+\) go
// through the quit sequence like the Quit command: nothing unsaved is lost and
// the children's process groups end with their runs. The handler only writes the signal's
// number into a pipe that the GUI thread reads. The quit ends the process within a few
// seconds even when it fails or hangs (AppDelegate). A second signal ends the process at
// once after killing every child's process group.

#include <csignal>

#include <QObject>

class QSocketNotifier;

namespace korvani {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  static constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

  // Installs the handlers for the process; at most one instance at a time.
  explicit QuitSignals(QObject* parent = nullptr);
  // Puts the default handlers back.
  ~QuitSignals() override;

 signals:
  // The first of the handled signals, on the GUI thread.
  void received(int signal);

 private:
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace korvani

#pragma once

// A second windowed launch on the same store asks the running app to bring its window
// forward with SIGUSR1. The handler only writes into a pipe that the GUI thread reads;
// it is installed before the app records itself as the store's holder, so no request
// meets the default action (which would end the app).

#include <QObject>

class QSocketNotifier;

namespace korvani {

class RaiseRequests : public QObject {
  Q_OBJECT

 public:
  // Installs the handler for the process; at most one instance at a time.
  explicit RaiseRequests(QObject* parent = nullptr);
  // Ignores later requests.
  ~RaiseRequests() override;

 signals:
  // On the GUI thread, once per batch of requests.
  void requested();

 private:
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
  int readEnd_ = -1;
};

}  // namespace korvani

#pragma once

// A second windowed launch on the same store asks the running app to bring its window
// forward with SIGUSR1. The handler only writes into a pipe that the GUI thread reads;
// it is installed before the app records itself as the store's holder, so no request
// meets the default action (which would end the app).

#include <QObject>

#ifndef Q_MOC_RUN
#include "KorvaniKit/Foundation/FileDescriptor.h"
#endif

class QSocketNotifier;

namespace korvani {

class RaiseRequests : public QObject {
  Q_OBJECT

 public:
  // Installs the handler for the process; at most one instance at a time. Without a pipe
  // (the process is out of descriptors) requests are ignored rather than left to end it.
  explicit RaiseRequests(QObject* parent = nullptr);
  // Ignores later requests.
  ~RaiseRequests() override;

 signals:
  // On the GUI thread, once per batch of requests.
  void requested();

 private:
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
  FileDescriptor readEnd_;
};

}  // namespace korvani

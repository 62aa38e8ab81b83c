#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <QApplication>

#include "KorvaniKit/Runtime/SerialExecutor.h"

// App tests run with a QApplication (offscreen when QT_QPA_PLATFORM says so).
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  auto app = std::make_unique<QApplication>(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // What the last test let go of may still be ending on a worker (a store released by its
  // own job, or by a job the event loop never ran and drops with the application): the
  // static objects it reads go only once it has.
  app.reset();
  if (!korvani::SerialExecutor::waitForEveryJob(std::chrono::seconds(10))) {
    std::fprintf(stderr, "A worker's job was still running 10 seconds after the last test ended.\n");
  }
  return status;
}

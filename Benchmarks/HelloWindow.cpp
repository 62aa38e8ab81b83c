// The anchor for start-up: a hello-world Qt Widgets window built with the app's flags. It
// exits as soon as its window is first exposed. Run by StartupBenchmarks.

#include <QApplication>
#include <QLabel>

#include "FirstWindow.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  FirstWindowExit exitOnFirstWindow;
  application.installEventFilter(&exitOnFirstWindow);
  QLabel hello("Hello, world");
  hello.resize(320, 200);
  hello.show();
  return application.exec();
}

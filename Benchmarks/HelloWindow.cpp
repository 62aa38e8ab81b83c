// The anchor for start-up: a hello-world Qt Widgets window built with the app's flags. It
// exits as soon as its window is first drawn. Run by StartupBenchmarks.

#include <QApplication>
#include <QLabel>

#include "FirstWindow.h"

int main(int argc, char* argv[]) {
  FirstWindowApplication application(argc, argv);
  QLabel hello("Hello, world");
  hello.resize(320, 200);
  hello.show();
  return application.exec();
}

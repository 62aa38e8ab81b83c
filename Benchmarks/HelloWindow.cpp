// The anchor for start-up: a hello-world Qt Widgets window built with the app's flags. It
// exits as soon as its window is first drawn. Run by StartupBenchmarks.
//
//   HelloWindow [--size WIDTHxHEIGHT]   the window's size, 320x200 unless given

#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <string>

#include "FirstWindow.h"

int main(int argc, char* argv[]) {
  FirstWindowApplication application(argc, argv);
  int width = 320, height = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
  }
  QLabel hello("Hello, world");
  hello.resize(width, height);
  hello.show();
  return application.exec();
}

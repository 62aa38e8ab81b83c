#include <QApplication>

#include "Korvani/MainWindow.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Korvani");
  QApplication::setOrganizationName("Korvani");
  korvani::MainWindow window;
  window.show();
  return QApplication::exec();
}

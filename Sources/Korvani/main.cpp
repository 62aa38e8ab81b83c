/*
 * Starts the Qt application, installs the settings store before the main window is built, then
 * returns the event loop's exit code.
 */
#include <memory>

#include <QApplication>

#include "Korvani/MainWindow.h"
#include "Korvani/SettingsStore.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Korvani");
  QApplication::setOrganizationName("Korvani");
  korvani::UserDefaults::setStandard(std::make_shared<korvani::SettingsStore>());
  korvani::MainWindow window;
  window.show();
  return QApplication::exec();
}

// The app as main.cpp starts it, ending the process when its first window is exposed.
// Run by StartupBenchmarks with APP_STORE naming a seeded store.

#include <memory>

#include <QApplication>

#include "FirstWindow.h"
#include "Korvani/App/App.h"
#include "Korvani/Store/SettingsStore.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Korvani");
  QApplication::setOrganizationName("Korvani");
  QApplication::setApplicationVersion(QString::fromStdString(korvani::AppVersion::current().name));
  QApplication::setQuitOnLastWindowClosed(false);
  FirstWindowExit exitOnFirstWindow;
  application.installEventFilter(&exitOnFirstWindow);
  korvani::UserDefaults::setStandard(std::make_shared<korvani::SettingsStore>());
  korvani::KorvaniApp app;
  return app.exec();
}

#include <memory>

#include <QApplication>

#include "Korvani/App/App.h"
#include "Korvani/Store/SettingsStore.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Korvani");
  QApplication::setOrganizationName("Korvani");
  QApplication::setApplicationVersion(QString::fromStdString(korvani::AppVersion::current().name));
  // Every quit, also the last window closing, goes through the quit sequence, which ends
  // the event loop itself once the shutdown has finished.
  QApplication::setQuitOnLastWindowClosed(false);
  korvani::UserDefaults::setStandard(std::make_shared<korvani::SettingsStore>());

  korvani::KorvaniApp app;
  return app.exec();
}

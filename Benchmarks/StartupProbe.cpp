// The app as main.cpp starts it, on the store APP_STORE names. Run by StartupBenchmarks.
//
//   StartupProbe             ends the process when the first window is drawn
//   StartupProbe --stalls S  keeps the app running until S seconds after its first window
//                            and prints the longest time the GUI thread went without
//                            serving its event loop (a probe timer ticking every 2 ms)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "FirstWindow.h"
#include "Korvani/App/App.h"
#include "Korvani/Store/SettingsStore.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace {

// Measures the gaps between the ticks of a fast timer on the GUI thread. The first tick
// comes once the event loop runs, so the time before it is the construction, reported
// on its own.
class StallProbe : public QObject {
 public:
  StallProbe(double seconds) : seconds_(seconds) {
    clock_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
  }

  void windowShown() {
    // Ticks held up by the first frame count: the frame is part of the start.
    if (shownAt_ >= 0) return;
    shownAt_ = clock_.elapsed();
    QTimer::singleShot(static_cast<int>(seconds_ * 1000), this, [this] { report(); });
  }

 private:
  void tick() {
    const qint64 now = clock_.elapsed();
    if (last_ < 0) {
      construction_ = now;
    } else if (now - last_ > longest_) {
      longest_ = now - last_;
      longestAt_ = last_;
    }
    last_ = now;
  }

  void report() {
    std::printf("construction %lld ms, first window at %lld ms, longest stall %lld ms (from %lld ms)\n",
                static_cast<long long>(construction_), static_cast<long long>(shownAt_),
                static_cast<long long>(longest_), static_cast<long long>(longestAt_));
    std::fflush(stdout);
    std::_Exit(0);
  }

  double seconds_;
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = -1;
  qint64 construction_ = 0;
  qint64 longest_ = 0;
  qint64 longestAt_ = 0;
  qint64 shownAt_ = -1;
};

}  // namespace

int main(int argc, char* argv[]) {
  double stallSeconds = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--stalls") stallSeconds = std::atof(argv[i + 1]);
  }
  FirstWindowApplication application(argc, argv);
  QApplication::setApplicationName("Korvani");
  QApplication::setOrganizationName("Korvani");
  QApplication::setApplicationVersion(QString::fromStdString(korvani::AppVersion::current().name));
  QApplication::setQuitOnLastWindowClosed(false);
  std::unique_ptr<StallProbe> stalls;
  if (stallSeconds >= 0) {
    stalls = std::make_unique<StallProbe>(stallSeconds);
    application.firstWindowShown = [probe = stalls.get()] { probe->windowShown(); };
  }
  korvani::UserDefaults::setStandard(std::make_shared<korvani::SettingsStore>());
  korvani::KorvaniApp app;
  return app.exec();
}

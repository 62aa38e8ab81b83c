// The app as main.cpp starts it, on the store APP_STORE names. Run by StartupBenchmarks.
//
//   StartupProbe             ends the process when the first window is drawn
//   StartupProbe --stalls S  keeps the app running until S seconds after its first window
//                            and prints the longest time the GUI thread went without
//                            serving its event loop (a probe timer ticking every 2 ms),
//                            the time of the match list's first read (from the moment the
//                            list asks for it, while the window is built, until its rows
//                            arrive on the GUI thread), how long of that the rows waited
//                            for the GUI thread after the reader's worker handed them over,
//                            and, once the stalls are measured, the raw SQLite scan of the
//                            same columns in this process (the read's anchor; the best of
//                            five), once the read has ended; with the major page faults of
//                            the process and the bytes it had fetched from the disk until
//                            the rows arrived. With APP_RAW_BY_PROCESSOR set, the raw scan
//                            also runs on each processor the probe may use in turn (the best
//                            of three on each), and the best of the fastest and of the
//                            slowest processor are reported: on a virtual machine one
//                            processor may scan half again as slowly as another in the same
//                            minute, and the read runs on whichever it is given.
//   StartupProbe --threads S keeps the app running S seconds after its first window, then
//                            prints its threads by name ("threads idle: name=count ..."),
//                            shows the Searches page and the Matches page again twice,
//                            each time until the list's rows are in and its reader idle,
//                            and prints the threads again ("threads after page switches:
//                            ...", and those the switches made that still run) with the
//                            whole reads of the store the switches made.
//   StartupProbe --first-scan prints how long one raw scan of the list's columns takes as the
//                            first thing a process does, its heap readied as the app's list
//                            worker readies its own: the scan in the state the app's first
//                            read meets (caches holding none of it), where the anchor above
//                            is the best of five back to back.
//                            On standard error: the five events after the first window whose
//                            handling took the GUI thread the most processor time, with
//                            their receivers, and the five longest sent from inside another
//                            (what a slice over a frame is made of)

#include <chrono>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "FirstWindow.h"
#include "SampleData.h"
#include "Korvani/App/App.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Store/SettingsStore.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Platform/ResidentMemory.h"
#include "Support/MatchReaderProbe.h"

namespace {

using korvani::testing::MatchReaderProbe;

// Measures the gaps between the ticks of a fast timer on the GUI thread. The first tick
// comes once the event loop runs, so the time before it is the construction, reported
// on its own.
class StallProbe : public QObject {
 public:
  StallProbe(double seconds, std::shared_ptr<MatchReaderProbe> reader) : seconds_(seconds), reader_(std::move(reader)) {
    clock_.start();
    origin_ = std::chrono::steady_clock::now();
    startMajorFaults_ = majorFaults();
    startDiskBytes_ = diskBytesRead();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    // The first event posted, so the first thing the event loop does: when it began. The
    // window and its list exist by then.
    QTimer::singleShot(0, this, [this] {
      loopStart_ = clock_.elapsed();
      findList();
    });
  }

  // The longest handlings of single events after the first frame, for the report.
  void eventHandled(QObject* receiver, QEvent::Type type, double cpu, int depth = 0) {
    if (shownAt_ < 0 || cpu < 2.0 || !receiver) return;
    QString who = QString::fromLatin1(receiver->metaObject()->className());
    if (!receiver->objectName().isEmpty()) who += " \"" + receiver->objectName() + "\"";
    if (auto* parent = receiver->parent()) who += " in " + QString::fromLatin1(parent->metaObject()->className());
    auto& list = depth == 0 ? slowest_ : slowestInner_;
    list.push_back({cpu, static_cast<int>(type), who.toStdString(), clock_.elapsed(), depth});
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.cpu > b.cpu; });
    if (list.size() > 5) list.pop_back();
  }

  void windowShown() {
    // Ticks held up by the first frame count: the frame is part of the start.
    if (shownAt_ >= 0) return;
    shownAt_ = clock_.elapsed();
    shownCPU_ = threadCPUMilliseconds();
    QTimer::singleShot(static_cast<int>(seconds_ * 1000), this, [this] { report(); });
  }

 private:
  static long majorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_majflt;
  }

  // What the process had fetched from storage, read-ahead included: pages the page cache
  // no longer held.
  static long diskBytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
      if (key == "read_bytes:") return value;
    }
    return 0;
  }

  // The best of three raw scans on each processor this process may use, one processor at
  // a time: {fastest processor's, slowest processor's}.
  static std::pair<double, double> rawScanByProcessor(const char* store) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {-1, -1};
    double fastest = -1, slowest = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      double best = -1;
      std::thread scanner([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        for (int i = 0; i < 3; ++i) {
          const auto start = std::chrono::steady_clock::now();
          korvani::bench::rawListScan(store);
          const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          if (best < 0 || took < best) best = took;
        }
      });
      scanner.join();
      if (fastest < 0 || best < fastest) fastest = best;
      slowest = std::max(slowest, best);
    }
    return {fastest, slowest};
  }

  static double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  }

  // A gap is the GUI thread's own work or time it waited for a processor: its CPU time in
  // the gap tells them apart.
  void tick() {
    const qint64 now = clock_.elapsed();
    const double cpu = threadCPUMilliseconds();
    findList();
    // Work after the first frame: in the gap that holds the frame, only what followed it
    // (the frame itself is the start's).
    if (!frameDrawn_ && shownAt_ >= 0) busiest_ = std::max(busiest_, cpu - shownCPU_);
    if (last_ < 0) {
      construction_ = now;
    } else {
      if (frameDrawn_) busiest_ = std::max(busiest_, cpu - lastCPU_);
      if (now - last_ > longest_) {
        longest_ = now - last_;
        longestAt_ = last_;
        longestBusy_ = cpu - lastCPU_;
      }
    }
    last_ = now;
    lastCPU_ = cpu;
    frameDrawn_ = shownAt_ >= 0;
  }

  void findList() {
    if (list_) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* list = window->findChild<korvani::MatchesList*>()) {
        list_ = list;
        list->refresh()->observe([this] {
          if (readMajorFaults_ < 0 && list_ && list_->firstLoadArrived()) {
            readMajorFaults_ = majorFaults() - startMajorFaults_;
            readDiskBytes_ = diskBytesRead() - startDiskBytes_;
          }
        });
        return;
      }
    }
  }

  void report() {
    // A read longer than the stall window (a million postings) is waited for, so the raw
    // scans never run beside it.
    const bool arrived = list_ && list_->firstLoadArrived();
    if (!arrived && clock_.elapsed() - shownAt_ < 120000) {
      QTimer::singleShot(100, this, [this] { report(); });
      return;
    }
    double raw = 0;
    std::pair<double, double> byProcessor{-1, -1};
    if (const char* store = std::getenv("APP_STORE")) {
      std::vector<double> scans;
      for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        korvani::bench::rawListScan(store);
        scans.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      raw = *std::min_element(scans.begin(), scans.end());
      if (std::getenv("APP_RAW_BY_PROCESSOR")) byProcessor = rawScanByProcessor(store);
    }
    // The read is dated from the list's ask to its rows' arrival, both noted by the list;
    // the reader notes when its worker handed the rows over.
    double read = -1, waited = -1, askedAt = -1;
    if (arrived) {
      const auto asked = list_->firstLoadAsked();
      const auto rows = *list_->firstLoadArrived();
      const auto ended = reader_->firstRowsHandedOver();
      auto ms = [](auto span) { return std::chrono::duration<double, std::milli>(span).count(); };
      if (asked) read = ms(rows - *asked);
      if (asked) askedAt = ms(*asked - origin_);
      if (ended) waited = ms(rows - *ended);
    }
    if (readMajorFaults_ < 0) readMajorFaults_ = majorFaults() - startMajorFaults_;
    if (readDiskBytes_ < 0) readDiskBytes_ = diskBytesRead() - startDiskBytes_;
    std::printf("construction %lld ms, first window at %lld ms, longest stall %lld ms (from %lld ms), "
                "first read %.1f ms, raw scan %.1f ms, busy %.1f ms in the longest stall, at most %.1f ms after "
                "the first window, rows waited %.1f ms for the GUI thread, read asked at %.1f ms, %ld major faults "
                "until the rows arrived, %ld KiB from the disk until then, raw scan by processor %.1f to %.1f ms\n",
                static_cast<long long>(construction_), static_cast<long long>(shownAt_),
                static_cast<long long>(longest_), static_cast<long long>(longestAt_), read, raw, longestBusy_,
                busiest_, waited, askedAt, readMajorFaults_, readDiskBytes_ / 1024, byProcessor.first,
                byProcessor.second);
    std::fflush(stdout);
    for (const auto& event : slowest_) {
      std::fprintf(stderr, "  event %d at %lld ms: %.1f ms of the GUI thread, to %s\n", event.type,
                   static_cast<long long>(event.at), event.cpu, event.receiver.c_str());
    }
    for (const auto& event : slowestInner_) {
      std::fprintf(stderr, "    inside another, %d deep: event %d at %lld ms: %.1f ms, to %s\n", event.depth,
                   event.type, static_cast<long long>(event.at), event.cpu, event.receiver.c_str());
    }
    std::fflush(stderr);
    std::_Exit(0);
  }

  struct Handling {
    double cpu;
    int type;
    std::string receiver;
    qint64 at;
    int depth;
  };
  std::vector<Handling> slowest_;
  std::vector<Handling> slowestInner_;
  double seconds_;
  std::shared_ptr<MatchReaderProbe> reader_;
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = -1;
  qint64 construction_ = 0;
  qint64 longest_ = 0;
  qint64 longestAt_ = 0;
  qint64 shownAt_ = -1;
  QPointer<korvani::MatchesList> list_;
  std::chrono::steady_clock::time_point origin_;  // clock_'s start
  long startMajorFaults_ = 0;
  long readMajorFaults_ = -1;  // of the process until the rows arrived: pages waited for from the disk
  long startDiskBytes_ = 0;
  long readDiskBytes_ = -1;  // of the process until the rows arrived
  qint64 loopStart_ = -1;
  double lastCPU_ = 0;
  double longestBusy_ = 0;
  double busiest_ = 0;
  double shownCPU_ = 0;      // the GUI thread's processor time when the first frame was drawn
  bool frameDrawn_ = false;  // by the tick before: the gap since then began after the first frame
};

// This process's threads, by id, with their names as `top -H` shows them.
std::map<std::string, std::string> threadsNow() {
  std::map<std::string, std::string> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) threads[task.path().filename().string()] = name;
  }
  return threads;
}

// How many of `threads` have each name.
std::map<std::string, int> byName(const std::map<std::string, std::string>& threads) {
  std::map<std::string, int> names;
  for (const auto& [id, name] : threads) ++names[name];
  return names;
}

void printThreads(const char* when, const std::map<std::string, int>& names) {
  int total = 0;
  std::string line;
  for (const auto& [name, count] : names) {
    total += count;
    line += " " + name + "=" + std::to_string(count);
  }
  std::printf("threads %s: %d:%s\n", when, total, line.c_str());
  std::fflush(stdout);
}

// Whether the Matches page shows its list with the rows read and its reader idle.
bool matchesShown(const MatchReaderProbe& reader) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* list = window->findChild<korvani::MatchesList*>()) {
      if (list->isRetired() || !list->isVisible()) continue;
      auto idle = std::make_shared<bool>(false);
      list->refresh()->waitUntilIdle([idle] { *idle = true; });
      return *idle && list->loadsStarted() > 0 && !reader.applyingSaves();
    }
  }
  return false;
}

// Runs the event loop until `done` holds, at most 30 s.
void spinUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 30000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void measureThreads(korvani::KorvaniApp& app, const MatchReaderProbe& reader) {
  spinUntil([&] { return matchesShown(reader); });
  const auto before = threadsNow();
  printThreads("idle", byName(before));
  const auto wholeReads = [&reader] {
    const auto store = reader.store();
    return store ? store->fullReads() : 0;
  };
  const int reads = wholeReads();
  for (int round = 0; round < 2; ++round) {
    app.model().setSidebar(korvani::SidebarItem::searches);
    spinUntil([&] { return !matchesShown(reader); });
    app.model().setSidebar(korvani::SidebarItem::matches);
    spinUntil([&] { return matchesShown(reader); });
  }
  // The pages left behind go with the next turns of the loop.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto after = threadsNow();
  printThreads("after page switches", byName(after));
  // Those made by the switches and still running (the ids of threads that ended are gone).
  std::map<std::string, std::string> made;
  for (const auto& [id, name] : after) {
    if (!before.contains(id)) made[id] = name;
  }
  printThreads("made by the page switches", byName(made));
  std::printf("whole reads of the store by the page switches: %d\n",
              wholeReads() - reads);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  korvani::platform::growHeapsInLargeSteps();  // as the app's main
  if (argc == 2 && std::string(argv[1]) == "--first-scan") {
    const char* store = std::getenv("APP_STORE");
    if (!store) return 1;
    korvani::platform::readyHeapForFilling(std::size_t{4} << 20);
    const auto start = std::chrono::steady_clock::now();
    korvani::bench::rawListScan(store);
    std::printf("%.2f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return 0;
  }
  double stallSeconds = -1;
  double threadSeconds = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--stalls") stallSeconds = std::atof(argv[i + 1]);
    if (std::string(argv[i]) == "--threads") threadSeconds = std::atof(argv[i + 1]);
  }
  FirstWindowApplication application(argc, argv);
  QApplication::setApplicationName("Korvani");
  QApplication::setOrganizationName("Korvani");
  QApplication::setApplicationVersion(QString::fromStdString(korvani::AppVersion::current().name));
  QApplication::setQuitOnLastWindowClosed(false);
  auto reader = std::make_shared<MatchReaderProbe>();
  std::unique_ptr<StallProbe> stalls;
  if (stallSeconds >= 0) {
    stalls = std::make_unique<StallProbe>(stallSeconds, reader);
    application.firstWindowShown = [probe = stalls.get()] { probe->windowShown(); };
    application.eventHandled = [probe = stalls.get()](QObject* receiver, QEvent::Type type, double cpu) {
      probe->eventHandled(receiver, type, cpu);
    };
    application.innerEventHandled = [probe = stalls.get()](QObject* receiver, QEvent::Type type, double cpu,
                                                             int depth) { probe->eventHandled(receiver, type, cpu, depth); };
  }
  korvani::UserDefaults::setStandard(std::make_shared<korvani::SettingsStore>());
  if (threadSeconds >= 0) application.firstWindowShown = [] {};
  korvani::KorvaniApp app(reader);
  if (threadSeconds >= 0) {
    QTimer::singleShot(static_cast<int>(threadSeconds * 1000), [&app, reader] { measureThreads(app, *reader); });
  }
  return app.exec();
}

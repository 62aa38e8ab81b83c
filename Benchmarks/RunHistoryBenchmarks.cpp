// A search's run history after a year of daily runs, measured on the GUI thread, where the
// user feels it:
//
//   - selecting a search (the panel is made) until its rows are on screen;
//   - a save of one run record (the panel reads again) until the change is on screen;
//
// each beside the same work done the way the panel once did it (every run fetched through
// the main context, one widget per row, all on the GUI thread), in the same run. Figures:
// the longest time the GUI thread was busy between two ticks of a 2 ms probe timer (what
// a frame has to wait for), its whole busy time, and the wall time until the rows show.
//
//   RunHistoryBenchmarks [--runs 400,1000] [--repeats 9] [--selecting-only]
//
// Then the Searches page's detail as the app shows it, with the run history open: the
// GUI thread's time from selecting a search with a year of runs until its rows are on
// screen, beside selecting a search with none (what the history adds), and opening the
// history for each; alternated.
//
// Runs offscreen when there is no display. Medians with the spread (min–max).

#include <time.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Searches/SearchesView.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "SampleData.h"

using namespace korvani;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double threadCPUMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

void print(const std::string& name, const std::vector<double>& values) {
  const auto s = spread(values);
  std::printf("%-62s median %8.2f ms   (min %8.2f, max %8.2f)\n", name.c_str(), s.median, s.min, s.max);
  std::fflush(stdout);
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The GUI thread's busy time between ticks of a 2 ms timer: the longest slice, the whole.
class BusyProbe {
 public:
  BusyProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    longest_ = 0;
    startCPU_ = lastCPU_ = threadCPUMilliseconds();
    timer_.start();
  }
  // Counts the slice since the last tick too: work that ran to the end without a tick.
  std::pair<double, double> stop() {
    tick();
    timer_.stop();
    return {longest_, lastCPU_ - startCPU_};
  }

 private:
  void tick() {
    const double cpu = threadCPUMilliseconds();
    longest_ = std::max(longest_, cpu - lastCPU_);
    lastCPU_ = cpu;
  }
  QTimer timer_;
  double longest_ = 0;
  double startCPU_ = 0;
  double lastCPU_ = 0;
};

void spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 2);
  if (!done()) {
    std::fprintf(stderr, "Gave up waiting after %lld ms.\n", static_cast<long long>(limit.count()));
    std::exit(1);
  }
}

// As spin, but sleeping between events, so the wait itself costs the GUI thread nothing:
// only what the events do counts as its busy time.
void await(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  QTimer wake;  // never sleeps past the limit
  wake.start(50);
  while (!done() && Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  if (!done()) {
    std::fprintf(stderr, "Gave up waiting after %lld ms.\n", static_cast<long long>(limit.count()));
    std::exit(1);
  }
}

// A year of daily runs over five searches: each run covers three or four of them and
// leaves a note now and then, as portals fail.
UUID seed(ModelContainer& container, int runs, std::optional<UUID> first = std::nullopt) {
  ModelContext context(container);
  std::vector<UUID> searches(5);
  if (first) searches[0] = *first;
  std::mt19937 random(17);
  const Instant start = instant::now() - std::chrono::hours(24) * runs;
  for (int i = 0; i < runs; ++i) {
    auto run = std::make_shared<ScrapeRun>();
    run->setStartedAt(start + std::chrono::hours(24) * i);
    run->setFinishedAt(start + std::chrono::hours(24) * i + std::chrono::minutes(7));
    std::vector<SearchRunStat> stats;
    for (std::size_t s = 0; s < searches.size(); ++s) {
      if (s != 0 && random() % 4 == 0) continue;
      std::vector<std::string> notes;
      if (random() % 5 == 0) notes.push_back("Job Board Search timed out after 120 seconds; its postings come next run.");
      if (random() % 11 == 0) notes.push_back("City Jobs answered 503 three times.");
      stats.push_back({searches[s], "Search " + std::to_string(s), static_cast<std::int64_t>(random() % 40),
                       static_cast<std::int64_t>(random() % 12), static_cast<std::int64_t>(random() % 12), notes});
    }
    run->setSearchStats(std::move(stats));
    run->setFound(30);
    run->setHealthLines({"Job Board Search: 12 postings", "City Jobs: 8 postings"});
    context.insert(run);
  }
  context.save();
  return searches[0];
}

// The panel as it was: every run fetched through the main context, one widget per row,
// all on the GUI thread, again after every save of a run record.
class WidgetPanel : public QScrollArea {
 public:
  WidgetPanel(ModelContainer& container, UUID searchID) : container_(container), searchID_(searchID) {
    setWidgetResizable(true);
    auto* list = new QWidget;
    rows_ = new QVBoxLayout(list);
    rows_->setSpacing(6);
    rows_->addStretch(1);
    setWidget(list);
    refresh();
  }
  void refresh() {
    auto runs = container_.mainContext().fetch<ScrapeRun>(
        FetchDescriptor<ScrapeRun>({}, {SortDescriptor("startedAt", SortOrder::reverse)}));
    while (rows_->count() > 1) {
      QLayoutItem* item = rows_->takeAt(0);
      delete item->widget();
      delete item;
    }
    int index = 0;
    for (const auto& run : runs) {
      const auto stat = run->stat(searchID_);
      if (!stat) continue;
      auto* row = new QWidget(rows_->parentWidget());
      auto* layout = new QVBoxLayout(row);
      layout->setContentsMargins(16, 4, 16, 4);
      layout->setSpacing(4);
      auto* started = new ToneLabel(QString::fromStdString(abbreviatedDateTime(run->startedAt())), TextStyle::body,
                                    SystemColor::primary, row);
      started->setFont(Theme::font(TextStyle::body, QFont::Medium));
      layout->addWidget(started);
      layout->addWidget(new ToneLabel(QString::fromStdString(run->finishedAt() ? stat->summary() : "running"),
                                      TextStyle::caption, SystemColor::secondary, row));
      for (const auto& note : stat->notes) {
        auto* line = new SymbolLabel(QString::fromStdString(note), "exclamationmark.triangle", TextStyle::caption,
                                     SystemColor::secondary, row);
        line->textLabel()->setWordWrap(true);
        layout->addWidget(line);
      }
      rows_->insertWidget(index++, row);
      row->show();
    }
  }

 private:
  ModelContainer& container_;
  UUID searchID_;
  QVBoxLayout* rows_;
};

void paint(QWidget& widget) {
  if (widget.grab().isNull()) std::abort();
}

// Changes the newest run's end in a context of its own, as the run pipeline does.
void saveOneRun(ModelContainer& container, int step) {
  ModelContext context(container);
  auto runs = context.fetch<ScrapeRun>(FetchDescriptor<ScrapeRun>({}, {SortDescriptor("startedAt", SortOrder::reverse)}, 1));
  runs.front()->setFinishedAt(runs.front()->startedAt() + std::chrono::minutes(8 + step));
  context.save();
}

void measure(int runs, int repeats, QWidget& window) {
  std::printf("\n== %d runs (load average %s) ==\n", runs, loadAverage().c_str());
  const auto file = bench::scratchFolder() / ("runs-" + std::to_string(runs) + ".store");
  auto container = openModelContainer(file, std::make_shared<QtMainExecutor>());
  const UUID search = seed(*container, runs);
  AppModel model(container);

  std::vector<double> newLongest, newBusy, newWall, oldLongest, oldBusy, oldWall;
  std::vector<double> newSaveLongest, newSaveBusy, newSaveWall, oldSaveLongest, oldSaveBusy, oldSaveWall;
  BusyProbe probe;
  int step = 0;
  for (int i = 0; i < repeats; ++i) {
    // Alternated, so both see the same machine load.
    {
      probe.start();
      const auto start = Clock::now();
      auto* panel = new SearchRunsPanel(model, search, &window);
      panel->setGeometry(0, 0, 320, 700);
      panel->show();
      spin([&] { return panel->isLoaded(); });
      // Until the batched layout has placed every row.
      spin([&] {
        QApplication::processEvents();
        return panel->listView()->visualRect(panel->listView()->model()->index(0, 0)).height() > 0;
      });
      paint(*panel);
      newWall.push_back(milliseconds(Clock::now() - start));
      auto [longest, busy] = probe.stop();
      newLongest.push_back(longest);
      newBusy.push_back(busy);

      // A save of one run record: until the panel shows it.
      bool changed = false;
      QObject::connect(panel, &SearchRunsPanel::loaded, [&] { changed = true; });
      saveOneRun(*container, ++step);
      probe.start();
      const auto saved = Clock::now();
      spin([&] { return changed; });
      paint(*panel);
      newSaveWall.push_back(milliseconds(Clock::now() - saved));
      std::tie(longest, busy) = probe.stop();
      newSaveLongest.push_back(longest);
      newSaveBusy.push_back(busy);
      delete panel;
      spin([] { return korvani::detail::jobsInFlight().load() == 0; });
    }
    {
      probe.start();
      const auto start = Clock::now();
      auto* panel = new WidgetPanel(*container, search);
      panel->setParent(&window);
      panel->setGeometry(0, 0, 320, 700);
      panel->show();
      QApplication::processEvents();
      paint(*panel);
      oldWall.push_back(milliseconds(Clock::now() - start));
      auto [longest, busy] = probe.stop();
      oldLongest.push_back(longest);
      oldBusy.push_back(busy);

      saveOneRun(*container, ++step);
      probe.start();
      const auto saved = Clock::now();
      panel->refresh();
      QApplication::processEvents();
      paint(*panel);
      oldSaveWall.push_back(milliseconds(Clock::now() - saved));
      std::tie(longest, busy) = probe.stop();
      oldSaveLongest.push_back(longest);
      oldSaveBusy.push_back(busy);
      delete panel;
    }
  }
  const std::string n = " (" + std::to_string(runs) + ")";
  std::printf("-- selecting the search, until its rows are on screen --\n");
  print("model/view: longest GUI-thread slice" + n, newLongest);
  print("model/view: GUI-thread busy in all" + n, newBusy);
  print("model/view: wall time to rows on screen" + n, newWall);
  print("widgets (before): longest GUI-thread slice" + n, oldLongest);
  print("widgets (before): GUI-thread busy in all" + n, oldBusy);
  print("widgets (before): wall time to rows on screen" + n, oldWall);
  std::printf("-- a run record saved, until the panel shows it --\n");
  print("model/view: longest GUI-thread slice" + n, newSaveLongest);
  print("model/view: GUI-thread busy in all" + n, newSaveBusy);
  print("model/view: wall time to the change on screen" + n, newSaveWall);
  print("widgets (before): longest GUI-thread slice" + n, oldSaveLongest);
  print("widgets (before): GUI-thread busy in all" + n, oldSaveBusy);
  print("widgets (before): wall time to the change on screen" + n, oldSaveWall);
}

// What the history adds to the GUI thread's work when a search is selected (and when the
// history is opened), in the Searches page's detail column at the window's size.
void measureSelecting(int runs, int repeats) {
  std::printf("\n== selecting a search with %d runs beside one with none (load average %s) ==\n", runs,
              loadAverage().c_str());
  const auto file = bench::scratchFolder() / ("select-" + std::to_string(runs) + ".store");
  auto container = openModelContainer(file, std::make_shared<QtMainExecutor>());
  PersistentIdentifier withRuns, without;
  {
    ModelContext context(*container);
    auto busy = std::make_shared<SearchQuery>("Platform roles", std::vector<std::string>{"platform engineer"}, "");
    auto quiet = std::make_shared<SearchQuery>("Design roles", std::vector<std::string>{"designer"}, "");
    context.insert(busy);
    context.insert(quiet);
    context.save();
    withRuns = busy->persistentModelID();
    without = quiet->persistentModelID();
    seed(*container, runs, busy->uuid());
  }
  AppModel model(container);
  QWidget window;
  window.resize(900, 700);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* detail = new SearchDetail(model, [] { return std::vector<Portal>{}; }, {}, &window);
  layout->addWidget(detail);
  window.show();
  spin([&] { return window.isVisible(); }, std::chrono::seconds(2));
  BusyProbe probe;
  // Until the panel has its read and, when it has rows, the first is laid out; then painted.
  auto settled = [&] {
    await([&] { return detail->runsPanel() && detail->runsPanel()->isLoaded(); });
    await([&] {
      auto* list = detail->runsPanel()->listView();
      return detail->runsPanel()->showsEmptyState() || list->model()->rowCount() == 0 ||
             list->visualRect(list->model()->index(0, 0)).height() > 0;
    });
    paint(window);
  };
  auto select = [&](const PersistentIdentifier& id, std::vector<double>& busy, std::vector<double>& longest) {
    model.setSelection(std::nullopt);
    spin([] { return korvani::detail::jobsInFlight().load() == 0; });
    QApplication::processEvents();
    probe.start();
    model.setSelection(id);
    settled();
    auto [slice, all] = probe.stop();
    busy.push_back(all);
    longest.push_back(slice);
  };
  auto open = [&](const PersistentIdentifier& id, std::vector<double>& busy, std::vector<double>& longest) {
    model.setShowingSearchRuns(false);
    model.setSelection(id);
    spin([] { return korvani::detail::jobsInFlight().load() == 0; });
    QApplication::processEvents();
    paint(window);
    probe.start();
    model.setShowingSearchRuns(true);
    settled();
    auto [slice, all] = probe.stop();
    busy.push_back(all);
    longest.push_back(slice);
  };
  model.setShowingSearchRuns(true);
  {
    std::vector<double> warmBusy, warmLongest;  // fonts, icons and statements made once
    select(withRuns, warmBusy, warmLongest);
  }
  std::vector<double> withBusy, withLongest, withoutBusy, withoutLongest, added;
  std::vector<double> openWithBusy, openWithLongest, openWithoutBusy, openWithoutLongest, openAdded;
  for (int i = 0; i < repeats; ++i) {
    model.setShowingSearchRuns(true);
    select(without, withoutBusy, withoutLongest);
    select(withRuns, withBusy, withLongest);
    added.push_back(withBusy.back() - withoutBusy.back());
    open(without, openWithoutBusy, openWithoutLongest);
    open(withRuns, openWithBusy, openWithLongest);
    openAdded.push_back(openWithBusy.back() - openWithoutBusy.back());
  }
  model.setShowingSearchRuns(false);
  const std::string n = " (" + std::to_string(runs) + ")";
  print("selecting, with runs: GUI-thread busy in all" + n, withBusy);
  print("selecting, with none: GUI-thread busy in all", withoutBusy);
  print("selecting: added by the runs, pair by pair" + n, added);
  print("selecting, with runs: longest GUI-thread slice" + n, withLongest);
  print("opening Run History, with runs: GUI-thread busy" + n, openWithBusy);
  print("opening Run History, with none: GUI-thread busy", openWithoutBusy);
  print("opening Run History: added by the runs, pair by pair" + n, openAdded);
  print("opening Run History, with runs: longest slice" + n, openWithLongest);
  delete detail;
  spin([] { return korvani::detail::jobsInFlight().load() == 0; });
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  std::vector<int> sizes = {400, 1000};
  int repeats = 9;
  bool selectingOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--selecting-only") selectingOnly = true;
    if (i + 1 >= argc) continue;
    if (arg == "--repeats") repeats = std::max(1, std::atoi(argv[++i]));
    if (arg == "--runs") {
      sizes.clear();
      std::string list = argv[++i];
      std::size_t start = 0;
      while (start < list.size()) {
        const auto comma = list.find(',', start);
        sizes.push_back(std::atoi(list.substr(start, comma - start).c_str()));
        start = comma == std::string::npos ? list.size() : comma + 1;
      }
    }
  }
  QApplication application(argc, argv);
  UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
  QWidget window;
  window.resize(320, 700);
  window.show();
  spin([&] { return window.isVisible(); }, std::chrono::seconds(2));
  std::printf("RunHistoryBenchmarks: %d repeats, %u hardware threads\n", repeats, std::thread::hardware_concurrency());
  if (!selectingOnly) {
    for (const int runs : sizes) measure(runs, repeats, window);
  }
  for (const int runs : sizes) measureSelecting(runs, repeats);
  std::error_code ignored;
  std::filesystem::remove_all(bench::scratchFolder(), ignored);
  return 0;
}

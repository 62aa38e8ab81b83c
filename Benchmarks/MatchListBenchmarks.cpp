// The match list with many postings, measured the way the user meets it:
//
//   - the store load for the list beside a raw SQLite scan of the same columns;
//   - from a finished load to rows on screen, a filter or search keystroke, and one
//     scroll step of the list view;
//   - the longest stall of the GUI thread (a 5 ms probe timer) while the list loads,
//     while a daily run saves batches of 25 postings the list reloads after, and while
//     the list scrolls;
//   - memory: the process with the list of every posting loaded, and the growth of a run
//     worker's context over 10,000 new postings.
//
//   MatchListBenchmarks [--sizes 10000,100000] [--repeats 7] [--only load|keystrokes]
//   MatchListBenchmarks --app-idle 100000 [--idle-seconds 30]   (the built app's memory)
//
// Runs offscreen when there is no display. Each figure is repeated; the median and the
// spread (min–max) are printed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Support/MatchReaderProbe.h"
#include "Korvani/UI/FirstFrameExecutor.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "SampleData.h"
#include "KorvaniKit/Rules/Scoring.h"

extern char** environ;

using namespace korvani;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

void print(const std::string& name, const Spread& s, const char* unit = "ms") {
  std::printf("%-52s median %9.2f %s   (min %9.2f, max %9.2f)\n", name.c_str(), s.median, unit, s.min, s.max);
  std::fflush(stdout);
}

std::vector<double> repeat(int times, const std::function<void()>& body) {
  std::vector<double> out;
  for (int i = 0; i < times; ++i) {
    const auto start = Clock::now();
    body();
    out.push_back(milliseconds(Clock::now() - start));
  }
  return out;
}

// Minor page faults of the process so far: on this kind of virtual machine each first
// touch of a fresh page costs microseconds, so they explain much of a read's time.
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

using bench::kCompanies;
using bench::kPlaces;
using bench::kPortals;
using bench::scratchFolder;
using bench::words;

// One scored posting as the run pipeline stores it, with a description of 2–5 KB.
std::shared_ptr<Job> makePosting(std::mt19937& random, std::int64_t index, const std::string& prefix,
                                 Instant firstSeen = instant::now()) {
  std::uniform_int_distribution<int> percent(0, 99);
  const std::string company = kCompanies[index % std::size(kCompanies)];
  auto job = std::make_shared<Job>(prefix + std::to_string(index) + "_" + company, words(random, 24), company,
                                   "https://jobs.example.com/posting/" + std::to_string(index));
  job->setLocation(kPlaces[index % std::size(kPlaces)]);
  job->setPortal(kPortals[index % std::size(kPortals)]);
  job->setSearchPlace(kPlaces[(index / 3) % std::size(kPlaces)]);
  job->setRawDescription(words(random, 2000 + static_cast<std::size_t>(percent(random)) * 30));
  job->setFirstSeen(firstSeen);
  const int s = percent(random);
  job->setStatus(s < 85 ? "scored" : s < 92 ? "expired" : s < 97 ? "unreachable" : "skipped");
  job->setScore(bench::sampleScore(percent(random)));
  return job;
}

std::shared_ptr<ModelContainer> seededStore(std::int64_t postings) {
  const auto file = scratchFolder() / ("list-" + std::to_string(postings) + ".store");
  auto container = openModelContainer(file, std::make_shared<QtMainExecutor>());
  ModelContext context(*container);
  auto profile = std::make_shared<Profile>();
  profile->setName("Ada");
  profile->setPrimarySkills({"Go", "SQL"});
  context.insert(profile);
  std::mt19937 random(42);
  // Stored oldest first, a minute apart, as daily runs store them: the rows and the
  // indexes grow at their newest end, as in a user's store.
  const Instant start = instant::now();
  for (std::int64_t i = 0; i < postings; ++i) {
    context.insert(makePosting(random, i, "m", start - std::chrono::minutes(postings - i)));
    if (i % 1000 == 999) context.save();
  }
  context.save();
  return container;
}

std::size_t rawScan(const std::filesystem::path& file) { return bench::rawListScan(file); }

// Paints the list as the screen would (offscreen windows are never exposed, so a plain
// repaint would paint nothing).
void paint(QWidget& widget) {
  const QPixmap drawn = widget.grab();
  if (drawn.isNull()) std::abort();
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// Runs the event loop until `done` holds, for at most `limit`.
void spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

double threadCPUMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Measures the longest gap between ticks of a 5 ms timer on the GUI thread, and the most
// CPU time the GUI thread itself spent within one gap. On a shared machine a gap also
// holds time the thread waited for a CPU; the busy figure is the work the app did there.
class StallProbe {
 public:
  struct Result {
    double wall = 0;
    double busy = 0;
  };

  StallProbe() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = threadCPUMilliseconds();
      if (last_) {
        worst_.wall = std::max(worst_.wall, milliseconds(now - *last_));
        worst_.busy = std::max(worst_.busy, cpu - lastCPU_);
      }
      last_ = now;
      lastCPU_ = cpu;
    });
  }
  void start() {
    last_.reset();
    worst_ = {};
    timer_.start();
  }
  Result stop() {
    timer_.stop();
    return worst_;
  }

 private:
  QTimer timer_;
  std::optional<Clock::time_point> last_;
  double lastCPU_ = 0;
  Result worst_;
};

void printStall(const std::string& name, const StallProbe::Result& result) {
  std::printf("%-52s %9.2f ms   (GUI thread busy at most %0.2f ms between two ticks)\n", name.c_str(), result.wall,
              result.busy);
  std::fflush(stdout);
}

// Which figures to take: all, or only the store load or only the keystrokes (to compare
// one change quickly).
enum class Parts { all, load, keystrokes };

void measureSize(std::int64_t postings, int repeats, MatchRows& rows, MatchRows::Selection& selection, Parts parts) {
  const std::string size = std::to_string(postings);
  std::printf("\n== %s postings ==\n", size.c_str());
  auto container = seededStore(postings);
  const auto file = container->path();

  // Store load for the list, beside the raw scan of the same columns.
  if (parts != Parts::keystrokes) {
    std::vector<double> layer;
    std::vector<double> raw;
    std::vector<double> freeing;
    std::vector<double> layerFaults;
    std::vector<double> rawFaults;
    // The app's first read: a new reader, what its first read uses made ahead as while the
    // window is built, its first load until the snapshot is made; each beside a raw scan just
    // before it.
    std::vector<double> first;
    std::vector<double> firstRatios;
    for (int i = 0; i < repeats; ++i) {
      // A scan that met the store busy (it reads no row) is taken again.
      std::size_t scanned = 0;
      double anchor = 0;
      for (int attempt = 0; attempt < 5 && scanned == 0; ++attempt) {
        anchor = repeat(1, [&] { scanned = rawScan(file); }).front();
      }
      if (scanned == 0) std::abort();
      auto probe = std::make_shared<korvani::testing::MatchReaderProbe>();
      auto reader = MatchReader::make(container, mainExecutor(), korvani::testing::MatchReaderProbe::options(probe));
      reader->prepareListRead();
      const auto store = probe->waitForStore();
      if (!store) {
        std::fprintf(stderr, "The match reader was not made within 30 s.\n");
        std::abort();
      }
      store->waitForReadyMemory();
      // Until its rows are on the main thread, as the list gets them.
      first.push_back(repeat(1, [&] {
                        std::optional<bool> rows;
                        reader->loadList(MatchFilter(), "", [&rows](std::optional<MatchListSnapshot> snapshot,
                                                                    std::exception_ptr) {
                          rows = snapshot && !snapshot->visible.empty();
                        });
                        spin([&] { return rows.has_value(); });
                        if (!*rows) std::abort();
                      }).front());
      firstRatios.push_back(first.back() / anchor);
    }
    for (int i = 0; i < repeats; ++i) {
      // Alternate, so both see the same page cache and machine load.
      auto faultsBefore = minorFaults();
      raw.push_back(repeat(1, [&] { rawScan(file); }).front());
      rawFaults.push_back(static_cast<double>(minorFaults() - faultsBefore));
      std::optional<MatchListData> data;
      faultsBefore = minorFaults();
      layer.push_back(repeat(1, [&] {
                        ModelContext context(*container);
                        data = FirstRead::read(context);
                        if (data->candidates.empty()) std::abort();
                      }).front());
      layerFaults.push_back(static_cast<double>(minorFaults() - faultsBefore));
      // The app frees a read when the next one replaces it, on the store's worker.
      freeing.push_back(repeat(1, [&] { data.reset(); }).front());
    }
    const auto layerSpread = spread(layer);
    const auto rawSpread = spread(raw);
    print("store load for the list (" + size + ")", layerSpread);
    print("raw SQLite scan of the same columns (" + size + ")", rawSpread);
    std::printf("%-52s %9.2f\n", ("ratio load / raw scan, medians (" + size + ")").c_str(),
                layerSpread.median / rawSpread.median);
    print("the app's first read, snapshot made (" + size + ")", spread(first));
    print("  ratio to the raw scan before it, pair by pair (" + size + ")", spread(firstRatios), "");
    print("  freeing the read afterwards (" + size + ")", spread(freeing));
    print("  page faults of the load (" + size + ")", spread(layerFaults), "");
    print("  page faults of the raw scan (" + size + ")", spread(rawFaults), "");
  }
  if (parts == Parts::load) return;

  // A snapshot as the list gets it from a finished load.
  auto data = [&] {
    ModelContext context(*container);
    return std::make_shared<const MatchListData>(FirstRead::read(context));
  }();
  const MatchFilter::Environment environment;
  const auto now = instant::now();
  // What the store's worker keeps beside a read: the filter's facts of every candidate.
  std::vector<double> preparing;
  for (int i = 0; i < repeats; ++i) {
    preparing.push_back(repeat(1, [&] { auto prepared = MatchListStore::prepare(*data); }).front());
  }
  print("prepare the read for filtering (" + size + ")", spread(preparing));
  // What the read adds since the keystrokes stopped folding and keying: every search text
  // folded and every sort key made, on the store's worker.
  const std::string textLocale = MatchFilter::textOrderLocale(environment);
  std::vector<double> preparingAll;
  for (int i = 0; i < repeats; ++i) {
    auto prepared = MatchListStore::prepare(*data);
    preparingAll.push_back(repeat(1, [&] { prepared.prepareAll(textLocale); }).front());
  }
  print("  then folding and sort keys, with the read (" + size + ")", spread(preparingAll));
  auto prepared = MatchListStore::prepare(*data);
  const auto full = MatchListStore::snapshot(data, prepared, MatchFilter(), "", now, environment);

  // From a finished load to rows on screen: the model takes the rows, the view paints.
  std::vector<double> onScreen;
  for (int i = 0; i < repeats; ++i) {
    rows.setJobs(VisibleMatches());
    paint(rows);
    onScreen.push_back(repeat(1, [&] {
                         rows.setJobs(full.visible);
                         paint(rows);
                       }).front());
  }
  print("finished load to rows on screen (" + size + ")", spread(onScreen));

  // A filter or search keystroke: filter the loaded rows, show them. The app always has a
  // selection (the first row after a load); rows that no longer hold it move it to their
  // first, as the list column does.
  auto show = [&](const VisibleMatches& visible) {
    rows.setJobs(visible);
    if (auto kept = MatchListRules::keptSelectionAmong(visible, selection)) {
      selection = *kept;
      rows.followSelection();
    }
    paint(rows);
  };
  auto showFull = [&] {
    selection = full.visible.front().id;
    show(full.visible);
  };
  const std::vector<std::pair<MatchFilter, std::string>> keystrokes = [] {
    MatchFilter high;
    high.minimumScore = 70;
    MatchFilter byCompany;
    byCompany.sort = MatchFilter::Sort::company;
    return std::vector<std::pair<MatchFilter, std::string>>{
        {MatchFilter(), "p"}, {MatchFilter(), "pl"}, {MatchFilter(), "platform eng"}, {high, ""}, {byCompany, ""}};
  }();
  for (const auto& keystroke : keystrokes) {
    // Named references: clang before 16 cannot capture structured bindings in a lambda.
    const MatchFilter& filter = keystroke.first;
    const std::string& text = keystroke.second;
    std::string label = text.empty() ? (filter.minimumScore ? "minimum score 70" : "sort by company") : "search \"" + text + "\"";
    // The first keystroke after a read, as the store prepares its reads; beside it the
    // same over a read prepared without folding and sort keys, as before, when that
    // keystroke folded the texts (search) or ranked the companies (sort). Every later
    // keystroke over the same read reuses what the first made.
    std::vector<double> first;
    std::vector<double> firstUnprepared;
    std::vector<double> times;
    std::vector<double> filtering;
    for (int i = 0; i < repeats; ++i) {
      auto bare = MatchListStore::prepare(*data);
      showFull();
      firstUnprepared.push_back(repeat(1, [&] {
                                  auto next = MatchListStore::snapshot(data, bare, filter, text, now, environment);
                                  show(next.visible);
                                }).front());
      auto fresh = MatchListStore::prepare(*data);
      fresh.prepareAll(textLocale);
      showFull();
      first.push_back(repeat(1, [&] {
                        auto next = MatchListStore::snapshot(data, fresh, filter, text, now, environment);
                        show(next.visible);
                      }).front());
      showFull();
      times.push_back(repeat(1, [&] {
                        auto next = MatchListStore::snapshot(data, fresh, filter, text, now, environment);
                        show(next.visible);
                      }).front());
      filtering.push_back(repeat(1, [&] {
                            auto next = MatchListStore::snapshot(data, fresh, filter, text, now, environment);
                          }).front());
    }
    print("keystroke: " + label + " (" + size + ")", spread(times));
    print("  of which filtering on the store's worker (" + size + ")", spread(filtering));
    print("  first such keystroke after a read (" + size + ")", spread(first));
    print("  the same, read not prepared (before) (" + size + ")", spread(firstUnprepared));
  }
  if (parts == Parts::keystrokes) return;

  // Scrolling: one step of three rows, painted.
  rows.setJobs(full.visible);
  paint(rows);
  auto* bar = rows.verticalScrollBar();
  std::vector<double> scroll;
  for (int i = 0; i < 200; ++i) {
    scroll.push_back(repeat(1, [&] {
                       bar->setValue((bar->value() + 3 * MatchRowDelegate::rowHeight()) % std::max(1, bar->maximum()));
                       paint(rows);
                     }).front());
  }
  print("scroll step painted (" + size + ")", spread(scroll));

  // GUI-thread stalls: loads through the store's executor, a run's saves with a reload
  // after each, and scrolling, with the probe ticking on the GUI thread.
  StallProbe probe;
  auto reader = std::make_shared<MatchListStore>(container);
  // Whole reads, one after the other, each waited for off the GUI thread.
  SerialExecutor loads("bench-loads");
  probe.start();
  for (int i = 0; i < 3; ++i) {
    bool done = false;
    loads.submit([reader, &done, &rows] {
      auto snapshot = reader->loadFuture(MatchFilter(), "").get();
      postToMain([&rows, &done, snapshot] {
        rows.setJobs(snapshot.visible);
        done = true;
      });
    });
    spin([&] { return done; });
  }
  printStall("longest GUI stall while loading (" + size + ")", probe.stop());

  probe.start();
  {
    std::atomic<bool> finished = false;
    std::atomic<int> reloads = 0;
    std::thread run([&] {
      ModelContext worker(*container);
      std::mt19937 random(9);
      for (int i = 0; i < 1000; ++i) {
        worker.insert(makePosting(random, i, "run"));
        if (i % 25 == 24) worker.save();
      }
      worker.save();
      finished = true;
    });
    // Each save notice reloads the list as MatchesList does (debounced by the store's
    // executor queue; the snapshot is applied on the GUI thread).
    auto observation = container->observeSaves([&](const StoreSaved&) {
      ++reloads;
      loads.submit([reader, &rows] {
        auto snapshot = reader->loadFuture(MatchFilter(), "").get();
        postToMain([&rows, snapshot] { rows.setJobs(snapshot.visible); });
      });
    });
    spin([&] { return finished.load(); }, std::chrono::minutes(5));
    run.join();
    bool drained = false;
    loads.submit([&] { postToMain([&] { drained = true; }); });
    spin([&] { return drained; });
    std::printf("%-52s %9d\n", ("  reloads after saves (" + size + ")").c_str(), reloads.load());
  }
  printStall("longest GUI stall during a run's saves (" + size + ")", probe.stop());

  probe.start();
  for (int i = 0; i < 300; ++i) {
    bar->setValue((bar->value() + MatchRowDelegate::rowHeight()) % std::max(1, bar->maximum()));
    paint(rows);
    QApplication::processEvents();
  }
  printStall("longest GUI stall while scrolling (" + size + ")", probe.stop());

  // Memory: the list of every posting loaded and shown, everything else dropped.
  rows.setJobs(VisibleMatches());
  reader.reset();
  data.reset();
  const double before = residentMiB();
  {
    ModelContext context(*container);
    auto loaded = std::make_shared<const MatchListData>(FirstRead::read(context));
    auto shown = MatchListStore::snapshot(loaded, MatchFilter(), "", now, environment);
    rows.setJobs(shown.visible);
    paint(rows);
    std::printf("%-52s %9.1f MiB (process %0.1f MiB)\n", ("list loaded and shown, added memory (" + size + ")").c_str(),
                residentMiB() - before, residentMiB());
    rows.setJobs(VisibleMatches());
  }
  // The same through the store after saves, as the app holds it once a run has saved.
  {
    auto store = std::make_shared<MatchListStore>(container);
    std::mt19937 random(11);
    for (int i = 0; i < 3; ++i) {
      rows.setJobs(store->loadFuture(MatchFilter(), "").get().visible);
      paint(rows);
      ModelContext context(*container);
      context.insert(makePosting(random, i, "reload"));
      context.save();
    }
    rows.setJobs(store->loadFuture(MatchFilter(), "").get().visible);
    paint(rows);
    std::printf("%-52s %9.1f MiB (process %0.1f MiB)\n", ("  after reloads (" + size + ")").c_str(),
                residentMiB() - before, residentMiB());
    rows.setJobs(VisibleMatches());
  }
}

void measureRunWorker() {
  // A run's worker context over 10,000 new postings saved in batches of 25.
  const auto file = scratchFolder() / "run-worker.store";
  auto container = openModelContainer(file);
  ModelContext worker(*container);
  std::mt19937 random(5);
  std::vector<double> samples;
  for (int i = 0; i < 10000; ++i) {
    worker.insert(makePosting(random, i, "w"));
    if (i % 25 == 24) worker.save();
    if (i % 1000 == 999) samples.push_back(residentMiB());
  }
  std::printf("\n== run worker ==\n");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::printf("  after %5zu postings: %8.1f MiB\n", (i + 1) * 1000, samples[i]);
  }
  std::printf("%-52s %9.2f MiB\n", "growth from 1,000 to 10,000 postings", samples.back() - samples.front());
}

int freePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "Could not find a free loopback port.\n");
    std::exit(1);
  }
  close(socket);
  return ntohs(address.sin_port);
}

double statusMiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// One MCP request to the app on a new connection; the answer's HTTP status, or 0.
int postToApp(int port, const std::string& token, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  const std::string bytes = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "X-Korvani-Token: " + token + "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(count));
  ::close(fd);
  if (received.size() < 12 || received.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  return std::atoi(received.c_str() + 9);
}

// The whole app idle on a store of `postings`: the built Korvani started in private HOME
// and XDG folders, its resident memory sampled every half second for `seconds`.
void measureAppIdle(std::int64_t postings, int seconds) {
  auto container = seededStore(postings);
  const auto file = container->path();
  container.reset();
  const auto root = scratchFolder() / "app-idle";
  for (const char* name : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directories(root / name);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  // The MCP endpoint on, so the save half way can come from an assistant.
  std::filesystem::create_directories(root / "config" / "Korvani");
  std::ofstream(root / "config" / "Korvani" / "Korvani.conf") << "[General]\nmcpEnabled=true\n";
  std::vector<std::string> environment;
  auto replaced = [](const std::string& entry) {
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
                             "APP_STORE=", "QT_QPA_PLATFORM=", "KORVANI_MCP_PORT=", "KORVANI_MCP_TOKEN=",
                             "DBUS_SESSION_BUS_ADDRESS="}) {
      if (entry.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  environment.push_back("HOME=" + (root / "home").string());
  environment.push_back("XDG_DATA_HOME=" + (root / "data").string());
  environment.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  environment.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  environment.push_back("APP_STORE=" + file.string());
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  // Its own free port and a token of its own: the app reaches no keyring and no other
  // program's endpoint.
  const int port = freePort();
  const std::string token = "app-idle-benchmark";
  environment.push_back("KORVANI_MCP_PORT=" + std::to_string(port));
  environment.push_back("KORVANI_MCP_TOKEN=" + token);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = (std::filesystem::canonical("/proc/self/exe").parent_path() / ".." / "Sources" / "Korvani" /
                         "Korvani").lexically_normal().string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "Could not start %s; build the app first.\n", program.c_str());
    std::exit(1);
  }
  std::printf("\n== the app idle with %lld postings (%s) ==\n", static_cast<long long>(postings), program.c_str());
  double last = 0;
  for (int tick = 0; tick < seconds * 2; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "The app ended early (status %d).\n", status);
      std::exit(1);
    }
    last = statusMiB(pid, "VmRSS");
    if (tick % 10 == 9) std::printf("  after %4.1f s: %8.1f MiB resident\n", (tick + 1) / 2.0, last);
    // Half way, a save: an assistant adds a search over MCP, and the list reads the store
    // again.
    if (tick == seconds - 1) {
      const int status = postToApp(port, token,
                                   R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_search",)"
                                   R"("arguments":{"title":"Idle","terms":["data analyst"]}}})");
      std::printf("  after %4.1f s: a search saved over MCP (HTTP %d)\n", (tick + 1) / 2.0, status);
    }
  }
  std::printf("%-52s %9.1f MiB (peak %0.1f MiB)\n", "app idle, resident", last, statusMiB(pid, "VmHWM"));
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i == 49) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
}

// Runs the event loop, asleep while no event comes, until `done` holds or `limit` has passed:
// the GUI thread waits as the app's does, instead of spinning on a processor the list's
// workers need (on two processors a spinning loop took one of them whole).
void waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(limit);
  while (!done() && deadline.isActive()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Keystrokes while a run saves: a list wired as the Matches page wires it (its reader, a
// refresher debouncing saves by half a second, the rows painted) over a store of `postings`,
// a run on another thread saving a batch of scored postings and its own record every
// 500 ms, and a keystroke typed a little after the rows of the one before are on screen.
// Each keystroke's time runs from the key to its rows painted. Ends with one line.
void measureKeystrokeMeetingASave(std::int64_t postings, int keystrokes, MatchRows& rows) {
  using Request = MatchListRules::Request;
  using Refresh = SnapshotRefresh<Request, MatchListSnapshot>;
  auto container = seededStore(postings);
  // The seeding's own save notices go before the list observes any.
  QApplication::processEvents();
  // Both answer through the executor the app gives them.
  auto probe = std::make_shared<korvani::testing::MatchReaderProbe>();
  auto reader = MatchReader::make(container, FirstFrameExecutor::shared(), korvani::testing::MatchReaderProbe::options(probe));
  auto refresh = Refresh::make(FirstFrameExecutor::shared(), MatchListSnapshot(), false);
  Request current;
  // Until the worker handed over the last load's rows (`lastRowsHandedOver`): splits a keystroke's
  // time into the worker's part and the GUI thread's (the rows' delivery, setting and painting).
  auto load = [reader](const Request& request, Refresh::Done done) {
    reader->loadList(request.filter, request.text, [done](std::optional<MatchListSnapshot> snapshot, std::exception_ptr error) {
      done(snapshot ? Refresh::Loaded::success(std::move(*snapshot)) : Refresh::Loaded::failure(error));
    });
  };
  auto isCurrent = [&current](const Request& request) { return request == current; };
  std::optional<Clock::time_point> typedAt;
  std::vector<double> latencies;
  // Of each keystroke's rows: handing them to the view and painting it, by the wall clock and
  // by the GUI thread's processor time (which a busy machine does not stretch).
  std::vector<double> paintWall;
  std::vector<double> paintCPU;
  // Of each keystroke: its text, the whole time, and the part until the worker had its rows.
  struct Stroke {
    std::string text;
    double total = 0;
    double worker = 0;
  };
  std::vector<Stroke> strokes;
  int shown = 0;
  // Painted as the window paints what changed, into its backing store: only the widgets the
  // new rows made dirty (a grab would paint the rows' scroll bar and a new pixmap every time).
  PaintCount rowPaints(rows.viewport());
  refresh->observe([&] {
    const auto start = Clock::now();
    const double startCPU = threadCPUMilliseconds();
    const int painted = rowPaints.count;
    const bool changes = !refresh->value().visible.isSameList(rows.matchModel()->matches());
    rows.setJobs(refresh->value().visible);
    QEvent flush(QEvent::UpdateRequest);  // what the window gets at its next frame
    QCoreApplication::sendEvent(rows.window(), &flush);
    if (changes && rowPaints.count == painted) {
      std::fprintf(stderr, "The window did not paint the new rows when asked to.\n");
      std::exit(1);
    }
    ++shown;
    if (typedAt) {
      paintWall.push_back(milliseconds(Clock::now() - start));
      paintCPU.push_back(threadCPUMilliseconds() - startCPU);
      latencies.push_back(milliseconds(Clock::now() - *typedAt));
      const auto loaded = probe->lastRowsHandedOver().value_or(Clock::time_point());
      strokes.push_back({current.text, latencies.back(), loaded > *typedAt ? milliseconds(loaded - *typedAt) : 0.0});
      typedAt.reset();
    }
  });
  // The reader notes the run's saves itself.
  auto rowsChanged = reader->observeRows([&] { refresh->invalidate(std::chrono::milliseconds(0)); });
  reader->prepareListRead();
  refresh->setRequest(current, load, isCurrent);
  spin([&] { return shown > 0; }, std::chrono::minutes(2));
  // The first search and sort after a read prepare what every later one reuses.
  const auto store = probe->waitForStore();
  if (!store) {
    std::fprintf(stderr, "The match reader was not made within 30 s.\n");
    std::abort();
  }
  store->loadFuture(MatchFilter(), "x", MatchListStore::Reading::loaded).get();

  std::atomic<bool> stop = false;
  std::atomic<int> runSaves = 0;
  std::thread run([&] {
    ModelContext worker(*container);
    std::mt19937 random(7);
    auto record = std::make_shared<ScrapeRun>();
    worker.insert(record);
    worker.save();
    std::int64_t index = 0;
    while (!stop) {
      for (int i = 0; i < 25; ++i) worker.insert(makePosting(random, index++, "live"));
      record->setStartedAt(instant::now());  // the run's record, saved with every batch
      worker.save();
      ++runSaves;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  const int fullBefore = store->fullReads();
  const std::vector<std::string> texts = {"p", "pl", "pla", "plat", "platf", "platform", "platform e", "platform en", "eng", ""};
  std::mt19937 pause(3);
  for (int k = 0; k < keystrokes; ++k) {
    current.text = texts[static_cast<std::size_t>(k) % texts.size()];
    typedAt = Clock::now();
    refresh->setRequest(current, load, isCurrent);
    waitFor([&] { return !typedAt.has_value(); }, std::chrono::seconds(30));
    if (typedAt) {
      latencies.push_back(milliseconds(Clock::now() - *typedAt));  // counted as it stands
      typedAt.reset();
    }
    waitFor([] { return false; }, std::chrono::milliseconds(40 + pause() % 160));
  }
  stop = true;
  run.join();
  const int fullReads = store->fullReads() - fullBefore;
  auto quantile = [](std::vector<double>& values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return quantile(latencies, q); };
  std::printf("  %d keystrokes, %d run saves, %d merged reads, %d whole reads\n", keystrokes, runSaves.load(),
              store->mergedReads(), fullReads);
  std::printf("  rows set and painted: p50 %.2f ms (processor %.2f), p95 %.2f ms (processor %.2f)\n",
              quantile(paintWall, 0.5), quantile(paintCPU, 0.5), quantile(paintWall, 0.95), quantile(paintCPU, 0.95));
  // The slowest keystrokes, and where their time went: what to make cheaper.
  std::sort(strokes.begin(), strokes.end(), [](const Stroke& a, const Stroke& b) { return a.total > b.total; });
  std::vector<double> workerParts;
  for (const auto& stroke : strokes) workerParts.push_back(stroke.worker);
  std::printf("  until the worker had the rows: p50 %.2f ms, p95 %.2f ms\n", quantile(workerParts, 0.5),
              quantile(workerParts, 0.95));
  for (std::size_t i = 0; i < std::min<std::size_t>(strokes.size(), 6); ++i) {
    std::printf("  slow: \"%s\" %.2f ms, the worker's rows after %.2f ms\n", strokes[i].text.c_str(), strokes[i].total,
                strokes[i].worker);
  }
  std::printf("KeystrokeMeetingASave p50_ms=%.2f p95_ms=%.2f max_ms=%.2f reads_per_save=%.3f\n", at(0.5), at(0.95),
              latencies.back(), runSaves > 0 ? static_cast<double>(fullReads) / runSaves : 0.0);
  std::fflush(stdout);
  refresh->cancel();
  rows.setJobs(VisibleMatches());
}

// The worker's part of the keystrokes above alone, with no run and no GUI: each text of the
// same sequence filtered over the loaded rows as a keystroke's load does it, `rounds` times.
// Prints the median and slowest time of each text's load: what profilers are run over.
void measureKeystrokeFiltering(std::int64_t postings, int rounds) {
  auto container = seededStore(postings);
  auto store = std::make_shared<MatchListStore>(container);
  store->loadFuture(MatchFilter(), "").get();
  // The first search and sort after a read prepare what every later one reuses.
  store->loadFuture(MatchFilter(), "x", MatchListStore::Reading::loaded).get();
  const std::vector<std::string> texts = {"p", "pl", "pla", "plat", "platf", "platform", "platform e", "platform en", "eng", ""};
  std::vector<std::vector<double>> times(texts.size());
  std::int64_t shown = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const auto start = Clock::now();
      shown += static_cast<std::int64_t>(
          store->loadFuture(MatchFilter(), texts[k], MatchListStore::Reading::loaded).get().visible.size());
      times[k].push_back(milliseconds(Clock::now() - start));
    }
  }
  double total = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    auto& samples = times[k];
    std::sort(samples.begin(), samples.end());
    total += samples[samples.size() / 2];
    std::printf("  \"%s\": p50 %.3f ms, max %.3f ms\n", texts[k].c_str(), samples[samples.size() / 2], samples.back());
  }
  std::printf("KeystrokeFiltering mean_of_p50_ms=%.3f rows=%lld\n", total / static_cast<double>(texts.size()),
              static_cast<long long>(shown));
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  std::vector<std::int64_t> sizes = {10000, 100000};
  int repeats = 7;
  std::int64_t idlePostings = 0;
  int idleSeconds = 30;
  Parts parts = Parts::all;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeats") repeats = std::max(1, std::atoi(argv[++i]));
    if (arg == "--app-idle") idlePostings = std::atoll(argv[++i]);
    if (arg == "--idle-seconds") idleSeconds = std::max(1, std::atoi(argv[++i]));
    if (arg == "--only") {
      const std::string part = argv[++i];
      if (part != "load" && part != "keystrokes") {
        std::fprintf(stderr, "--only takes \"load\" or \"keystrokes\", not \"%s\".\n", part.c_str());
        return 2;
      }
      parts = part == "load" ? Parts::load : Parts::keystrokes;
    }
    if (arg == "--sizes") {
      sizes.clear();
      std::string list = argv[++i];
      std::size_t start = 0;
      while (start < list.size()) {
        const auto comma = list.find(',', start);
        sizes.push_back(std::stoll(list.substr(start, comma - start)));
        start = comma == std::string::npos ? list.size() : comma + 1;
      }
    }
  }
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_filter=", 0) == 0) filter = arg.substr(std::string("--benchmark_filter=").size());
  }
  QApplication application(argc, argv);
  if (filter == "KeystrokeMeetingASave") {
    QWidget window;
    window.resize(480, 720);
    MatchRows::Selection selection;
    auto* rows = new MatchRows({[&selection] { return selection; }, [&selection](MatchRows::Selection id) { selection = id; }},
                               &window);
    rows->setGeometry(0, 0, 480, 720);
    window.show();
    spin([&] { return window.isVisible(); }, std::chrono::seconds(2));
    measureKeystrokeMeetingASave(sizes.back(), repeats > 7 ? repeats : 120, *rows);
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
    return 0;
  }
  if (filter == "KeystrokeFiltering") {
    measureKeystrokeFiltering(sizes.back(), repeats > 7 ? repeats : 20);
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
    return 0;
  }
  if (!filter.empty()) {
    std::fprintf(stderr, "--benchmark_filter takes \"KeystrokeMeetingASave\" or \"KeystrokeFiltering\", not \"%s\".\n",
                 filter.c_str());
    return 2;
  }
  if (idlePostings > 0) {
    measureAppIdle(idlePostings, idleSeconds);
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
    return 0;
  }

  // The list as the Matches page shows it: a 480 × 720 column.
  QWidget window;
  window.resize(480, 720);
  MatchRows::Selection selection;
  auto* rows = new MatchRows({[&selection] { return selection; }, [&selection](MatchRows::Selection id) { selection = id; }},
                             &window);
  rows->setGeometry(0, 0, 480, 720);
  window.show();
  spin([&] { return window.isVisible(); }, std::chrono::seconds(2));

  std::printf("MatchListBenchmarks: %d repeats, %u hardware threads\n", repeats, std::thread::hardware_concurrency());
  for (const auto size : sizes) measureSize(size, repeats, *rows, selection, parts);
  if (parts == Parts::all) measureRunWorker();
  std::error_code ignored;
  std::filesystem::remove_all(scratchFolder(), ignored);
  return 0;
}

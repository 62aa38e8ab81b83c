// Start-up to first window: the app on a store of 10,000 scored postings beside a
// hello-world Qt Widgets window built with the same flags, run alternately as child
// processes in private HOME and XDG folders (offscreen when there is no display).
// With --stalls: the longest GUI-thread stall of each start on a store of 100,000
// postings, from the first turn of the event loop until three seconds after the first
// window (the construction before the event loop is reported beside it), and the app's
// own first read of the match list (from the list's ask to its rows on the GUI thread)
// beside the raw scan of the same columns, both timed inside the app, with how long the
// rows waited for the GUI thread after the read ended.
//
//   StartupBenchmarks [--postings 10000] [--repeats 9]
//   StartupBenchmarks --stalls [--postings 100000] [--repeats 9] [--unscored 0] [--busy N]
//                              [--store FILE] [--by-processor]
//
// --busy N keeps N threads of this program spinning on the CPU while the app starts, as a
// parallel build beside it would.
//
// --store FILE reads that store, seeding it first only when it does not exist, and keeps it:
// a store of a million postings takes many minutes to seed.
//
// --by-processor also times the raw scan on each processor the run may use, one at a time,
// and gives the read's ratio to the slowest one's: on a virtual machine the processors'
// speeds differ from minute to minute, and the read runs on whichever one it is given.
//
// Before each start a process of its own times one raw scan as the first thing it does: the
// read's ratio to it is given beside the ratio to the anchor, the best of five scans back to
// back, whose pages the processor's caches already hold.
//
// --unscored N leaves the first N postings waiting for a score; with --setup-complete the
// settings say setup is done, so the sidebar's foot counts them (else it shows the setup
// reminder and counts nothing).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Store/SettingsStore.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Rules/Scoring.h"

extern char** environ;

using namespace korvani;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `program` with `arguments` to its end and returns the milliseconds it took; its
// standard output goes to `output` when given.
double runOnce(const std::filesystem::path& program, std::vector<std::string> arguments = {},
               const std::filesystem::path& output = {}) {
  const auto start = Clock::now();
  pid_t pid = 0;
  std::string path = program.string();
  std::vector<char*> argv{path.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "Could not start %s.\n", path.c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d before its first window.\n", path.c_str(), status);
    std::exit(1);
  }
  return ms;
}

// The first `unscored` postings wait for a score (status "new", no score); the others are scored.
void seed(const std::filesystem::path& file, int postings, int unscored) {
  auto container = openModelContainer(file);
  ModelContext context(*container);
  auto profile = std::make_shared<Profile>();
  profile->setName("Ada");
  profile->setPrimarySkills({"Go", "SQL"});
  context.insert(profile);
  std::mt19937 random(3);
  std::uniform_int_distribution<int> percent(0, 99);
  const std::string text(3000, 'x');
  for (int i = 0; i < postings; ++i) {
    auto job = std::make_shared<Job>("k" + std::to_string(i), "Platform Engineer " + std::to_string(i), "Acme",
                                     "https://jobs.example.com/" + std::to_string(i));
    job->setLocation("Berlin");
    job->setRawDescription(text);
    job->setFirstSeen(instant::now() - std::chrono::minutes(i));
    if (i < unscored) {
      job->setStatus("new");
      context.insert(job);
      if (i % 1000 == 999) context.save();
      continue;
    }
    job->setStatus("scored");
    auto score = std::make_shared<Score>();
    score->setOverall(percent(random));
    score->setBand(Scoring::band(static_cast<int>(score->overall())));
    score->setProfileFingerprint(ScoreProvenance::fingerprint("old"));
    job->setScore(score);
    context.insert(job);
    if (i % 1000 == 999) context.save();
  }
  context.save();
}

struct Spread {
  double median, min, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

// The stall probe's report: construction, first window, longest stall (milliseconds).
struct StallReport {
  double construction = 0, firstWindow = 0, longest = 0, longestFrom = 0, firstRead = 0, rawScan = 0;
  double longestBusy = 0, busiest = 0;  // the GUI thread's CPU time in a gap
  double readWait = 0;  // how long the read's rows waited for the GUI thread after it ended
  double readAsked = 0;  // when the list asked for it
  long readMajorFaults = 0;  // pages waited for from the disk until the rows arrived
  long readDiskKiB = 0;  // fetched from the disk until the rows arrived
  double rawFastest = -1, rawSlowest = -1;  // the raw scan's best on the fastest and slowest processor
};

StallReport readStallReport(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::string line;
  std::getline(stream, line);
  StallReport report;
  if (std::sscanf(line.c_str(),
                  "construction %lf ms, first window at %lf ms, longest stall %lf ms (from %lf ms), first read %lf ms, "
                  "raw scan %lf ms, busy %lf ms in the longest stall, at most %lf ms after the first window, rows waited "
                  "%lf ms for the GUI thread, read asked at %lf ms, %ld major faults until the rows arrived, %ld KiB "
                  "from the disk until then, raw scan by processor %lf to %lf ms",
                  &report.construction, &report.firstWindow, &report.longest, &report.longestFrom, &report.firstRead,
                  &report.rawScan, &report.longestBusy, &report.busiest, &report.readWait, &report.readAsked,
                  &report.readMajorFaults, &report.readDiskKiB, &report.rawFastest, &report.rawSlowest) != 14) {
    std::fprintf(stderr, "The stall probe gave no report (it printed \"%s\").\n", line.c_str());
    std::exit(1);
  }
  return report;
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int measureStalls(const std::filesystem::path& here, const std::filesystem::path& root, int postings, int repeats) {
  std::vector<double> construction, longest, busiest, reads, scans, ratios, waits, arrivals, majorFaults, diskKiB;
  std::vector<double> slowestScans, slowestRatios, firstScans, firstScanRatios;
  const auto firstScanOutput = root / "first-scan.txt";
  const auto output = root / "stalls.txt";
  for (int i = 0; i < repeats; ++i) {
    runOnce(here / "StartupProbe", {"--first-scan"}, firstScanOutput);
    double firstScan = 0;
    if (std::ifstream scanned(firstScanOutput); !(scanned >> firstScan) || firstScan <= 0) {
      std::fprintf(stderr, "The probe timed no first scan.\n");
      return 1;
    }
    runOnce(here / "StartupProbe", {"--stalls", "3"}, output);
    const auto report = readStallReport(output);
    const double ratio = report.firstRead / report.rawScan;
    std::printf("  run %d: construction %6.0f ms, first window at %6.0f ms, longest stall %5.0f ms (from %6.0f ms, "
                "GUI busy %5.1f ms of it; busiest gap %5.1f ms), first read %6.1f ms (asked at %5.1f ms, rows in at %6.1f ms, waited %5.1f ms "
                "for the GUI thread), raw scan %6.1f ms (ratio %4.2f), %ld major faults, %ld KiB from the disk, load %s\n",
                i + 1, report.construction, report.firstWindow, report.longest, report.longestFrom, report.longestBusy,
                report.busiest, report.firstRead, report.readAsked, report.readAsked + report.firstRead, report.readWait, report.rawScan, ratio,
                report.readMajorFaults, report.readDiskKiB, loadAverage().c_str());
    std::printf("         a fresh process's first raw scan %6.1f ms: ratio to it %4.2f\n", firstScan,
                report.firstRead / firstScan);
    firstScans.push_back(firstScan);
    firstScanRatios.push_back(report.firstRead / firstScan);
    if (report.rawSlowest > 0) {
      std::printf("         raw scan by processor %6.1f to %6.1f ms: ratio to the slowest processor's %4.2f\n",
                  report.rawFastest, report.rawSlowest, report.firstRead / report.rawSlowest);
      slowestScans.push_back(report.rawSlowest);
      slowestRatios.push_back(report.firstRead / report.rawSlowest);
    }
    std::fflush(stdout);
    construction.push_back(report.construction);
    longest.push_back(report.longest);
    busiest.push_back(report.busiest);
    reads.push_back(report.firstRead);
    scans.push_back(report.rawScan);
    ratios.push_back(ratio);
    waits.push_back(report.readWait);
    arrivals.push_back(report.readAsked + report.firstRead);
    majorFaults.push_back(static_cast<double>(report.readMajorFaults));
    diskKiB.push_back(static_cast<double>(report.readDiskKiB));
  }
  auto line = [postings](const char* what, const std::vector<double>& values, int decimals, const char* unit) {
    const auto s = spread(values);
    std::printf("Korvani, %6d postings, %s median %6.*f%s  (min %6.*f, max %6.*f)\n", postings, what, decimals,
                s.median, unit, decimals, s.min, decimals, s.max);
  };
  line("construction before the event loop", construction, 1, " ms");
  line("longest GUI-thread stall afterwards", longest, 1, " ms");
  line("GUI thread's busiest gap afterwards ", busiest, 1, " ms");
  line("the app's first read of the list  ", reads, 1, " ms");
  line("raw scan of the same columns (app)", scans, 1, " ms");
  line("ratio first read / raw scan       ", ratios, 2, "   ");
  line("first rows in, from the process start", arrivals, 1, " ms");
  line("rows waited for the GUI thread after", waits, 1, " ms");
  line("major page faults until the rows came", majorFaults, 0, "   ");
  line("KiB from the disk until the rows came", diskKiB, 0, "   ");
  line("a fresh process's first raw scan", firstScans, 1, " ms");
  line("ratio first read / that scan      ", firstScanRatios, 2, "   ");
  if (!slowestScans.empty()) {
    line("raw scan on the slowest processor", slowestScans, 1, " ms");
    line("ratio first read / slowest one's ", slowestRatios, 2, "   ");
  }
  return 0;
}

int main(int argc, char** argv) {
  bool stalls = false;
  int postings = -1;
  int repeats = 9;
  int unscored = 0;
  bool setupComplete = false;
  int busy = 0;
  std::filesystem::path keptStore;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stalls") stalls = true;
    if (arg == "--postings" && i + 1 < argc) postings = std::atoi(argv[++i]);
    if (arg == "--repeats" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
    if (arg == "--unscored" && i + 1 < argc) unscored = std::max(0, std::atoi(argv[++i]));
    if (arg == "--setup-complete") setupComplete = true;
    if (arg == "--busy" && i + 1 < argc) busy = std::max(0, std::atoi(argv[++i]));
    if (arg == "--store" && i + 1 < argc) keptStore = std::filesystem::absolute(argv[++i]);
    if (arg == "--by-processor") setenv("APP_RAW_BY_PROCESSOR", "1", 1);
  }
  if (postings < 0) postings = stalls ? 100000 : 10000;
  const auto here = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "korvani-startup-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const std::filesystem::path root(pattern);
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (setupComplete) SettingsStore().set(AppModel::setupCompleteKey, true);
  const auto store = keptStore.empty() ? root / "Korvani.store" : keptStore;
  if (keptStore.empty() || !std::filesystem::exists(store)) seed(store, postings, unscored);
  setenv("APP_STORE", store.c_str(), 1);
  if (stalls) {
    runOnce(here / "StartupProbe");  // warm the page cache
    std::atomic<bool> stop = false;
    std::vector<std::thread> burners;
    for (int i = 0; i < busy; ++i) {
      burners.emplace_back([&stop] {
        volatile std::uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
    std::printf("StartupBenchmarks --stalls: %d postings, %d repeats, %d busy threads beside, load %s\n", postings,
                repeats, busy, loadAverage().c_str());
    const int status = measureStalls(here, root, postings, repeats);
    stop = true;
    for (auto& burner : burners) burner.join();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
  }

  std::vector<double> hello;
  std::vector<double> helloLarge;
  std::vector<double> app;
  runOnce(here / "HelloWindow");  // warm the page cache for both
  runOnce(here / "StartupProbe");
  for (int i = 0; i < repeats; ++i) {
    hello.push_back(runOnce(here / "HelloWindow"));
    app.push_back(runOnce(here / "StartupProbe"));
    // For comparison only: drawing the first frame of a window the app's size costs more.
    helloLarge.push_back(runOnce(here / "HelloWindow", {"--size", "1180x760"}));
  }
  const auto h = spread(hello);
  const auto hl = spread(helloLarge);
  const auto a = spread(app);
  std::printf("hello-world window, start to first window     median %8.1f ms  (min %8.1f, max %8.1f)\n", h.median, h.min,
              h.max);
  std::printf("  the same at 1180 x 760 (not the anchor)     median %8.1f ms  (min %8.1f, max %8.1f)\n", hl.median,
              hl.min, hl.max);
  std::printf("Korvani, %6d postings, start to first window median %8.1f ms  (min %8.1f, max %8.1f)\n", postings,
              a.median, a.min, a.max);
  std::printf("ratio app / hello-world, medians               %8.2f\n", a.median / h.median);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}

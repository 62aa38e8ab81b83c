// A quit at any moment of the app's first seconds: the built app started as a user would
// start it (a window on the offscreen platform, a home of its own whose login shell reads
// the system's profile), sent SIGTERM after a delay drawn evenly from [0, --window] seconds,
// and timed from the signal to the end of the process. Prints each quit, then the median,
// the 10th and 90th percentiles, the longest and how many took longer than 0.6 s.
//
//   QuitBenchmarks [--repeats 20] [--window 3] [--first-start | --scrape] [--slow-login SECONDS]
//                  [--seed 55] [--program PATH]
//
// --slow-login gives the login shell a profile that takes that long (a conda or nvm set-up,
// a home on a network share), so the search path is still being asked for when the quit
// comes.
//
// --program times another build of the app (an older one, say) instead of this tree's.
//
//   QuitBenchmarks --city-table [--repeats 20] [--window 0.5]
//
// --city-table times, in this process, what a quit meets while a place sheet reads the city
// table: the read is stopped (its search goes, as the app's shared search does when the
// process ends) at a moment drawn from [0, --window] seconds after it began, and the time
// from the stop to the end of the worker is printed beside the time a whole read takes.
//
// Without --first-start the app runs on a temporary store (APP_STORE), as the other
// benchmarks do; with it, on a store of its own in its data folder, not set up yet: the
// setup sheet opens, reads the city table and the agents are looked for, as on a user's
// first start. With --scrape the app runs a headless daily run on a temporary store instead,
// for a place given without its country, so the run reads the city table first (its portal
// tools are the seed ones, its network whatever the machine has).
// Run it on busy processors to see what a quit meets there:
//
//   stress-ng --cpu 2 --taskset 4,5 & taskset -c 4,5 build/Benchmarks/QuitBenchmarks --first-start

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/Services/Places/CityLookup.h"
#include "KorvaniKit/Places/Gazetteer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string program;
  int repeats = 20;
  // The span the moments are drawn from; 3 s of a start, or 0.5 s of a table's read.
  std::optional<double> window;
  bool firstStart = false;
  bool scrape = false;
  double slowLogin = 0;
  bool cityTable = false;
  unsigned seed = 55;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--repeats" && hasValue) {
      options.repeats = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--window" && hasValue) {
      options.window = std::max(0.0, std::atof(argv[++i]));
    } else if (argument == "--seed" && hasValue) {
      options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--program" && hasValue) {
      options.program = argv[++i];
    } else if (argument == "--first-start") {
      options.firstStart = true;
    } else if (argument == "--city-table") {
      options.cityTable = true;
    } else if (argument == "--scrape") {
      options.scrape = true;
    } else if (argument == "--slow-login" && hasValue) {
      options.slowLogin = std::max(0.0, std::atof(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--repeats N] [--window SECONDS] [--first-start | --scrape] [--slow-login SECONDS] "
                   "[--seed N] [--program PATH]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  return options;
}

fs::path appProgram() {
  return (fs::canonical("/proc/self/exe").parent_path() / ".." / "Sources" / "Korvani" / "Korvani").lexically_normal();
}

// Starts the app in a process group of its own, in folders under `root`.
pid_t start(const fs::path& program, const fs::path& root, const Options& options) {
  const bool firstStart = options.firstStart && !options.scrape;
  for (const char* folder : {"home", "data", "config", "cache", "runtime", "tmp"}) fs::create_directories(root / folder);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  if (options.slowLogin > 0) std::ofstream(root / "home" / ".profile") << "sleep " << options.slowLogin << "\n";
  std::vector<std::string> environment = {
      "HOME=" + (root / "home").string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
      "TMPDIR=" + (root / "tmp").string(),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "SHELL=/bin/bash",
      "LANG=C.UTF-8",
      "QT_QPA_PLATFORM=offscreen",
  };
  if (!firstStart) environment.push_back("APP_STORE=" + (root / "tmp" / "Korvani.store").string());
  // A place without its country: the run reads the city table to find it.
  if (options.scrape) environment.push_back("APP_SCRAPE_LOCATION=Copenhagen");
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::string scrape = "--scrape";
  char* argv[] = {path.data(), options.scrape ? scrape.data() : nullptr, nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const double at = fraction * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  const auto above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

// Whether this process has `file` open: a read of the city table holds it until its parse ends.
bool holdsOpen(const fs::path& file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

int timeTableStops(const Options& options) {
  std::optional<fs::path> table;
  for (const auto& location : korvani::Gazetteer::standardLocations()) {
    std::error_code error;
    if (fs::is_regular_file(location, error)) table = fs::canonical(location);
  }
  if (!table) {
    std::fprintf(stderr, "The city table is missing; scripts/setup.sh builds it.\n");
    return 1;
  }
  const std::vector<fs::path> locations{*table};
  {
    const auto began = Clock::now();
    korvani::GazetteerSearch whole(locations);
    whole.table();
    std::printf("a whole read of %s: %.3f s\n", table->c_str(),
                std::chrono::duration<double>(Clock::now() - began).count());
  }
  std::mt19937 random(options.seed);
  std::uniform_real_distribution<double> moment(0.0, options.window.value_or(0.5));
  std::vector<double> stops;
  for (int i = 0; i < options.repeats; ++i) {
    auto search = std::make_unique<korvani::GazetteerSearch>(locations);
    search->prepare();
    while (!holdsOpen(*table)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double delay = moment(random);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    const bool reading = holdsOpen(*table);
    const auto stopped = Clock::now();
    search.reset();
    const double took = std::chrono::duration<double>(Clock::now() - stopped).count();
    stops.push_back(took);
    std::printf("  read %2d: stopped %.2f s after it began (%s), ended %6.3f s later\n", i, delay,
                reading ? "reading" : "sorting or done", took);
  }
  std::printf("stop to end: median %.3f s, p10 %.3f s, p90 %.3f s, longest %.3f s\n", percentile(stops, 0.5),
              percentile(stops, 0.1), percentile(stops, 0.9), *std::max_element(stops.begin(), stops.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (options.cityTable) return timeTableStops(options);
  const double window = options.window.value_or(3.0);
  const fs::path program = options.program.empty() ? appProgram() : fs::path(options.program);
  if (!fs::exists(program)) {
    std::fprintf(stderr, "The app is not built at %s; build the Korvani target first.\n", program.c_str());
    return 1;
  }
  char pattern[] = "/tmp/korvani-quit-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path scratch = pattern;

  std::mt19937 random(options.seed);
  std::uniform_real_distribution<double> moment(0.0, window);
  std::printf("== a quit at any moment of the first %.1f s (%s), %d starts ==\n", window,
              options.scrape ? "a headless run" : options.firstStart ? "first start, own store" : "temporary store",
              options.repeats);
  std::vector<double> quits;
  int failures = 0;
  for (int i = 0; i < options.repeats; ++i) {
    const fs::path root = scratch / std::to_string(i);
    const double delay = moment(random);
    const pid_t pid = start(program, root, options);
    if (pid <= 0) {
      std::fprintf(stderr, "Could not start %s.\n", program.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::printf("  start %2d: ended by itself before its quit (status %d)\n", i, status);
      ++failures;
      continue;
    }
    const auto signalled = Clock::now();
    ::kill(pid, SIGTERM);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (Clock::now() - signalled > std::chrono::seconds(30)) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
    }
    const double took = std::chrono::duration<double>(Clock::now() - signalled).count();
    ::kill(-pid, SIGKILL);  // anything the app left behind
    quits.push_back(took);
    // A signal that comes before the app has its handler ends it the default way.
    const bool early = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    // A stopped headless run ends with 1 ("SCRAPE INCOMPLETE") when it had begun.
    const bool clean = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (options.scrape && WEXITSTATUS(status) == 1));
    if (!clean && !early) ++failures;
    std::printf("  start %2d: quit at %5.2f s, ended %6.3f s later%s\n", i, delay, took,
                clean ? "" : early ? " (by the signal itself, before its handler)" : " (not a clean exit)");
  }
  fs::remove_all(scratch);
  if (quits.empty()) return 1;
  const auto over = std::count_if(quits.begin(), quits.end(), [](double took) { return took > 0.6; });
  std::printf("quit to end: median %.3f s, p10 %.3f s, p90 %.3f s, longest %.3f s; %ld of %zu over 0.6 s\n",
              percentile(quits, 0.5), percentile(quits, 0.1), percentile(quits, 0.9),
              *std::max_element(quits.begin(), quits.end()), static_cast<long>(over), quits.size());
  return failures == 0 ? 0 : 1;
}

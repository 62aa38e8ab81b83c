// Start-up to first window: the app on a store of 10,000 scored postings beside a
// hello-world Qt Widgets window built with the same flags, run alternately as child
// processes in private HOME and XDG folders (offscreen when there is no display).
//
//   StartupBenchmarks [--postings 10000] [--repeats 9]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/Scoring.h"

extern char** environ;

using namespace korvani;
using Clock = std::chrono::steady_clock;

namespace {

double runOnce(const std::filesystem::path& program) {
  const auto start = Clock::now();
  pid_t pid = 0;
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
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

void seed(const std::filesystem::path& file, int postings) {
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
    job->setStatus("scored");
    auto score = std::make_shared<Score>();
    score->setOverall(percent(random));
    score->setBand(Scoring::band(static_cast<int>(score->overall())));
    score->setProfileFingerprint("profile-v1:old");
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

int main(int argc, char** argv) {
  int postings = 10000;
  int repeats = 9;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--postings") postings = std::atoi(argv[++i]);
    if (arg == "--repeats") repeats = std::max(1, std::atoi(argv[++i]));
  }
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
  const auto store = root / "Korvani.store";
  seed(store, postings);
  setenv("APP_STORE", store.c_str(), 1);

  std::vector<double> hello;
  std::vector<double> app;
  runOnce(here / "HelloWindow");  // warm the page cache for both
  runOnce(here / "StartupProbe");
  for (int i = 0; i < repeats; ++i) {
    hello.push_back(runOnce(here / "HelloWindow"));
    app.push_back(runOnce(here / "StartupProbe"));
  }
  const auto h = spread(hello);
  const auto a = spread(app);
  std::printf("hello-world window, start to first window     median %8.1f ms  (min %8.1f, max %8.1f)\n", h.median, h.min,
              h.max);
  std::printf("Korvani, %6d postings, start to first window median %8.1f ms  (min %8.1f, max %8.1f)\n", postings,
              a.median, a.min, a.max);
  std::printf("ratio app / hello-world, medians               %8.2f\n", a.median / h.median);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}

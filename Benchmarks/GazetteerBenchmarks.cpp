// City table benchmarks over the full table that scripts/setup.sh builds: loading it (with
// the memory it keeps) beside reading and splitting its file, and one keystroke's lookup
// through the sorted index beside the same lookup done by scanning every folded name (what a
// table without an index would do).
//
//   GazetteerBenchmarks                                   everything, in this process
//   GazetteerBenchmarks --benchmark_filter=Load           load time beside the split; memory in the counters
//   GazetteerBenchmarks --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//   GazetteerBenchmarks --fresh [--repeats 9]             each in a fresh process, alternated
//
// --fresh times the load and the split each in a process of its own (the place sheet reads the
// table once per process, so its first read is what a user waits for), in turns, and gives the
// median and spread (min–max) of each and of their ratio. Run it under `taskset -c 0,1` beside
// two busy programs on those processors for the busy case.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Places/NameFolding.h"

using namespace korvani;

namespace {

std::filesystem::path tablePath() {
  for (const auto& location : Gazetteer::standardLocations()) {
    if (std::filesystem::is_regular_file(location)) return location;
  }
  std::fprintf(stderr, "The city table is missing from %s; scripts/setup.sh builds it.\n",
               Gazetteer::standardLocations().front().c_str());
  std::exit(1);
}

const Gazetteer& table() {
  static const Gazetteer gazetteer = Gazetteer::load(tablePath());
  return gazetteer;
}

// The anchor of the load: what a plain reader of the table does before it can use a field.
// The file is read line by line, each line split into its fields at tabs and the other names
// at commas, each kept as a string of its own. Gives the number of fields.
std::size_t readAndSplit(const std::filesystem::path& file) {
  std::ifstream input(file);
  std::vector<std::vector<std::string>> rows;
  std::size_t fields = 0;
  for (std::string line; std::getline(input, line);) {
    std::vector<std::string> row;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) row.push_back(std::move(field));
    if (row.size() > 8) {
      std::istringstream names(row[8]);
      for (std::string name; std::getline(names, name, ',');) row.push_back(std::move(name));
    }
    fields += row.size();
    rows.push_back(std::move(row));
  }
  return fields;
}

// The queries of the place sheet: one letter (the widest walk), two letters (the first
// that the sheet sends), names in other scripts and spellings, and one that finds nothing.
const std::vector<std::string> queries = {"a",      "m",       "be",     "san",      "München", "Muenchen", "Wien",
                                          "Москва", "東京",    "القاهرة", "st petersburg", "austin tx", "Qqxzvjk"};

// The process's peak memory is best read around a load-only run:
//   /usr/bin/time -v GazetteerBenchmarks --benchmark_filter=BM_Load
void BM_Load(benchmark::State& state) {
  const std::filesystem::path file = tablePath();
  std::size_t held = 0;
  std::size_t cities = 0;
  for (auto _ : state) {
    auto gazetteer = std::make_unique<Gazetteer>(Gazetteer::load(file));
    held = gazetteer->memoryBytes();
    cities = gazetteer->size();
    benchmark::DoNotOptimize(cities);
  }
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["cities"] = static_cast<double>(cities);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadAnchorReadAndSplit(benchmark::State& state) {
  const std::filesystem::path file = tablePath();
  for (auto _ : state) benchmark::DoNotOptimize(readAndSplit(file));
}
BENCHMARK(BM_LoadAnchorReadAndSplit)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Lookup(benchmark::State& state) {
  const Gazetteer& gazetteer = table();
  const std::string& query = queries[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(query);
  for (auto _ : state) {
    auto matches = gazetteer.search(query);
    benchmark::DoNotOptimize(matches.data());
  }
}
BENCHMARK(BM_Lookup)->DenseRange(0, static_cast<int>(queries.size()) - 1)->Unit(benchmark::kMicrosecond);

// The anchor: every folded name in one list, scanned whole for each query.
struct Scan {
  std::vector<std::string> keys;
  std::vector<std::size_t> cities;
};

const Scan& scan() {
  static const Scan all = [] {
    Scan result;
    const Gazetteer& gazetteer = table();
    for (std::size_t city = 0; city < gazetteer.size(); ++city) {
      for (std::size_t name = 0; name < gazetteer.nameCount(city); ++name) {
        result.keys.push_back(NameFolding::fold(gazetteer.name(city, name)));
        result.cities.push_back(city);
      }
    }
    return result;
  }();
  return all;
}

void BM_LookupByScanning(benchmark::State& state) {
  const Gazetteer& gazetteer = table();
  const Scan& names = scan();
  const std::string& query = queries[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(query);
  for (auto _ : state) {
    const std::string key = NameFolding::fold(query);
    const std::string later = " " + key;
    // Equal names first, then bigger cities; the best 15.
    std::vector<std::pair<std::int64_t, std::size_t>> found;
    for (std::size_t i = 0; i < names.keys.size(); ++i) {
      const std::string& name = names.keys[i];
      if (name.starts_with(key) || name.find(later) != std::string::npos) {
        const std::int64_t exact = name == key ? (std::int64_t{1} << 40) : 0;
        found.emplace_back(-(exact + gazetteer.population(names.cities[i])), names.cities[i]);
      }
    }
    const std::size_t keep = std::min<std::size_t>(found.size(), Gazetteer::resultLimit);
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end());
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_LookupByScanning)->DenseRange(0, static_cast<int>(queries.size()) - 1)->Unit(benchmark::kMicrosecond);

// ---- fresh processes ----

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In a child: one load or one split, as the first thing the process does; prints seconds.
int timeOnce(const std::string& what, const std::filesystem::path& file) {
  const auto start = std::chrono::steady_clock::now();
  if (what == "load") {
    const Gazetteer gazetteer = Gazetteer::load(file);
    benchmark::DoNotOptimize(gazetteer.size());
  } else {
    benchmark::DoNotOptimize(readAndSplit(file));
  }
  std::printf("%.6f\n", secondsSince(start));
  return 0;
}

double runChild(const std::string& what, const std::filesystem::path& file) {
  const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' --time-" + what +
                              " '" + file.string() + "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) {
    std::fprintf(stderr, "The %s could not be started in a process of its own.\n", what.c_str());
    std::exit(1);
  }
  double seconds = -1;
  if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
  if (pclose(child) != 0 || seconds < 0) {
    std::fprintf(stderr, "The %s in a process of its own failed.\n", what.c_str());
    std::exit(1);
  }
  return seconds;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

std::string spread(std::vector<double> values, double scale, const char* unit) {
  std::sort(values.begin(), values.end());
  const double median = values.size() % 2 == 1 ? values[values.size() / 2]
                                                : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  char text[128];
  std::snprintf(text, sizeof text, "%.2f%s (%.2f–%.2f)", median * scale, unit, values.front() * scale,
                values.back() * scale);
  return text;
}

int fresh(int repeats) {
  const std::filesystem::path file = tablePath();
  const std::string loadBefore = loadAverage();
  std::vector<double> loads;
  std::vector<double> splits;
  std::vector<double> ratios;
  for (int i = 0; i < repeats; ++i) {
    // In turns, so that a change of the machine's load falls on both.
    double load = 0;
    double split = 0;
    if (i % 2 == 0) {
      load = runChild("load", file);
      split = runChild("split", file);
    } else {
      split = runChild("split", file);
      load = runChild("load", file);
    }
    loads.push_back(load);
    splits.push_back(split);
    ratios.push_back(load / split);
  }
  std::printf("table %s, %d fresh processes each, load average %s then %s\n", file.c_str(), repeats,
              loadBefore.c_str(), loadAverage().c_str());
  std::printf("load            %s\n", spread(loads, 1000, " ms").c_str());
  std::printf("read and split  %s\n", spread(splits, 1000, " ms").c_str());
  std::printf("ratio           %s\n", spread(ratios, 1, "").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "--time-load") == 0 || std::strcmp(argv[1], "--time-split") == 0)) {
    return timeOnce(argv[1] + std::strlen("--time-"), argv[2]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--fresh") == 0) {
    int repeats = 9;
    if (argc == 4 && std::strcmp(argv[2], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[3]));
    return fresh(repeats);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

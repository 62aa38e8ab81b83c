// City table benchmarks over the full table that scripts/setup.sh builds: loading it (with
// the memory it keeps), and one keystroke's lookup through the sorted index beside the same
// lookup done by scanning every folded name (what a table without an index would do).
//
//   GazetteerBenchmarks                                   everything
//   GazetteerBenchmarks --benchmark_filter=Load           load time; memory in the counters
//   GazetteerBenchmarks --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KorvaniKit/Places/Gazetteer.h"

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
        result.keys.push_back(Gazetteer::fold(gazetteer.name(city, name)));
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
    const std::string key = Gazetteer::fold(query);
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

}  // namespace

BENCHMARK_MAIN();

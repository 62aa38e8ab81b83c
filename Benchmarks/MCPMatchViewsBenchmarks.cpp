// The MCP match views (list_matches, get_match) over a store of scored postings with 3 KB
// descriptions, beside the way the list was read before it became a query: every posting
// fetched whole and the filter run over all of them. Run from the repository root:
//
//   build/Benchmarks/MCPMatchViewsBenchmarks                 # 10,000 postings
//   build/Benchmarks/MCPMatchViewsBenchmarks --postings 100000
//   build/Benchmarks/MCPMatchViewsBenchmarks --distinct-names  # a company and place per posting
//
// The sample companies and places repeat (15 and 5 names); with --distinct-names every
// posting has a company and a location of its own, so a text sort cannot reuse the sort
// key of one name for many postings.
//
// Every case repeats 7 times and reports the median and the spread (min, max). The views
// read through one context kept between calls, as the app's data source does.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SampleData.h"
#include "Korvani/Services/MCP/MCPMatchViews.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "KorvaniKit/Rules/Scoring.h"

namespace korvani::bench {
namespace {

// The store's size and names, as the command line chose them.
struct Seed {
  std::int64_t postings = 10000;
  bool distinctNames = false;
};

std::shared_ptr<ModelContainer> seeded(Seed seed) {
  static std::shared_ptr<ModelContainer> container;
  static std::int64_t made = -1;
  const std::int64_t postings = seed.postings;
  if (made == postings) return container;
  container = openModelContainer(scratchFolder() / ("views-" + std::to_string(postings) +
                                                    (seed.distinctNames ? "-distinct" : "") + ".store"));
  ModelContext context(*container);
  if (context.fetchCount<Job>(FetchDescriptor<Job>()) == 0) {
    auto profile = std::make_shared<Profile>();
    profile->setName("Ada");
    context.insert(profile);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> percent(0, 99);
    const Instant now = instant::now();
    for (std::int64_t i = 0; i < postings; ++i) {
      // With distinct names the number comes first, so the names do not sort by their shared start.
      const std::string unique = seed.distinctNames ? std::to_string(i * 7919 % postings) + " " : "";
      auto job = std::make_shared<Job>("k" + std::to_string(i), words(random, 40),
                                       unique + kCompanies[i % std::size(kCompanies)],
                                       "https://jobs.example/" + std::to_string(i));
      job->setLocation(unique + kPlaces[i % std::size(kPlaces)]);
      job->setSearchPlace(kPlaces[(i / 3) % std::size(kPlaces)]);
      job->setPortal(kPortals[i % std::size(kPortals)]);
      job->setRawDescription(words(random, 3000));
      job->setFirstSeen(now - std::chrono::minutes(i * 7));
      if (i % 4) job->setDeadline(now + std::chrono::hours(i % 500));
      const int roll = percent(random);
      job->setStatus(roll < 5 ? "skipped" : roll < 10 ? "expired" : roll < 12 ? "unreachable" : "scored");
      if (roll < 90) {
        auto score = sampleScore(percent(random));
        if (roll % 17 == 0) score->setLocationVerdict("FAIL");
        job->setScore(score);
      } else {
        job->setStatus("new");
      }
      context.insert(job);
      if (i % 1000 == 999) context.save();
    }
    context.save();
  }
  made = postings;
  return container;
}

// The list as it was read before: every posting whole, the filter over all of them.
std::vector<std::string> wholeRecordList(ModelContainer& container, const MatchFilter& filter, std::int64_t limit) {
  ModelContext context(container);
  const auto kept = filter.apply(context.fetch<Job>(), "", instant::now());
  std::vector<std::string> keys;
  for (const auto& job : kept) {
    if (static_cast<std::int64_t>(keys.size()) == limit) break;
    keys.push_back(job->key());
  }
  return keys;
}

// As the app reads: through the one context its views keep (`fresh`: a new one per call).
void List(benchmark::State& state, Seed seed, MatchFilter filter, bool wholeRecords, bool fresh = false) {
  auto container = seeded(seed);
  ModelContext kept(*container);
  std::size_t listed = 0;
  for (auto _ : state) {
    if (wholeRecords) {
      listed = wholeRecordList(*container, filter, 50).size();
    } else if (fresh) {
      ModelContext context(*container);
      listed = mcpMatchesIn(context, filter, 50).size();
    } else {
      listed = mcpMatchesIn(kept, filter, 50).size();
    }
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
}

void Detail(benchmark::State& state, Seed seed) {
  auto container = seeded(seed);
  ModelContext kept(*container);
  std::int64_t i = 0;
  for (auto _ : state) {
    auto detail = mcpMatchIn(kept, "k" + std::to_string((i++ * 7919) % seed.postings));
    benchmark::DoNotOptimize(detail);
  }
}

}  // namespace
}  // namespace korvani::bench

int main(int argc, char** argv) {
  using namespace korvani;
  using namespace korvani::bench;
  Seed seed;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--postings" && i + 1 < argc) {
      seed.postings = std::atoll(argv[++i]);
      continue;
    }
    if (std::string(argv[i]) == "--distinct-names") {
      seed.distinctNames = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());

  MatchFilter found;
  found.sort = MatchFilter::Sort::found;
  MatchFilter deadline;
  deadline.sort = MatchFilter::Sort::deadline;
  deadline.isAscending = true;
  MatchFilter narrow;
  narrow.minimumScore = 80;
  narrow.portals = {"jobs-b"};
  narrow.foundWithinDays = 30;
  MatchFilter company;
  company.sort = MatchFilter::Sort::company;
  company.isAscending = true;
  MatchFilter location;
  location.sort = MatchFilter::Sort::location;
  MatchFilter twoPortals;
  twoPortals.portals = {"jobs-a", "jobs-c"};
  // Six place and portal pairs: more than are queried one by one.
  MatchFilter manyPairs;
  manyPairs.places = {"Berlin", "Zurich", "Munich"};
  manyPairs.portals = {"jobs-a", "jobs-c"};
  struct Variant {
    const char* name;
    MatchFilter filter;
  };
  const std::vector<Variant> variants = {{"default", MatchFilter()}, {"found", found},         {"deadline", deadline},
                                         {"narrow", narrow},         {"company-sort", company}, {"two-portals", twoPortals},
                                         {"location-sort", location}, {"many-pairs", manyPairs}};
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    })->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
  };
  for (const auto& v : variants) {
    configure(benchmark::RegisterBenchmark((std::string("list_matches/") + v.name).c_str(),
                                           [v, seed](benchmark::State& state) { List(state, seed, v.filter, false); }));
  }
  configure(benchmark::RegisterBenchmark("list_matches-new-context/default", [seed](benchmark::State& state) {
    List(state, seed, MatchFilter(), false, true);
  }));
  configure(benchmark::RegisterBenchmark("get_match", [seed](benchmark::State& state) { Detail(state, seed); }));
  for (const auto& v : {variants[0], variants[4], variants[6]}) {
    configure(benchmark::RegisterBenchmark((std::string("anchor/whole-records/") + v.name).c_str(),
                                           [v, seed](benchmark::State& state) { List(state, seed, v.filter, true); }));
  }

  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratchFolder(), ignored);
  return 0;
}

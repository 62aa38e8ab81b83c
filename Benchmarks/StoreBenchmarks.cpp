// Store benchmarks: the match list load over many scored postings, and ingestion through
// the store layer beside the same rows written with plain SQLite statements.
//
//   StoreBenchmarks                          all benchmarks (1,000 and 10,000 postings)
//   StoreBenchmarks --with-100k              also the match list over 100,000 postings
//   StoreBenchmarks --benchmark_filter=Matches     only the match list
//   StoreBenchmarks --benchmark_filter=Ingestion   only ingestion (prints the ratio; add
//                                                  --benchmark_repetitions=N for a spread)

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "SampleData.h"

using namespace korvani;

namespace {

using bench::kCompanies;
using bench::kPlaces;
using bench::kPortals;
using bench::scratchFolder;
using bench::words;

// One posting as the run pipeline stores it, with a description of a few KB.
struct Row {
  std::string key, title, company, location, url, portal, place, description;
  Instant firstSeen;
  // Drawn from 0 to 99 by makeRow; written as a score for every posting, whatever its status.
  std::int64_t overall;
  std::string status;
};

// The index decides company, location, portal, place and age; the generator decides title,
// description, score and status. A fixed seed therefore gives the same rows again, apart from
// firstSeen. The order of the draws is part of that: adding or moving one changes everything drawn
// after it.
Row makeRow(std::mt19937& random, std::int64_t index, const std::string& prefix) {
  std::uniform_int_distribution<int> percent(0, 99);
  Row row;
  row.company = kCompanies[index % std::size(kCompanies)];
  row.title = words(random, 24);
  // The index keeps keys distinct within one store, and the prefix tells the benchmarks' rows
  // apart.
  row.key = prefix + std::to_string(index) + "_" + row.company;
  row.location = kPlaces[index % std::size(kPlaces)];
  row.url = "https://jobs.example.com/posting/" + std::to_string(index);
  row.portal = kPortals[index % std::size(kPortals)];
  // Dividing by 3 first makes the place change only every third posting, so it does not simply
  // repeat the location: indexes 0, 1 and 2 share the first place.
  row.place = kPlaces[(index / 3) % std::size(kPlaces)];
  // The requested length runs from 2000 to 4970 (2000 + 99 * 30).
  row.description = words(random, 2000 + static_cast<std::size_t>(percent(random)) * 30);
  // A higher index is an older posting: index 90 was first seen an hour and a half ago. The clock
  // is read for each row, so these values differ between runs.
  row.firstSeen = instant::now() - std::chrono::minutes(index);
  row.overall = percent(random);
  const int s = percent(random);
  // Of the 100 equally likely values, 0–84 give scored (85%), 85–91 expired (7%), 92–96
  // unreachable (5%) and 97–99 skipped (3%).
  row.status = s < 85 ? "scored" : s < 92 ? "expired" : s < 97 ? "unreachable" : "skipped";
  return row;
}

// Leaves saving to the caller, which thereby sets the batch size.
void addThroughLayer(ModelContext& context, const Row& row) {
  auto job = std::make_shared<Job>(row.key, row.title, row.company, row.url);
  job->setLocation(row.location);
  job->setPortal(row.portal);
  job->setSearchPlace(row.place);
  job->setRawDescription(row.description);
  job->setFirstSeen(row.firstSeen);
  job->setStatus(row.status);
  job->setScore(bench::sampleScore(static_cast<int>(row.overall)));
  context.insert(job);
}

// ---- matches ----

std::shared_ptr<ModelContainer> seededStore(std::int64_t postings) {
  // The library may call a benchmark function several times while it settles the iteration count,
  // and the three match variants use the same sizes. Keeping the container per size means each
  // store is filled once per process.
  static std::map<std::int64_t, std::shared_ptr<ModelContainer>> stores;
  // A first request creates an empty entry here; assigning through the reference below fills it
  // for later calls.
  auto& container = stores[postings];
  if (container) return container;
  const auto file = scratchFolder() / ("matches-" + std::to_string(postings) + ".store");
  container = openModelContainer(file);
  ModelContext context(*container);
  auto profile = std::make_shared<Profile>();
  profile->setName("Ada");
  profile->setPrimarySkills({"Go", "SQL"});
  context.insert(profile);
  std::mt19937 random(42);
  for (std::int64_t i = 0; i < postings; ++i) {
    addThroughLayer(context, makeRow(random, i, "m"));
    // Saves after postings 1000, 2000 and so on, so a large seed does not pile up in one save.
    if (i % 1000 == 999) context.save();
  }
  // Covers whatever the loop left over, such as the last 500 of 1500 postings.
  context.save();
  return container;
}

// Seeding happens before the timed loop, so only the load itself is measured.
void Matches(benchmark::State& state, MatchFilter filter, std::string searchText) {
  const auto postings = state.range(0);
  MatchListStore store(seededStore(postings));
  std::size_t visible = 0;
  for (auto _ : state) {
    // Waiting for the future inside the loop makes one iteration cover the whole load, not just
    // its start.
    auto snapshot = store.loadFuture(filter, searchText).get();
    visible = snapshot.visible.size();
    benchmark::DoNotOptimize(snapshot);
  }
  // Counts the postings in the store, not those the filter lets through, so rates of different
  // filters compare over the same data.
  state.SetItemsProcessed(state.iterations() * postings);
  state.counters["visible"] = static_cast<double>(visible);
}

// ---- ingestion ----

constexpr std::int64_t kBatch = 25;
// Both ingestion benchmarks must write exactly this many postings per iteration, because
// RatioReporter divides it by their time. At 25 per batch it makes 40 saves or transactions.
constexpr std::int64_t kPerIteration = 1000;

void IngestionThroughLayer(benchmark::State& state) {
  const auto file = scratchFolder() / "ingest-layer.store";
  // Each call starts its keys at l0 again, so rows left by an earlier call would repeat them.
  std::filesystem::remove(file);
  auto container = openModelContainer(file);
  ModelContext context(*container);
  std::mt19937 random(7);
  // Runs on across iterations: the second one starts at key l1000, in a store that already holds
  // the first thousand.
  std::int64_t next = 0;
  for (auto _ : state) {
    // Making the random text is kept out of the measured time.
    state.PauseTiming();
    std::vector<Row> rows;
    for (std::int64_t i = 0; i < kPerIteration; ++i) rows.push_back(makeRow(random, next++, "l"));
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kPerIteration; ++i) {
      addThroughLayer(context, rows[static_cast<std::size_t>(i)]);
      if (i % kBatch == kBatch - 1) context.save();
    }
    // With 1000 postings the loop's last save falls on i = 999 and leaves nothing over; this one
    // matters when kPerIteration is not a multiple of kBatch.
    context.save();
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}

// Takes the results of both sqlite3_exec and sqlite3_step, hence the three accepted codes.
// Anything else ends the process, since a rate over failed inserts would mean nothing.
void check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

void IngestionRawSQLite(benchmark::State& state) {
  // The same tables, made by the layer, then written with hand-made statements.
  const auto file = scratchFolder() / "ingest-raw.store";
  std::filesystem::remove(file);
  openModelContainer(file);
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  // synchronous and foreign_keys belong to the connection, not the file, so they have to be set on
  // this one.
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr,
                     nullptr, nullptr),
        db);
  // Prepared once and reset for each row, so parsing the SQL is not part of the measured time.
  sqlite3_stmt* insertJob = nullptr;
  sqlite3_stmt* insertScore = nullptr;
  sqlite3_stmt* insertText = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO \"JobText\" (\"id\", \"rawDescription\") VALUES (?, ?)", -1,
                           &insertText, nullptr),
        db);
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO \"Job\" (\"key\", \"title\", \"company\", \"location\", \"url\", \"portal\", "
                           "\"source\", \"firstSeen\", \"status\", \"searchPlace\") "
                           "VALUES (?, ?, ?, ?, ?, ?, 'cli', ?, ?, ?)",
                           -1, &insertJob, nullptr),
        db);
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO \"Score\" (\"overall\", \"band\", \"locationVerdict\", \"languageGate\", "
                           "\"strengths\", \"gaps\", \"engine\", \"profileFingerprint\", \"scoredAt\", \"job\") "
                           "VALUES (?, ?, 'PASS', 'PASS', ?, ?, 'Claude Code', 'profile-v1:0000', ?, ?)",
                           -1, &insertScore, nullptr),
        db);
  // SQLITE_TRANSIENT makes SQLite copy the text at once. The JSON literals below arrive as
  // temporary strings that are gone before the step runs.
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  // The same seed as the layer's benchmark, so both write the same titles, descriptions, scores
  // and statuses.
  std::mt19937 random(7);
  std::int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Row> rows;
    for (std::int64_t i = 0; i < kPerIteration; ++i) rows.push_back(makeRow(random, next++, "r"));
    state.ResumeTiming();
    // One transaction per batch, matching the layer's save after every 25 postings.
    for (std::int64_t start = 0; start < kPerIteration; start += kBatch) {
      check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
      for (std::int64_t i = start; i < std::min(start + kBatch, kPerIteration); ++i) {
        const Row& row = rows[static_cast<std::size_t>(i)];
        // A statement that has been stepped must be reset before it accepts new bindings.
        sqlite3_reset(insertJob);
        text(insertJob, 1, row.key);
        text(insertJob, 2, row.title);
        text(insertJob, 3, row.company);
        text(insertJob, 4, row.location);
        text(insertJob, 5, row.url);
        text(insertJob, 6, row.portal);
        sqlite3_bind_int64(insertJob, 7, store::encodeInstant(row.firstSeen));
        text(insertJob, 8, row.status);
        text(insertJob, 9, row.place);
        check(sqlite3_step(insertJob), db);
        // Read before the other inserts, which may replace it. The text row takes it as its id and
        // the score row as its job.
        const auto jobRow = sqlite3_last_insert_rowid(db);
        sqlite3_reset(insertText);
        sqlite3_bind_int64(insertText, 1, jobRow);
        text(insertText, 2, row.description);
        check(sqlite3_step(insertText), db);
        sqlite3_reset(insertScore);
        sqlite3_bind_int64(insertScore, 1, row.overall);
        text(insertScore, 2, Scoring::band(static_cast<int>(row.overall)));
        text(insertScore, 3, "[\"strength one\",\"strength two\"]");
        text(insertScore, 4, "[\"gap\"]");
        sqlite3_bind_int64(insertScore, 5, store::encodeInstant(instant::now()));
        sqlite3_bind_int64(insertScore, 6, jobRow);
        check(sqlite3_step(insertScore), db);
      }
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  sqlite3_finalize(insertJob);
  sqlite3_finalize(insertText);
  sqlite3_finalize(insertScore);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}

// Prints the usual table, then per ingestion benchmark the postings per second of each
// repetition (median, min–max) by the wall clock and by the benchmark thread's processor
// time, and the layer's rate over the plain statements' (the goal: at least 0.8).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // With repetitions the library also reports aggregates such as mean and median; counting
      // them would distort the spread.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // Times are per iteration, in the unit the benchmark reports (milliseconds).
      const double postings = static_cast<double>(kPerIteration);
      // The registered name without suffixes such as the time type, so it matches the names
      // Finalize looks up.
      const std::string name = run.run_name.function_name;
      // For example, 50 ms per iteration gives 1000 / 0.05 = 20,000 postings per second.
      wall_[name].push_back(postings / (run.GetAdjustedRealTime() / 1e3));
      cpu_[name].push_back(postings / (run.GetAdjustedCPUTime() / 1e3));
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Spread {
      double median = 0, min = 0, max = 0;
    };
    auto spread = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      // For an even count this is the upper of the two middle values: the third of four.
      return values.empty() ? Spread{} : Spread{values[values.size() / 2], values.front(), values.back()};
    };
    auto show = [&](const char* clock, std::map<std::string, std::vector<double>>& rates) {
      for (const auto& [name, values] : rates) {
        const auto s = spread(values);
        std::printf("%-24s %-5s %9.0f postings/s (min %9.0f, max %9.0f)\n", name.c_str(), clock, s.median, s.min, s.max);
      }
      // A benchmark that was filtered out gets an empty entry here, whose median of 0 suppresses
      // the ratio below. The lookup comes after the loop, so that entry is not printed.
      const auto layer = spread(rates["Ingestion/layer"]);
      const auto raw = spread(rates["Ingestion/raw-sqlite"]);
      if (layer.median > 0 && raw.median > 0) {
        std::printf("Ingestion, layer / plain prepared inserts (%s): %.2f\n", clock, layer.median / raw.median);
      }
    };
    show("wall", wall_);
    show("CPU", cpu_);
  }

 private:
  std::map<std::string, std::vector<double>> wall_;
  std::map<std::string, std::vector<double>> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  bool with100k = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The program's own flag is taken out; the remaining arguments go to the library.
    if (std::string(argv[i]) == "--with-100k") {
      with100k = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());

  MatchFilter byCompany;
  byCompany.sort = MatchFilter::Sort::company;
  byCompany.isAscending = true;
  struct Variant {
    const char* name;
    MatchFilter filter;
    std::string text;
  };
  const std::vector<Variant> variants = {
      {"Matches/default-filter", MatchFilter(), ""},
      {"Matches/search-text", MatchFilter(), "platform eng"},
      {"Matches/company-sort", byCompany, ""},
  };
  for (const auto& v : variants) {
    auto* b = benchmark::RegisterBenchmark(v.name, [v](benchmark::State& state) { Matches(state, v.filter, v.text); });
    // Wall time also counts the wait for the future, which the benchmark thread's processor time
    // would miss.
    b->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (with100k) b->Arg(100000);
  }
  // RatioReporter depends on both of these names and on the millisecond unit; change them
  // together.
  benchmark::RegisterBenchmark("Ingestion/layer", IngestionThroughLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Ingestion/raw-sqlite", IngestionRawSQLite)->Unit(benchmark::kMillisecond)->UseRealTime();

  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  // The error code overload does not throw, so a folder that cannot be removed leaves the exit
  // status at 0.
  std::filesystem::remove_all(scratchFolder(), ignored);
  return 0;
}

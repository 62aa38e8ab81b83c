// How long the shipped seed tools take to read the places of a search's postings, by the
// shape of their place texts: one search of 100 jobs, each run of the tool on the shipped
// bun against a stand-in of its board on loopback, as the portal runner runs it. "Plain" is
// the same search with ordinary place texts; every other shape should stay within a second or
// two of it (64,000 blanks, tabs or no-break spaces in each text; a 64,000-letter word; a list
// of 64,000 characters, which is too long to read; the longest list, exclusions and zones the
// tools still read, just under 2,000 characters).
//
//   PortalPlaceBenchmarks                                   every shape, both tools
//   PortalPlaceBenchmarks --benchmark_filter=Remotive       one tool
//   PortalPlaceBenchmarks --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Runtime/CommandRunner.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TemporaryFolder.h"

using namespace korvani;

namespace {

constexpr int kJobs = 100;
const std::vector<std::string> kPlaces = {"USA only", "Europe", "CET +/- 2", "Germany, Austria, Switzerland",
                                          "Remote - US; not available in CA or NY", "UK only", "EMEA", "Worldwide"};

std::string repeated(const std::string& item, const std::string& join, std::size_t length) {
  std::string text;
  while (text.size() + join.size() + item.size() < length) text += (text.empty() ? "" : join) + item;
  return text;
}

// The place text of the k-th job in each shape.
const std::vector<std::pair<std::string, std::function<std::string(int)>>>& shapes() {
  static const std::vector<std::pair<std::string, std::function<std::string(int)>>> all = {
      {"Plain", [](int k) { return kPlaces[k % kPlaces.size()]; }},
      {"Blanks", [](int k) { return kPlaces[k % kPlaces.size()] + std::string(64000, ' ') + "only"; }},
      {"Tabs", [](int k) { return std::string(32000, '\t') + kPlaces[k % kPlaces.size()] + std::string(32000, '\t'); }},
      {"NoBreakSpaces",
       [](int k) {
         std::string text;
         for (int i = 0; i < 32000; ++i) text += "\u00a0";
         return kPlaces[k % kPlaces.size()] + text;
       }},
      {"LongWord", [](int k) { return "A" + std::string(64000, 'a') + std::to_string(k); }},
      {"TooLongList", [](int k) { return repeated(k % 2 ? "DE" : "FR", ", ", 64000); }},
      {"LongestReadList",
       [](int k) {
         static const std::vector<std::string> codes = {"DE", "FR", "US", "PT", "AT", "CH", "IT", "ES", "NL", "BE"};
         std::string text;
         for (int i = 0; text.size() < 1990; ++i) text += (i ? ", " : "") + codes[(i * 7 + k) % codes.size()];
         return text;
       }},
      {"LongestReadExclusions", [](int) { return repeated("except US", "; ", 1995); }},
      {"LongestReadZones", [](int) { return repeated("CET +/- 2", " ", 1995); }},
      {"LongestReadStates", [](int) { return repeated("TX", "/", 1995); }},
  };
  return all;
}

std::filesystem::path bun() { return std::filesystem::path(KORVANI_TOOLS_DIR) / "node_modules" / ".bin" / "bun"; }

// One search by the tool against a board listing the shape's jobs; fails the benchmark when
// the tool fails or keeps none.
void search(benchmark::State& state, const std::string& tool, const std::string& shape, bool onSite) {
  if (::access(bun().c_str(), X_OK) != 0) {
    state.SkipWithError(("bun is missing at " + bun().string() + ": run ./scripts/setup.sh to install it.").c_str());
    return;
  }
  const auto& make = std::find_if(shapes().begin(), shapes().end(), [&](const auto& s) { return s.first == shape; })->second;
  std::vector<json::Json> jobs;
  for (int k = 0; k < kJobs; ++k) {
    const std::string id = "p" + std::to_string(k);
    jobs.push_back(tool == "remotive-search"
                       ? json::Json{{"id", id}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                                    {"url", "https://remotive.com/remote-jobs/" + id},
                                    {"candidate_required_location", make(k)}}
                       : json::Json{{"slug", id}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                                    {"url", "https://www.arbeitnow.com/jobs/" + id}, {"remote", !onSite},
                                    {"location", make(k)}});
  }
  const std::string body = tool == "remotive-search" ? json::Json{{"jobs", jobs}}.dump()
                                                     : json::Json{{"data", jobs}, {"links", {{"next", nullptr}}}}.dump();
  testing::LoopbackHttpServer server(testing::LoopbackHttpServer::response(200, body));
  const std::string variable = tool == "remotive-search" ? "KORVANI_REMOTIVE_BASE" : "KORVANI_ARBEITNOW_BASE";
  const auto cli = std::filesystem::path(KORVANI_SOURCE_DIR) / "Portals" / tool / "cli" / "src" / "cli.ts";
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh cache each time, so every run reads the board's reply, as the first search of
    // a day does.
    testing::TemporaryFolder folder;
    const CommandRunner::Environment environment{{"PATH", "/usr/bin:/bin"},
                                                 {"HOME", folder.path().string()},
                                                 {"XDG_CACHE_HOME", (folder / "cache").string()},
                                                 {"TMPDIR", folder.path().string()},
                                                 {variable, server.base()},
                                                 {"KORVANI_PORTAL_SPACING_MS", "0"}};
    state.ResumeTiming();
    const auto output = CommandRunner::runBlocking(
        bun().string(),
        {"run", cli.string(), "search", "--query", "engineer", "--limit", "1000", "--format", "json", "--location",
         "Berlin, Germany"},
        environment, std::nullopt, 120, {});
    if (output.exitCode != 0) {
      state.SkipWithError(("the tool failed: " + output.standardError.substr(0, 300)).c_str());
      return;
    }
  }
}

void registerAll() {
  for (const auto& [shape, make] : shapes()) {
    (void)make;
    benchmark::RegisterBenchmark(("Remotive/" + shape).c_str(),
                                 [shape](benchmark::State& state) { search(state, "remotive-search", shape, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("ArbeitnowOnSite/" + shape).c_str(),
                                 [shape](benchmark::State& state) { search(state, "arbeitnow-search", shape, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

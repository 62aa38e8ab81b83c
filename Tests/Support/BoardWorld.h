#pragma once

// A board world drawn from a seed, and the built `Korvani --scrape` run in it once a day for
// 21 days with the shipped seed tools on the project's bun, the clock moved a day between
// runs so that the tools' caches and notes expire by their own rule.
//
// The world draws both boards' postings (quiet to busier than a tool's call reads, bursts,
// postings listed up to a day late, Arbeitnow's later pages from a cache up to an hour old,
// postings dropped while a search pages), the hitches runs meet (429 and 503 with short, long,
// absurd and unreadable waits, a board that stops answering), a skipped day, a run stopped
// midway, a search made midway at limit 20, a radius widened, two searches of one term and
// place apart only by radius, and an update of Arbeitnow's tool that changes which titles it
// keeps. The last days are calm.
//
// The world knows every posting it listed, so it checks the rule the app keeps: every posting
// a combination (search, portal, place and radius) of the last day wants, listed within the
// window it began with, is in the store at the end, or a run's line said it was given up, or
// the last run said it left it; one listed after a run is stored by the next run unless that
// run said something of the portal (its limit, a partial read, a rest); and a portal rests
// only while its board asked it to.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Portals/SearchPlace.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "Support/AppProcess.h"
#include "Support/BoardWorldBoards.h"
#include "Support/FakeAgent.h"
#include "Support/MovedClock.h"
#include "Support/OutputLines.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"
#include "Support/UnmetDaysLine.h"

namespace korvani::testing {

// Draws that are the same on every machine for a seed (splitmix64).
class WorldRandom {
 public:
  explicit WorldRandom(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A whole number from `low` to `high`, both included.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  bool chance(double probability) { return unit() < probability; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(items.size()) - 1))];
  }
  std::int64_t poisson(double mean) {
    double limit = std::exp(-mean), product = unit();
    std::int64_t count = 0;
    while (product > limit) {
      ++count;
      product *= unit();
    }
    return count;
  }
  std::chrono::seconds within(std::chrono::seconds span) {
    return std::chrono::seconds(between(0, std::max<std::int64_t>(span.count() - 1, 0)));
  }

 private:
  std::uint64_t state_;
};

// Where a posting may be worked from, as the tools read its location.
enum class WorldReach {
  place,    // Berlin, or remote and open to Germany: every search of Berlin keeps it
  near,     // a town by Berlin: kept by a search of Berlin with a radius
  nowhere,  // farther than any radius of the world's searches, abroad, or remote and closed to Germany
};

// What the world knows of a posting besides what its board shows.
struct WorldTruth {
  std::string term;  // the search term its title answers; empty for one no search wants
  bool senior = false;  // "Senior …": Arbeitnow's tool keeps it only after its update
  WorldReach reach = WorldReach::nowhere;
};

struct WorldSearch {
  std::string title;
  std::string term;
  std::int64_t radiusKm = 0;
  std::int64_t limit = 20;
  std::vector<std::string> portals;
  int createdOn = 0;   // made before the run of this day
  int widenedOn = -1;  // its radius becomes `widenedTo` before the run of this day
  std::int64_t widenedTo = 0;
  UUID uuid;
  UUID placeID;

  std::int64_t radiusOn(int day) const { return widenedOn >= 0 && day >= widenedOn ? widenedTo : radiusKm; }
};

struct WorldDay {
  std::optional<Moment> run;  // none: the app is not run that day
  // The boards serve every page fresh and drop nothing: the last days, after which a posting
  // a page cache or a drop hid from one run has been found by the next.
  bool calm = false;
  // The run is stopped (the app's quit) once the boards got this many of its requests.
  std::optional<int> stopAfter;
  std::vector<WorldBoard::Hitch> arbeitnowHitches;
  std::vector<WorldBoard::Hitch> remotiveHitches;
};

struct WorldPlan {
  static constexpr int dayCount = 21;
  static constexpr std::int64_t maxAgeDays = 14;
  static constexpr const char* arbeitnowPortal = "arbeitnow-search";
  static constexpr const char* remotivePortal = "remotive-search";
  static constexpr const char* placeName = "Berlin, Germany";

  std::uint64_t seed = 0;
  Moment dayZero;
  std::vector<WorldDay> days;
  int toolUpdate = -1;  // Arbeitnow's tool is updated before the run of this day; -1: never
  std::vector<WorldSearch> searches;
  std::size_t perPage = 100;
  std::chrono::seconds staleFor{0};
  double dropChance = 0;
  std::vector<WorldPosting> arbeitnow;
  std::vector<WorldPosting> remotive;
  std::map<std::string, WorldTruth> truth;  // by board and id: "a:<id>", "r:<id>"
  std::string drawn;                         // what the seed drew, in words

  Moment dayStart(int day) const { return dayZero + std::chrono::days(day); }
};

namespace world {

inline const std::vector<std::string> fillerTitles = {"Chef", "Pilot", "Nurse", "Welder", "Baker", "Teacher",
                                                      "Accountant", "Gardener", "Electrician", "Driver", "Cashier",
                                                      "Plumber"};

inline std::string capitalized(const std::string& term) {
  std::string out = term;
  bool start = true;
  for (auto& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return out;
}

// Arbeitnow locations by how far they reach, as the tools read them: text and remote flag.
struct Where {
  std::string text;
  bool remote;
  WorldReach reach;
};
inline const std::vector<Where> arbeitnowPlaces = {
    {"Berlin", false, WorldReach::place},          {"10115 Berlin", false, WorldReach::place},
    {"Berlin, Germany", false, WorldReach::place}, {"Germany", true, WorldReach::place},
    {"Europe", true, WorldReach::place},           {"Worldwide", true, WorldReach::place},
    {"Potsdam", false, WorldReach::near},          {"Hamburg", false, WorldReach::nowhere},
    {"Munich", false, WorldReach::nowhere},        {"Potsdam, Germany", false, WorldReach::near},
    {"Paris, France", false, WorldReach::nowhere}, {"USA", true, WorldReach::nowhere},
};
inline const std::vector<Where> remotivePlaces = {
    {"Europe", true, WorldReach::place},     {"Germany", true, WorldReach::place},
    {"Worldwide", true, WorldReach::place},  {"USA Only", true, WorldReach::nowhere},
    {"Americas", true, WorldReach::nowhere},
};

inline std::string truthKey(bool arbeitnow, const std::string& id) { return (arbeitnow ? "a:" : "r:") + id; }

}  // namespace world

// The world of `seed`.
inline WorldPlan drawWorld(std::uint64_t seed) {
  using namespace std::chrono_literals;
  WorldRandom random(seed * 7919 + 17);
  WorldPlan plan;
  plan.seed = seed;
  plan.dayZero = std::chrono::floor<std::chrono::days>(WorldClock::now()) - std::chrono::days(45);
  std::ostringstream drawn;

  // ---- the days ----
  plan.days.resize(WorldPlan::dayCount);
  for (int day = 0; day < WorldPlan::dayCount; ++day) {
    plan.days[day].run = plan.dayStart(day) + 9h + random.within(6h);
  }
  // Hitches, a skipped day and a stop fall before the calm last four days.
  const int lastTroubled = WorldPlan::dayCount - 5;
  for (int day = lastTroubled + 1; day < WorldPlan::dayCount; ++day) plan.days[day].calm = true;
  if (random.chance(0.6)) {
    const int skipped = static_cast<int>(random.between(2, lastTroubled));
    plan.days[skipped].run.reset();
    drawn << "no run on day " << skipped << "; ";
  }
  if (random.chance(0.6)) {
    int stopped = static_cast<int>(random.between(0, lastTroubled));
    if (!plan.days[stopped].run) stopped = 0;
    plan.days[stopped].stopAfter = static_cast<int>(random.between(1, 6));
    drawn << "the run of day " << stopped << " stopped after " << *plan.days[stopped].stopAfter << " requests; ";
  }
  const std::vector<std::pair<WorldBoard::Trouble, std::optional<std::string>>> troubles = {
      {WorldBoard::Trouble::tooMany, "1"},
      {WorldBoard::Trouble::tooMany, "3600"},
      {WorldBoard::Trouble::unavailable, "2147483647"},
      {WorldBoard::Trouble::tooMany, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {WorldBoard::Trouble::unavailable, "soon"},
      {WorldBoard::Trouble::stall, std::nullopt},
  };
  for (int day = 1; day <= lastTroubled; ++day) {
    if (!random.chance(0.35)) continue;
    const auto& [trouble, wait] = random.pick(troubles);
    const WorldBoard::Hitch hitch{static_cast<int>(random.between(1, 4)), trouble, wait};
    const bool onArbeitnow = random.chance(0.6);
    (onArbeitnow ? plan.days[day].arbeitnowHitches : plan.days[day].remotiveHitches).push_back(hitch);
    drawn << "day " << day << ": " << (onArbeitnow ? "Arbeitnow" : "Remotive") << "'s request " << hitch.request
          << " meets " << (trouble == WorldBoard::Trouble::stall ? std::string("no answer")
                                                                 : (trouble == WorldBoard::Trouble::tooMany ? "429" : "503") +
                                                                       std::string(" Retry-After: ") + *wait)
          << "; ";
  }
  if (random.chance(0.6)) {
    plan.toolUpdate = static_cast<int>(random.between(4, lastTroubled - 1));
    drawn << "Arbeitnow's tool updated before day " << plan.toolUpdate << "; ";
  }

  // ---- the searches ----
  const auto search = [](std::string title, std::string term, std::int64_t radius, std::int64_t limit,
                          std::vector<std::string> portals) {
    WorldSearch made;
    made.title = std::move(title);
    made.term = std::move(term);
    made.radiusKm = radius;
    made.limit = limit;
    made.portals = std::move(portals);
    return made;
  };
  const auto both = std::vector<std::string>{WorldPlan::arbeitnowPortal, WorldPlan::remotivePortal};
  const auto arbeitnowOnly = std::vector<std::string>{WorldPlan::arbeitnowPortal};
  // Two searches of one term and place: the second's radius is widened midway, from when
  // on they differ only by radius.
  auto science = search("Data science", "data scientist", 0, random.pick(std::vector<std::int64_t>{20, 30, 50}), both);
  auto nearby = search("Data science nearby", "data scientist", 0, random.pick(std::vector<std::int64_t>{20, 50}),
                       arbeitnowOnly);
  if (random.chance(0.9)) {
    nearby.widenedOn = static_cast<int>(random.between(2, lastTroubled - 1));
    nearby.widenedTo = 50;
    drawn << "Data science nearby widened to 50 km before day " << nearby.widenedOn << "; ";
  } else {
    nearby.radiusKm = 50;
  }
  auto engineering = search("Data engineering", "data engineer", 0, 20, random.chance(0.3) ? both : arbeitnowOnly);
  engineering.createdOn = static_cast<int>(random.between(3, lastTroubled - 1));
  drawn << "Data engineering made before day " << engineering.createdOn << " on " << engineering.portals.size()
        << " portals; ";
  plan.searches = {science, nearby, engineering};

  // ---- Arbeitnow's board ----
  const int firstDay = -static_cast<int>(WorldPlan::maxAgeDays) - 3;
  // Quiet, moderate, busy, or moderate and then busy; a busy board costs a seed most time.
  const std::int64_t kind = random.between(0, 19);
  const int volume = kind < 6 ? 0 : (kind < 14 ? 1 : (kind < 17 ? 2 : 3));
  plan.perPage = volume >= 2 ? 20 : static_cast<std::size_t>(random.pick(std::vector<std::int64_t>{20, 50, 100}));
  const double callBound = 60.0 * static_cast<double>(plan.perPage);
  const double quiet = static_cast<double>(random.between(15, 60));
  const double moderate = static_cast<double>(random.between(200, 400));
  const double busy = callBound * (1.3 + random.unit() * 1.2);
  plan.staleFor = random.chance(0.6) ? std::chrono::seconds(random.between(60, 3600)) : 0s;
  plan.dropChance = random.chance(0.5) ? 0.05 + random.unit() * 0.25 : 0.0;
  const double late = random.pick(std::vector<double>{0.0, 0.05, 0.2});
  // Matches a day, few enough that a seed runs in minutes; one term at times more than a
  // search's limit holds over its first window.
  std::map<std::string, double> matchesPerDay = {{"data scientist", random.pick(std::vector<double>{0.4, 1, 2})},
                                                 {"data engineer", random.pick(std::vector<double>{0.3, 0.7, 3})}};
  drawn << "Arbeitnow: " << std::vector<std::string>{"quiet", "moderate", "busy", "rising"}[volume] << ", "
        << plan.perPage << " a page, later pages up to " << plan.staleFor.count() << " s old, drops "
        << plan.dropChance << ", late " << late << ", matches a day";
  for (const auto& [term, mean] : matchesPerDay) drawn << " " << term << " " << mean;
  drawn << "; ";
  int serial = 0;
  const auto addArbeitnow = [&](Moment created, const std::string& term, bool senior, const world::Where& where) {
    WorldPosting posting;
    posting.id = "w" + std::to_string(seed) + "-a" + std::to_string(++serial);
    const auto base = term.empty() ? random.pick(world::fillerTitles) : world::capitalized(term);
    posting.title = (senior ? "Senior " : "") + base + (term.empty() || random.chance(0.5) ? "" : " (m/w/d)");
    posting.company = "Firm A" + std::to_string(serial);
    posting.location = where.text;
    posting.remote = where.remote;
    posting.created = created;
    posting.listed = random.chance(late) ? created + random.within(std::chrono::seconds(86'340)) : created;
    posting.filler = term.empty();
    plan.truth[world::truthKey(true, posting.id)] = WorldTruth{term, senior, where.reach};
    plan.arbeitnow.push_back(std::move(posting));
  };
  for (int day = firstDay; day <= WorldPlan::dayCount; ++day) {
    const bool rising = volume == 3 && day >= 3;
    const double base = volume == 0 ? quiet : (volume == 1 || (volume == 3 && !rising) ? moderate : busy);
    auto count = static_cast<std::int64_t>(base * (0.6 + random.unit() * 0.8));
    const auto start = plan.dayStart(day);
    // A burst: many postings within an hour, a few of them matches.
    if (random.chance(0.12)) {
      const auto burstAt = start + random.within(std::chrono::seconds(82'800));
      const auto extra = static_cast<std::int64_t>(base * (0.5 + random.unit() * 1.5));
      for (std::int64_t k = 0; k < extra; ++k) {
        addArbeitnow(burstAt + random.within(std::chrono::seconds(3600)), "", false, random.pick(world::arbeitnowPlaces));
      }
      for (auto matches = random.poisson(3); matches > 0; --matches) {
        addArbeitnow(burstAt + random.within(std::chrono::seconds(3600)),
                     random.pick(std::vector<std::string>{"data scientist", "data engineer"}), random.chance(0.2),
                     random.pick(world::arbeitnowPlaces));
      }
    }
    for (const auto& [term, mean] : matchesPerDay) {
      const auto matches = random.poisson(mean);
      for (std::int64_t k = 0; k < matches; ++k) {
        addArbeitnow(start + random.within(std::chrono::seconds(86'400)), term, random.chance(0.2),
                     random.pick(world::arbeitnowPlaces));
      }
      count -= matches;
    }
    for (std::int64_t k = 0; k < count; ++k) {
      addArbeitnow(start + random.within(std::chrono::seconds(86'400)), "", false, random.pick(world::arbeitnowPlaces));
    }
  }

  // ---- Remotive's board ----
  // Jobs a day for the query, and how many of them are open to Germany.
  const std::map<std::string, std::pair<double, double>> remotivePerDay = {
      {"data scientist",
       {random.pick(std::vector<double>{2, 10, 40, 160}), random.pick(std::vector<double>{0.3, 0.7, 1.5})}},
      {"data engineer", {random.pick(std::vector<double>{1, 5, 20}), random.pick(std::vector<double>{0.2, 0.7})}}};
  drawn << "Remotive: jobs a day (open to Germany)";
  for (const auto& [term, mean] : remotivePerDay) drawn << " " << term << " " << mean.first << " (" << mean.second << ")";
  int remotiveSerial = 0;
  for (int day = firstDay - 1; day <= WorldPlan::dayCount; ++day) {
    const auto start = plan.dayStart(day);
    const auto add = [&](const std::string& term, double open) {
      WorldPosting posting;
      posting.id = std::to_string(seed * 100'000 + static_cast<std::uint64_t>(++remotiveSerial));
      const auto& where = random.chance(open) ? world::remotivePlaces[static_cast<std::size_t>(random.between(0, 2))]
                                              : world::remotivePlaces[static_cast<std::size_t>(random.between(3, 4))];
      posting.title = term.empty() ? random.pick(world::fillerTitles) : world::capitalized(term);
      posting.company = "Firm R" + std::to_string(remotiveSerial);
      posting.location = where.text;
      posting.remote = true;
      posting.created = start + random.within(std::chrono::seconds(86'400));
      // Remotive shows a job a day after it was published.
      posting.listed = posting.created + 24h;
      posting.filler = term.empty();
      plan.truth[world::truthKey(false, posting.id)] = WorldTruth{term, false, where.reach};
      plan.remotive.push_back(std::move(posting));
    };
    for (const auto& [term, mean] : remotivePerDay) {
      const auto jobs = random.poisson(mean.first);
      for (std::int64_t k = 0; k < jobs; ++k) add(term, std::min(1.0, mean.second / mean.first));
    }
    for (int k = 0; k < 5; ++k) add("", 0.5);
  }
  plan.drawn = drawn.str();
  return plan;
}

// What a world's days came to.
struct WorldReport {
  std::vector<std::string> lost;    // postings the rule wanted stored, one line each
  std::vector<std::string> breaks;  // everything else that broke it
  std::vector<std::string> days;    // what each day's run did
  std::chrono::seconds took{0};

  bool holds() const { return lost.empty() && breaks.empty(); }
  std::string text() const {
    std::ostringstream out;
    if (!lost.empty()) out << lost.size() << " postings lost:\n";
    for (const auto& line : lost) out << "  " << line << "\n";
    if (!breaks.empty()) out << breaks.size() << " other breaks:\n";
    for (const auto& line : breaks) out << "  " << line << "\n";
    out << "The days:\n";
    for (const auto& line : days) out << "  " << line << "\n";
    return out.str();
  }
};

// Runs the built app in a world, day after day, and checks the rule.
class BoardWorld {
 public:
  // The longest rest a board's wait may give a tool.
  static constexpr std::chrono::hours restBound{24};

  explicit BoardWorld(WorldPlan plan)
      : plan_(std::move(plan)),
        arbeitnow_(plan_.arbeitnow, plan_.perPage, plan_.staleFor, plan_.dropChance, plan_.seed),
        remotive_(plan_.remotive) {
    std::filesystem::create_directories(agents_);
    const ScoreReply reply{82, 74, 66, 70, "PASS", "PASS", std::nullopt, {}, {}, std::nullopt};
    claude_.reply(scoredCall(reply));
    app_.setLoginPath({agents_, projectBunFolder(), "/usr/bin", "/bin"});
    app_.variables["KORVANI_ARBEITNOW_BASE"] = arbeitnowServer_.base();
    app_.variables["KORVANI_REMOTIVE_BASE"] = remotiveServer_.base();
    // The tools' requests at once, and a board that does not answer given up soon.
    app_.variables["KORVANI_PORTAL_SPACING_MS"] = "0";
    app_.variables["KORVANI_PORTAL_TIMEOUT_MS"] = "1500";
  }

  WorldReport run() {
    const auto began = std::chrono::steady_clock::now();
    WorldReport report;
    if (plan_.toolUpdate >= 0 && !installOldArbeitnowTool(report)) return report;
    for (int day = 0; day < WorldPlan::dayCount; ++day) {
      changeSearches(day);
      if (day == plan_.toolUpdate) installShippedArbeitnowTool();
      const auto& plans = plan_.days[day];
      if (!plans.run) {
        report.days.push_back("day " + std::to_string(day) + ": no run");
        continue;
      }
      runDay(day, report);
    }
    check(report);
    report.took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    return report;
  }

 private:
  // One run of a day, as it went.
  struct Run {
    int day = 0;
    Moment moment;
    bool stopped = false;
    std::vector<std::string> lines;  // HEALTH and ERROR lines, without the word
    std::set<std::string> stored;    // the addresses of the postings stored after it
    int arbeitnowHitches = 0;
    int remotiveHitches = 0;
    WorldBoard::Shown arbeitnowShown;
    WorldBoard::Shown remotiveShown;
  };

  // A combination of the world: one search on one portal, at one radius.
  struct Combination {
    const WorldSearch* search;
    std::string portal;
    std::int64_t radius;
    int from;       // the first day it exists
    int until;      // the last day it exists
    int firstRun;   // the index in runs_ of its first run; -1: none
  };

  static std::string display(const std::string& portal) {
    return portal == WorldPlan::arbeitnowPortal ? "Arbeitnow" : "Remotive";
  }
  static std::string where(const WorldSearch& search) { return search.term + " near " + WorldPlan::placeName; }

  std::filesystem::path livePortals() const { return app_.root() / "data" / "Korvani" / "Portals"; }

  // Arbeitnow's tool before its update: the shipped one keeping no title that says "Senior".
  bool installOldArbeitnowTool(WorldReport& report) {
    const auto shipped = seedPortalFolder(WorldPlan::arbeitnowPortal);
    const auto live = livePortals() / WorldPlan::arbeitnowPortal;
    std::filesystem::create_directories(live.parent_path());
    std::filesystem::copy(shipped, live, std::filesystem::copy_options::recursive);
    std::ifstream in(live / "cli" / "src" / "cli.ts");
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    const std::string rule = "function matchesQuery(posting: Posting, query: string[]): boolean {\n";
    const auto at = source.find(rule);
    if (at == std::string::npos) {
      report.breaks.push_back("The world cannot make Arbeitnow's older tool: its cli.ts has no \"" +
                              rule.substr(0, rule.size() - 1) + "\" to change.");
      return false;
    }
    source.insert(at + rule.size(), "  if (/\\bsenior\\b/i.test(posting.title ?? \"\")) return false;\n");
    std::ofstream(live / "cli" / "src" / "cli.ts", std::ios::trunc) << source;
    return true;
  }

  void installShippedArbeitnowTool() {
    const auto live = livePortals() / WorldPlan::arbeitnowPortal;
    std::filesystem::copy(seedPortalFolder(WorldPlan::arbeitnowPortal), live,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }

  SearchPlace placeOf(const WorldSearch& search, std::int64_t radius) const {
    return SearchPlace{search.placeID, WorldPlan::placeName, 52.52, 13.405, radius};
  }

  // The searches made and the radius widened before this day's run.
  void changeSearches(int day) {
    const auto container = openModelContainer(app_.store());
    ModelContext context(*container);
    for (const auto& search : plan_.searches) {
      if (search.createdOn == day) {
        auto record = std::make_shared<SearchQuery>(search.title, std::vector<std::string>{search.term}, "");
        record->setUuid(search.uuid);
        record->setPlaces({placeOf(search, search.radiusKm)});
        record->setPortals(search.portals);
        record->setResultLimit(search.limit);
        record->setMaxAgeDays(WorldPlan::maxAgeDays);
        context.insert(record);
      }
      if (search.widenedOn == day) {
        for (const auto& record : context.fetch<SearchQuery>()) {
          if (record->uuid() == search.uuid) record->upsert(placeOf(search, search.widenedTo));
        }
      }
    }
    if (context.hasChanges()) context.save();
  }

  std::set<std::string> storedAddresses() const {
    const auto container = openModelContainer(app_.store());
    ModelContext context(*container);
    std::set<std::string> out;
    for (const auto& job : context.fetch<Job>()) out.insert(job->url());
    return out;
  }

  void runDay(int day, WorldReport& report) {
    const auto& plans = plan_.days[day];
    Run run;
    run.day = day;
    run.moment = *plans.run;
    const auto shift = std::chrono::duration_cast<std::chrono::seconds>(run.moment - WorldClock::now());
    moveClock(app_, shift);
    arbeitnow_.beginRun(shift, plans.arbeitnowHitches, plans.calm);
    remotive_.beginRun(shift, plans.remotiveHitches, plans.calm);
    std::string output;
    std::string ended;
    const auto began = std::chrono::steady_clock::now();
    if (plans.stopAfter) {
      const auto program = app_.launch(KORVANI_APP_PROGRAM, {"--scrape"});
      const int wanted = *plans.stopAfter;
      const auto enough = [&] {
        return !program->running() || arbeitnow_.requestsThisRun() + remotive_.requestsThisRun() >= wanted;
      };
      arbeitnow_.waitForRequests(wanted, enough, std::chrono::milliseconds(20));
      run.stopped = program->running();
      program->stop();
      output = program->output();
      ended = run.stopped ? "stopped" : "ended before its stop";
    } else {
      const auto result = app_.run(KORVANI_APP_PROGRAM, {"--scrape"}, 600);
      output = result.standardOutput;
      if (result.exitCode != 0 && result.exitCode != 1) {
        report.breaks.push_back("The run of day " + std::to_string(day) + " ended with status " +
                                std::to_string(result.exitCode) + ":\n" + result.standardOutput + "\n" +
                                result.standardError);
      }
      ended = "status " + std::to_string(result.exitCode);
    }
    for (const auto& line : lines(output)) {
      for (const std::string word : {"HEALTH ", "ERROR "}) {
        if (line.rfind(word, 0) == 0) run.lines.push_back(line.substr(word.size()));
      }
    }
    run.stored = storedAddresses();
    run.arbeitnowHitches = arbeitnow_.hitchesMetThisRun();
    run.remotiveHitches = remotive_.hitchesMetThisRun();
    run.arbeitnowShown = arbeitnow_.shownThisRun();
    run.remotiveShown = remotive_.shownThisRun();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::ostringstream said;
    said << "day " << day << " at " << instant::iso8601(run.moment) << " (" << ended << ", "
         << took.count() / 1000.0 << " s): "
         << arbeitnow_.requestsThisRun() << " Arbeitnow and " << remotive_.requestsThisRun()
         << " Remotive requests, " << run.stored.size() << " stored";
    for (const auto& line : run.lines) said << "\n      " << line;
    report.days.push_back(said.str());
    // As it goes, for a reader of a long test's output.
    std::cout << "[ world    ] " << report.days.back() << std::endl;
    runs_.push_back(std::move(run));
  }

  // ---- the rule ----

  std::vector<Combination> combinations() const {
    std::vector<Combination> out;
    for (const auto& search : plan_.searches) {
      for (const auto& portal : search.portals) {
        std::vector<std::pair<int, int>> spans = {{search.createdOn, WorldPlan::dayCount - 1}};
        if (search.widenedOn > search.createdOn) {
          spans = {{search.createdOn, search.widenedOn - 1}, {search.widenedOn, WorldPlan::dayCount - 1}};
        }
        for (const auto& [from, until] : spans) {
          Combination combination{&search, portal, search.radiusOn(from), from, until, -1};
          // A run stopped by the app's quit may record nothing: the window begins with the
          // first run that was not.
          for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (runs_[i].day >= from && runs_[i].day <= until && !runs_[i].stopped) {
              combination.firstRun = static_cast<int>(i);
              break;
            }
          }
          if (combination.firstRun >= 0) out.push_back(combination);
        }
      }
    }
    return out;
  }

  // Whether `combination` wants `posting` (of its portal): its title answers the term, the
  // tool in use keeps it, it is open to the place at the combination's radius, and it was
  // listed within the window the combination began with.
  bool wants(const Combination& combination, const WorldPosting& posting, const WorldTruth& truth) const {
    if (truth.term != combination.search->term) return false;
    if (truth.reach == WorldReach::nowhere) return false;
    if (truth.reach == WorldReach::near && combination.radius == 0) return false;
    const auto& first = runs_[static_cast<std::size_t>(combination.firstRun)];
    auto start = first.moment - std::chrono::days(WorldPlan::maxAgeDays) + std::chrono::minutes(10);
    if (truth.senior && combination.portal == WorldPlan::arbeitnowPortal && plan_.toolUpdate >= 0 &&
        first.day < plan_.toolUpdate) {
      // Kept only by the updated tool, whose first call reads what the app asks for: back to a
      // day (the overlap) before the last run before the update, or further when owed. Runs
      // are not 24 hours apart, so the morning before that moment is not asked for again.
      std::optional<Moment> before;
      for (const auto& run : runs_) {
        if (run.day < plan_.toolUpdate) before = run.moment;
      }
      if (!before) return false;
      start = std::max<Moment>(start, *before - std::chrono::hours(24) + std::chrono::minutes(10));
    }
    return posting.created >= start;
  }

  // The day a line names after `phrase` ("yyyy-mm-dd"), if it does.
  static std::optional<std::string> dayAfter(const std::string& line, const std::string& phrase) {
    const auto at = line.find(phrase);
    if (at == std::string::npos || line.size() < at + phrase.size() + 10) return std::nullopt;
    return line.substr(at + phrase.size(), 10);
  }

  // Whether a line of a run says `posting` was left by `combination`: given up before a day,
  // or (in the last run) left when it read back to a day, or on a day the board's pages did
  // not meet.
  static bool excuses(const std::string& line, const Combination& combination, const WorldPosting& posting,
                      bool lastRun) {
    const auto prefix = display(combination.portal) + ": ";
    if (line.rfind(prefix, 0) != 0) return false;
    const auto place = where(*combination.search);
    if (line.find(place) == std::string::npos) return false;
    if (const auto before = dayAfter(line, place + ": postings listed before ")) {
      return dayText(posting.created) < *before;
    }
    if (!lastRun) return false;
    if (const auto unmet = unmetDaysOf(line); unmet && unmet->covers(dayText(posting.created))) return true;
    if (const auto reached = dayAfter(line, ", read back to ")) return dayText(posting.created) <= *reached;
    // A line that names no day leaves the combination's every posting.
    return line.find(" found more postings than its limit") != std::string::npos ||
           line.find(" lists more postings than a run reads") != std::string::npos ||
           line.find("partial results for ") != std::string::npos;
  }

  // Whether the board may have hidden `posting` from a search of a run: it sent older
  // postings, and not this one before a page from its cache or a drop may have left a gap (a
  // search that came later in the run may have been sent it). The next run reads the day of
  // overlap again and finds it (the last days are calm, so by the end it is found).
  static bool hiddenByTheBoard(const Run& run, const std::string& portal, const WorldPosting& posting) {
    const auto& shown = portal == WorldPlan::arbeitnowPortal ? run.arbeitnowShown : run.remotiveShown;
    return shown.gapped && !shown.beforeTheGap.contains(posting.id) && shown.oldest &&
           *shown.oldest < posting.created;
  }

  // Whether a run said anything of a portal that may concern `posting`, or was stopped: then
  // it need not have stored what the board listed since the run before. A line that says only
  // where a whole window's pages did not meet concerns the days it names.
  static bool saidSomethingOf(const Run& run, const std::string& portal, const WorldPosting& posting) {
    if (run.stopped) return true;
    const auto prefix = display(portal) + ": ";
    return std::any_of(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
      if (line.rfind(prefix, 0) != 0) return false;
      if (line.find(": read to the window's start, except where") == std::string::npos) return true;
      const auto unmet = unmetDaysOf(line);
      return !unmet || unmet->covers(dayText(posting.created));
    });
  }

  // How long a wait a board named keeps a tool away at most.
  static std::chrono::seconds restOf(const WorldBoard::Wait& wait) {
    const auto& text = wait.retryAfter;
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        text.size() < 10) {
      return std::min<std::chrono::seconds>(std::chrono::seconds(std::stoll(text)), restBound);
    }
    return restBound;
  }

  void check(WorldReport& report) const {
    if (runs_.empty()) return;
    const auto& last = runs_.back();
    // The last run reads a calm board: all it lists by then, a few minutes before the run.
    const auto settled = last.moment - std::chrono::minutes(5);
    const auto arbeitnow = arbeitnow_.postings();
    const auto remotive = remotive_.postings();
    for (const auto& combination : combinations()) {
      const bool onArbeitnow = combination.portal == WorldPlan::arbeitnowPortal;
      const auto& postings = onArbeitnow ? arbeitnow : remotive;
      const bool alive = combination.until == WorldPlan::dayCount - 1;
      for (const auto& posting : postings) {
        const auto& truth = plan_.truth.at(world::truthKey(onArbeitnow, posting.id));
        if (!wants(combination, posting, truth)) continue;
        const auto address = onArbeitnow ? ArbeitnowWorldBoard::url(posting) : RemotiveWorldBoard::url(posting);
        // Stored by the next run after it was listed, unless that run said something of the
        // portal.
        for (std::size_t i = static_cast<std::size_t>(combination.firstRun); i + 1 < runs_.size(); ++i) {
          const auto& before = runs_[i];
          const auto& next = runs_[i + 1];
          if (next.day > combination.until) break;
          const bool listedBetween = posting.listed > before.moment &&
                                     posting.listed <= next.moment - plan_.staleFor - std::chrono::minutes(5);
          // The tool before its update kept no such title.
          const bool keptByTheTool = !(truth.senior && onArbeitnow && plan_.toolUpdate >= 0 && next.day < plan_.toolUpdate);
          if (!listedBetween || !keptByTheTool || next.stored.contains(address) ||
              saidSomethingOf(next, combination.portal, posting) ||
              hiddenByTheBoard(next, combination.portal, posting)) {
            continue;
          }
          report.breaks.push_back(display(combination.portal) + " \"" + posting.title + "\" (" + address + ", " +
                                  dayText(posting.created) + ") listed after the run of day " +
                                  std::to_string(before.day) + " was not stored by the run of day " +
                                  std::to_string(next.day) + ", which said nothing of " + display(combination.portal) +
                                  " [" + combination.search->title + "]");
        }
        if (!alive || posting.listed > settled || last.stored.contains(address)) continue;
        bool excused = false;
        for (const auto& run : runs_) {
          const bool isLast = &run == &last;
          excused = excused || std::any_of(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
                      return excuses(line, combination, posting, isLast);
                    });
        }
        if (excused) continue;
        // Which runs the board sent it to: the tool's part or the app's.
        std::string sent;
        for (const auto& run : runs_) {
          const auto& shown = onArbeitnow ? run.arbeitnowShown : run.remotiveShown;
          if (shown.ids.contains(posting.id)) sent += (sent.empty() ? "" : ", ") + std::to_string(run.day);
        }
        report.lost.push_back(display(combination.portal) + " \"" + posting.title + "\" in " + posting.location +
                              " (" + address + "), dated " + instant::iso8601(posting.created) + ", listed " +
                              instant::iso8601(posting.listed) + ", wanted by " + combination.search->title + " at " +
                              std::to_string(combination.radius) + " km since the run of day " +
                              std::to_string(runs_[static_cast<std::size_t>(combination.firstRun)].day) +
                              "; sent to the runs of days: " + (sent.empty() ? "none" : sent));
      }
    }
    // A portal rests only while its board asked it to.
    for (const auto& run : runs_) {
      for (const std::string portal : {WorldPlan::arbeitnowPortal, WorldPlan::remotivePortal}) {
        const auto rested = display(portal) + ": inconclusive (rate-limited)";
        if (std::find(run.lines.begin(), run.lines.end(), rested) == run.lines.end()) continue;
        const bool met = portal == WorldPlan::arbeitnowPortal ? run.arbeitnowHitches > 0 : run.remotiveHitches > 0;
        const auto waits = portal == WorldPlan::arbeitnowPortal ? arbeitnow_.waits() : remotive_.waits();
        const bool asked = std::any_of(waits.begin(), waits.end(), [&](const WorldBoard::Wait& wait) {
          return wait.asked < run.moment && wait.asked + restOf(wait) > run.moment;
        });
        if (!met && !asked) {
          report.breaks.push_back("The run of day " + std::to_string(run.day) + ": " + display(portal) +
                                  " rested, though its board asked for no wait then (waits asked: " +
                                  std::to_string(waits.size()) + ")");
        }
      }
    }
  }

  WorldPlan plan_;
  ArbeitnowWorldBoard arbeitnow_;
  RemotiveWorldBoard remotive_;
  LoopbackHttpServer arbeitnowServer_{[this](const LoopbackHttpServer::Request& request) {
    return arbeitnow_.answer(request);
  }};
  LoopbackHttpServer remotiveServer_{[this](const LoopbackHttpServer::Request& request) {
    return remotive_.answer(request);
  }};
  TemporaryFolder folder_;
  AppProcess app_{folder_ / "user"};
  std::filesystem::path agents_ = folder_ / "agents";
  FakeAgent claude_{agents_, "claude"};
  std::vector<Run> runs_;
};

}  // namespace korvani::testing

// A new search's first window, read over several daily runs: the built `Korvani --scrape` as
// its own process, with the shipped seed tools on the project's bun against loopback stand-ins
// of their boards, the clock moved a day between runs so that the tools' caches and notes
// expire by their own rule.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Support/BoardWorldBoards.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/MovedClock.h"
#include "Support/OutputLines.h"
#include "Support/ScrapeCoverageFixture.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::ArbeitnowWorldBoard;
using testing::LoopbackHttpServer;
using testing::Moment;
using testing::RemotiveWorldBoard;
using testing::WorldBoard;
using testing::WorldClock;
using testing::WorldPosting;

// Noon UTC, 30 days before the day the program started: the first run of each test, the same
// however long the test takes.
Moment firstRun() {
  static const Moment first = std::chrono::floor<std::chrono::days>(WorldClock::now()) - 30 * 24h + 12h;
  return first;
}

// A board of one test: the portal and the variable that points its tool at a stand-in, its
// postings, and those the search wants.
struct Board {
  std::string portal;
  std::string baseVariable;
  std::vector<WorldPosting> postings;
  // What the search wants: the day the board writes on it, when it shows it, its address.
  struct Wanted {
    Moment dated;
    Moment shown;
    std::string address;
  };
  std::vector<Wanted> wanted;
};

// `perDay` postings a day for 20 days before the first run and `days` after it, `matchesPerDay`
// of them data scientists in Berlin, spread evenly.
Board arbeitnowBoard(int perDay, int matchesPerDay, int days) {
  Board board{"arbeitnow-search", "KORVANI_ARBEITNOW_BASE", {}, {}};
  const auto start = firstRun() - 20 * 24h;
  const auto step = std::chrono::duration_cast<std::chrono::seconds>(24h) / perDay;
  const int every = perDay / matchesPerDay;
  for (int k = 0; k < perDay * (20 + days); ++k) {
    WorldPosting posting;
    posting.id = "posting-" + std::to_string(k);
    const bool match = k % every == every / 2;
    posting.title = match ? "Data Scientist" : "Chef";
    posting.company = "Firm " + std::to_string(k);
    posting.location = match ? "Berlin" : "Hamburg";
    posting.created = start + step * k;
    posting.listed = posting.created;
    posting.filler = !match;
    if (match) board.wanted.push_back({posting.created, posting.listed, ArbeitnowWorldBoard::url(posting)});
    board.postings.push_back(std::move(posting));
  }
  return board;
}

// Remotive: `perDay` data scientist jobs a day, `openPerDay` of them open to Germany.
Board remotiveBoard(int perDay, int openPerDay, int days) {
  Board board{"remotive-search", "KORVANI_REMOTIVE_BASE", {}, {}};
  const auto start = firstRun() - 20 * 24h;
  const auto step = std::chrono::duration_cast<std::chrono::seconds>(24h) / perDay;
  const int every = perDay / openPerDay;
  for (int k = 0; k < perDay * (20 + days); ++k) {
    WorldPosting posting;
    posting.id = std::to_string(10'000 + k);
    const bool open = k % every == every / 2;
    posting.title = "Data Scientist";
    posting.company = "Firm " + std::to_string(k);
    posting.location = open ? "Europe" : "USA Only";
    posting.remote = true;
    posting.created = start + step * k;
    // Shown a day after it was published.
    posting.listed = posting.created + 24h;
    posting.filler = !open;
    if (open) board.wanted.push_back({posting.created, posting.listed, RemotiveWorldBoard::url(posting)});
    board.postings.push_back(std::move(posting));
  }
  return board;
}

// One board of the table: how to make it, how many runs a day apart read it, and whether its
// first window fits what the runs read (else only what a line gave up may be missing).
struct FirstWindowCase {
  const char* name;
  std::function<Board()> make;
  int runs;
  bool readWhole;
};

void PrintTo(const FirstWindowCase& c, std::ostream* out) { *out << c.name; }

class FirstWindowTest : public testing::ScrapeCoverageFixture, public ::testing::WithParamInterface<FirstWindowCase> {
 protected:
  // Runs the app once a day from the first run on, `runs` times, against `site`; returns the
  // health lines of every run.
  std::vector<std::string> runDaily(WorldBoard& site, int runs) {
    std::vector<std::string> said;
    for (int day = 0; day < runs; ++day) {
      const auto shift = std::chrono::duration_cast<std::chrono::seconds>(firstRun() + 24h * day - WorldClock::now());
      testing::moveClock(app, shift);
      site.beginRun(shift, {});
      const auto output = app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 300);
      EXPECT_TRUE(output.exitCode == 0 || output.exitCode == 1) << output.standardOutput << output.standardError;
      for (const auto& line : testing::startingWith(testing::lines(output.standardOutput), "HEALTH ")) {
        said.push_back("day " + std::to_string(day) + ": " + line);
      }
    }
    return said;
  }

  std::set<std::string> storedAddresses() const {
    std::set<std::string> out;
    for (const auto& job : storedJobs()) out.insert(job->url());
    return out;
  }
};

// A new search at the defaults (20 results, 14 days): its first window holds more than its
// limit, so later runs read on into it. They read back to the start the window had on the
// first run, so all of it is stored (70 of 70 on the moderate boards, five matches a day), and
// every new day's postings too; on a board listing more a day than a call of the tool reads in
// a run, whatever a run gives up is said with its days.
TEST_P(FirstWindowTest, AFirstWindowIsReadToTheStartItHadOnTheFirstRun) {
  const auto& c = GetParam();
  const auto board = c.make();
  std::unique_ptr<WorldBoard> site;
  if (board.portal == "arbeitnow-search") {
    site = std::make_unique<ArbeitnowWorldBoard>(board.postings, 100, 0s, 0.0, 1);
  } else {
    site = std::make_unique<RemotiveWorldBoard>(board.postings);
  }
  LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) { return site->answer(request); });
  app.variables[board.baseVariable] = server.base();
  app.variables["KORVANI_PORTAL_SPACING_MS"] = "0";
  saveSearch(board.portal, "Berlin, Germany", 20);

  const auto said = runDaily(*site, c.runs);
  const auto stored = storedAddresses();
  const auto lastRun = firstRun() + 24h * (c.runs - 1);
  std::string lines;
  for (const auto& line : said) lines += line + "\n";
  // A line giving postings up names the day before which they went.
  const auto givenUp = [&](Moment dated) {
    for (const auto& line : said) {
      const auto at = line.find("postings listed before ");
      if (at != std::string::npos && testing::dayText(dated) < line.substr(at + 23, 10)) return true;
    }
    return false;
  };
  int firstWindow = 0;
  int firstWindowStored = 0;
  std::vector<std::string> missing;
  for (const auto& wanted : board.wanted) {
    if (wanted.dated < firstRun() - 14 * 24h + 10min || wanted.shown > lastRun) continue;
    const bool inFirst = wanted.dated <= firstRun();
    firstWindow += inFirst ? 1 : 0;
    firstWindowStored += inFirst && stored.contains(wanted.address) ? 1 : 0;
    if (!stored.contains(wanted.address) && (c.readWhole || !givenUp(wanted.dated))) {
      missing.push_back(wanted.address + ", dated " + instant::iso8601(wanted.dated));
    }
  }
  EXPECT_EQ(missing, std::vector<std::string>{}) << "neither stored nor said given up\n" << lines;
  if (c.readWhole) {
    EXPECT_EQ(firstWindow, 70);
    EXPECT_EQ(firstWindowStored, 70) << lines;
    EXPECT_EQ(lines.find("given up"), std::string::npos) << lines;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FirstWindowTest,
    ::testing::Values(FirstWindowCase{"ArbeitnowModerate", [] { return arbeitnowBoard(300, 5, 6); }, 6, true},
                      // Remotive's dates are when it published a job, shown a day later.
                      FirstWindowCase{"RemotiveModerate", [] { return remotiveBoard(60, 5, 7); }, 7, true},
                      // 1,500 postings a day, a tool's call reads 6,000 (60 pages).
                      FirstWindowCase{"ArbeitnowBusierThanACall", [] { return arbeitnowBoard(1500, 3, 8); }, 8, false}),
    [](const ::testing::TestParamInfo<FirstWindowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvani

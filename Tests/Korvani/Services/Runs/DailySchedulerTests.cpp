#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include <unicode/timezone.h>

#include "Support/AppModelFixture.h"
#include "Korvani/Services/Runs/DailyScheduler.h"
#include "Support/ManualMainExecutor.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;

namespace {

using Kind = RunCoordinator::Kind;

Instant at(const char* iso) { return *instant::parseISO8601(iso); }

class DailySchedulerTest : public AppModelFixture {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    const char* zone = std::getenv("TZ");
    savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
    now = at("2030-03-04T10:00:00Z");
  }
  void TearDown() override {
    scheduler.reset();
    if (savedZone) setenv("TZ", savedZone->c_str(), 1); else unsetenv("TZ");
    tzset();
    unsetenv("APP_STORE");
    AppModelFixture::TearDown();
  }

  DailyScheduler& make(std::vector<std::string> arguments = {"Korvani"}) {
    DailyScheduler::Environment environment;
    environment.executor = executor;
    environment.now = [this] { return now; };
    environment.arguments = std::move(arguments);
    scheduler = std::make_unique<DailyScheduler>(*model, environment);
    return *scheduler;
  }

  void addRun(const std::string& kind, Instant startedAt) {
    auto run = std::make_shared<ScrapeRun>();
    run->setKind(kind);
    run->setStartedAt(startedAt);
    run->setFinishedAt(startedAt + 1min);
    model->mainContext().insert(run);
    model->mainContext().save();
  }

  // The kind of operation the last check started (and lets it end).
  std::optional<Kind> started() {
    auto active = coordinator().active();
    if (!active) return std::nullopt;
    finish(active);
    return active->kind;
  }

  std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
  std::unique_ptr<DailyScheduler> scheduler;
  Instant now;
  std::optional<std::string> savedZone;
};

TEST_F(DailySchedulerTest, InDeveloperModesStartMakesNoCheckAndNoTimer) {
  prepareSetup();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool testStore;
  };
  for (const auto& c : std::vector<Case>{{"test store", {"Korvani"}, true},
                                         {"headless scrape", {"Korvani", "--scrape"}, false},
                                         {"self test", {"Korvani", "--selftest"}, false}}) {
    SCOPED_TRACE(c.name);
    if (c.testStore) setenv("APP_STORE", (folder / "t.store").c_str(), 1); else unsetenv("APP_STORE");
    make(c.arguments).start();
    EXPECT_EQ(started(), std::nullopt);
    EXPECT_FALSE(scheduler->isStarted());
    EXPECT_EQ(executor->pendingTimers(), 0u);
  }
}

TEST_F(DailySchedulerTest, StartChecksAtOnceThenEveryFiveMinutesUntilStopped) {
  prepareSetup();
  auto& s = make();
  s.start();
  EXPECT_EQ(started(), Kind::daily);
  EXPECT_TRUE(s.isStarted());
  EXPECT_EQ(outside.scoredWith(), (std::vector<std::string>{"claude/sonnet", "claude/sonnet"}));

  // The worker dated its run record by the real clock; put it on the scheduler's day.
  auto records = runs();
  ASSERT_EQ(records.size(), 1u);
  records[0]->setStartedAt(now);
  model->mainContext().save();
  now += 1h;  // an hour after the scheduler began, so a backlog retry is due
  executor->advance(299s);
  EXPECT_EQ(coordinator().active(), nullptr);
  executor->advance(1s);
  EXPECT_EQ(started(), Kind::backlog);  // today's run exists: only waiting postings
  s.stop();
  EXPECT_FALSE(s.isStarted());
  executor->advance(900s);
  EXPECT_EQ(coordinator().active(), nullptr);
}

TEST_F(DailySchedulerTest, AStopBeforeQuittingLeavesNoTimerAndAQuittingAppIsNotStarted) {
  prepareSetup();
  coordinator().closeAdmission();
  make().start();
  EXPECT_FALSE(scheduler->isStarted());
  EXPECT_EQ(started(), std::nullopt);
}

TEST_F(DailySchedulerTest, TheDailyRunNeedsSetupIdlenessTheHourAndARunnableSearch) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<Kind> expected;
  };
  const auto later = 2h;  // past the backlog spacing, so a retry shows as a backlog start
  std::vector<Case> cases{
      {"all set at the hour", [] {}, Kind::daily},
      {"setup not complete", [&] { model->setSetupCompleteOverride(false); }, std::nullopt},
      {"before the hour", [&] { defaults->set("runHour", 13); }, Kind::backlog},
      {"at the hour", [&] { defaults->set("runHour", 12); }, Kind::daily},
      {"daily run off", [&] { defaults->set("runDaily", false); }, Kind::backlog},
      {"ran today already", [&] { addRun("daily", at("2030-03-04T00:30:00Z")); }, Kind::backlog},
      {"ran yesterday", [&] { addRun("daily", at("2030-03-03T23:30:00Z")); }, Kind::daily},
      {"only another kind today", [&] { addRun("backlog", at("2030-03-04T09:00:00Z")); }, Kind::daily},
      {"hour 24 never comes", [&] { defaults->set("runHour", 24); }, Kind::backlog},
      {"a negative hour is always past", [&] { now = at("2030-03-04T00:10:00Z"); defaults->set("runHour", -3); },
       Kind::daily},
      {"an hour that is not a number", [&] { defaults->set("runHour", "23"); }, Kind::daily},
      {"a switch that is not a Boolean", [&] { defaults->set("runDaily", "no"); }, Kind::daily},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    prepareSetup();
    now = at("2030-03-04T10:00:00Z");
    auto& s = make();
    now += later;
    c.arrange();
    s.checkNow();
    EXPECT_EQ(started(), c.expected);
  }
}

TEST_F(DailySchedulerTest, WithoutARunnableSearchTheHourPassesWithoutAnyWork) {
  prepareSetup();
  for (auto& search : model->mainContext().fetch<SearchQuery>()) search->setIsEnabled(false);
  auto& s = make();
  now += 2h;
  s.checkNow();
  EXPECT_EQ(started(), std::nullopt);
}

TEST_F(DailySchedulerTest, WhileAnOperationRunsACheckDoesNothing) {
  prepareSetup();
  Gate gate;
  auto handle = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive).handle;
  auto& s = make();
  now += 2h;
  s.checkNow();
  EXPECT_EQ(coordinator().active(), handle);
  gate.open();
  finish(handle);
}

TEST_F(DailySchedulerTest, BacklogRetriesAreSpacedByAnHourUnlessAPauseHasEnded) {
  prepareSetup();
  defaults->set("runDaily", false);
  auto& s = make();

  now += 59min;
  s.checkNow();
  EXPECT_EQ(started(), std::nullopt);  // the first retry comes an hour after launch
  now += 1min;
  s.checkNow();
  EXPECT_EQ(started(), Kind::backlog);
  now += 30min;
  s.checkNow();
  EXPECT_EQ(started(), std::nullopt);

  // A pause still running: nothing; once it has ended: forced at once, and cleared.
  model->setScoringResumesAt(now + 10min);
  now += 5min;
  s.checkNow();
  EXPECT_EQ(started(), std::nullopt);
  now += 5min;
  s.checkNow();
  EXPECT_EQ(started(), Kind::backlog);
  EXPECT_EQ(model->scoringResumesAt(), std::nullopt);
}

TEST_F(DailySchedulerTest, TheChosenEngineRunsWithItsStoredModel) {
  prepareSetup();
  defaults->set(AgentEngine::engineKey, "codex");
  defaults->set(AgentEngine(AgentEngine::codex).modelKey(), "gpt-test");
  auto& s = make();
  s.checkNow();
  EXPECT_EQ(started(), Kind::daily);
  EXPECT_EQ(outside.scoredWith(), (std::vector<std::string>{"codex/gpt-test", "codex/gpt-test"}));
}

// The machine moves to another zone while the app runs (a traveller's laptop), as its
// desktop tells it: TZ names the new zone, or the zone file TZ names is pointed at it. The
// next check takes the hour and the day there: the daily run starts at the new zone's run
// hour, and a run that was today where the app started is yesterday's where it is now.
TEST_F(DailySchedulerTest, AfterAMoveToAnotherZoneTheNextCheckTakesItsHourAndDay) {
  const std::filesystem::path zones = "/usr/share/zoneinfo";
  ASSERT_TRUE(std::filesystem::exists(zones / "Asia/Tokyo") && std::filesystem::exists(zones / "America/New_York"))
      << "the system's time zone data (package tzdata) is not installed";
  const std::unique_ptr<icu::TimeZone> icuZone(icu::TimeZone::createDefault());
  struct Move {
    const char* name;
    const char* from;
    const char* to;
    std::int64_t runHour;
    std::optional<Instant> dailyRunAt;
  };
  const Move moves[] = {
      // 08:14 in New York, before the run hour; 22:14 in Tokyo, after it.
      {"east, past the run hour", "America/New_York", "Asia/Tokyo", 9, std::nullopt},
      // 22:14 in Tokyo with today's run made at 10:00; in New York it is 08:14, and that run
      // was made at 20:00 yesterday.
      {"west, where today's run was yesterday's", "Asia/Tokyo", "America/New_York", 8, at("2030-03-04T01:00:00Z")},
  };
  for (const bool byFile : {false, true}) {
    for (const auto& move : moves) {
      SCOPED_TRACE(std::string(move.name) + (byFile ? ", the zone file changes" : ", TZ changes"));
      TearDown();
      SetUp();
      // The app starts in `from`, as the C library and ICU read it at start.
      const auto link = folder / "localtime";
      auto pointAt = [&](const char* zone) {
        const auto next = folder / "localtime.next";
        std::filesystem::remove(next);
        std::filesystem::create_symlink(zones / zone, next);
        std::filesystem::rename(next, link);
      };
      if (byFile) {
        pointAt(move.from);
        setenv("TZ", (":" + link.string()).c_str(), 1);
      } else {
        setenv("TZ", move.from, 1);
      }
      tzset();
      icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(move.from));
      prepareSetup();
      defaults->set("runHour", UserDefaults::Value(move.runHour));
      if (move.dailyRunAt) addRun("daily", *move.dailyRunAt);
      now = at("2030-03-04T13:14:00Z");
      auto& s = make();
      s.start();
      EXPECT_EQ(started(), std::nullopt) << "a daily run started where the app was";

      // Moved: nothing tells the app but the zone itself.
      if (byFile) {
        pointAt(move.to);
      } else {
        setenv("TZ", move.to, 1);
      }
      now += 20s;
      executor->advance(DailyScheduler::checkInterval);
      EXPECT_EQ(started(), Kind::daily) << "no daily run started where the app is now";
      scheduler.reset();
    }
  }
  icu::TimeZone::setDefault(*icuZone);
}

}  // namespace

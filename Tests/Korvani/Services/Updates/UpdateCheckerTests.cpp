/*
 * Drives UpdateChecker and its FeedUpdater against a scripted feed and a hand-moved clock, so days
 * of schedule pass without waiting. A check starts from the executor's timer or from
 * checkForUpdates, goes through the background hook into FakeFeed, and its report comes back over
 * the executor to the checker's state. A test therefore usually calls makeChecker, then
 * startUpdater to get an updater, and then advances or drains the executor before it reads a
 * result. Environment variables decide the feed address and whether an updater is made at all;
 * they belong to the whole process, so the fixture sets and clears them around each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Korvani/Services/Updates/UpdateChecker.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Support/ManualMainExecutor.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::ManualMainExecutor;
using Kind = UpdateChecker::State::Kind;

// Builds the JSON body of a release notice in which only the version and build vary. Both are
// spliced in unescaped, so a version holding a quote or backslash would break the JSON.
// notice("1.5.0", 8) starts with "version":"1.5.0","build":8 and repeats the version in the url.
std::string notice(const std::string& version, std::int64_t build) {
  return R"({"version":")" + version + R"(","build":)" + std::to_string(build) +
         R"(,"url":"https://downloads.example/Korvani-)" + version +
         R"(.tar.gz","fileName":"Korvani.tar.gz","sizeBytes":1000,"sha256":"ab","minimumSystemVersion":"1.0",)"
         R"("summary":"Better","publishedAt":1700000000000})";
}

// A release feed that answers from a script and keeps every address it was asked.
class FakeFeed final : public HTTPSession {
 public:
  // The order matters to the counts in the tests: the stop is looked at before the address is
  // kept, so a cancelled call counts as no request, while the scripted failure is thrown after it,
  // so a try that cannot connect does count.
  HTTPResponse get(const HTTPRequest& request, std::stop_token stop) override {
    std::lock_guard lock(mutex);
    checkCancellation(stop);
    urls.push_back(request.url);
    if (failure) throw TransportError(*failure);
    return response;
  }

  // Guards urls, which get() appends to from whatever thread runs the background job; requests()
  // takes the same lock.
  std::mutex mutex;
  std::vector<std::string> urls;
  // Unless a test says otherwise the feed answers 204 with no body, which the checker reports as
  // up to date.
  HTTPResponse response{true, 204, ""};
  // While set, it wins over response: get() throws it as a TransportError and returns nothing.
  std::optional<std::string> failure;
};

// Must stay in step with the fixture: the host is the KORVANI_API value from SetUp and build=7 is
// the running build given in makeChecker.
constexpr const char* composedFeed = "https://feed.example/release/latest?channel=stable&build=7";

class UpdateCheckerTest : public ::testing::Test {
 protected:
  // Clears what the developer's own shell may have set: an inherited APP_STORE would keep the
  // updater from being made, and an inherited KORVANI_FEED would replace the composed address.
  void SetUp() override {
    unsetenv("APP_STORE");
    unsetenv("KORVANI_FEED");
    setenv("KORVANI_API", "https://feed.example", 1);
  }
  // The checker goes first because its updater holds hooks that point back into this fixture.
  void TearDown() override {
    checker.reset();
    unsetenv("KORVANI_API");
    unsetenv("KORVANI_FEED");
    unsetenv("APP_STORE");
  }

  // The wall clock of the updater moves with the manual executor's clock.
  Instant now() const { return base + std::chrono::duration_cast<Instant::duration>(executor->now().time_since_epoch()); }

  // The now and background hooks capture this, so an updater made from this environment must not
  // outlive the fixture. Executor, session and defaults are shared with the tests, which script
  // them and read them back.
  FeedUpdater::Environment environment() {
    FeedUpdater::Environment e;
    e.executor = executor;
    e.session = feed;
    e.now = [this] { return now(); };
    e.defaults = defaults;
    // deferBackground is read when a job is handed over, not when the environment is built, so a
    // test can switch it between two checks. By default the job runs inline, before the call
    // returns.
    e.background = [this](std::function<void()> job) {
      if (deferBackground) {
        deferred.push_back(std::move(job));
      } else {
        job();
      }
    };
    return e;
  }

  // Replaces any earlier checker but keeps the feed, defaults and clock, so stored settings carry
  // over between the cases of one test. The factory does not run here; it runs when startUpdater
  // gets as far as making a controller, which controllersMade counts.
  void makeChecker() {
    checker = std::make_unique<UpdateChecker>(AppVersion{"1.4.0", 7}, [this](UpdaterDelegate& delegate) {
      ++controllersMade;
      auto updater = std::make_unique<FeedUpdater>(AppVersion{"1.4.0", 7}, delegate, environment());
      updater_ = updater.get();
      return updater;
    });
  }

  std::size_t requests() {
    std::lock_guard lock(feed->mutex);
    return feed->urls.size();
  }

  // The wall time at which the manual executor's clock reads zero; now() adds the executor's time
  // to it.
  Instant base = instant::fromSecondsSince1970(1'700'000'000);
  std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
  std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
  bool deferBackground = false;
  // Jobs held back while deferBackground is set. A test runs one by calling it, or drops it with
  // clear().
  std::vector<std::function<void()>> deferred;
  std::unique_ptr<UpdateChecker> checker;
  // A borrowed pointer into the updater handed to the checker: null until the factory runs, and
  // not to be used once that checker is gone.
  FeedUpdater* updater_ = nullptr;
  int controllersMade = 0;
};

TEST_F(UpdateCheckerTest, ChecksAtOnceWithoutAnEarlierCheckThenOnceADay) {
  makeChecker();
  checker->startUpdater();
  // startUpdater schedules even a check that is already due, so the clock has to be moved, if only
  // by zero, to let it run.
  executor->advance(0ms);
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(feed->urls[0], composedFeed);
  // A background check's "nothing new" moves the state too; its date is kept.
  EXPECT_EQ(checker->state(), UpdateChecker::State::upToDate());
  EXPECT_EQ(checker->lastChecked(), now());

  // Stopping one millisecond short and then adding it pins the interval to exactly 24 hours.
  executor->advance(24h - 1ms);
  EXPECT_EQ(requests(), 1u);
  executor->advance(1ms);
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(checker->lastChecked(), now());
}

TEST_F(UpdateCheckerTest, TheFirstAutomaticCheckWaitsForADayAfterTheStoredLastCheck) {
  // Last look 20 hours before the start, so 4 of the 24 hours are left to wait.
  defaults->set(FeedUpdater::lastCheckKey, UserDefaults::Value(instant::secondsSince1970(base - 20h)));
  makeChecker();
  checker->startUpdater();
  executor->advance(4h - 1ms);
  EXPECT_EQ(requests(), 0u);
  executor->advance(1ms);
  EXPECT_EQ(requests(), 1u);

  // A stored date in the future (the clock was set back) waits one day at most.
  defaults->set(FeedUpdater::lastCheckKey, UserDefaults::Value(instant::secondsSince1970(now() + 72h)));
  // Taken at face value, a look dated 72 hours ahead would put the next check 96 hours away.
  checker->setAutomaticChecks(true);
  executor->advance(24h);
  EXPECT_EQ(requests(), 2u);
}

// Opened offline: the check cannot reach the feed. That is no look: the last real one stays,
// the failure is kept with its time and reason for the settings to say, and the next try
// comes soon (15 minutes, then twice as long each time), not a day later. Once the feed
// answers, the look is dated and the daily rhythm is back.
TEST_F(UpdateCheckerTest, AnAutomaticCheckThatCannotReachTheFeedIsNoLookAndIsTriedAgainSoon) {
  const Instant lastLook = base - 30h;
  defaults->set(FeedUpdater::lastCheckKey, UserDefaults::Value(instant::secondsSince1970(lastLook)));
  feed->failure = "Could not resolve host";
  makeChecker();
  int ended = 0;
  QObject::connect(checker.get(), &UpdateChecker::checkEnded, [&] { ++ended; });
  checker->startUpdater();
  executor->advance(0ms);
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(checker->lastChecked(), lastLook) << "a check that never reached the feed is no look";
  EXPECT_EQ(defaults->number(FeedUpdater::lastCheckKey), instant::secondsSince1970(lastLook));
  const CheckFailure offline{now(), UpdateError::offline("Could not resolve host").what()};
  EXPECT_EQ(checker->lastFailure(), offline);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(checker->state(), UpdateChecker::State::idle()) << "the result line is the user's checks'";

  // Each round waits out one delay to the millisecond. The failing tries leave lastLook untouched,
  // and after the third round 105 minutes have passed and four requests were made.
  for (const auto wait : {15min, 30min, 60min}) {
    SCOPED_TRACE(wait.count());
    const auto before = requests();
    executor->advance(wait - 1ms);
    EXPECT_EQ(requests(), before);
    executor->advance(1ms);
    EXPECT_EQ(requests(), before + 1);
    EXPECT_EQ(checker->lastChecked(), lastLook);
  }
  // Doubling 15 minutes that often without a cap would run to years.
  EXPECT_EQ(FeedUpdater::retryDelay(20), std::chrono::milliseconds(24h)) << "never longer than a day";

  feed->failure.reset();
  // The fourth delay, 60 minutes doubled. The feed answers again, so this is request five and the
  // first one that counts as a look.
  executor->advance(120min);
  EXPECT_EQ(requests(), 5u);
  EXPECT_EQ(checker->lastChecked(), now());
  EXPECT_EQ(checker->lastFailure(), std::nullopt);
  executor->advance(24h - 1ms);
  EXPECT_EQ(requests(), 5u);
  executor->advance(1ms);
  EXPECT_EQ(requests(), 6u);
}

TEST_F(UpdateCheckerTest, TheAutomaticChecksSwitchIsStoredAndStopsOrResumesTheSchedule) {
  makeChecker();
  EXPECT_TRUE(checker->automaticChecks()) << "without a controller it reads on";
  checker->setAutomaticChecks(false);  // ignored without a controller
  EXPECT_FALSE(defaults->value(FeedUpdater::automaticChecksKey));

  checker->startUpdater();
  checker->setAutomaticChecks(false);
  EXPECT_FALSE(checker->automaticChecks());
  EXPECT_EQ(defaults->boolean(FeedUpdater::automaticChecksKey), false);
  EXPECT_FALSE(updater_->hasScheduledCheck());
  // Two full daily periods go by, so a timer left behind would show up as a request.
  executor->advance(48h);
  EXPECT_EQ(requests(), 0u);

  checker->setAutomaticChecks(true);
  // No look was ever stored in this test, so switching the checks back on makes one due at once.
  executor->advance(0ms);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(UpdateCheckerTest, CheckNowReportsWhatTheFeedSays) {
  struct Case {
    const char* name;
    HTTPResponse response;
    std::optional<std::string> transportFailure;
    UpdateChecker::State expected;
  };
  // One row for each kind of answer. Build 7 offered to build 7 is not an update, and the last
  // row's empty response is not used because its transport failure is thrown first.
  const std::vector<Case> cases = {
      {"a newer build", {true, 200, notice("1.5.0", 8)}, std::nullopt, UpdateChecker::State::available("1.5.0")},
      {"nothing new", {true, 204, ""}, std::nullopt, UpdateChecker::State::upToDate()},
      {"the running build offered again", {true, 200, notice("1.4.0", 7)}, std::nullopt,
       UpdateChecker::State::upToDate()},
      {"a server error", {true, 500, ""}, std::nullopt, UpdateChecker::State::failed(UpdateError::server(500).what())},
      {"an unreadable notice", {true, 200, "{"}, std::nullopt, UpdateChecker::State::failed(UpdateError::malformed().what())},
      {"no connection", {}, "Could not resolve host", UpdateChecker::State::failed(
                                                             UpdateError::offline("Could not resolve host").what())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Turns the schedule off, so the drain below delivers the user's check and no automatic one.
    defaults->set(FeedUpdater::automaticChecksKey, UserDefaults::Value(false));
    feed->response = c.response;
    feed->failure = c.transportFailure;
    makeChecker();
    checker->startUpdater();
    ASSERT_TRUE(checker->canCheck());
    checker->checkForUpdates();
    // The job has already run inline, yet the state still reads checking: the result reaches the
    // checker when the executor is drained.
    EXPECT_EQ(checker->state(), UpdateChecker::State::checking());
    executor->drain();
    EXPECT_EQ(checker->state(), c.expected);
    EXPECT_EQ(checker->availableRelease().has_value(), c.expected.kind() == Kind::available);
  }
}

TEST_F(UpdateCheckerTest, OnlyOneCheckRunsAtATime) {
  // Holds the job back so that the check stays in flight while a second one is asked for.
  deferBackground = true;
  defaults->set(FeedUpdater::automaticChecksKey, UserDefaults::Value(false));
  makeChecker();
  checker->startUpdater();
  int changes = 0;
  QObject::connect(checker.get(), &UpdateChecker::stateChanged, [&] { ++changes; });
  checker->checkForUpdates();
  EXPECT_FALSE(checker->canCheck());
  checker->checkForUpdates();  // changes nothing, starts nothing
  EXPECT_EQ(changes, 1);
  // The second call handed over no job; running this one and draining ends the check and frees
  // canCheck.
  ASSERT_EQ(deferred.size(), 1u);
  deferred[0]();
  executor->drain();
  EXPECT_TRUE(checker->canCheck());
  EXPECT_EQ(requests(), 1u);
}

TEST_F(UpdateCheckerTest, TheRelayFollowsTheFrameworkReportsByItsRules) {
  struct Case {
    UpdateChecker::State before;
    std::function<void(UpdateChecker::Relay&)> report;
    UpdateChecker::State after;
  };
  Release release;
  release.version = "2.0.0";
  release.build = 9;
  const auto abort = [](UpdateChecker::Relay& r) { r.didAbortWithError("The feed is down."); };
  // An abort changes the state only while a check is running; over idle, upToDate, available or an
  // earlier failure it is ignored. Found and not-found reports apply without a running check.
  const std::vector<Case> cases = {
      {UpdateChecker::State::checking(), abort, UpdateChecker::State::failed("The feed is down.")},
      {UpdateChecker::State::idle(), abort, UpdateChecker::State::idle()},
      {UpdateChecker::State::upToDate(), abort, UpdateChecker::State::upToDate()},
      {UpdateChecker::State::available("1.9"), abort, UpdateChecker::State::available("1.9")},
      {UpdateChecker::State::failed("Earlier"), abort, UpdateChecker::State::failed("Earlier")},
      {UpdateChecker::State::idle(), [&](UpdateChecker::Relay& r) { r.didFindValidUpdate(release); },
       UpdateChecker::State::available("2.0.0")},
      {UpdateChecker::State::failed("Earlier"), [](UpdateChecker::Relay& r) { r.didNotFindUpdate(); },
       UpdateChecker::State::upToDate()},
  };
  for (const auto& c : cases) {
    makeChecker();
    // Bring the checker into the starting state through the relay itself.
    auto& relay = checker->relay();
    switch (c.before.kind()) {
      case Kind::checking:
        // The executor is not advanced in this test and the deferred job is not run, so nothing
        // but the relay can end the check.
        checker->startUpdater();
        deferBackground = true;
        checker->checkForUpdates();
        deferBackground = false;
        break;
      case Kind::upToDate: relay.didNotFindUpdate(); break;
      case Kind::available: {
        Release earlier;
        earlier.version = c.before.text();
        relay.didFindValidUpdate(earlier);
        break;
      }
      case Kind::failed:
        // An abort outside a check is ignored, so the failed state has to be reached by starting a
        // check and then aborting it with the wanted text.
        checker->startUpdater();
        deferBackground = true;
        checker->checkForUpdates();
        deferBackground = false;
        relay.didAbortWithError(c.before.text());
        break;
      case Kind::idle: break;
    }
    ASSERT_EQ(checker->state(), c.before);
    c.report(relay);
    EXPECT_EQ(checker->state(), c.after);
    checker.reset();
    deferred.clear();
  }
}

TEST_F(UpdateCheckerTest, KORVANI_FEEDReplacesTheFeedAddressWhenItIsAURL) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  // An accepted address comes back with its letter case and query intact. A variable that is set
  // but empty counts as no override, the same as one that is not set.
  const std::vector<Case> cases = {
      {"https://updates.example/Feed.json?Channel=Beta", "https://updates.example/Feed.json?Channel=Beta"},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    setenv("KORVANI_FEED", c.value, 1);
    EXPECT_EQ(UpdateChecker::feedOverride(), c.expected) << c.value;
  }
  unsetenv("KORVANI_FEED");
  EXPECT_EQ(UpdateChecker::feedOverride(), std::nullopt);

  // The updater reads the overriding feed unchanged.
  setenv("KORVANI_FEED", "https://updates.example/Feed.json?Channel=Beta", 1);
  feed->response = {true, 200, notice("1.6.0", 12)};
  makeChecker();
  checker->startUpdater();
  executor->advance(0ms);
  ASSERT_EQ(requests(), 1u);
  // Neither the channel nor the build query of the composed address is added.
  EXPECT_EQ(feed->urls[0], "https://updates.example/Feed.json?Channel=Beta");
  EXPECT_EQ(checker->state(), UpdateChecker::State::available("1.6.0"));
}

TEST_F(UpdateCheckerTest, AnOverriddenStoreNeverGetsAnUpdater) {
  setenv("APP_STORE", "/tmp/korvani-updates.store", 1);
  makeChecker();
  checker->startUpdater();
  checker->checkForUpdates();
  // Two days without a timer, a request or a controller. The version still shows, since it comes
  // from the checker's own constructor argument.
  executor->advance(48h);
  EXPECT_EQ(controllersMade, 0);
  EXPECT_FALSE(checker->canCheck());
  EXPECT_EQ(checker->state(), UpdateChecker::State::idle());
  EXPECT_TRUE(checker->automaticChecks());
  EXPECT_EQ(checker->lastChecked(), std::nullopt);
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(checker->versionName(), "1.4.0");

  // The variable is looked at when startUpdater is called, so the same checker can still get its
  // updater; the second call finds one and makes no other.
  unsetenv("APP_STORE");
  int made = 0;
  QObject::connect(checker.get(), &UpdateChecker::controllerChanged, [&] { ++made; });
  checker->startUpdater();
  checker->startUpdater();
  EXPECT_EQ(controllersMade, 1);
  EXPECT_EQ(made, 1);
}

TEST_F(UpdateCheckerTest, ACheckInFlightWhenTheAppEndsIsStoppedAndItsReportDropped) {
  deferBackground = true;
  makeChecker();
  checker->startUpdater();
  executor->advance(0ms);
  ASSERT_EQ(deferred.size(), 1u);
  // The held job outlives the checker and its updater, as a blocking network call would at exit.
  checker.reset();
  // The blocking call sees the stop at once and its report finds no updater.
  deferred[0]();
  executor->drain();
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(defaults->value(FeedUpdater::lastCheckKey), std::nullopt);
}

}  // namespace
}  // namespace korvani

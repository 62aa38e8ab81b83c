#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/AppModelFixture.h"
#include "Korvani/Services/MCP/MCPAppSource.h"
#include "KorvaniKit/MCP/MCPService.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "Support/TemporaryFolder.h"
#include "Support/UnreadableTable.h"
#include "Support/WriteLock.h"

namespace korvani {
// A fault reads as its message in a failed expectation.
void PrintTo(const MCPFault& fault, std::ostream* out) { *out << '"' << fault.message() << '"'; }
// Places read as the reply writes them, in failure messages.
void PrintTo(const MCPPlace& place, std::ostream* out) { *out << place.toJson().dump(); }
}  // namespace korvani

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;

namespace {

using Kind = RunCoordinator::Kind;
using Admission = RunCoordinator::Admission;

constexpr const char* noProfileText = "there is no profile yet \u2014 import a CV on the Profile page";

// A door worker threads wait at until the test opens it (or the operation is stopped).
class Door {
 public:
  void wait(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait_for(lock, 20s, [&] { return open_ || stop.stop_requested(); });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// A draft with a title (and terms); every other field absent.
MCPSearchDraft draftOf(std::string title) {
  MCPSearchDraft draft;
  draft.title = std::move(title);
  return draft;
}
MCPSearchDraft draftOf(std::string title, std::vector<std::string> terms) {
  auto draft = draftOf(std::move(title));
  draft.terms = std::move(terms);
  return draft;
}

template <typename T>
std::optional<MCPFault> faultOf(const MCPOutcome<T>& outcome) {
  if (outcome.succeeded()) return std::nullopt;
  try {
    std::rethrow_exception(outcome.error());
  } catch (const MCPFault& fault) {
    return fault;
  } catch (...) {
    return std::nullopt;
  }
}

template <typename T>
std::string errorText(const MCPOutcome<T>& outcome) {
  if (outcome.succeeded()) return "(succeeded)";
  try {
    std::rethrow_exception(outcome.error());
  } catch (const std::exception& error) {
    return error.what();
  }
}

// One pending answer of the data source.
template <typename T>
struct Answer {
  std::shared_ptr<std::optional<MCPOutcome<T>>> box = std::make_shared<std::optional<MCPOutcome<T>>>();
  MCPDataSource::Reply<T> reply() {
    auto b = box;
    return [b](MCPOutcome<T> outcome) { b->emplace(std::move(outcome)); };
  }
  bool arrived() const { return box->has_value(); }
  MCPOutcome<T> get() {
    EXPECT_TRUE(spinUntil([&] { return box->has_value(); })) << "no answer";
    if (!box->has_value()) return MCPOutcome<T>::failure(std::runtime_error("no answer"));
    return **box;
  }
};

class MCPAppSourceTest : public AppModelFixture {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    source = MCPAppSource::make(*model, outside.clients(), cities);
  }

  void TearDown() override {
    door.open();
    if (source) {
      spinUntil([&] { return source->requestCount() == 0; });
      source.reset();
    }
    AppModelFixture::TearDown();
  }

  template <typename T, typename Call>
  MCPOutcome<T> ask(Call call) {
    Answer<T> answer;
    call(answer.reply());
    return answer.get();
  }

  template <typename T>
  T value(const MCPOutcome<T>& outcome) {
    EXPECT_TRUE(outcome.succeeded()) << errorText(outcome);
    return outcome.succeeded() ? outcome.value() : T{};
  }

  MCPOutcome<std::vector<MCPSearch>> listSearches() {
    return ask<std::vector<MCPSearch>>([&](auto reply) { source->listSearches(reply); });
  }
  MCPOutcome<MCPSearch> createSearch(MCPSearchDraft draft) {
    return ask<MCPSearch>([&](auto reply) { source->createSearch(draft, reply); });
  }
  MCPOutcome<MCPSearch> updateSearch(UUID uuid, MCPSearchDraft draft) {
    return ask<MCPSearch>([&](auto reply) { source->updateSearch(uuid, draft, reply); });
  }
  MCPOutcome<std::monostate> deleteSearch(UUID uuid) {
    return ask<std::monostate>([&](auto reply) { source->deleteSearch(uuid, reply); });
  }
  MCPOutcome<MCPRunStatus> runSearch(std::optional<UUID> uuid = std::nullopt) {
    return ask<MCPRunStatus>([&](auto reply) { source->runSearch(uuid, reply); });
  }
  MCPOutcome<MCPRunStatus> getRun(UUID id) {
    return ask<MCPRunStatus>([&](auto reply) { source->run(id, reply); });
  }
  MCPOutcome<MCPRescoreStatus> rescore(std::int64_t withinDays, std::int64_t limit) {
    return ask<MCPRescoreStatus>([&](auto reply) { source->rescoreOutdated(withinDays, limit, reply); });
  }
  MCPOutcome<ProfileDraft> getProfile() {
    return ask<ProfileDraft>([&](auto reply) { source->profile(reply); });
  }
  MCPOutcome<ProfileDraft> updateProfile(MCPProfilePatch patch) {
    return ask<ProfileDraft>([&](auto reply) { source->updateProfile(patch, reply); });
  }
  MCPOutcome<SetupProgress::Facts> setupFacts() {
    return ask<SetupProgress::Facts>([&](auto reply) { source->setupFacts(reply); });
  }

  // One call through the tool service, answered on the service's own thread.
  mcp::CallToolResult callTool(MCPService& service, const std::string& name,
                               json::Json arguments = json::Json::object()) {
    auto box = std::make_shared<std::optional<mcp::CallToolResult>>();
    auto mutex = std::make_shared<std::mutex>();
    service.call(name, arguments, [box, mutex](mcp::CallToolResult result) {
      std::lock_guard lock(*mutex);
      box->emplace(std::move(result));
    });
    EXPECT_TRUE(spinUntil([&] {
      std::lock_guard lock(*mutex);
      return box->has_value();
    }));
    std::lock_guard lock(*mutex);
    return box->value_or(mcp::CallToolResult::failure("no answer"));
  }

  // A saved posting scored `overall` against `fingerprint`.
  void addScoredJob(const std::string& key, std::int64_t overall, std::optional<std::string> fingerprint) {
    auto job = std::make_shared<Job>(key, "Title " + key, "Acme", "https://jobs.example/" + key);
    job->setRawDescription("A posting text.");
    auto score = std::make_shared<Score>();
    score->setOverall(overall);
    score->setProfileFingerprint(std::move(fingerprint));
    job->setScore(score);
    job->setStatus("scored");
    model->mainContext().insert(job);
    model->mainContext().save();
  }

  std::optional<std::string> currentFingerprint() {
    auto profile = model->profileIfAny();
    if (!profile) return std::nullopt;
    return ScoreProvenance::fingerprint(profile->promptSummary());
  }

  // Scoring waits at the door until the test opens it.
  void holdScoring() {
    outside.duringScore = [this](std::stop_token stop) { door.wait(stop); };
  }

  // An operation of the test's own whose preparation waits at the door.
  std::shared_ptr<RunCoordinator::Handle> startHeldOperation(Kind kind) {
    auto r = request(kind);
    r.clients.faults.beforeFetch = [this](const std::string& entity) {
      if (entity == "Job") door.wait();
    };
    auto handle = coordinator().start(std::move(r), Admission::exclusive).handle;
    EXPECT_TRUE(spinUntil([&] { return door.waiting() > 0; }));
    return handle;
  }

  Door door;
  // The sample of the city table: one Copenhagen, one Prague, three Parises.
  std::shared_ptr<GazetteerSearch> cities = std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{
      std::filesystem::path(KORVANI_SOURCE_DIR) / "Tests" / "Fixtures" / "cities-sample.tsv"});
  std::shared_ptr<MCPAppSource> source;
};

// ---- shutting down and draining ----

TEST_F(MCPAppSourceTest, AfterAdmissionClosedEveryCallButTheSetupFactsIsRefusedUncounted) {
  prepareSetup();
  auto search = model->mainContext().fetch<SearchQuery>().front();
  coordinator().closeAdmission();

  const auto shuttingDown = MCPFault::shuttingDown();
  const UUID id = search->uuid();
  std::vector<std::pair<std::string, std::function<std::optional<MCPFault>()>>> calls = {
      {"listMatches", [&] { return faultOf(ask<std::vector<MCPMatchSummary>>([&](auto r) { source->listMatches({}, 50, r); })); }},
      {"match", [&] { return faultOf(ask<MCPMatchDetail>([&](auto r) { source->match("k", r); })); }},
      {"listSearches", [&] { return faultOf(listSearches()); }},
      {"createSearch", [&] { return faultOf(createSearch(draftOf("T", {"t"}))); }},
      {"updateSearch", [&] { return faultOf(updateSearch(id, draftOf("New"))); }},
      {"deleteSearch", [&] { return faultOf(deleteSearch(id)); }},
      {"runSearch", [&] { return faultOf(runSearch()); }},
      {"run", [&] { return faultOf(getRun(id)); }},
      {"rescoreOutdated", [&] { return faultOf(rescore(7, 50)); }},
      {"profile", [&] { return faultOf(getProfile()); }},
      {"updateProfile", [&] {
         MCPProfilePatch patch;
         patch.summary = "x";
         return faultOf(updateProfile(patch));
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), shuttingDown);
    EXPECT_EQ(source->requestCount(), 0);
  }
  // Nothing was changed or started.
  auto searches = model->mainContext().fetch<SearchQuery>();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0]->title(), "Data");
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(value(setupFacts()), (SetupProgress::Facts{true, true, true}));

  bool drained = false;
  source->drainRequests([&] { drained = true; });
  EXPECT_TRUE(drained) << "with nothing in flight the drain ends at once";
}

TEST_F(MCPAppSourceTest, DrainingWaitsForEveryCountedRequestAndRunsWaitersInOrder) {
  prepareSetup();
  const auto searchID = model->mainContext().fetch<SearchQuery>().front()->uuid();
  startHeldOperation(Kind::daily);

  std::vector<std::string> events;
  Answer<MCPRunStatus> run;
  source->runSearch(std::nullopt, [&, reply = run.reply()](MCPOutcome<MCPRunStatus> o) {
    events.push_back("runSearch");
    reply(std::move(o));
  });
  Answer<MCPRunStatus> rescored;
  source->runSearch(searchID, [&, reply = rescored.reply()](MCPOutcome<MCPRunStatus> o) {
    events.push_back("runSearch of one search");
    reply(std::move(o));
  });
  ASSERT_TRUE(spinUntil([&] { return source->requestCount() == 2; }));

  // A quick request starts and ends while the two wait.
  EXPECT_TRUE(listSearches().succeeded());
  EXPECT_EQ(source->requestCount(), 2);

  source->drainRequests([&] { events.push_back("first waiter"); });
  auto waiting = [](MCPAppSource& s, std::vector<std::string>& log) -> QCoro::Task<> {
    co_await s.drainRequests();
    log.push_back("second waiter");
  };
  auto second = waiting(*source, events);
  // Asked from another thread, the drain still answers on the main thread.
  std::atomic<bool> thirdOnMain{false};
  std::thread([&] {
    source->drainRequests([&] {
      thirdOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
      events.push_back("third waiter");
    });
  }).join();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(events.empty());

  door.open();
  ASSERT_TRUE(spinUntil([&] { return events.size() == 5; }));
  EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()),
            (std::vector<std::string>{"first waiter", "second waiter", "third waiter"}));
  EXPECT_TRUE(thirdOnMain);
  EXPECT_EQ(source->requestCount(), 0);
  // The joined daily run covers both and keeps a run record: both were answered.
  EXPECT_TRUE(run.get().succeeded()) << errorText(run.get());
  EXPECT_TRUE(rescored.get().succeeded()) << errorText(rescored.get());
}

TEST_F(MCPAppSourceTest, ARunRequestUnderWayWhenQuittingBeginsEndsWithTheStartFailureAndIsDrained) {
  prepareSetup();
  auto held = startHeldOperation(Kind::daily);
  Answer<MCPRunStatus> run;
  source->runSearch(std::nullopt, run.reply());
  ASSERT_TRUE(spinUntil([&] { return source->requestCount() == 1; }));

  coordinator().closeAdmission();
  EXPECT_EQ(faultOf(listSearches()), MCPFault::shuttingDown());
  bool drained = false;
  source->drainRequests([&] { drained = true; });
  EXPECT_EQ(source->requestCount(), 1);
  EXPECT_FALSE(drained);

  door.open();
  // Refused by the operation's start, or by the run read that follows it.
  const auto outcome = run.get();
  ASSERT_TRUE(faultOf(outcome).has_value()) << errorText(outcome);
  EXPECT_TRUE(faultOf(outcome)->kind() == MCPFault::Kind::startupFailed ||
              faultOf(outcome)->kind() == MCPFault::Kind::shuttingDown)
      << errorText(outcome);
  EXPECT_TRUE(spinUntil([&] { return drained; }));
  EXPECT_EQ(source->requestCount(), 0);
  finish(held);
}

// ---- setup facts ----

TEST_F(MCPAppSourceTest, SetupFactsFollowTheAppStateAndAnswerCallsFromAnyThread) {
  model->setAgentReadyOverride(false);
  EXPECT_EQ(value(setupFacts()), (SetupProgress::Facts{false, false, false}));
  prepareSetup();
  std::optional<MCPOutcome<SetupProgress::Facts>> facts;
  std::atomic<bool> onMain{false};
  std::thread([&] {
    source->setupFacts([&](MCPOutcome<SetupProgress::Facts> f) {
      onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
      facts.emplace(std::move(f));
    });
  }).join();
  ASSERT_TRUE(spinUntil([&] { return facts.has_value(); }));
  EXPECT_EQ(value(*facts), (SetupProgress::Facts{true, true, true}));
  EXPECT_TRUE(onMain);
}

// ---- matches ----

TEST_F(MCPAppSourceTest, MatchReadsGoThroughTheReaderStoreAndSeeSavedScores) {
  prepareSetup();
  addScoredJob("fresh", 90, currentFingerprint());
  addScoredJob("old", 70, "profile-v1:old");
  auto listed = value(ask<std::vector<MCPMatchSummary>>([&](auto r) { source->listMatches(MatchFilter{}, 1, r); }));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].key, "fresh");
  EXPECT_FALSE(listed[0].isScoreStale);

  auto detail = value(ask<MCPMatchDetail>([&](auto r) { source->match("old", r); }));
  EXPECT_EQ(detail.summary.overall, 70);
  EXPECT_TRUE(detail.summary.isScoreStale);

  auto missing = ask<MCPMatchDetail>([&](auto r) { source->match("nope", r); });
  EXPECT_EQ(faultOf(missing), MCPFault::noSuchMatch("nope"));
  EXPECT_EQ(source->requestCount(), 0);
}

// ---- searches ----

TEST_F(MCPAppSourceTest, ANewSearchFromATitleAndATermTakesTheDefaultsAndIsSaved) {
  const auto before = instant::now();
  MCPSearchDraft draft;
  draft.title = "Analyst";
  draft.terms = std::vector<std::string>{"data analyst"};
  const auto made = value(createSearch(draft));
  EXPECT_EQ(made.title, "Analyst");
  EXPECT_EQ(made.terms, std::vector<std::string>{"data analyst"});
  EXPECT_EQ(made.maxAgeDays, 14);
  EXPECT_EQ(made.resultLimit, 20);
  EXPECT_TRUE(made.isEnabled);
  EXPECT_TRUE(made.places.empty());
  EXPECT_TRUE(made.portals.empty());
  EXPECT_GE(made.createdAt, before);
  EXPECT_FALSE(model->mainContext().hasChanges());

  // Written to the file, so a fresh context reads it back the same.
  ModelContext fresh(*container);
  auto stored = fresh.fetch<SearchQuery>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->uuid(), made.uuid);
  EXPECT_EQ(value(listSearches()), std::vector<MCPSearch>{made});
}

TEST_F(MCPAppSourceTest, ADraftSetsOnlyItsPresentFieldsAndListsReplaceWhole) {
  MCPSearchDraft full{"Analyst", std::vector<std::string>{"a", "b"},
                      std::vector<MCPPlace>{{"Aarhus", 25}, {"Remote", 0}}, 30,
                      std::vector<std::string>{"fakeportal"}, false, 5};
  const auto made = value(createSearch(full));
  // Neither is a city's own name in the table, so both are searched by name.
  EXPECT_EQ(made.places,
            (std::vector<MCPPlace>{{"Aarhus", 25, "by name, no radius"}, {"Remote", 0, "by name, no radius"}}));
  EXPECT_EQ(made.maxAgeDays, 30);
  EXPECT_EQ(made.portals, std::vector<std::string>{"fakeportal"});
  EXPECT_FALSE(made.isEnabled);
  EXPECT_EQ(made.resultLimit, 5);

  MCPSearchDraft change;
  change.terms = std::vector<std::string>{"c"};
  change.places = std::vector<MCPPlace>{{"Odense", 10}};
  change.isEnabled = true;
  auto changed = value(updateSearch(made.uuid, change));
  auto expected = made;
  expected.terms = {"c"};
  expected.places = {{"Odense", 10, "by name, no radius"}};
  expected.isEnabled = true;
  EXPECT_EQ(changed, expected);
  // The new place has a fresh identity and no coordinates.
  auto stored = model->mainContext().fetch<SearchQuery>().front();
  ASSERT_EQ(stored->places().size(), 1u);
  EXPECT_FALSE(stored->places()[0].latitude.has_value());
  EXPECT_FALSE(model->mainContext().hasChanges());

  // Nothing present: saved and returned unchanged.
  EXPECT_EQ(value(updateSearch(made.uuid, MCPSearchDraft{})), expected);

  // Present but empty lists clear.
  MCPSearchDraft clear;
  clear.portals = std::vector<std::string>{};
  clear.places = std::vector<MCPPlace>{};
  changed = value(updateSearch(made.uuid, clear));
  EXPECT_TRUE(changed.portals.empty());
  EXPECT_TRUE(changed.places.empty());
}

TEST_F(MCPAppSourceTest, ASearchWithOnlyALegacyLocationShowsItAsOnePlaceEvenAfterPlacesAreCleared) {
  auto legacy = std::make_shared<SearchQuery>("Old", std::vector<std::string>{"x"}, "");
  legacy->setLocation("Copenhagen");
  model->mainContext().insert(legacy);
  model->mainContext().save();

  MCPSearchDraft clear;
  clear.places = std::vector<MCPPlace>{};
  const auto changed = value(updateSearch(legacy->uuid(), clear));
  const std::vector<MCPPlace> shown{{"Copenhagen", 0, "by name, no radius"}};
  EXPECT_EQ(changed.places, shown);
  EXPECT_EQ(value(listSearches()).front().places, shown);
}

// An assistant adds a place as the tool's description advises: it reads the search and sends
// its places back with one more. The places the user picked on the map keep their id, spot
// and picked name and take the radius sent; a new name is looked up as one typed into the
// Where field is, and the reply says which places are searched by name alone.
TEST_F(MCPAppSourceTest, ResendingTheReadPlacesWithOneMoreKeepsThePlacesThePickerMade) {
  auto query = std::make_shared<SearchQuery>("Data", std::vector<std::string>{"data analyst"}, "");
  const SearchPlace copenhagen{UUID(), "Copenhagen", 55.67594, 12.56553, 30};
  const SearchPlace malmo{UUID(), "Malmö", 55.60587, 13.00073, 25};
  const SearchPlace typed{UUID(), "Lund", std::nullopt, std::nullopt, 0};
  query->setPlaces({copenhagen, malmo, typed});
  model->mainContext().insert(query);
  model->mainContext().save();

  const auto read = value(listSearches()).front();
  EXPECT_EQ(read.places,
            (std::vector<MCPPlace>{{"Copenhagen", 30}, {"Malmö", 25}, {"Lund", 0, "by name, no radius"}}));
  auto places = read.places;
  places[0].radiusKm = 40;      // the user asked for a wider circle
  places[1].name = "malmo";     // written without its accent
  places.push_back({"Prague", 20});  // the one city of that name
  places.push_back({"Paris", 15});   // three cities share it
  MCPSearchDraft change;
  change.places = places;
  const auto reply = value(updateSearch(query->uuid(), change));
  EXPECT_EQ(reply.places, (std::vector<MCPPlace>{{"Copenhagen", 40},
                                                 {"Malmö", 25},
                                                 {"Lund", 0, "by name, no radius"},
                                                 {"Prague, Czechia", 20},
                                                 {"Paris", 15, "by name, no radius"}}));

  ModelContext fresh(*container);
  const auto stored = fresh.fetch<SearchQuery>().front()->places();
  ASSERT_EQ(stored.size(), 5u);
  auto wider = copenhagen;
  wider.radiusKm = 40;
  EXPECT_EQ(stored[0], wider);
  EXPECT_EQ(stored[1], malmo);
  EXPECT_EQ(stored[2], typed);
  EXPECT_EQ(stored[3].name, "Prague, Czechia") << "the city as the Where field stores it";
  EXPECT_NEAR(stored[3].latitude.value_or(0), 50.08804, 1e-4);
  EXPECT_NEAR(stored[3].longitude.value_or(0), 14.42076, 1e-4);
  EXPECT_EQ(stored[3].radiusKm, 20);
  EXPECT_FALSE(stored[4].latitude.has_value());
  EXPECT_EQ(stored[4].radiusKm, 15);
  for (std::size_t i = 3; i < stored.size(); ++i) {
    for (const auto& old : {copenhagen, malmo, typed}) EXPECT_NE(stored[i].id, old.id);
  }

  // A place sent twice keeps the picked one once; the second is a new place of that name.
  change.places = std::vector<MCPPlace>{{"Copenhagen", 10}, {"Copenhagen", 5}};
  const auto twice = value(updateSearch(query->uuid(), change));
  const auto storedTwice = ModelContext(*container).fetch<SearchQuery>().front()->places();
  ASSERT_EQ(storedTwice.size(), 2u);
  EXPECT_EQ(storedTwice[0].id, copenhagen.id);
  EXPECT_NE(storedTwice[1].id, copenhagen.id);
  EXPECT_EQ(twice.places[0], (MCPPlace{"Copenhagen", 10}));
  EXPECT_EQ(twice.places[1], (MCPPlace{"Copenhagen, Capital Region, Denmark", 5}))
      << "a second Copenhagen is looked up like a typed one";
}

// A name an assistant adds is taken as the Where field takes it: a region or a nation goes
// to the portals bare, never as the village that shares its name; a big city its own name
// names is stored with its place.
TEST_F(MCPAppSourceTest, ANewPlaceNamedLikeARegionStaysANameAndACityItsNameMeansIsFound) {
  korvani::testing::TemporaryFolder folder;
  {
    std::ofstream table(folder / "areas.tsv");
    table << "England\tArkansas\tAR\tUS\tUnited States\t34.54426\t-91.96903\t2765\n"
             "Colorado\tParan\u00e1\t\tBR\tBrazil\t-22.8375\t-51.9725\t20449\n"
             "Liverpool\tEngland\tENG\tGB\tUnited Kingdom\t53.41058\t-2.97794\t864122\n"
             "@\tEngland\tGB\t61397821\tregion\n"
             "@\tColorado\tUS\t5800000\tregion\n";
  }
  source = MCPAppSource::make(*model, outside.clients(),
                              std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{folder / "areas.tsv"}));
  auto query = std::make_shared<SearchQuery>("Data", std::vector<std::string>{"data analyst"}, "");
  model->mainContext().insert(query);
  model->mainContext().save();

  MCPSearchDraft change;
  change.places = std::vector<MCPPlace>{{"England", 10}, {"Colorado", 10}, {"Liverpool", 10}};
  const auto reply = value(updateSearch(query->uuid(), change));
  EXPECT_EQ(reply.places, (std::vector<MCPPlace>{{"England", 10, "by name, no radius"},
                                                 {"Colorado", 10, "by name, no radius"},
                                                 {"Liverpool, England, United Kingdom", 10}}));
  const auto stored = ModelContext(*container).fetch<SearchQuery>().front()->places();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_FALSE(stored[0].latitude.has_value()) << "England, Arkansas is not what England means";
  EXPECT_FALSE(stored[1].latitude.has_value());
  EXPECT_TRUE(stored[2].latitude.has_value());
}

TEST_F(MCPAppSourceTest, UpdatingOrDeletingAnUnknownSearchIsNoSuchSearchAndDeletingLeavesPostingsAlone) {
  const UUID unknown;
  EXPECT_EQ(faultOf(updateSearch(unknown, draftOf("x"))), MCPFault::noSuchSearch(unknown));
  EXPECT_EQ(faultOf(deleteSearch(unknown)), MCPFault::noSuchSearch(unknown));

  const auto made = value(createSearch(draftOf("T", {"t"})));
  addScoredJob("kept", 80, std::nullopt);
  EXPECT_TRUE(deleteSearch(made.uuid).succeeded());
  EXPECT_TRUE(value(listSearches()).empty());
  ModelContext fresh(*container);
  EXPECT_TRUE(fresh.fetch<SearchQuery>().empty());
  EXPECT_EQ(fresh.fetch<Job>().size(), 1u);
  EXPECT_EQ(faultOf(deleteSearch(made.uuid)), MCPFault::noSuchSearch(made.uuid));
}

// ---- profile ----

TEST_F(MCPAppSourceTest, WithoutAProfileReadingOrPatchingItIsNotSetUp) {
  MCPProfilePatch patch;
  patch.summary = "";
  EXPECT_EQ(faultOf(getProfile()), MCPFault::notSetUp(noProfileText));
  EXPECT_EQ(faultOf(updateProfile(patch)), MCPFault::notSetUp(noProfileText));
  EXPECT_EQ(model->profileIfAny(), nullptr);
}

TEST_F(MCPAppSourceTest, APatchIsAppliedSavedAndMakesEarlierScoresStale) {
  prepareSetup();
  addScoredJob("before", 80, currentFingerprint());
  auto profile = model->profileIfAny();
  const auto updatedBefore = profile->updatedAt();
  EXPECT_EQ(value(getProfile()), profile->draft());

  MCPProfilePatch patch;
  patch.summary = "Ten years of data work.";
  patch.secondarySkills = std::vector<std::string>{"SQL"};
  const auto result = value(updateProfile(patch));
  EXPECT_EQ(result.summary, "Ten years of data work.");
  EXPECT_EQ(result.secondarySkills, std::vector<std::string>{"SQL"});
  EXPECT_EQ(result.name, "Ada");
  EXPECT_EQ(result.primarySkills, std::vector<std::string>{"Python"});
  EXPECT_FALSE(model->mainContext().hasChanges());
  EXPECT_GE(profile->updatedAt(), updatedBefore);
  EXPECT_EQ(profile->cvText(), "Ada, data scientist.");

  ModelContext fresh(*container);
  EXPECT_EQ(fresh.fetch<Profile>().front()->summary(), "Ten years of data work.");
  auto detail = value(ask<MCPMatchDetail>([&](auto r) { source->match("before", r); }));
  EXPECT_TRUE(detail.summary.isScoreStale);
}

// A patch changes only what it sends: lines stored in another form than the one a built
// profile gets (by an earlier version, by hand) are not written again, so a patch of the
// e-mail address leaves every score current.
TEST_F(MCPAppSourceTest, APatchLeavesEveryFieldItDoesNotSendAsStored) {
  using Lines = std::vector<std::string>;
  prepareSetup();
  auto profile = model->profileIfAny();
  profile->setLanguages({"Danish:B1"});
  profile->setPrimarySkills({" Python ", "", "SQL"});
  profile->setExperienceLines({", Acme (2019)"});
  profile->setEducationLines({" - Gymnasium Nord, 2005"});
  profile->setDealBreakers({"No relocation "});
  model->mainContext().save();
  const auto summary = profile->promptSummary();

  MCPProfilePatch patch;
  patch.email = "ada@example.org";
  value(updateProfile(patch));
  ModelContext fresh(*container);
  const auto stored = fresh.fetch<Profile>().front();
  EXPECT_EQ(stored->email(), "ada@example.org");
  EXPECT_EQ(stored->promptSummary(), summary);
  EXPECT_EQ(stored->educationLines(), (Lines{" - Gymnasium Nord, 2005"}));
  EXPECT_EQ(stored->primarySkills(), (Lines{" Python ", "", "SQL"}));

  // A list it sends is stored as a built profile stores it.
  patch.primarySkills = Lines{" Python ", "", "dbt"};
  value(updateProfile(patch));
  EXPECT_EQ(ModelContext(*container).fetch<Profile>().front()->primarySkills(), (Lines{"Python", "dbt"}));
}

// The suggested search titles are the list setup offers: a patch writes them only when it
// sends them, exactly as sent, and [] clears them.
TEST_F(MCPAppSourceTest, SuggestedTitlesChangeOnlyWhenSentAndThenExactlyAsSent) {
  using Lines = std::vector<std::string>;
  prepareSetup();
  auto profile = model->profileIfAny();
  profile->setExperienceLines({"Statistician, Acme (2019)"});
  profile->setSuggestedTitles({"Data Analyst", "BI Analyst"});
  model->mainContext().save();
  struct Case {
    const char* summary;
    std::optional<Lines> sent;
    Lines stored;
  };
  const Case cases[] = {
      {"not sent", std::nullopt, {"Data Analyst", "BI Analyst"}},
      {"sent", Lines{" Analyst ", "analyst", "Analyst"}, {" Analyst ", "analyst", "Analyst"}},
      {"cleared", Lines{}, {}},
      {"not sent after clearing", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    MCPProfilePatch patch;
    patch.summary = c.summary;
    patch.suggestedSearchTitles = c.sent;
    const auto reply = value(updateProfile(patch));
    EXPECT_EQ(reply.suggestedSearchTitles, c.stored);
    ModelContext fresh(*container);
    EXPECT_EQ(fresh.fetch<Profile>().front()->suggestedTitles(), c.stored);
  }
}

// ---- runs ----

TEST_F(MCPAppSourceTest, AnIdleRunRequestNeedsSetupAndStartsNothingWithoutIt) {
  struct Case {
    const char* name;
    bool agent;
    bool profile;
    bool search;
    SetupProgress::Step blocking;
  };
  const Case cases[] = {
      {"no agent", false, true, true, SetupProgress::Step::ai},
      {"no profile", true, false, true, SetupProgress::Step::cv},
      {"no search", true, true, false, SetupProgress::Step::search},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& p : model->mainContext().fetch<Profile>()) model->mainContext().deleteModel(p);
    for (auto& s : model->mainContext().fetch<SearchQuery>()) model->mainContext().deleteModel(s);
    model->mainContext().save();
    prepareSetup();
    model->setAgentReadyOverride(c.agent);
    if (!c.profile) model->mainContext().fetch<Profile>().front()->setCvText("");
    if (!c.search) model->mainContext().fetch<SearchQuery>().front()->setIsEnabled(false);
    model->mainContext().save();

    const auto expected = MCPFault::notSetUp(std::string(SetupProgress::blocker(c.blocking)));
    EXPECT_EQ(faultOf(runSearch()), expected);
    EXPECT_EQ(faultOf(rescore(7, 50)), expected);
    EXPECT_EQ(coordinator().active(), nullptr);
    EXPECT_TRUE(runs().empty());
  }
}

TEST_F(MCPAppSourceTest, AnIdleRunRequestNamingNoSavedSearchFailsBeforeAnythingStarts) {
  prepareSetup();
  const UUID unknown;
  EXPECT_EQ(faultOf(runSearch(unknown)), MCPFault::noSuchSearch(unknown));
  EXPECT_EQ(coordinator().active(), nullptr);
  EXPECT_TRUE(runs().empty());
}

TEST_F(MCPAppSourceTest, ARunStartsReportsItsProgressIsJoinedAndReadsBackFinished) {
  prepareSetup();
  holdScoring();
  const auto searchID = model->mainContext().fetch<SearchQuery>().front()->uuid();
  // Another enabled search, which a run of the first one leaves alone.
  model->mainContext().insert(
      std::make_shared<SearchQuery>("Other", std::vector<std::string>{"gardener"}, "Copenhagen"));
  model->mainContext().save();
  const auto started = value(runSearch(searchID));
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_EQ(coordinator().active()->runID, started.id);
  EXPECT_EQ(coordinator().active()->kind, Kind::search);
  EXPECT_FALSE(started.isFinished);
  EXPECT_FALSE(started.wasAlreadyRunning);
  EXPECT_EQ(started.finishedAt, std::nullopt);
  EXPECT_TRUE(started.found.has_value());
  EXPECT_EQ(started.strongFits, std::nullopt);

  // While it runs: setup no longer matters and a run of the same search joins it; its phases
  // show.
  ASSERT_TRUE(spinUntil([&] { return door.waiting() > 0; }));
  model->setAgentReadyOverride(false);
  const auto joined = value(runSearch(searchID));
  EXPECT_EQ(joined.id, started.id);
  EXPECT_TRUE(joined.wasAlreadyRunning);
  std::vector<std::string> phaseIDs;
  for (const auto& phase : joined.phases) phaseIDs.push_back(phase.id);
  EXPECT_EQ(phaseIDs, (std::vector<std::string>{"search", "read", "score"}));
  // They are the app's own progress, as last published by the worker.
  ASSERT_NE(model->run(), nullptr);
  const auto& shown = model->run()->state().phases;
  ASSERT_EQ(joined.phases.size(), shown.size());
  const std::map<ScrapeProgressState::PhaseState, std::string> words = {
      {ScrapeProgressState::PhaseState::pending, "pending"},
      {ScrapeProgressState::PhaseState::active, "active"},
      {ScrapeProgressState::PhaseState::done, "done"},
      {ScrapeProgressState::PhaseState::failed, "failed"}};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(joined.phases[i], (MCPRunStatus::Phase{shown[i].id, shown[i].title, words.at(shown[i].state),
                                                     shown[i].fraction, shown[i].eta}));
  }

  // A search that does not exist is not covered by any run.
  const UUID unknown;
  EXPECT_EQ(faultOf(runSearch(unknown)), MCPFault::noSuchSearch(unknown));

  door.open();
  finish(coordinator().active());
  const auto done = value(getRun(started.id));
  auto record = runs().front();
  EXPECT_TRUE(done.isFinished);
  EXPECT_EQ(done.finishedAt, record->finishedAt());
  EXPECT_TRUE(done.phases.empty());
  EXPECT_FALSE(done.wasAlreadyRunning);
  EXPECT_EQ(done.found, record->found());
  EXPECT_EQ(done.stored, 2);
  EXPECT_EQ(done.scored, 2);
  EXPECT_EQ(done.portalTrouble, record->healthLines());
  EXPECT_EQ(done.strongFits, std::nullopt);
  // The record says the run was of one search, and which.
  EXPECT_EQ(record->kind(), "search");
  ASSERT_EQ(record->searchStats().size(), 1u);
  EXPECT_EQ(record->searchStats().front().searchID, searchID);
}

TEST_F(MCPAppSourceTest, ARunWithoutASearchCoversEveryEnabledSearch) {
  prepareSetup();
  model->mainContext().insert(
      std::make_shared<SearchQuery>("Other", std::vector<std::string>{"gardener"}, "Copenhagen"));
  model->mainContext().save();
  const auto started = value(runSearch());
  // Nothing holds this run, so it may have ended already; its record says what it was.
  finishActive();
  const auto record = runs().front();
  EXPECT_EQ(record->uuid(), started.id);
  EXPECT_EQ(record->kind(), "daily");
  EXPECT_EQ(record->searchStats().size(), 2u);
}

TEST_F(MCPAppSourceTest, ARunRecordReadsAsItIsStoredAndAnUnknownIdIsNoSuchRun) {
  auto record = std::make_shared<ScrapeRun>();
  record->setStartedAt(*instant::parseISO8601("2024-05-01T06:00:00Z"));
  record->setFound(12);
  record->setStored(4);
  record->setScored(3);
  record->setHealthLines({"jobindex: timed out", "linkedin: 0 results"});
  model->mainContext().insert(record);
  model->mainContext().save();

  // Left unfinished by an earlier quit and not the active operation: no phases.
  const auto unfinished = value(getRun(record->uuid()));
  EXPECT_FALSE(unfinished.isFinished);
  EXPECT_TRUE(unfinished.phases.empty());
  EXPECT_EQ(unfinished.startedAt, record->startedAt());
  EXPECT_EQ(unfinished.found, 12);
  EXPECT_EQ(unfinished.stored, 4);
  EXPECT_EQ(unfinished.scored, 3);
  EXPECT_EQ(unfinished.portalTrouble, record->healthLines());

  // Only what has been saved counts.
  record->setFinishedAt(*instant::parseISO8601("2024-05-01T06:10:00Z"));
  EXPECT_FALSE(value(getRun(record->uuid())).isFinished);
  model->mainContext().save();
  EXPECT_EQ(value(getRun(record->uuid())).finishedAt, record->finishedAt());

  const UUID unknown;
  EXPECT_EQ(faultOf(getRun(unknown)), MCPFault::noSuchRun(unknown));
}

TEST_F(MCPAppSourceTest, AProfileBuildIsNeverJoinedAndKeepsRunning) {
  prepareSetup();
  Gate gate;
  auto build = coordinator().start(profileBuild(gate), Admission::exclusive).handle;
  ASSERT_TRUE(spinUntil([&] { return build->isStartupKnown(); }));
  EXPECT_EQ(faultOf(runSearch()),
            MCPFault::busy("Korvani is busy with building your profile, so no search was run. Call run_search again "
                           "once it has finished."));
  EXPECT_EQ(faultOf(rescore(7, 50)),
            MCPFault::busy("Korvani is busy with building your profile, so nothing was rescored. Call "
                           "rescore_matches again once it has finished."));
  EXPECT_EQ(coordinator().active(), build);
  EXPECT_FALSE(build->cancellation->isCancelled());
  gate.open();
  finish(build);
}

TEST_F(MCPAppSourceTest, JoiningTheSameRescoreThatSelectedNothingGivesItsNote) {
  prepareSetup();
  startHeldOperation(Kind::rescore);  // 7 days, at most 50; nothing is outdated
  Answer<MCPRescoreStatus> rescored;
  source->rescoreOutdated(7, 50, rescored.reply());
  ASSERT_TRUE(spinUntil([&] { return source->requestCount() == 1; }));
  // Not yet started: it may still find nothing, so no run id is offered.
  EXPECT_EQ(faultOf(runSearch()), MCPFault::busy("Korvani is busy with a rescore of up to 50 outdated matches first "
                                                 "seen in the last 7 days, so no search was run. Call run_search "
                                                 "again once it has finished."));
  door.open();
  const auto status = value(rescored.get());
  EXPECT_EQ(status.selected, 0);
  EXPECT_EQ(status.run, std::nullopt);
  EXPECT_EQ(status.note, std::string(MCPAppSource::nothingToRescoreNote));
}

// A request is joined only to an operation that does what it asks. Any other is answered
// busy, in a sentence naming what runs and when to ask again, and the asked work is done
// when it is asked again after.
TEST_F(MCPAppSourceTest, WhatARunningOperationDoesNotCoverIsBusyAndDoneWhenAskedAgain) {
  prepareSetup();
  auto& context = model->mainContext();
  const auto data = context.fetch<SearchQuery>().front()->uuid();
  auto other = std::make_shared<SearchQuery>("Other", std::vector<std::string>{"gardener"}, "Copenhagen");
  context.insert(other);
  context.save();
  addScoredJob("old1", 70, "profile-v1:old");
  addScoredJob("old2", 60, std::nullopt);
  // Each operation stays under way, scoring, until its door opens.
  Door rescoring1, daily1, search1;
  Door* held = &rescoring1;
  const auto activeKind = [&]() -> std::optional<Kind> {
    if (const auto& active = coordinator().active()) return active->kind;
    return std::nullopt;
  };
  outside.duringScore = [&held](std::stop_token stop) { held->wait(stop); };

  // run_search during a rescore.
  const auto rescoring = value(rescore(30, 10));
  ASSERT_TRUE(rescoring.run.has_value());
  const auto busyRun = runSearch();
  EXPECT_EQ(faultOf(busyRun),
            MCPFault::busy("Korvani is busy with a rescore of up to 10 outdated matches first seen in the last 30 "
                           "days, so no search was run. Call run_search again once it has finished; get_run with id " +
                           rescoring.run->id.string() + " shows when."))
      << errorText(busyRun);
  EXPECT_EQ(activeKind(), Kind::rescore);
  // The same rescore asked again is that rescore, with what it selected.
  const auto same = value(rescore(30, 10));
  EXPECT_EQ(same.selected, 2);
  ASSERT_TRUE(same.run.has_value());
  EXPECT_EQ(same.run->id, rescoring.run->id);
  EXPECT_TRUE(same.run->wasAlreadyRunning);
  rescoring1.open();
  finish(coordinator().active());
  held = &daily1;
  const auto daily = value(runSearch());
  EXPECT_FALSE(daily.wasAlreadyRunning);
  EXPECT_EQ(activeKind(), Kind::daily);

  // rescore_matches during a daily run: nothing was checked, so nothing is reported selected.
  const auto busyRescore = rescore(7, 50);
  EXPECT_EQ(faultOf(busyRescore),
            MCPFault::busy("Korvani is busy with today's run of every enabled search, so nothing was rescored. Call "
                           "rescore_matches again once it has finished; get_run with id " + daily.id.string() +
                           " shows when."))
      << errorText(busyRescore);
  daily1.open();
  finish(coordinator().active());

  // run_search of one search during a run of another, and the run of every search too. The
  // board lists one posting more, so the run has one to score and waits there.
  held = &search1;
  outside.postings = 3;
  const auto first = value(runSearch(data));
  ASSERT_EQ(activeKind(), Kind::search);
  const std::string running = "Korvani is busy with a run of the search \u201cData\u201d, so ";
  const std::string after = ". Call run_search again once it has finished; get_run with id " + first.id.string() +
                            " shows when.";
  EXPECT_EQ(faultOf(runSearch(other->uuid())), MCPFault::busy(running + "the search \u201cOther\u201d was not run" + after));
  EXPECT_EQ(faultOf(runSearch()), MCPFault::busy(running + "no search was run" + after));
  search1.open();
  finish(coordinator().active());

  // Asked again after, each does what it asked.
  const auto again = value(runSearch(other->uuid()));
  EXPECT_FALSE(again.wasAlreadyRunning);
  finishActive();
  const auto record = [&](const UUID& id) {
    for (const auto& run : runs()) {
      if (run->uuid() == id) return run;
    }
    return std::shared_ptr<ScrapeRun>();
  };
  ASSERT_TRUE(record(again.id));
  EXPECT_EQ(record(again.id)->kind(), "search");
  ASSERT_EQ(record(again.id)->searchStats().size(), 1u);
  EXPECT_EQ(record(again.id)->searchStats().front().searchID, other->uuid());

  for (const auto& job : context.fetch<Job>()) {
    if (job->score()) job->score()->setProfileFingerprint("profile-v1:old");
  }
  context.save();
  const auto rescored = value(rescore(7, 50));
  EXPECT_GT(rescored.selected, 0);
  ASSERT_TRUE(rescored.run.has_value());
  EXPECT_FALSE(rescored.run->wasAlreadyRunning);
  finishActive();
  ASSERT_TRUE(record(rescored.run->id));
  EXPECT_EQ(record(rescored.run->id)->kind(), "rescore");
  outside.duringScore = nullptr;
}

// During a run, an assistant makes a search, switches one on and gives one a new term, and
// asks for each to run: the run going began before, so it holds none of them as they are
// now. Each is answered busy, saying what runs and when to ask again, and runs, as it is
// saved now, when asked again after.
TEST_F(MCPAppSourceTest, ASearchMadeSwitchedOnOrGivenANewTermDuringARunIsBusyAndRunsWhenAskedAgain) {
  prepareSetup();
  auto& context = model->mainContext();
  const auto data = context.fetch<SearchQuery>().front()->uuid();
  auto off = std::make_shared<SearchQuery>("Off", std::vector<std::string>{"baker"}, "Copenhagen");
  off->setIsEnabled(false);
  context.insert(off);
  context.save();
  // The terms the portal was asked for, in order.
  auto asked = std::make_shared<std::vector<std::string>>();
  auto askedMutex = std::make_shared<std::mutex>();
  auto clients = outside.clients();
  clients.search = [search = clients.search, asked, askedMutex](const Portal& portal, const std::string& query,
                                                                auto&&... rest) {
    {
      std::lock_guard lock(*askedMutex);
      asked->push_back(query);
    }
    return search(portal, query, rest...);
  };
  const auto askedTerms = [&] {
    std::lock_guard lock(*askedMutex);
    return *asked;
  };
  source = MCPAppSource::make(*model, clients, cities);
  holdScoring();
  const auto daily = value(runSearch());
  ASSERT_TRUE(spinUntil([&] { return door.waiting() > 0; }));
  EXPECT_EQ(askedTerms(), std::vector<std::string>{"data scientist"});

  const auto made = value(createSearch(draftOf("New", {"gardener"})));
  MCPSearchDraft on;
  on.isEnabled = true;
  value(updateSearch(off->uuid(), on));
  MCPSearchDraft term;
  term.terms = std::vector<std::string>{"data engineer"};
  value(updateSearch(data, term));

  struct Case {
    const char* name;
    UUID search;
    std::string title;
    std::string term;
  };
  const Case cases[] = {{"made", made.uuid, "New", "gardener"},
                        {"switched on", off->uuid(), "Off", "baker"},
                        {"given a new term", data, "Data", "data engineer"}};
  const std::string running = "Korvani is busy with today's run of every enabled search, which began before ";
  const std::string after = ". Call run_search again once it has finished; get_run with id " + daily.id.string() +
                            " shows when.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = runSearch(c.search);
    EXPECT_EQ(faultOf(answer), MCPFault::busy(running + "that search was saved as it is now, so the search \u201c" +
                                              c.title + "\u201d was not run" + after))
        << errorText(answer);
  }
  // The run of every enabled search too: those enabled now are not those the run holds.
  const auto every = runSearch();
  EXPECT_EQ(faultOf(every),
            MCPFault::busy(running + "the enabled searches were saved as they are now, so no search was run" + after))
      << errorText(every);
  door.open();
  finish(coordinator().active());
  EXPECT_EQ(askedTerms(), std::vector<std::string>{"data scientist"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked->clear();
    const auto run = value(runSearch(c.search));
    EXPECT_FALSE(run.wasAlreadyRunning);
    finishActive();
    EXPECT_EQ(askedTerms(), std::vector<std::string>{c.term});
    std::shared_ptr<ScrapeRun> record;
    for (const auto& stored : runs()) {
      if (stored->uuid() == run.id) record = stored;
    }
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->stat(c.search).has_value());
    EXPECT_EQ(record->stat(c.search)->found, outside.postings);
  }
}

// Two profile changes, each followed by a rescore, as an assistant makes them: the second is
// not answered by the rescore still going, which scores against the profile as it was, so
// once the assistant has done what each answer said, no match is left outdated.
TEST_F(MCPAppSourceTest, TwoProfileChangesEachFollowedByARescoreLeaveNoMatchOutdated) {
  prepareSetup();
  addScoredJob("one", 70, currentFingerprint());
  addScoredJob("two", 60, currentFingerprint());
  holdScoring();
  // The assistant's side: a run it is given it polls until it ends; busy, it asks again once
  // the app has finished.
  const auto rescoreAsAnAssistant = [&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto answer = rescore(7, 50);
      if (const auto fault = faultOf(answer); fault && fault->kind() == MCPFault::Kind::busy) {
        ASSERT_TRUE(spinUntil([&] { return coordinator().active() == nullptr; }));
        continue;
      }
      ASSERT_TRUE(answer.succeeded()) << errorText(answer);
      finishActive();
      return;
    }
    ADD_FAILURE() << "busy three times";
  };

  MCPProfilePatch first;
  first.summary = "Five years of data work.";
  value(updateProfile(first));
  const auto started = value(rescore(7, 50));
  ASSERT_TRUE(started.run.has_value());
  EXPECT_EQ(started.selected, 2);
  ASSERT_TRUE(spinUntil([&] { return door.waiting() > 0; }));

  MCPProfilePatch second;
  second.summary = "Six years of data work.";
  value(updateProfile(second));
  const auto again = rescore(7, 50);
  EXPECT_EQ(faultOf(again),
            MCPFault::busy("Korvani is busy with a rescore of up to 50 outdated matches first seen in the last 7 days, "
                           "which scores against the profile as it was before its last change, so nothing was "
                           "rescored. Call rescore_matches again once it has finished; get_run with id " +
                           started.run->id.string() + " shows when."))
      << errorText(again);
  door.open();
  if (const auto fault = faultOf(again); fault && fault->kind() == MCPFault::Kind::busy) {
    rescoreAsAnAssistant();
  } else {
    finishActive();
  }

  ASSERT_TRUE(spinUntil([&] { return coordinator().active() == nullptr; }));
  for (const auto& job : model->mainContext().fetch<Job>()) {
    ASSERT_TRUE(job->score()) << job->title();
    EXPECT_EQ(job->score()->profileFingerprint(), currentFingerprint()) << job->title() << " is outdated";
  }
}

// A search that a run would not search is refused with why and what to do, and nothing
// starts: a run would end at once and read as one that found nothing.
TEST_F(MCPAppSourceTest, ARunOfASearchThatCouldSearchNothingIsRefusedWithWhyAndStartsNothing) {
  prepareSetup();
  auto& context = model->mainContext();
  const auto add = [&](const std::string& title, std::vector<std::string> terms, bool enabled,
                       std::vector<std::string> portals) {
    auto search = std::make_shared<SearchQuery>(title, std::move(terms), "Copenhagen");
    search->setIsEnabled(enabled);
    search->setPortals(std::move(portals));
    context.insert(search);
    context.save();
    return search->uuid();
  };
  struct Case {
    const char* name;
    UUID search;
    std::string said;
  };
  const Case cases[] = {
      {"switched off", add("Off", {"baker"}, false, {}), ScrapeWorker::oneSearchOffText},
      {"without terms", add("Bare", {}, true, {}), MCPAppSource::noTermsText},
      {"with blank terms", add("Blank", {" ", ""}, true, {}), MCPAppSource::noTermsText},
      {"naming no installed portal", add("Elsewhere", {"baker"}, true, {"arbeitnow-search"}),
       "The search asked for names no installed portal (\u201carbeitnow-search\u201d), so nothing was run. The "
       "installed portals are Fakeportal (fakeportal); give it one of them with update_search, or [] for every "
       "portal."},
  };
  auto service = MCPService::make(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(faultOf(runSearch(c.search)), MCPFault::badArgument(c.said));
    const auto result = callTool(*service, "run_search", json::Json{{"uuid", c.search.string()}});
    EXPECT_TRUE(result.isError.value_or(false));
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(result.content.at(0).text, c.said);
    EXPECT_EQ(coordinator().active(), nullptr);
    EXPECT_TRUE(runs().empty());
  }
  service.reset();
}

// A finished run that found or scored nothing because something failed says what failed:
// read as a clean "0 found", it would have the assistant tell its user nothing is new.
TEST_F(MCPAppSourceTest, TheStatusOfARunCarriesWhatFailedInIt) {
  prepareSetup();
  struct Case {
    const char* name;
    std::function<void(ScrapeClients&)> breakIt;
    std::string failure;
  };
  const std::string unreachable = "Could not reach fakeportal.example: the network is down.";
  const auto notInstalled = AgentRunner::Failure::notInstalled(AgentEngine::claude);
  const Case cases[] = {
      {"every portal unreachable",
       [&](ScrapeClients& clients) {
         clients.search = [unreachable](const Portal&, const std::string&, auto&&...) -> PortalSearchOutput {
           throw PortalError(unreachable, "NETWORK_ERROR");
         };
       },
       "Fakeportal: " + unreachable},
      {"the agent failing",
       [&](ScrapeClients& clients) {
         clients.score = [notInstalled](const ScoringRequest&, std::stop_token) -> ScoreReply { throw notInstalled; };
       },
       notInstalled.what()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clients = outside.clients();
    c.breakIt(clients);
    source = MCPAppSource::make(*model, clients, cities);
    const auto started = value(runSearch());
    finishActive();
    const auto status = value(getRun(started.id));
    EXPECT_TRUE(status.isFinished);
    EXPECT_EQ(status.scored, 0);
    EXPECT_NE(std::find(status.errors.begin(), status.errors.end(), c.failure), status.errors.end())
        << ::testing::PrintToString(status.errors);
    // As an assistant reads it.
    EXPECT_EQ(status.toJson()["errors"], json::Json(status.errors));
  }
}

// A search names portals by their folder names; an assistant may send a display name, which
// means the same portal, and any other name is refused with the portals there are: kept, it
// would leave the search never searched, without a word.
TEST_F(MCPAppSourceTest, ASearchTakesAPortalByFolderOrDisplayNameAndRefusesAnyOther) {
  auto clients = outside.clients();
  clients.environment.discover = [] {
    std::vector<Portal> portals;
    for (const char* name : {"arbeitnow-search", "remotive-search"}) {
      Portal portal;
      portal.name = name;
      portals.push_back(portal);
    }
    return portals;
  };
  source = MCPAppSource::make(*model, clients, cities);
  struct Case {
    std::vector<std::string> sent;
    std::optional<std::vector<std::string>> stored;  // none: refused
  };
  const std::string installed = "The installed portals are Arbeitnow (arbeitnow-search) and Remotive "
                                "(remotive-search); send a folder name or a display name, or [] for every portal.";
  const Case cases[] = {
      {{"Arbeitnow"}, std::vector<std::string>{"arbeitnow-search"}},
      {{"arbeitnow-search"}, std::vector<std::string>{"arbeitnow-search"}},
      {{"remotive", "Arbeitnow", "REMOTIVE-SEARCH"}, std::vector<std::string>{"remotive-search", "arbeitnow-search"}},
      {{}, std::vector<std::string>{}},
      {{"Arbeitnow", "LinkedIn"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sent));
    auto draft = draftOf("Portals", {"baker"});
    draft.portals = c.sent;
    const auto created = createSearch(draft);
    if (!c.stored) {
      EXPECT_EQ(faultOf(created), MCPFault::badArgument("No installed portal is named \u201cLinkedIn\u201d. " + installed));
      continue;
    }
    EXPECT_EQ(value(created).portals, *c.stored);
  }
  const auto searches = value(listSearches());
  EXPECT_EQ(searches.size(), 4u) << "a refused search was saved";

  // A change is held to the same names.
  ASSERT_FALSE(searches.empty());
  MCPSearchDraft change;
  change.portals = std::vector<std::string>{"Stepstone"};
  EXPECT_EQ(faultOf(updateSearch(searches.front().uuid, change)),
            MCPFault::badArgument("No installed portal is named \u201cStepstone\u201d. " + installed));
  EXPECT_EQ(value(listSearches()).front().portals, searches.front().portals);
}

// A search switched on that a run cannot search (saved with portals none of which is
// installed, by an older version or before a portal went; or left without a term) is said in
// every run, not found empty.
TEST_F(MCPAppSourceTest, EachRunSaysWhichSearchItCouldNotSearch) {
  prepareSetup();
  auto& context = model->mainContext();
  auto elsewhere = std::make_shared<SearchQuery>("Elsewhere", std::vector<std::string>{"baker"}, "Copenhagen");
  elsewhere->setPortals({"Arbeitnow"});
  context.insert(elsewhere);
  auto bare = std::make_shared<SearchQuery>("Bare", std::vector<std::string>{}, "Copenhagen");
  context.insert(bare);
  context.save();
  const std::pair<UUID, std::string> lines[] = {
      {elsewhere->uuid(),
       "\u201cElsewhere\u201d names no installed portal (\u201cArbeitnow\u201d), so it was not searched; the "
       "installed portals are Fakeportal (fakeportal)"},
      {bare->uuid(), "\u201cBare\u201d has no search terms, so it was not searched"},
  };
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const auto started = value(runSearch());
    finishActive();
    const auto status = value(getRun(started.id));
    std::shared_ptr<ScrapeRun> record;
    for (const auto& stored : runs()) {
      if (stored->uuid() == started.id) record = stored;
    }
    ASSERT_TRUE(record);
    for (const auto& [search, line] : lines) {
      EXPECT_NE(std::find(status.portalTrouble.begin(), status.portalTrouble.end(), line), status.portalTrouble.end())
          << ::testing::PrintToString(status.portalTrouble);
      ASSERT_TRUE(record->stat(search).has_value()) << line;
      const auto notes = record->stat(search)->notes;
      EXPECT_NE(std::find(notes.begin(), notes.end(), line), notes.end()) << ::testing::PrintToString(notes);
    }
  }
}

// A search an older version saved with a portal's display name, as assistants may send it,
// runs on that portal like one saved with its folder name.
TEST_F(MCPAppSourceTest, ASearchNamingAPortalByItsDisplayNameIsSearched) {
  prepareSetup();
  auto search = model->mainContext().fetch<SearchQuery>().front();
  search->setPortals({"Fakeportal"});
  model->mainContext().save();
  const auto started = value(runSearch());
  finishActive();
  EXPECT_GT(outside.searches.load(), 0) << "the portal the search names was not searched";
  std::shared_ptr<ScrapeRun> record;
  for (const auto& stored : runs()) {
    if (stored->uuid() == started.id) record = stored;
  }
  ASSERT_TRUE(record);
  for (const auto& line : record->healthLines()) EXPECT_EQ(line.find("names no installed portal"), std::string::npos) << line;
}

TEST_F(MCPAppSourceTest, ARescoreSelectsTheOutdatedScoresOrExplainsThatThereAreNone) {
  prepareSetup();
  addScoredJob("current", 80, currentFingerprint());
  const auto none = value(rescore(7, 50));
  EXPECT_EQ(none.selected, 0);
  EXPECT_EQ(none.run, std::nullopt);
  EXPECT_EQ(none.note, "Nothing to score again: every match in that window was already scored against the current "
                       "profile.");
  ASSERT_TRUE(spinUntil([&] { return coordinator().active() == nullptr; }));

  addScoredJob("old1", 70, "profile-v1:old");
  addScoredJob("old2", 60, std::nullopt);
  // The rescore stays under way until it has been looked at, however fast it would score.
  holdScoring();
  const auto started = value(rescore(7, 1));
  EXPECT_EQ(started.selected, 1);
  ASSERT_TRUE(started.run.has_value());
  EXPECT_FALSE(started.run->wasAlreadyRunning);
  EXPECT_EQ(started.note, std::nullopt);
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_EQ(coordinator().active()->kind, Kind::rescore);
  door.open();
  finish(coordinator().active());
  auto record = runs().front();
  EXPECT_EQ(record->uuid(), started.run->id);
  EXPECT_EQ(record->kind(), "rescore");
}

TEST_F(MCPAppSourceTest, ARescoreOfEveryDayRescoresEveryOutdatedScore) {
  prepareSetup();
  addScoredJob("old1", 70, "profile-v1:old");
  addScoredJob("old2", 60, std::nullopt);
  holdScoring();
  const auto started = value(rescore(999'999, 50));
  EXPECT_EQ(started.selected, 2);
  EXPECT_EQ(started.note, std::nullopt);
  door.open();
  if (auto active = coordinator().active()) finish(active);
}

// ---- through the MCP service ----

TEST_F(MCPAppSourceTest, TheToolServiceAnswersFromTheAppSourceOnItsOwnThread) {
  auto service = MCPService::make(source);
  auto call = [&](const std::string& name, json::Json arguments) { return callTool(*service, name, arguments); };

  auto created = call("create_search", json::parse(R"({"title":"Analyst","terms":["data analyst"]})"));
  ASSERT_EQ(created.content.size(), 1u);
  EXPECT_FALSE(created.isError.value_or(false)) << created.content[0].text;
  auto reply = json::parse(created.content[0].text);
  EXPECT_EQ(reply["maxAgeDays"], 14);
  EXPECT_EQ(reply["places"], json::Json::array());

  const UUID unknown;
  auto missing = call("get_run", json::Json{{"id", unknown.string()}});
  EXPECT_TRUE(missing.isError.value_or(false));
  EXPECT_EQ(missing.content.at(0).text, "No run with id " + unknown.string() + ".");

  auto notReady = call("get_profile", json::Json::object());
  EXPECT_EQ(notReady.content.at(0).text, std::string("Korvani is not ready: ") + noProfileText);
  service.reset();
}

}  // namespace

// ---- a store that another connection holds locked ----

namespace {

// A read that fails is an error with its sentence: an empty list, "no such search", "no
// such run" or "not set up" would have the client tell its user that the searches are
// gone, or make them again, or set everything up again.
TEST_F(MCPAppSourceTest, AFailedStoreReadIsAnErrorNeverAnEmptyOrMissingAnswer) {
  prepareSetup();
  const auto made = value(createSearch(draftOf("Kept", {"k"})));
  auto record = std::make_shared<ScrapeRun>();
  model->mainContext().insert(record);
  model->mainContext().save();
  MCPProfilePatch patch;
  patch.summary = "After";

  // Failed, with the store's own sentence, and not as one of the answers about a store
  // that holds nothing.
  const auto failedRead = [](const auto& outcome, const std::string& what) {
    EXPECT_FALSE(outcome.succeeded()) << what;
    EXPECT_FALSE(faultOf(outcome).has_value()) << what << ": " << errorText(outcome);
    const std::string text = errorText(outcome);
    EXPECT_NE(text.find("store"), std::string::npos) << what << ": " << text;
    EXPECT_EQ(text.back(), '.') << what << ": " << text;
  };
  {
    UnreadableTable searches(container->path().string(), "SearchQuery");
    failedRead(setupFacts(), "get_setup_status without the searches");
    failedRead(listSearches(), "list_searches");
    failedRead(updateSearch(made.uuid, draftOf("Changed")), "update_search");
    failedRead(deleteSearch(made.uuid), "delete_search");
    failedRead(runSearch(made.uuid), "run_search of a search");
    failedRead(runSearch(), "run_search");
    EXPECT_EQ(coordinator().active(), nullptr) << "nothing started";
  }
  {
    UnreadableTable profiles(container->path().string(), "Profile");
    failedRead(setupFacts(), "get_setup_status without the profile");
    // What the assistant reads: the store's sentence as an error, not a setup to redo.
    const auto status = callTool(*MCPService::make(source), "get_setup_status");
    EXPECT_TRUE(status.isError.value_or(false));
    ASSERT_EQ(status.content.size(), 1u);
    EXPECT_EQ(status.content[0].text, errorText(setupFacts()));
    failedRead(getProfile(), "get_profile");
    failedRead(updateProfile(patch), "update_profile");
    failedRead(rescore(7, 50), "rescore_matches");
  }
  {
    UnreadableTable runs(container->path().string(), "ScrapeRun");
    failedRead(getRun(record->uuid()), "get_run");
  }

  // Readable again, everything is where it was.
  EXPECT_EQ(value(setupFacts()), (SetupProgress::Facts{true, true, true}));
  EXPECT_EQ(value(listSearches()).size(), 2u);
  EXPECT_EQ(value(getRun(record->uuid())).id, record->uuid());
  EXPECT_EQ(value(getProfile()).name, "Ada");
}

// A client told that a write failed must find the store without it, also after the main
// context's next save (which used to write the change four seconds later).
TEST_F(MCPAppSourceTest, AFailedSearchWriteIsNeverSavedLater) {
  const auto kept = value(createSearch(draftOf("Kept", {"k"})));
  {
    WriteLock lock(container->path().string());
    EXPECT_FALSE(createSearch(draftOf("Refused", {"r"})).succeeded());
    EXPECT_FALSE(deleteSearch(kept.uuid).succeeded());
  }
  model->mainContext().save();  // what the autosave would do next

  ModelContext fresh(*container);
  const auto stored = fresh.fetch<SearchQuery>();
  ASSERT_EQ(stored.size(), 1u) << "the refused search was saved, or the refused delete was";
  EXPECT_EQ(stored.front()->uuid(), kept.uuid);
  EXPECT_EQ(value(listSearches()).size(), 1u);
}

TEST_F(MCPAppSourceTest, AFailedUpdateOrProfilePatchLeavesTheStoredValues) {
  const auto kept = value(createSearch(draftOf("Kept", {"k"})));
  MCPProfilePatch patch;
  patch.summary = "Before";
  auto profile = std::make_shared<Profile>();
  model->mainContext().insert(profile);
  model->mainContext().save();
  ASSERT_TRUE(updateProfile(patch).succeeded());
  {
    WriteLock lock(container->path().string());
    EXPECT_FALSE(updateSearch(kept.uuid, draftOf("Changed")).succeeded());
    patch.summary = "After";
    EXPECT_FALSE(updateProfile(patch).succeeded());
  }
  EXPECT_EQ(value(listSearches()).front().title, "Kept") << "the app shows what the store holds";
  EXPECT_EQ(value(getProfile()).summary, "Before");
  model->mainContext().save();

  ModelContext fresh(*container);
  EXPECT_EQ(fresh.fetch<SearchQuery>().front()->title(), "Kept");
  EXPECT_EQ(fresh.fetch<Profile>().front()->draft().summary, "Before");
}

}  // namespace

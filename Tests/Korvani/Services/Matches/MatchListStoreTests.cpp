#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Matches/FirstRead.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Services/MCP/MCPMatchViews.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "Support/MatchReaderProbe.h"
#include "Support/TemporaryFolder.h"
#include "Support/Threads.h"
#include "Support/UserZone.h"

using namespace korvani;
using namespace std::chrono_literals;
using korvani::testing::MatchReaderProbe;

namespace {

// ---- MatchListStore ----

class MatchListStoreTest : public ::testing::Test {
 protected:
  // Noon UTC on a fixed day, in a fixed zone, so "today" does not depend on the machine.
  const Instant now = instant::fromSecondsSince1970(1718020800);  // 2024-06-10T12:00:00Z
  const Instant startOfToday = instant::fromSecondsSince1970(1718020800 - 12 * 3600);

  void SetUp() override {
    container = openModelContainer(folder / "Korvani.store");
    store = std::make_shared<MatchListStore>(container, fixedOptions());
  }

  // The fixed moment and place every store of these tests reads at.
  MatchListStore::Options fixedOptions() {
    MatchListStore::Options options;
    options.now = [this] { return now; };
    options.environment = {"en_US_POSIX", "UTC"};
    return options;
  }

  // A store of its own, whose first load reads every row whole: what a merge must equal.
  std::shared_ptr<MatchListStore> aWholeRead() { return std::make_shared<MatchListStore>(container, fixedOptions()); }

  struct Posting {
    std::string key;
    std::optional<std::int64_t> score;
    std::string status = "scored";
    std::string place;
    std::string portal;
    Instant firstSeen;
    std::string locationVerdict = "PASS";
  };

  std::vector<PersistentIdentifier> store_(const std::vector<Posting>& postings) {
    ModelContext context(*container);
    std::vector<std::shared_ptr<Job>> jobs;
    for (const auto& p : postings) {
      auto job = std::make_shared<Job>(p.key, "Title " + p.key, "Company", "u");
      job->setStatus(p.status);
      job->setSearchPlace(p.place);
      job->setPortal(p.portal);
      job->setFirstSeen(p.firstSeen);
      if (p.score) {
        auto score = std::make_shared<Score>();
        score->setOverall(*p.score);
        score->setLocationVerdict(p.locationVerdict);
        score->setProfileFingerprint("profile-v1:x");
        job->setScore(score);
      }
      context.insert(job);
      jobs.push_back(job);
    }
    context.save();
    std::vector<PersistentIdentifier> ids;
    for (const auto& j : jobs) ids.push_back(j->persistentModelID());
    return ids;
  }

  MatchListSnapshot load(MatchFilter filter = {}, std::string text = "") {
    return store->loadFuture(std::move(filter), std::move(text)).get();
  }

  static std::vector<std::string> titles(const MatchListSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& c : s.visible) out.push_back(c.title);
    return out;
  }

  korvani::testing::TemporaryFolder folder;
  std::shared_ptr<ModelContainer> container;
  std::shared_ptr<MatchListStore> store;
};

TEST_F(MatchListStoreTest, AnEmptyStoreGivesAnEmptySnapshot) {
  const auto snapshot = load();
  EXPECT_FALSE(snapshot.hasJobs);
  EXPECT_EQ(snapshot.scoredCount, 0);
  EXPECT_TRUE(snapshot.visible.empty());
  EXPECT_TRUE(snapshot.places.empty());
  EXPECT_TRUE(snapshot.portals.empty());
  EXPECT_EQ(snapshot.newToday, 0);
  EXPECT_EQ(snapshot.profileFingerprint, std::nullopt);
}

TEST_F(MatchListStoreTest, OnlyUnscoredOrSkippedPostingsCountAsJobsButNotAsScored) {
  store_({{"a", std::nullopt, "new", "Berlin", "p", now}, {"b", 90, "skipped", "Hamburg", "q", now}});
  const auto snapshot = load();
  EXPECT_TRUE(snapshot.hasJobs);
  EXPECT_EQ(snapshot.scoredCount, 0);
  EXPECT_TRUE(snapshot.visible.empty());
  EXPECT_TRUE(snapshot.places.empty());  // the skipped posting is absent everywhere
  EXPECT_TRUE(snapshot.portals.empty());
}

TEST_F(MatchListStoreTest, FiltersSortsAndOffersEveryPlaceAndPortal) {
  store_({{"low", 40, "scored", "aachen", "portal-b", now - 1h},
          {"high", 90, "scored", "Zurich", "portal-a", now - 2h},
          {"vetoed", 95, "scored", "Berlin", "portal-a", now - 3h, "FAIL"},
          {"closed", 70, "expired", "", "", now - 4h},
          {"nowhere", 60, "scored", "", "portal-c", now - 5h}});
  auto snapshot = load();
  EXPECT_EQ(snapshot.scoredCount, 5);
  EXPECT_EQ(titles(snapshot), (std::vector<std::string>{"Title high", "Title closed", "Title nowhere", "Title low"}));
  // Capital Z before small a; the vetoed posting's place is offered though it is hidden.
  EXPECT_EQ(snapshot.places, (std::vector<std::string>{"Berlin", "Zurich", "aachen"}));
  EXPECT_EQ(snapshot.portals, (std::vector<std::string>{"portal-a", "portal-b", "portal-c"}));

  MatchFilter onePlace;
  onePlace.places = {"Zurich"};
  snapshot = load(onePlace);
  EXPECT_EQ(titles(snapshot), (std::vector<std::string>{"Title high"}));
  EXPECT_EQ(snapshot.places.size(), 3u);

  snapshot = load({}, "  TITLE   lo ");
  EXPECT_EQ(titles(snapshot), (std::vector<std::string>{"Title closed", "Title low"}));
}

TEST_F(MatchListStoreTest, PostingsFoundAtOneMomentKeepTheOrderTheyWereStoredIn) {
  // A run stores a batch with one first-seen date; its rows tie on the date (and here on
  // the score) and must come in the order they were stored, newest batch first.
  store_({{"older", 80, "scored", "", "", now - 2h}});
  store_({{"e", 80, "scored", "", "", now - 1h},
          {"b", 80, "scored", "", "", now - 1h},
          {"d", 80, "scored", "", "", now - 1h},
          {"a", 80, "scored", "", "", now - 1h},
          {"c", 80, "scored", "", "", now - 1h}});
  store_({{"newest", 80, "scored", "", "", now}});
  const std::vector<std::string> expected = {"Title newest", "Title e", "Title b", "Title d",
                                             "Title a",      "Title c", "Title older"};
  MatchFilter byDate;
  byDate.sort = MatchFilter::Sort::found;
  EXPECT_EQ(titles(load(byDate)), expected);
  EXPECT_EQ(titles(load()), expected);  // by score: all tie, so by date, then as stored
}

TEST_F(MatchListStoreTest, TheListsPostingColumnsAndOrderAreAllInTheIndexItReadsThrough) {
  // A shown attribute missing from the index sends the read back to each posting's row,
  // and a key order other than the list's sorts it again: both only show as a slower list.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder / "Korvani.store").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA index_xinfo(\"Job_list\")", -1, &statement, nullptr), SQLITE_OK);
  std::vector<std::pair<std::string, bool>> keys;  // name, descending
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (sqlite3_column_int(statement, 5) == 0 || !sqlite3_column_text(statement, 2)) continue;  // the row id
    keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                      sqlite3_column_int(statement, 3) != 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  ASSERT_GE(keys.size(), 2u) << "the store has no index Job_list";
  // Walked from its end: newest first, and equal dates in the order they were stored.
  EXPECT_EQ(keys[0], (std::pair<std::string, bool>{"firstSeen", false})) << "oldest first, so it grows at its end";
  EXPECT_EQ(keys[1], (std::pair<std::string, bool>{"id", true})) << "equal dates in reverse stored order";
  for (const auto& attribute : MatchListCandidate::storedAttributes()) {
    if (attribute.rfind("score.", 0) == 0) continue;
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [&](const auto& key) { return key.first == attribute; }))
        << attribute << " is shown in the list but not in its index";
  }
}

TEST_F(MatchListStoreTest, NewTodayCountsVisibleCandidatesFoundSinceMidnight) {
  store_({{"at-midnight", 80, "scored", "", "", startOfToday},
          {"just-before", 80, "scored", "", "", startOfToday - 1ns},
          {"tomorrow", 80, "scored", "", "", startOfToday + 24h},
          {"hidden-today", 10, "scored", "", "", now}});
  MatchFilter filter;
  filter.minimumScore = 50;
  const auto snapshot = load(filter);
  EXPECT_EQ(snapshot.visible.size(), 3u);
  EXPECT_EQ(snapshot.newToday, 1);
}

// "Today" is the user's calendar day wherever it is asked: the Found filter's "Today", an
// assistant's list_matches with foundWithinDays 1 and the "new today" count above the list
// take the same postings, at 07:53 in a zone west of UTC and in one east of it (where the
// evening before is still the same UTC day). Longer windows reach whole days back from the
// start of today.
TEST_F(MatchListStoreTest, TodayIsTheUsersCalendarDayForTheFilterTheNewCountAndAssistants) {
  const std::pair<const char*, Instant> mornings[] = {
      {"America/New_York", *instant::parseISO8601("2024-06-10T11:53:00Z")},
      {"Asia/Tokyo", *instant::parseISO8601("2024-06-09T22:53:00Z")},
  };
  for (const auto& [zone, at] : mornings) {
    SCOPED_TRACE(zone);
    korvani::testing::UserZone user(zone);
    const Instant morning = at;
    const auto dayStart = morning - 7h - 53min;
    // A store of each zone's own postings.
    container = openModelContainer(folder / (std::string(zone == mornings[0].first ? "west" : "east") + ".store"));
    store_({{"this-morning", 80, "scored", "", "", morning - 53min},
            {"last-evening", 80, "scored", "", "", dayStart - 3h - 7min},
            {"a-week-back-at-00-30", 80, "scored", "", "", dayStart - 24h * 7 + 30min},
            {"eight-days-back-at-23-30", 80, "scored", "", "", dayStart - 24h * 7 - 30min}});
    MatchListStore::Options options;
    options.now = [morning] { return morning; };
    auto list = std::make_shared<MatchListStore>(container, options);  // in the user's zone
    ModelContext context(*container);
    auto listed = [&](std::int64_t days) {
      MatchFilter filter;
      filter.foundWithinDays = days;
      filter.sort = MatchFilter::Sort::found;
      const auto snapshot = list->loadFuture(filter, "").get();
      std::vector<std::string> assistants;
      for (const auto& summary : mcpMatchesIn(context, filter, 50, morning)) assistants.push_back("Title " + summary.key);
      EXPECT_EQ(assistants, titles(snapshot)) << "an assistant is given other postings at " << days << " days";
      return std::make_pair(titles(snapshot), snapshot.newToday);
    };
    EXPECT_EQ(listed(0).second, 1) << "new today";
    EXPECT_EQ(listed(1), std::make_pair(std::vector<std::string>{"Title this-morning"}, std::int64_t{1}));
    EXPECT_EQ(listed(7).first, (std::vector<std::string>{"Title this-morning", "Title last-evening",
                                                          "Title a-week-back-at-00-30"}));
  }
}

TEST_F(MatchListStoreTest, TheFingerprintIsTheFirstStoredProfiles) {
  {
    ModelContext context(*container);
    auto first = std::make_shared<Profile>();
    first->setName("First");
    auto second = std::make_shared<Profile>();
    second->setName("Second");
    context.insert(first);
    context.insert(second);
    context.save();
  }
  EXPECT_EQ(load().profileFingerprint, ScoreProvenance::fingerprint("Name: First"));
}

TEST_F(MatchListStoreTest, TheSnapshotSeesWhatOtherContextsSaved) {
  EXPECT_FALSE(load().hasJobs);
  store_({{"a", 80, "scored", "", "", now}});
  EXPECT_EQ(load().visible.size(), 1u);
}

TEST_F(MatchListStoreTest, ANewFilterFiltersTheRowsReadBeforeUntilTheStoreIsReadAgain) {
  store_({{"a", 80, "scored", "", "", now - 1h}, {"b", 60, "scored", "", "", now - 2h}});
  auto filterNow = [&](MatchFilter filter, std::string text, MatchListStore::Reading reading) {
    return store->loadFuture(filter, text, reading).get();
  };
  EXPECT_EQ(titles(filterNow({}, "", MatchListStore::Reading::store)), (std::vector<std::string>{"Title a", "Title b"}));
  store_({{"c", 90, "scored", "", "", now}});
  // Filtering again reads nothing: the posting saved meanwhile is not there yet.
  MatchFilter ascending;
  ascending.isAscending = true;
  auto snapshot = filterNow(ascending, "title", MatchListStore::Reading::loaded);
  EXPECT_EQ(titles(snapshot), (std::vector<std::string>{"Title b", "Title a"}));
  EXPECT_EQ(snapshot.scoredCount, 2);
  snapshot = filterNow(ascending, "", MatchListStore::Reading::store);
  EXPECT_EQ(titles(snapshot), (std::vector<std::string>{"Title b", "Title a", "Title c"}));
  // Each row of a list read is exactly what a whole posting gives.
  ModelContext context(*container);
  for (const auto& row : snapshot.visible) EXPECT_EQ(row, MatchListCandidate(*context.model<Job>(row.id)));
}

TEST_F(MatchListStoreTest, AReloadThatChangesNoRowHandsOutTheListGivenBefore) {
  // The list view tells "nothing to redraw" by identity alone, so every load whose rows
  // come out equal must hand out the very list of the load before, and no other load may.
  store_({{"a", 80, "scored", "", "", now - 1h}, {"b", 60, "scored", "", "", now - 2h}});
  const auto first = load();
  store_({{"waiting", std::nullopt, "new", "", "", now}});
  const auto unchanged = load();
  EXPECT_TRUE(unchanged.visible.isSameList(first.visible)) << "a posting not scored yet changes no row";
  EXPECT_TRUE(unchanged.hasJobs);

  MatchFilter high;
  high.minimumScore = 70;
  const auto narrowed = load(high);
  EXPECT_FALSE(narrowed.visible.isSameList(unchanged.visible));
  EXPECT_EQ(titles(narrowed), (std::vector<std::string>{"Title a"}));
  store_({{"hidden", 50, "scored", "", "", now - 3h}});
  const auto hiddenAdded = load(high);
  EXPECT_TRUE(hiddenAdded.visible.isSameList(narrowed.visible)) << "a new posting the filter hides";
  EXPECT_EQ(hiddenAdded.scoredCount, 3);

  const auto widened = load();
  EXPECT_FALSE(widened.visible.isSameList(hiddenAdded.visible));
  EXPECT_EQ(titles(widened), (std::vector<std::string>{"Title a", "Title b", "Title hidden"}));
  {
    ModelContext context(*container);
    context.fetchUnique<Job>(std::string("b"))->setTitle("Renamed");
    context.save();
  }
  const auto renamed = load();
  EXPECT_FALSE(renamed.visible.isSameList(widened.visible)) << "same postings, same order, a new title";
  EXPECT_EQ(titles(renamed), (std::vector<std::string>{"Title a", "Renamed", "Title hidden"}));
  // Earlier lists still show what they showed.
  EXPECT_EQ(titles(widened), (std::vector<std::string>{"Title a", "Title b", "Title hidden"}));
}

// A read keeps its candidates in blocks of two kinds (the first on the heap, the further
// ones in their own mappings): every row of a read of several blocks, growing or shrinking
// between reads, is what the whole posting gives.
TEST_F(MatchListStoreTest, AReadOfSeveralBlocksGivesEveryRowAsTheWholePostingGivesIt) {
  auto addPostings = [&](int from, int to) {
    ModelContext context(*container);
    for (int i = from; i < to; ++i) {
      const std::string key = "k" + std::to_string(i);
      auto job = std::make_shared<Job>(key, std::string(static_cast<std::size_t>(i % 7) * 9, 't') + key, "C", "u");
      job->setFirstSeen(now - std::chrono::minutes(i));
      job->setStatus(i % 4 == 0 ? "expired" : "scored");
      if (i % 3 == 0) job->setDeadline(now + std::chrono::hours(i));
      job->setGuardFlagged(i % 5 == 0);
      auto score = std::make_shared<Score>();
      score->setOverall(i % 100);
      if (i % 2 == 0) score->setBand("strong");
      if (i % 6 != 0) score->setProfileFingerprint("profile-v1:" + std::to_string(i % 3));
      score->setLocationVerdict(i % 11 == 0 ? "FAIL" : "PASS");
      job->setScore(score);
      context.insert(job);
    }
    context.save();
  };
  auto expectEveryRow = [&](std::size_t rows) {
    ModelContext context(*container);
    const auto data = FirstRead::read(context);
    ASSERT_EQ(data.candidates.size(), rows);
    std::size_t index = 0;
    for (const auto& row : data.candidates) {
      ASSERT_EQ(row, MatchListCandidate(*context.model<Job>(row.id)));
      ASSERT_EQ(data.candidates.rowID(index++), row.id.rowID);
    }
  };

  const int many = static_cast<int>(MatchCandidates::blockSize) + 100;
  addPostings(0, many);
  expectEveryRow(static_cast<std::size_t>(many));
  addPostings(many, 2 * many);
  expectEveryRow(static_cast<std::size_t>(2 * many));
  {
    ModelContext context(*container);
    for (const auto& job : context.fetch<Job>()) {
      if (job->key() != "k11" && job->key() != "k13") context.deleteModel(job);
    }
    context.save();
  }
  expectEveryRow(2);
}

// The facts a read takes while it scans (on another thread, block by block) serve every
// filter as those taken from the finished read do.
TEST_F(MatchListStoreTest, FactsTakenDuringTheReadFilterAsThoseTakenAfterIt) {
  const int many = 2 * static_cast<int>(MatchCandidates::blockSize) + 37;
  std::vector<Posting> postings;
  const std::vector<std::string> statuses = {"scored", "expired", "unreachable", "scored", "applied"};
  for (int i = 0; i < many; ++i) {
    Posting p;
    p.key = "k" + std::to_string(i);
    p.score = (i * 37) % 101;
    p.status = statuses[static_cast<std::size_t>(i) % statuses.size()];
    // Runs of one place, as a search stores them, and portals changing every row.
    p.place = (i / 500) % 3 == 0 ? "" : "Place " + std::to_string((i / 500) % 4);
    p.portal = "portal-" + std::to_string(i % 3);
    p.firstSeen = now - std::chrono::minutes(i);
    p.locationVerdict = i % 13 == 0 ? "FAIL" : "PASS";
    postings.push_back(p);
  }
  store_(postings);

  // In one scan, and in parts read at once whose facts come together afterwards.
  for (const std::size_t parts : {1, 3}) {
  SCOPED_TRACE(std::to_string(parts) + " part(s)");
  ModelContext context(*container);
  PreparedMatches during;
  const auto data = std::make_shared<const MatchListData>(FirstRead::read(context, &during, parts));
  ASSERT_EQ(data->candidates.size(), static_cast<std::size_t>(many));
  ASSERT_EQ(during.size(), data->candidates.size()) << "every block's facts, the last one's too";
  auto after = MatchListStore::prepare(*data);

  std::vector<std::pair<MatchFilter, std::string>> cases;
  for (const auto sort : MatchFilter::allSorts) {
    for (const bool ascending : {false, true}) {
      MatchFilter filter;
      filter.sort = sort;
      filter.isAscending = ascending;
      cases.emplace_back(filter, "");
    }
  }
  MatchFilter narrow;
  narrow.minimumScore = 70;
  narrow.showsClosed = false;
  narrow.showsGateFailures = true;
  narrow.places = {"Place 1", "Place 3"};
  narrow.portals = {"portal-2"};
  cases.emplace_back(narrow, "");
  MatchFilter recent;
  recent.foundWithinDays = 1;
  recent.showsUnreachable = false;
  cases.emplace_back(recent, "k1");
  const MatchFilter::Environment environment{"en_US_POSIX", "UTC"};
  for (const auto& [filter, text] : cases) {
    SCOPED_TRACE(filter.stored() + " \"" + text + "\"");
    const auto a = MatchListStore::snapshot(data, during, filter, text, now, environment);
    const auto b = MatchListStore::snapshot(data, after, filter, text, now, environment);
    EXPECT_FALSE(b.visible.empty());
    EXPECT_EQ(a.visible.ids(), b.visible.ids());
    EXPECT_EQ(a.newToday, b.newToday);
  }
  }
}

// A long list is read in stretches of first-found moments on several connections at once.
// Put together, they give exactly what one scan gives: every row once, in its place (ties
// of one moment by row, wherever a stretch ends), the places and portals of every stretch.
TEST_F(MatchListStoreTest, AReadInPartsGivesWhatOneScanGives) {
  const int many = 4 * 4096 + 500;
  std::vector<Posting> postings;
  for (int i = 0; i < many; ++i) {
    Posting p;
    p.key = "k" + std::to_string(i);
    p.score = i % 9 == 0 ? std::nullopt : std::optional<std::int64_t>(i % 101);
    p.status = i % 17 == 0 ? "skipped" : "scored";
    // Row order and found order differ, and seven postings share each moment.
    p.firstSeen = now - std::chrono::minutes((i * 7919 % many) / 7);
    p.place = i < 40 ? "Only In The First Rows" : "Place " + std::to_string((i / 300) % 5);
    p.portal = i > many - 40 ? "portal-last" : "portal-" + std::to_string(i % 3);
    postings.push_back(p);
  }
  store_(postings);

  ModelContext context(*container);
  // The profile's fingerprint is made beside the parts.
  auto profile = std::make_shared<Profile>();
  profile->setName("Parted");
  context.insert(profile);
  context.save();
  const auto whole = FirstRead::read(context, nullptr, 1);
  ASSERT_GT(whole.candidates.size(), 2 * MatchCandidates::blockSize);
  ASSERT_EQ(whole.profileFingerprint, ScoreProvenance::fingerprint("Name: Parted"));
  for (const std::size_t parts : {2, 3, 4}) {
    SCOPED_TRACE(std::to_string(parts) + " parts");
    const auto split = FirstRead::read(context, nullptr, parts);
    EXPECT_TRUE(split == whole);
    ASSERT_EQ(split.candidates.size(), whole.candidates.size());
    for (std::size_t i = 0; i < split.candidates.size(); ++i) {
      ASSERT_EQ(split.candidates[i].id, whole.candidates[i].id) << "row " << i;
      ASSERT_EQ(split.candidates.rowID(i), whole.candidates[i].id.rowID) << "row " << i;
    }
    EXPECT_EQ(split.places, whole.places);
    EXPECT_EQ(split.portals, whole.portals);
  }
}

// A short list is one scan, whatever the processors: parts each pay for a connection and a
// thread. A long list on two processors or more takes a part per processor the process may
// use, four at most: beside others' work each part gets a share of a processor.
TEST(FirstReadParts, OneScanForAShortListAndAPartPerProcessorForALongOne) {
  struct Case {
    const char* name;
    std::size_t rows, processors, parts;
  };
  const std::vector<Case> cases = {
      {"a short list on eight processors", 10000, 8, 1},
      {"a short list on two", 10000, 2, 1},
      {"a long list on one", 100000, 1, 1},
      {"a long list on two", 1000000, 2, 2},
      {"a long list on three", 40000, 3, 3},
      {"a long list on eight: four at most", 1000000, 8, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstRead::partsFor(c.rows, c.processors), c.parts);
  }
}

// Rows written into blocks made ready ahead, fewer or more than the read needs, and with the
// read in parts, are the rows one scan into fresh memory gives.
TEST_F(MatchListStoreTest, AReadIntoBlocksMadeReadyAheadGivesWhatOneScanGives) {
  const int many = static_cast<int>(2 * MatchCandidates::blockSize) + 500;
  std::vector<Posting> postings;
  for (int i = 0; i < many; ++i) {
    Posting p;
    p.key = "k" + std::to_string(i);
    p.score = i % 101;
    p.status = i % 50 == 0 ? "skipped" : "scored";
    p.firstSeen = now - std::chrono::minutes(i);
    p.place = "Place " + std::to_string(i % 5);
    postings.push_back(p);
  }
  store_(postings);
  ModelContext context(*container);
  const auto whole = FirstRead::read(context, nullptr, 1);
  ASSERT_GT(whole.candidates.size(), 2 * MatchCandidates::blockSize);

  struct Case {
    std::size_t parts, blocks;
  };
  for (const auto [parts, blocks] : {Case{1, 1}, Case{1, 8}, Case{3, 2}, Case{3, 8}}) {
    SCOPED_TRACE(std::to_string(parts) + " parts, " + std::to_string(blocks) + " blocks ready");
    FirstRead::Ahead ahead;
    ahead.blocks = std::make_shared<platform::ReadyBlocks>(blocks);
    ahead.blocks->waitUntilMade();
    const auto read = FirstRead::read(context, nullptr, parts, &ahead);
    EXPECT_GT(ahead.blocks->taken(), 0u) << "no block made ready was used";
    EXPECT_LE(ahead.blocks->taken(), blocks);
    EXPECT_TRUE(read == whole);
    ASSERT_EQ(read.candidates.size(), whole.candidates.size());
    for (std::size_t i = 0; i < read.candidates.size(); ++i) {
      ASSERT_EQ(read.candidates.rowID(i), whole.candidates[i].id.rowID) << "row " << i;
    }
  }
}

// The reader made ahead of the list's first read also makes ready the memory of its rows,
// which that read then writes into; a short list gets none and keeps its rows on the heap.
TEST_F(MatchListStoreTest, TheFirstReadOfALongListWritesIntoMemoryMadeReadyAhead) {
  auto firstRead = [&](std::size_t expected) {
    auto probe = std::make_shared<MatchReaderProbe>();
    auto reader = MatchReader::make(container, mainExecutor(), MatchReaderProbe::options(probe));
    reader->prepareListRead();
    auto ahead = probe->waitForStore();
    EXPECT_NE(ahead, nullptr) << "the reader was never made";
    if (!ahead) return 0;
    ahead->waitForReadyMemory();
    EXPECT_EQ(ahead->loadFuture({}, "").get().visible.size(), expected);
    return ahead->readyBlocksUsed();
  };
  std::vector<Posting> postings;
  for (int i = 0; i < 100; ++i) postings.push_back({"k" + std::to_string(i), i % 101, "scored", "", "", now});
  store_(postings);
  EXPECT_EQ(firstRead(100), 0);

  const int many = static_cast<int>(MatchCandidates::blockSize) + 100;
  postings.clear();
  for (int i = 100; i < many; ++i) postings.push_back({"k" + std::to_string(i), i % 101, "scored", "", "", now});
  store_(postings);
  EXPECT_GE(firstRead(static_cast<std::size_t>(many)), 2);
}

// A read's connections close in a job after the one that hands out its rows: once the
// worker is idle, none of them is left open, however many reads came before, the first one
// made ready ahead included.
TEST_F(MatchListStoreTest, ListReadsLeaveNoConnectionOpenOnceTheirWorkerIsIdle) {
  std::vector<Posting> postings;
  const int many = 3 * 2048 + 100;
  for (int i = 0; i < many; ++i) postings.push_back({"k" + std::to_string(i), i % 101, "scored", "", "", now});
  store_(postings);
  const auto storeFile = (folder / "Korvani.store").string();
  auto openOnTheStore = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(storeFile, 0) == 0) ++count;  // the store, its journal, its index
    }
    return count;
  };
  auto idle = [&] { store->executor().run([] {}).get(); };

  // A reader whose first read was made ready ahead leaves nothing open.
  const int before = openOnTheStore();
  auto probe = std::make_shared<MatchReaderProbe>();
  auto reader = MatchReader::make(container, mainExecutor(), MatchReaderProbe::options(probe));
  reader->prepareListRead();
  auto ahead = probe->waitForStore();
  ASSERT_NE(ahead, nullptr) << "the reader was never made";
  ahead->executor().run([] {}).get();
  EXPECT_EQ(ahead->loadFuture({}, "").get().visible.size(), static_cast<std::size_t>(many));
  ahead->executor().run([] {}).get();
  EXPECT_EQ(openOnTheStore(), before) << "the read left a connection open";
  ahead.reset();
  reader.reset();

  ASSERT_EQ(load().visible.size(), static_cast<std::size_t>(many));
  idle();
  const int settled = openOnTheStore();
  for (int round = 0; round < 3; ++round) {
    store_({{"more" + std::to_string(round), 50, "scored", "", "", now}});
    EXPECT_EQ(load().visible.size(), static_cast<std::size_t>(many + round + 1));
    idle();
    EXPECT_EQ(openOnTheStore(), settled) << "after read " << round + 2;
  }
}

// What the test below does once the first connection of a read in parts has taken its view
// of the store (its first statement in the read's transaction is done), before the next.
std::function<void()> afterFirstBeginning;
std::atomic<int> beginnings = 0;

int noteBeginning(unsigned, void*, void* statement, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (sql && std::string_view(sql) == "SELECT 1 FROM sqlite_schema LIMIT 1" && beginnings++ == 0 &&
      afterFirstBeginning) {
    afterFirstBeginning();
  }
  return 0;
}

int watchBeginnings(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, noteBeginning, nullptr);
  return SQLITE_OK;
}

// A save that comes while the parts of a read begin is seen by all of them or by none,
// never by one part and not another (it waits until every part has begun).
TEST_F(MatchListStoreTest, AReadInPartsSeesASaveWholeOrNotAtAll) {
  std::vector<Posting> postings;
  for (int i = 0; i < 2 * 4096 + 100; ++i) {
    postings.push_back({"k" + std::to_string(i), 50, "scored", "", "", now - std::chrono::minutes(i)});
  }
  store_(postings);

  // The save adds a posting to the newest part and one to the oldest.
  std::promise<void> go;
  std::promise<void> saved;
  auto savedLater = saved.get_future();
  std::thread writer([&] {
    go.get_future().wait();
    ModelContext context(*container);
    for (const bool newest : {true, false}) {
      const std::string key = newest ? "newest" : "oldest";
      auto job = std::make_shared<Job>(key, key, "C", "u");
      job->setStatus("scored");
      job->setFirstSeen(newest ? now + 1h : now - 24h * 365);
      auto score = std::make_shared<Score>();
      score->setOverall(50);
      job->setScore(score);
      context.insert(job);
    }
    context.save();
    saved.set_value();
  });
  afterFirstBeginning = [&] {
    go.set_value();
    savedLater.wait_for(300ms);
  };
  beginnings = 0;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(watchBeginnings));

  auto count = [](const MatchListData& data) {
    std::pair<int, int> found;
    for (const auto& row : data.candidates) {
      if (row.title == "newest") ++found.first;
      if (row.title == "oldest") ++found.second;
    }
    return found;
  };
  std::pair<int, int> during;
  {
    ModelContext context(*container);
    during = count(FirstRead::read(context, nullptr, 2));
  }
  writer.join();
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(watchBeginnings));
  afterFirstBeginning = nullptr;
  EXPECT_EQ(beginnings.load(), 2) << "the read began on two connections";
  EXPECT_EQ(during.first, during.second) << "the newest part and the oldest saw the save differently";

  ModelContext context(*container);
  EXPECT_EQ(count(FirstRead::read(context, nullptr, 2)), std::make_pair(1, 1));
}

// Lists dropped meanwhile are freed on the store's worker; a list still held keeps its rows.
TEST_F(MatchListStoreTest, ListsStillHeldKeepTheirRowsWhileLaterOnesAreDropped) {
  store_({{"a", 80, "scored", "", "", now - 1h}});
  const auto held = load();
  std::optional<MatchListSnapshot> dropped;
  for (int i = 0; i < 4; ++i) {
    store_({{"n" + std::to_string(i), 70 - i, "scored", "", "", now - 2h}});
    dropped = load();  // drops the list before
  }
  dropped.reset();
  store_({{"last", 10, "scored", "", "", now - 3h}});
  const auto latest = load();
  EXPECT_EQ(titles(held), (std::vector<std::string>{"Title a"}));
  EXPECT_EQ(titles(latest),
            (std::vector<std::string>{"Title a", "Title n0", "Title n1", "Title n2", "Title n3", "Title last"}));
}

TEST_F(MatchListStoreTest, IndexOfFindsAVisibleRowByItsIdAndNothingElse) {
  const auto ids = store_({{"a", 80, "scored", "", "", now - 1h},
                           {"b", 60, "scored", "", "", now - 2h},
                           {"c", 90, "scored", "", "", now - 3h}});
  MatchFilter high;
  high.minimumScore = 70;
  const auto snapshot = load(high);
  ASSERT_EQ(titles(snapshot), (std::vector<std::string>{"Title c", "Title a"}));
  EXPECT_EQ(snapshot.visible.indexOf(ids[2]), 0u);
  EXPECT_EQ(snapshot.visible.indexOf(ids[0]), 1u);
  EXPECT_EQ(snapshot.visible.indexOf(ids[1]), std::nullopt) << "read, but hidden by the filter";
  // Another record type with the same row id is not a posting of the list.
  EXPECT_EQ(snapshot.visible.indexOf(PersistentIdentifier{"Profile", ids[0].rowID}), std::nullopt);
  EXPECT_EQ(VisibleMatches().indexOf(ids[0]), std::nullopt);
}

TEST_F(MatchListStoreTest, TheMainThreadAwaitsALoadWithoutBlocking) {
  store_({{"a", 80, "scored", "", "", now}});
  std::optional<MatchListSnapshot> result;
  bool mainThreadRanMeanwhile = false;
  const auto mainThread = std::this_thread::get_id();
  std::thread::id resumedOn;
  auto task = [&]() -> QCoro::Task<> {
    auto snapshot = co_await store->load(MatchFilter(), "");
    resumedOn = std::this_thread::get_id();
    result = std::move(snapshot);
  };
  // Hold the executor so the load must wait; the event loop keeps running meanwhile.
  std::promise<void> release;
  store->executor().enqueue([f = release.get_future().share()] { f.wait(); });
  auto running = task();
  QTimer::singleShot(0, [&] {
    mainThreadRanMeanwhile = !result.has_value();
    release.set_value();
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (result) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(mainThreadRanMeanwhile);
  EXPECT_EQ(resumedOn, mainThread);
  EXPECT_EQ(result->visible.size(), 1u);
}


// ---- what saves change ----

// The notice of one save, as the store posts it to the main thread (through a container of
// its own on the store's file, which posts its notices there).
StoreSaved savedBy(const std::filesystem::path& file, const std::function<void(ModelContext&)>& change) {
  auto container = openModelContainer(file, std::make_shared<QtMainExecutor>());
  std::optional<StoreSaved> notice;
  auto observation = container->observeSaves([&](const StoreSaved& saved) { notice = saved; });
  {
    ModelContext context(*container);
    change(context);
    context.save();
  }
  while (!notice) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return *notice;
}

TEST_F(MatchListStoreTest, ASaveChangesTheListOnlyWhenItNamesPostingsScoresOrTheProfile) {
  const auto ids = store_({{"a", 80, "scored", "", "", now}, {"b", std::nullopt, "new", "", "", now}});
  struct Case {
    std::string name;
    std::function<void(ModelContext&)> change;
    bool everything;
    std::vector<std::int64_t> postings;
  };
  const std::vector<Case> cases = {
      {"a search", [](ModelContext& c) { c.insert(std::make_shared<SearchQuery>("S", std::vector<std::string>{}, "")); },
       false, {}},
      {"a run's record", [](ModelContext& c) { c.insert(std::make_shared<ScrapeRun>()); }, false, {}},
      {"a score alone", [&](ModelContext& c) { c.model<Job>(ids[0])->score()->setOverall(40); }, false, {ids[0].rowID}},
      {"a posting", [&](ModelContext& c) { c.model<Job>(ids[1])->setTitle("Renamed"); }, false, {ids[1].rowID}},
      {"a new score", [&](ModelContext& c) {
         auto score = std::make_shared<Score>();
         score->setOverall(50);
         c.model<Job>(ids[1])->setScore(score);
       }, false, {ids[1].rowID}},
      {"the profile", [](ModelContext& c) { c.insert(std::make_shared<Profile>()); }, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto changes = MatchChanges::of(savedBy(folder / "Korvani.store", c.change));
    EXPECT_EQ(changes.everything, c.everything);
    EXPECT_EQ(changes.postings, c.postings);
    EXPECT_EQ(changes.empty(), !c.everything && c.postings.empty());
  }
}

// A batch of new and changed scores is read again by id and merged into the rows loaded:
// the rows, their order under every sort and what the toolbar offers are those a whole
// read gives, and no whole read happens.
TEST_F(MatchListStoreTest, ABatchOfChangedScoresIsMergedAsAWholeReadGivesIt) {
  std::vector<Posting> postings;
  for (int i = 0; i < 40; ++i) {
    const auto at = now - std::chrono::hours(i % 7);  // several found at one moment
    postings.push_back({"p" + std::to_string(i), i % 5 == 4 ? std::nullopt : std::optional<std::int64_t>(30 + i),
                        i % 5 == 4 ? "new" : "scored", "Place " + std::to_string(i % 3), "portal-" + std::to_string(i % 2),
                        at});
  }
  const auto ids = store_(postings);
  ASSERT_EQ(load().visible.size(), 32u);
  ASSERT_EQ(store->fullReads(), 1);
  // Searches before the save found rows of the list before it, which the merged list must not reuse.
  for (const char* text : {"title", "title p", "title n"}) {
    store->loadFuture(MatchFilter(), text, MatchListStore::Reading::loaded).get();
  }

  const auto notice = savedBy(folder / "Korvani.store", [&](ModelContext& c) {
    c.model<Job>(ids[0])->score()->setOverall(99);   // to the top of the score order
    c.model<Job>(ids[10])->score()->setOverall(1);   // to the bottom
    c.model<Job>(ids[3])->setStatus("skipped");      // leaves the list
    auto score = std::make_shared<Score>();          // a waiting posting scored: enters it
    score->setOverall(77);
    c.model<Job>(ids[4])->setScore(score);
    c.model<Job>(ids[4])->setStatus("scored");
    c.deleteModel(c.model<Job>(ids[20]));            // gone, and its place with it
    auto fresh = std::make_shared<Job>("new", "Title new", "Company", "u");
    fresh->setStatus("scored");
    fresh->setSearchPlace("Place new");
    fresh->setPortal("portal-new");
    fresh->setFirstSeen(now - 3h);                    // among postings found at that moment
    auto freshScore = std::make_shared<Score>();
    freshScore->setOverall(64);
    fresh->setScore(freshScore);
    c.insert(fresh);
  });
  EXPECT_EQ(store->applyChangesFuture(MatchChanges::of(notice)).get(), MatchListStore::Applied::changed);
  EXPECT_EQ(store->fullReads(), 1) << "the changes were read whole";
  EXPECT_EQ(store->mergedReads(), 1);

  auto whole = aWholeRead();
  MatchFilter byFound;
  byFound.sort = MatchFilter::Sort::found;
  MatchFilter byCompanyAscending;
  byCompanyAscending.sort = MatchFilter::Sort::company;
  byCompanyAscending.isAscending = true;
  MatchFilter placed;
  placed.places = {"Place new"};
  const std::vector<std::pair<MatchFilter, std::string>> requests = {
      {MatchFilter(), ""}, {byFound, ""}, {byCompanyAscending, ""}, {MatchFilter(), "title p1"}, {placed, ""},
      {MatchFilter(), "title ne"}, {MatchFilter(), "title new"}};
  for (const auto& [filter, text] : requests) {
    SCOPED_TRACE(text + " " + filter.stored());
    const auto merged = store->loadFuture(filter, text, MatchListStore::Reading::loaded).get();
    const auto read = whole->loadFuture(filter, text).get();
    EXPECT_TRUE(merged.visible.hasEqualRows(read.visible)) << "rows or their order differ";
    EXPECT_EQ(merged.scoredCount, read.scoredCount);
    EXPECT_EQ(merged.places, read.places);
    EXPECT_EQ(merged.portals, read.portals);
    EXPECT_EQ(merged.hasJobs, read.hasJobs);
    EXPECT_EQ(merged.newToday, read.newToday);
  }
  EXPECT_EQ(store->fullReads(), 1);

  // A change that reads as the rows loaded changes nothing and hands nothing over.
  const auto unscored = savedBy(folder / "Korvani.store", [&](ModelContext& c) {
    c.insert(std::make_shared<Job>("waiting", "Title waiting", "Company", "u"));
  });
  EXPECT_EQ(store->applyChangesFuture(MatchChanges::of(unscored)).get(), MatchListStore::Applied::unchanged);
}

// Postings of one batch tie on score and first-seen moment, so only the order they were
// stored in places them: rows read again (renamed, or rescored into the tie) and a new one
// go among them where a whole read puts them, not before or after the lot.
TEST_F(MatchListStoreTest, RowsReadAgainAmongTiedRowsTakeThePlaceAWholeReadGivesThem) {
  store_({{"older", 80, "scored", "", "", now - 2h}});
  std::vector<Posting> batch;
  for (int i = 0; i < 7; ++i) batch.push_back({"t" + std::to_string(i), i == 4 ? 70 : 80, "scored", "", "", now - 1h});
  const auto ids = store_(batch);
  store_({{"newest", 80, "scored", "", "", now}});
  ASSERT_EQ(load().visible.size(), 9u);

  const auto notice = savedBy(folder / "Korvani.store", [&](ModelContext& c) {
    c.model<Job>(ids[1])->setTitle("Title t1 renamed");
    c.model<Job>(ids[5])->setTitle("Title t5 renamed");
    c.model<Job>(ids[4])->score()->setOverall(80);  // joins the tie
    auto late = std::make_shared<Job>("late", "Title late", "Company", "u");
    late->setStatus("scored");
    late->setFirstSeen(now - 1h);
    auto score = std::make_shared<Score>();
    score->setOverall(80);
    late->setScore(score);
    c.insert(late);
  });
  ASSERT_EQ(store->applyChangesFuture(MatchChanges::of(notice)).get(), MatchListStore::Applied::changed);
  ASSERT_EQ(store->fullReads(), 1) << "the changes were read whole";

  auto whole = aWholeRead();
  MatchFilter byFound;
  byFound.sort = MatchFilter::Sort::found;
  MatchFilter byDeadline;  // none has one: the fallback order alone
  byDeadline.sort = MatchFilter::Sort::deadline;
  byDeadline.isAscending = true;
  for (const auto& filter : {MatchFilter(), byFound, byDeadline}) {
    SCOPED_TRACE(filter.stored());
    const auto merged = store->loadFuture(filter, "", MatchListStore::Reading::loaded).get();
    const auto read = whole->loadFuture(filter, "").get();
    EXPECT_EQ(titles(merged), titles(read));
    EXPECT_TRUE(merged.visible.hasEqualRows(read.visible));
  }
  EXPECT_EQ(titles(whole->loadFuture(MatchFilter(), "").get()),
            (std::vector<std::string>{"Title newest", "Title t0", "Title t1 renamed", "Title t2", "Title t3",
                                      "Title t4", "Title t5 renamed", "Title t6", "Title late", "Title older"}));
}

// A run's saves one after another, each merged into the rows the one before left: far more
// than a merge keeps lists of rows for, so the rows of earlier merges are gathered on the
// way. The list stays the one a whole read gives, with no whole read.
TEST_F(MatchListStoreTest, ALongRunOfSavesMergesAsAWholeReadGivesIt) {
  std::vector<Posting> postings;
  for (int i = 0; i < 30; ++i) {
    postings.push_back({"p" + std::to_string(i), 30 + i * 2, "scored", "Place " + std::to_string(i % 3), "portal",
                        now - std::chrono::hours(i)});
  }
  auto ids = store_(postings);
  ASSERT_EQ(load().visible.size(), 30u);
  MatchFilter byFound;
  byFound.sort = MatchFilter::Sort::found;
  byFound.isAscending = true;
  auto sameAsARead = [&](int save) {
    SCOPED_TRACE("after save " + std::to_string(save));
    auto whole = aWholeRead();
    for (const auto& [filter, text] : std::vector<std::pair<MatchFilter, std::string>>{{{}, ""}, {byFound, "title"}}) {
      const auto merged = store->loadFuture(filter, text, MatchListStore::Reading::loaded).get();
      const auto read = whole->loadFuture(filter, text).get();
      ASSERT_TRUE(merged.visible.hasEqualRows(read.visible)) << "rows or their order differ";
      EXPECT_EQ(merged.places, read.places);
      EXPECT_EQ(merged.scoredCount, read.scoredCount);
    }
  };
  for (int save = 0; save < 45; ++save) {
    const auto notice = savedBy(folder / "Korvani.store", [&](ModelContext& c) {
      auto fresh = std::make_shared<Job>("n" + std::to_string(save), "Title n" + std::to_string(save), "Company", "u");
      fresh->setStatus("scored");
      fresh->setSearchPlace(save % 10 == 9 ? "Place late" : "Place 1");
      fresh->setFirstSeen(now - std::chrono::minutes(save * 37));
      auto score = std::make_shared<Score>();
      score->setOverall(20 + save);
      fresh->setScore(score);
      c.insert(fresh);
      // A row of an earlier save rescored, and one of the first read dropped now and then.
      if (save > 0) c.model<Job>(ids.back())->score()->setOverall(90 - save);
      if (save % 7 == 3) c.model<Job>(ids[static_cast<std::size_t>(save / 7)])->setStatus("skipped");
      ids.push_back(fresh->persistentModelID());
    });
    ASSERT_EQ(store->applyChangesFuture(MatchChanges::of(notice)).get(), MatchListStore::Applied::changed);
    if (save % 15 == 14) sameAsARead(save);
  }
  EXPECT_EQ(store->fullReads(), 1);
  EXPECT_EQ(store->mergedReads(), 45);
}

// What the toolbar offers after a merge: a place or portal leaves it only when no row still
// listed has it, whether its last row moved elsewhere, left the list or was deleted, and
// stays while another row keeps it.
TEST_F(MatchListStoreTest, AMergedListOffersAPlaceOrPortalOnlyWhileARowKeepsIt) {
  struct Case {
    std::string name;
    std::function<void(ModelContext&, const std::vector<PersistentIdentifier>&)> change;
    std::vector<std::string> places;
    std::vector<std::string> portals;
  };
  // Aarhus and portal-a have one row each (the first); Berlin and portal-b have two.
  const std::vector<Case> cases = {
      {"the only row of a place moves to another",
       [](ModelContext& c, const auto& ids) { c.model<Job>(ids[0])->setSearchPlace("Berlin"); },
       {"Berlin"}, {"portal-a", "portal-b"}},
      {"the only row of a place and portal leaves the list",
       [](ModelContext& c, const auto& ids) { c.model<Job>(ids[0])->setStatus("skipped"); }, {"Berlin"}, {"portal-b"}},
      {"the only row of a portal is deleted",
       [](ModelContext& c, const auto& ids) { c.deleteModel(c.model<Job>(ids[0])); }, {"Berlin"}, {"portal-b"}},
      {"one of two rows of a place moves", [](ModelContext& c, const auto& ids) { c.model<Job>(ids[1])->setSearchPlace("Aarhus"); },
       {"Aarhus", "Berlin"}, {"portal-a", "portal-b"}},
      {"a row of a place changes its title only", [](ModelContext& c, const auto& ids) { c.model<Job>(ids[0])->setTitle("Renamed"); },
       {"Aarhus", "Berlin"}, {"portal-a", "portal-b"}},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A store of its own for each case.
    const auto file = folder / ("case-" + std::to_string(++made) + ".store");
    container = openModelContainer(file);
    store = std::make_shared<MatchListStore>(container, fixedOptions());
    const auto ids = store_({{"a", 80, "scored", "Aarhus", "portal-a", now - 1h},
                             {"b", 70, "scored", "Berlin", "portal-b", now - 2h},
                             {"c", 60, "scored", "Berlin", "portal-b", now - 3h}});
    ASSERT_EQ(load().places, (std::vector<std::string>{"Aarhus", "Berlin"}));
    const auto notice = savedBy(file, [&](ModelContext& context) { c.change(context, ids); });
    store->applyChangesFuture(MatchChanges::of(notice)).get();
    ASSERT_EQ(store->fullReads(), 1) << "the change was read whole";
    const auto merged = store->loadFuture(MatchFilter(), "", MatchListStore::Reading::loaded).get();
    EXPECT_EQ(merged.places, c.places);
    EXPECT_EQ(merged.portals, c.portals);
    const auto read = aWholeRead()->loadFuture(MatchFilter(), "").get();
    EXPECT_EQ(merged.places, read.places);
    EXPECT_EQ(merged.portals, read.portals);
  }
}

// Each merge keeps the rows it read again in a list of their own and refers to the rest
// where they lie. A long run of saves then refers to a few lists, not one more for every
// save (each holding rows later saves replaced).
TEST_F(MatchListStoreTest, ALongRunOfMergesRefersToAFewListsOfRows) {
  std::vector<Posting> postings;
  for (int i = 0; i < 20; ++i) postings.push_back({"p" + std::to_string(i), 40 + i, "scored", "", "", now - std::chrono::hours(i)});
  const auto ids = store_(postings);
  ModelContext context(*container);
  auto base = std::make_shared<const MatchListData>(FirstRead::read(context));
  std::size_t most = 0;
  for (int save = 0; save < 3 * static_cast<int>(MatchListStore::maxOwners); ++save) {
    const auto& id = ids[static_cast<std::size_t>(save) % ids.size()];
    {
      ModelContext writer(*container);
      writer.model<Job>(id)->score()->setOverall(10 + save);
      writer.save();
    }
    auto merged = MatchListStore::merge(context, base, {id.rowID});
    ASSERT_TRUE(merged.changed);
    base = std::make_shared<const MatchListData>(std::move(merged.data));
    most = std::max(most, base->candidates.owners().size());
  }
  EXPECT_LE(most, MatchListStore::maxOwners + 1) << "the rows of earlier merges were never gathered";
  EXPECT_TRUE(*base == FirstRead::read(context)) << "the rows differ from a whole read's";
}

// A merge that fails (here before it reads) leaves no save unshown until a later one: it
// says so on standard error and the list is read again whole at once.
TEST_F(MatchListStoreTest, AFailedMergeIsReportedAndTheListReadAgainWhole) {
  auto failures = std::make_shared<std::atomic<int>>(1);
  auto options = fixedOptions();
  options.beforeChangesRead = [failures](bool whole) {
    if (!whole && failures->fetch_sub(1) > 0) throw StoreError(StoreError::Kind::failed, "disk I/O error");
  };
  store = std::make_shared<MatchListStore>(container, options);
  const auto ids = store_({{"a", 80, "scored", "", "", now - 1h}, {"b", 70, "scored", "", "", now - 2h}});
  ASSERT_EQ(titles(load()), (std::vector<std::string>{"Title a", "Title b"}));

  const auto notice = savedBy(folder / "Korvani.store", [&](ModelContext& c) { c.model<Job>(ids[1])->score()->setOverall(90); });
  ::testing::internal::CaptureStderr();
  const auto applied = store->applyChangesFuture(MatchChanges::of(notice)).get();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(applied, MatchListStore::Applied::changed);
  EXPECT_NE(said.find("could not merge"), std::string::npos) << said;
  EXPECT_NE(said.find("disk I/O error"), std::string::npos) << said;
  EXPECT_EQ(store->mergesFailed(), 1);
  EXPECT_EQ(store->fullReads(), 2);
  EXPECT_EQ(titles(store->loadFuture(MatchFilter(), "", MatchListStore::Reading::loaded).get()),
            (std::vector<std::string>{"Title b", "Title a"}));

  // The next merge goes as usual.
  const auto next = savedBy(folder / "Korvani.store", [&](ModelContext& c) { c.model<Job>(ids[0])->score()->setOverall(95); });
  EXPECT_EQ(store->applyChangesFuture(MatchChanges::of(next)).get(), MatchListStore::Applied::changed);
  EXPECT_EQ(store->mergedReads(), 1);
  EXPECT_EQ(store->fullReads(), 2);
}

// A store that cannot be read at all, not even whole after a failed merge, keeps the rows
// loaded, says so on standard error and answers that it read nothing; the changes applied
// next read everything.
TEST_F(MatchListStoreTest, AStoreThatCannotBeReadKeepsTheRowsLoadedAndSaysSo) {
  auto failing = std::make_shared<std::atomic<bool>>(true);
  auto options = fixedOptions();
  options.beforeChangesRead = [failing](bool) {
    if (*failing) throw StoreError(StoreError::Kind::failed, "disk I/O error");
  };
  store = std::make_shared<MatchListStore>(container, options);
  const auto ids = store_({{"a", 80, "scored", "", "", now - 1h}, {"b", 70, "scored", "", "", now - 2h}});
  ASSERT_EQ(titles(load()), (std::vector<std::string>{"Title a", "Title b"}));

  const auto notice = savedBy(folder / "Korvani.store", [&](ModelContext& c) { c.model<Job>(ids[1])->score()->setOverall(90); });
  ::testing::internal::CaptureStderr();
  const auto applied = store->applyChangesFuture(MatchChanges::of(notice)).get();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(applied, MatchListStore::Applied::unread);
  EXPECT_NE(said.find("could not read the match list again (disk I/O error)"), std::string::npos) << said;
  EXPECT_EQ(titles(store->loadFuture(MatchFilter(), "", MatchListStore::Reading::loaded).get()),
            (std::vector<std::string>{"Title a", "Title b"}));

  // The next change names a posting the failed one did not: both are read, in one whole read.
  *failing = false;
  const auto next = savedBy(folder / "Korvani.store", [&](ModelContext& c) { c.model<Job>(ids[0])->setTitle("Title A"); });
  const int wholeReads = store->fullReads();
  EXPECT_EQ(store->applyChangesFuture(MatchChanges::of(next)).get(), MatchListStore::Applied::changed);
  EXPECT_EQ(store->fullReads(), wholeReads + 1);
  EXPECT_EQ(titles(store->loadFuture(MatchFilter(), "", MatchListStore::Reading::loaded).get()),
            (std::vector<std::string>{"Title b", "Title A"}));
}

// Merging a save's rows yields to the keystrokes' loads: the worker that merges runs at a
// lower priority than the one that filters.
TEST_F(MatchListStoreTest, SavesAreMergedBelowThePriorityOfTheLoads) {
  // Once a change has been through a store's workers, each has named itself and run its
  // first job.
  MatchChanges everything;
  everything.everything = true;
  ASSERT_EQ(store->applyChangesFuture(everything).get(), MatchListStore::Applied::unchanged);
  const auto mergersBefore = korvani::testing::nicenessOfThreadsNamed("list-changes");
  const auto loadersBefore = korvani::testing::nicenessOfThreadsNamed("list-store");
  auto fresh = std::make_shared<MatchListStore>(container, fixedOptions());
  ASSERT_EQ(fresh->applyChangesFuture(everything).get(), MatchListStore::Applied::unchanged);
  auto made = [](const std::map<pid_t, int>& now, const std::map<pid_t, int>& before) {
    std::vector<int> niceness;
    for (const auto& [thread, nice] : now) {
      if (!before.contains(thread)) niceness.push_back(nice);
    }
    return niceness;
  };
  const auto merger = made(korvani::testing::nicenessOfThreadsNamed("list-changes"), mergersBefore);
  const auto loader = made(korvani::testing::nicenessOfThreadsNamed("list-store"), loadersBefore);
  ASSERT_EQ(merger.size(), 1u) << "the store's merging worker is named list-changes";
  ASSERT_EQ(loader.size(), 1u) << "the store's loading worker is named list-store";
  EXPECT_GT(merger.front(), loader.front());
}

// Three quick requests while a load is held at a step: the held one stops there, the two
// before the newest are dropped without running, and only the newest one's rows come back.
TEST_F(MatchListStoreTest, QuickRequestsLeaveOnlyTheNewestOneAndStopTheLoadUnderWay) {
  std::vector<Posting> postings;
  for (int i = 0; i < 3 * 4096 + 10; ++i) {
    postings.push_back({"k" + std::to_string(i), 40 + i % 60, "scored", "", "", now - std::chrono::minutes(i)});
  }
  store_(postings);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool held = false;
  bool released = false;
  int steps = 0;
  auto options = fixedOptions();
  options.atFilterStep = [&] {
    std::unique_lock lock(mutex);
    ++steps;
    if (!holding || held) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  auto slow = std::make_shared<MatchListStore>(container, options);

  struct Outcome {
    std::optional<MatchListSnapshot> snapshot;
    std::exception_ptr error;
  };
  std::vector<std::promise<Outcome>> answers(5);
  auto ask = [&](std::size_t i, std::string text) {
    slow->requestLoad(MatchFilter(), std::move(text), [&answers, i](std::optional<MatchListSnapshot> s, std::exception_ptr e) {
      answers[i].set_value({std::move(s), e});
    });
    return answers[i].get_future();
  };
  ASSERT_TRUE(ask(0, "").get().snapshot.has_value());  // read and prepared

  {
    std::lock_guard lock(mutex);
    holding = true;
    steps = 0;
  }
  auto first = ask(1, "k1");
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  auto second = ask(2, "k2");
  auto third = ask(3, "k3");
  auto newest = ask(4, "k4");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();

  auto isStop = [](const Outcome& outcome) {
    if (!outcome.error) return false;
    try {
      std::rethrow_exception(outcome.error);
    } catch (const CancellationError&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  const auto held1 = first.get();
  EXPECT_TRUE(isStop(held1)) << "the load under way ran to its end";
  EXPECT_TRUE(isStop(second.get()));
  EXPECT_TRUE(isStop(third.get()));
  const auto last = newest.get();
  ASSERT_TRUE(last.snapshot.has_value());
  const auto expected = store->loadFuture(MatchFilter(), "k4").get();
  EXPECT_TRUE(last.snapshot->visible.hasEqualRows(expected.visible));
  EXPECT_EQ(slow->loadsStopped(), 1);
  EXPECT_EQ(slow->loadsReplaced(), 2);
  EXPECT_EQ(slow->fullReads(), 1);
}

// The id of a row finds its candidate through an index, dense over the usual run of row
// ids or a table when the ids lie far apart, and the visible row through the snapshot.
TEST_F(MatchListStoreTest, RowsAreFoundByIdThroughAnIndexDenseOrSparse) {
  std::vector<Posting> postings;
  for (int i = 0; i < 1500; ++i) postings.push_back({"r" + std::to_string(i), 20 + i % 80, "scored", "", "", now - std::chrono::minutes(i)});
  const auto ids = store_(postings);
  auto check = [&](const std::string& name) {
    SCOPED_TRACE(name);
    ModelContext context(*container);
    const auto data = std::make_shared<const MatchListData>(FirstRead::read(context));
    for (std::size_t i = 0; i < data->candidates.size(); ++i) {
      ASSERT_EQ(data->indexOfRow(data->candidates.rowID(i)), i);
    }
    EXPECT_EQ(data->indexOfRow(0), std::nullopt);
    EXPECT_EQ(data->indexOfRow(ids.back().rowID + 1), std::nullopt);
    MatchFilter high;
    high.minimumScore = 70;
    const auto shown = MatchListStore::snapshot(data, high, "", now, {"en_US_POSIX", "UTC"});
    for (std::size_t i = 0; i < data->candidates.size(); ++i) {
      const auto& id = data->candidates[i].id;
      std::optional<std::size_t> walked;
      for (std::size_t row = 0; row < shown.visible.size(); ++row) {
        if (shown.visible[row].id == id) walked = row;
      }
      ASSERT_EQ(shown.visible.indexOf(id), walked);
    }
  };
  check("dense");
  {
    ModelContext context(*container);
    for (std::size_t i = 1; i + 1 < ids.size(); ++i) context.deleteModel(context.model<Job>(ids[i]));
    context.save();
  }
  check("sparse");
}

}  // namespace

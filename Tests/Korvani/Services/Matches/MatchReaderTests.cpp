#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "Support/ManualMainExecutor.h"
#include "Support/MatchReaderProbe.h"
#include "Support/TemporaryFolder.h"

using namespace korvani;
using namespace std::chrono_literals;

namespace {

// The reader on a store whose save notices, and every answer of the reader, go through a
// main executor the test drains: the test's thread is the main thread, and the clock moves
// only when the test says.
class MatchReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container = openModelContainer(folder / "Korvani.store", main);
    reader = MatchReader::make(container, *main, MatchReaderProbe::options(probe, listOptions()));
  }
  // How the list's store reads: tests make its reads fail.
  virtual MatchListStore::Options listOptions() { return {}; }
  void TearDown() override {
    reader.reset();
    main->drain();
  }

  // Scored postings, their scores made against the profile `fingerprint` names (none: no
  // fingerprint), and unscored ones (no overall score).
  std::vector<PersistentIdentifier> seed(const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& postings,
                                         const std::optional<std::string>& fingerprint = std::nullopt) {
    ModelContext context(*container);
    std::vector<std::shared_ptr<Job>> jobs;
    for (const auto& [title, overall] : postings) {
      auto job = std::make_shared<Job>("key-" + title, title, "Acme", "https://jobs.example/" + title);
      job->setStatus(overall ? "scored" : "new");
      job->setRawDescription("A posting text.");
      if (overall) {
        auto score = std::make_shared<Score>();
        score->setOverall(*overall);
        score->setProfileFingerprint(fingerprint);
        job->setScore(score);
      }
      context.insert(job);
      jobs.push_back(job);
    }
    context.save();
    std::vector<PersistentIdentifier> ids;
    for (const auto& job : jobs) ids.push_back(job->persistentModelID());
    return ids;
  }

  // Runs what the reader posts to the main thread until `done` holds.
  void runMainUntil(const std::function<bool()>& done) {
    while (!done()) {
      ASSERT_TRUE(main->waitForPosted()) << "the reader never answered";
      main->drain();
    }
  }

  // The reader's count of outdated scores, at most 50, once its answer came on the main
  // thread; none when it never came.
  std::optional<std::int64_t> countOutdated(std::optional<std::string> summary, std::int64_t days, Instant now) {
    std::optional<std::int64_t> counted;
    reader->outdatedCount(std::move(summary), days, 50, now, [&counted](std::int64_t count) { counted = count; });
    runMainUntil([&] { return counted.has_value(); });
    return counted;
  }

  // The list loaded and the reader made on the main thread's side (a plain read answered),
  // then the seeding's own notices applied (which the first read has seen).
  void loadFirst() {
    bool loaded = false;
    bool counted = false;
    reader->loadList(MatchFilter(), "", [&loaded](std::optional<MatchListSnapshot> snapshot, std::exception_ptr) {
      loaded = snapshot.has_value();
    });
    reader->count(FetchDescriptor<Job>(), [&counted](std::int64_t) { counted = true; });
    runMainUntil([&] { return loaded && counted; });
    ASSERT_NE(probe->store(), nullptr) << "the reader was never made";
    main->drain();
    main->advance(MatchReader::saveDelay);
    runMainUntil([&] { return !probe->applyingSaves(); });
  }

  // The title at the top of the list as a load gives it now.
  std::optional<std::string> topTitle() {
    std::optional<std::string> top;
    bool answered = false;
    reader->loadList(MatchFilter(), "", [&](std::optional<MatchListSnapshot> snapshot, std::exception_ptr) {
      if (snapshot && !snapshot->visible.empty()) top = snapshot->visible.front().title;
      answered = true;
    });
    runMainUntil([&] { return answered; });
    return top;
  }

  void rescore(const PersistentIdentifier& id, std::int64_t overall) {
    ModelContext context(*container);
    context.model<Job>(id)->score()->setOverall(overall);
    context.save();
  }

  using Saves = MatchReaderObserver::Saves;
  using MatchReaderProbe = korvani::testing::MatchReaderProbe;
  korvani::testing::TemporaryFolder folder;
  std::shared_ptr<MatchReaderProbe> probe = std::make_shared<MatchReaderProbe>();
  std::shared_ptr<korvani::testing::ManualMainExecutor> main = std::make_shared<korvani::testing::ManualMainExecutor>();
  std::shared_ptr<ModelContainer> container;
  std::shared_ptr<MatchReader> reader;
};

// Every kind of answer comes on the main thread, through the executor the reader was made
// with, never on the worker that made it.
TEST_F(MatchReaderTest, EveryAnswerComesOnTheMainThreadThroughItsExecutor) {
  const auto ids = seed({{"First", 80}, {"Second", 60}});
  const auto here = std::this_thread::get_id();
  struct Call {
    std::string name;
    std::function<void(std::function<void()> answered)> start;
  };
  std::optional<std::size_t> rows;
  std::optional<std::string> title;
  std::optional<std::int64_t> counted;
  const std::vector<Call> calls = {
      {"the list", [&](auto answered) {
         reader->loadList(MatchFilter(), "", [&rows, answered](std::optional<MatchListSnapshot> snapshot, std::exception_ptr) {
           if (snapshot) rows = snapshot->visible.size();
           answered();
         });
       }},
      {"the detail", [&](auto answered) {
         reader->detail(ids[0], [&title, answered](std::optional<std::optional<MatchDetailSnapshot>> detail,
                                                   std::exception_ptr) {
           if (detail && *detail) title = (*detail)->title;
           answered();
         });
       }},
      {"a count", [&](auto answered) {
         reader->count(FetchDescriptor<Job>(), [&counted, answered](std::int64_t count) {
           counted = count;
           answered();
         });
       }},
      {"the outdated count", [&](auto answered) {
         reader->outdatedCount(std::string("Name: Ada"), 7, 50, instant::now(), [answered](std::int64_t) { answered(); });
       }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    std::atomic<bool> answered = false;
    std::atomic<bool> onMain = false;
    call.start([&] {
      onMain = std::this_thread::get_id() == here;
      answered = true;
    });
    runMainUntil([&] { return answered.load(); });
    EXPECT_TRUE(onMain) << "answered on another thread";
  }
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(title, "First");
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(probe->storesMade(), 1);
}

// A save is merged half a second after it on the reader's main executor's clock, not the
// wall clock's: not handed to the store a millisecond before, at once at the half second;
// then those observing the rows hear of it, until their observation goes.
TEST_F(MatchReaderTest, ASaveIsMergedHalfASecondLaterOnTheMainExecutorsClock) {
  const auto ids = seed({{"First", 80}, {"Second", 60}});
  loadFirst();
  const auto store = probe->store();
  const int merged = store->mergedReads();
  int heard = 0;
  auto observation = reader->observeRows([&heard] { ++heard; });

  rescore(ids[1], 95);
  main->drain();  // the notice
  ASSERT_EQ(probe->saves(), Saves::waiting) << "the save was not noted";
  const int begun = probe->mergesBegun();
  main->advance(MatchReader::saveDelay - 1ms);
  EXPECT_EQ(probe->mergesBegun(), begun) << "handed to the store before its delay";
  main->advance(1ms);
  EXPECT_EQ(probe->mergesBegun(), begun + 1) << "not handed to the store at its delay";
  runMainUntil([&] { return !probe->applyingSaves(); });
  EXPECT_EQ(store->mergedReads(), merged + 1);
  EXPECT_EQ(store->fullReads(), 1);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(topTitle(), "Second");

  observation.cancel();
  rescore(ids[0], 99);
  main->drain();
  main->advance(MatchReader::saveDelay);
  runMainUntil([&] { return !probe->applyingSaves(); });
  EXPECT_EQ(store->mergedReads(), merged + 2);
  EXPECT_EQ(heard, 1) << "an observation that went still heard of the rows";
}

// A store that fails every read, the merge's and the whole read after it, while a test says.
class MatchReaderOnAFailingStoreTest : public MatchReaderTest {
 protected:
  MatchListStore::Options listOptions() override {
    MatchListStore::Options options;
    options.beforeChangesRead = [failing = failing](bool) {
      if (*failing) throw StoreError(StoreError::Kind::failed, "disk I/O error");
    };
    return options;
  }
  std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
};

// A save whose merge and whole read both fail leaves the rows loaded, says so, and is read
// again once the store answers, at a delay that grows while it does not: the list never
// stays behind the store without a word.
TEST_F(MatchReaderOnAFailingStoreTest, ASaveTheStoreCouldNotReadIsReadAgainOnceItAnswers) {
  const auto ids = seed({{"First", 80}, {"Second", 60}});
  loadFirst();
  const auto store = probe->store();
  int heard = 0;
  auto observation = reader->observeRows([&heard] { ++heard; });

  *failing = true;
  rescore(ids[1], 95);
  main->drain();
  ::testing::internal::CaptureStderr();
  main->advance(MatchReader::saveDelay);
  runMainUntil([&] { return probe->saves() != Saves::merging; });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not read the match list again (disk I/O error)"), std::string::npos) << said;
  EXPECT_EQ(probe->saves(), Saves::waiting) << "nothing reads the store again";
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(topTitle(), "First") << "the rows loaded did not stay";

  // Still failing at the first retry: the next one waits twice as long.
  const int begun = probe->mergesBegun();
  ::testing::internal::CaptureStderr();
  main->advance(MatchReader::firstRetry - 1ms);
  EXPECT_EQ(probe->mergesBegun(), begun) << "read again before the first retry's delay";
  main->advance(1ms);
  EXPECT_EQ(probe->mergesBegun(), begun + 1) << "not read again at the first retry";
  runMainUntil([&] { return probe->saves() != Saves::merging; });
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(probe->saves(), Saves::waiting);
  main->advance(2 * MatchReader::firstRetry - 1ms);
  EXPECT_EQ(probe->mergesBegun(), begun + 1) << "the second retry came as soon as the first";

  // The store answers again: the next retry reads what was saved.
  *failing = false;
  main->advance(1ms);
  EXPECT_EQ(probe->mergesBegun(), begun + 2);
  runMainUntil([&] { return !probe->applyingSaves(); });
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(topTitle(), "Second");
  const int reads = store->fullReads();
  main->advance(MatchReader::longestRetry);
  EXPECT_EQ(probe->saves(), Saves::applied);
  EXPECT_EQ(store->fullReads(), reads) << "the store was read again after a read got through";
}

// The detail copies one posting; a posting gone, or a record that is no posting, gives none.
TEST_F(MatchReaderTest, TheDetailCopiesOnePostingOrGivesNothing) {
  const auto ids = seed({{"Scored", 80}, {"Waiting", std::nullopt}});
  auto detail = [&](const PersistentIdentifier& id) {
    std::optional<std::optional<MatchDetailSnapshot>> answer;
    reader->detail(id, [&answer](std::optional<std::optional<MatchDetailSnapshot>> detail, std::exception_ptr) {
      answer = detail;
    });
    runMainUntil([&] { return answer.has_value(); });
    return *answer;
  };
  const auto scored = detail(ids[0]);
  ASSERT_TRUE(scored.has_value());
  EXPECT_EQ(scored->id, ids[0]);
  EXPECT_EQ(scored->title, "Scored");
  ASSERT_TRUE(scored->score.has_value());
  EXPECT_EQ(scored->score->overall, 80);
  ASSERT_TRUE(detail(ids[1]).has_value());
  EXPECT_FALSE(detail(ids[1])->score.has_value());

  std::shared_ptr<SearchQuery> search;
  {
    ModelContext context(*container);
    search = std::make_shared<SearchQuery>("S", std::vector<std::string>{}, "");
    context.insert(search);
    context.save();
    context.deleteModel(context.model<Job>(ids[0]));
    context.save();
  }
  EXPECT_FALSE(detail(search->persistentModelID()).has_value());
  EXPECT_FALSE(detail(ids[0]).has_value());
}

// The outdated-score count is one limited query over the scores made against another
// profile; with no profile it is 0.
TEST_F(MatchReaderTest, TheOutdatedCountIsOneLimitedQuery) {
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> postings;
  for (int i = 0; i < 73; ++i) postings.push_back({"p" + std::to_string(i), 70});
  seed(postings, ScoreProvenance::fingerprint("Name: Ada"));
  auto outdated = [&](std::optional<std::string> summary) {
    return countOutdated(std::move(summary), 7, instant::now());
  };
  EXPECT_EQ(outdated(std::string("Name: Ada, moved")), 50);
  EXPECT_EQ(outdated(std::string("Name: Ada")), 0);
  EXPECT_EQ(outdated(std::nullopt), 0);
}

// A window wider than the clock reaches back ("999999 days" for all) has no limit: its
// length in nanoseconds overflowed and the count said nothing was outdated.
TEST_F(MatchReaderTest, AnOverWideWindowCountsEveryOutdatedScore) {
  const auto now = instant::now();
  const auto ids = seed({{"Recent", 70}, {"Old", 70}}, ScoreProvenance::fingerprint("Name: Ada"));
  {
    ModelContext context(*container);
    context.model<Job>(ids[1])->setFirstSeen(now - std::chrono::hours(24 * 3650));
    context.save();
  }
  const struct {
    std::int64_t days;
    std::int64_t outdated;
  } cases[] = {{7, 1},       {3651, 2},   {106'751, 2}, {106'752, 2},
               {999'999, 2}, {std::numeric_limits<std::int64_t>::max(), 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(countOutdated(std::string("Name: Ada, moved"), c.days, now), c.outdated) << c.days << " days";
  }
}

}  // namespace

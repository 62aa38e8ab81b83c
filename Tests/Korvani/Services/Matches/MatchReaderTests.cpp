#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Store/Models.h"
#include "Support/ManualMainExecutor.h"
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
    reader = MatchReader::make(container, *main);
  }
  void TearDown() override {
    reader.reset();
    main->drain();
  }

  std::vector<PersistentIdentifier> seed(const std::vector<std::pair<std::string, std::int64_t>>& postings) {
    ModelContext context(*container);
    std::vector<std::shared_ptr<Job>> jobs;
    for (const auto& [title, overall] : postings) {
      auto job = std::make_shared<Job>("key-" + title, title, "Acme", "https://jobs.example/" + title);
      job->setStatus("scored");
      job->setRawDescription("A posting text.");
      auto score = std::make_shared<Score>();
      score->setOverall(overall);
      job->setScore(score);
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

  korvani::testing::TemporaryFolder folder;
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
  EXPECT_EQ(reader->storesMade(), 1);
}

// A save is merged half a second after it on the reader's main executor's clock, not the
// wall clock's; then those observing the rows hear of it, until their observation goes.
TEST_F(MatchReaderTest, ASaveIsMergedHalfASecondLaterOnTheMainExecutorsClock) {
  const auto ids = seed({{"First", 80}, {"Second", 60}});
  bool loaded = false;
  reader->loadList(MatchFilter(), "", [&loaded](std::optional<MatchListSnapshot> snapshot, std::exception_ptr) {
    loaded = snapshot.has_value();
  });
  runMainUntil([&] { return loaded && reader->hasStore(); });
  main->drain();  // the seeding's own notices, which the first read has seen
  main->advance(MatchReader::saveDelay);
  runMainUntil([&] { return !reader->isApplyingChanges(); });
  const int merged = reader->store()->mergedReads();
  int heard = 0;
  auto observation = reader->observeRows([&heard] { ++heard; });

  {
    ModelContext context(*container);
    context.model<Job>(ids[1])->score()->setOverall(95);
    context.save();
  }
  main->drain();  // the notice
  ASSERT_TRUE(reader->isApplyingChanges()) << "the save was not noted";
  main->advance(MatchReader::saveDelay - 1ms);
  EXPECT_EQ(reader->store()->mergedReads(), merged) << "merged before its delay";
  main->advance(1ms);
  runMainUntil([&] { return !reader->isApplyingChanges(); });
  EXPECT_EQ(reader->store()->mergedReads(), merged + 1);
  EXPECT_EQ(reader->store()->fullReads(), 1);
  EXPECT_EQ(heard, 1);

  std::optional<std::string> top;
  reader->loadList(MatchFilter(), "", [&top](std::optional<MatchListSnapshot> snapshot, std::exception_ptr) {
    if (snapshot && !snapshot->visible.empty()) top = snapshot->visible.front().title;
  });
  runMainUntil([&] { return top.has_value(); });
  EXPECT_EQ(top, "Second");

  observation.cancel();
  {
    ModelContext context(*container);
    context.model<Job>(ids[0])->score()->setOverall(99);
    context.save();
  }
  main->drain();
  main->advance(MatchReader::saveDelay);
  runMainUntil([&] { return !reader->isApplyingChanges(); });
  EXPECT_EQ(reader->store()->mergedReads(), merged + 2);
  EXPECT_EQ(heard, 1) << "an observation that went still heard of the rows";
}

}  // namespace

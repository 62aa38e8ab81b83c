/*
 * These tests drive the store through its public contexts and then check the result from a second
 * place: another context, a raw SQLite connection to the same file, or the save notices. A typical
 * test opens a container on a file in a temporary folder, inserts or changes records in a context,
 * saves, and reads back. Changes stay in their context until a save, so the order of insert, save
 * and read is what most assertions rest on. Save notices and the autosave timer run on a manual
 * executor, so a test has to drain it or advance its clock before it looks for their effects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "Korvani/Store/Models.h"
#include "Support/ManualMainExecutor.h"
#include "Support/TemporaryFolder.h"

using namespace korvani;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture object for each test, so no stored row or queued callback passes
// from one test to the next through these members. Containers are locals of the test bodies and go
// away before folder and main do.
class StoreTest : public ::testing::Test {
 protected:
  // The path is the same on each call, so a second open() in one test reaches the file the first
  // one left. The tests for closing and for the schema version depend on that.
  std::shared_ptr<ModelContainer> open() { return openModelContainer(folder / "Korvani.store", main); }

  // The title is derived from the key, and tests rely on the exact form: key "k3" gives "Engineer
  // k3". The job belongs to no context until it is inserted.
  std::shared_ptr<Job> makeJob(const std::string& key) {
    auto job = std::make_shared<Job>(key, "Engineer " + key, "Acme", "https://example.com/" + key);
    return job;
  }

  // Only the overall value is set, so a test that needs a fingerprint, band or list has to set it
  // itself.
  std::shared_ptr<Score> makeScore(std::int64_t overall) {
    auto score = std::make_shared<Score>();
    score->setOverall(overall);
    return score;
  }

  // What another context (a fresh look at the file) sees.
  std::int64_t storedCount(const std::shared_ptr<ModelContainer>& container, const char* entity) {
    // A new context has no pending changes of its own, so the count covers saved rows and leaves
    // out what the calling test has not saved yet.
    ModelContext context(*container);
    // Any name other than "Job" counts scores, so a new record type needs its own branch here
    // before a test can ask for it.
    if (std::string_view(entity) == "Job") return context.fetchCount<Job>();
    return context.fetchCount<Score>();
  }

  korvani::testing::TemporaryFolder folder;
  // The containers share this executor. Queued notices run when a test calls drain(), and the
  // autosave delay passes when it calls advance(), so no test has to sleep.
  std::shared_ptr<korvani::testing::ManualMainExecutor> main = std::make_shared<korvani::testing::ManualMainExecutor>();
};

TEST_F(StoreTest, SavedRecordsReadBackWithTheirValuesInAnotherContext) {
  auto container = open();
  // The fraction matters: a store that kept whole seconds or milliseconds would fail the exact
  // comparison of postedDate below.
  const Instant posted = instant::fromSecondsSince1970(1700000000.123456);
  const UUID searchID;
  const SearchPlace berlin{UUID(), "Berlin", 52.52, 13.40, 25};
  {
    ModelContext context(*container);
    auto job = makeJob("acme_engineer");
    job->setPostedDate(posted);
    job->setSearchID(searchID);
    job->setGuardFlagged(true);
    // A line break, both kinds of quote and a three-byte UTF-8 character are the parts of a text
    // that careless quoting or re-encoding would change.
    job->setRawDescription("Line one\n'quoted' \"text\" \xE2\x82\xAC");
    context.insert(job);
    auto search = std::make_shared<SearchQuery>("Design", std::vector<std::string>{"designer", "illustrator"}, "");
    search->setPlaces({berlin});
    // The literal is split after each \x1F because a hex escape takes every hex digit that
    // follows. Joined up, "\x1FBerlin" would read B and e as part of the escape, and "\x1F25"
    // would read the digits.
    search->setScrapedAt({{"portal\x1F" "Berlin\x1F" "25\x1F" "designer", posted}});
    context.insert(search);
    auto run = std::make_shared<ScrapeRun>();
    run->setSearchStats({SearchRunStat{searchID, "Design", 3, 2, 1, {"rate-limited"}}});
    context.insert(run);
    context.save();
  }
  // The writing context is already destroyed, so the values checked from here on can only have
  // come from the store.
  ModelContext other(*container);
  auto jobs = other.fetch<Job>();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->key(), "acme_engineer");
  EXPECT_EQ(jobs[0]->postedDate(), posted);  // sub-second precision kept exactly
  EXPECT_EQ(jobs[0]->searchID(), searchID);
  EXPECT_TRUE(jobs[0]->guardFlagged());
  EXPECT_EQ(jobs[0]->rawDescription(), "Line one\n'quoted' \"text\" \xE2\x82\xAC");
  // Nothing set the deadline, the status or a score, so these three lines pin what an untouched
  // attribute reads back as: absent, "new" and no score.
  EXPECT_EQ(jobs[0]->deadline(), std::nullopt);
  EXPECT_EQ(jobs[0]->status(), "new");
  EXPECT_EQ(jobs[0]->score(), nullptr);

  auto searches = other.fetch<SearchQuery>();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0]->places(), std::vector<SearchPlace>{berlin});
  EXPECT_EQ(searches[0]->terms(), (std::vector<std::string>{"designer", "illustrator"}));
  ASSERT_EQ(searches[0]->scrapedAt().size(), 1u);
  // The time inside this map is compared to within a microsecond, a looser demand than the exact
  // match required of postedDate above.
  EXPECT_NEAR(instant::secondsSince1970(searches[0]->scrapedAt().begin()->second), 1700000000.123456, 1e-6);

  auto runs = other.fetch<ScrapeRun>();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]->searchStats(), (std::vector<SearchRunStat>{{searchID, "Design", 3, 2, 1, {"rate-limited"}}}));
}

// Lists of plain ASCII are written without the JSON library, the rest through it: either
// way the stored text is the library's and reads back as it was.
TEST_F(StoreTest, ListsOfTextAreStoredAsTheJsonLibraryWritesThemAndReadBack) {
  // The cases run from lists that need no escaping, through quotes, backslashes, control
  // characters and UTF-8, to a list where just one item holds the DEL byte. The text with a NUL
  // gives its length, 8, because the constructor without a length would stop at the NUL.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"Go", "SQL", "distributed systems ~ 5 years"},
      {"says \"yes\""},
      {"C:\\path"},
      {"tab\there", "line\nbreak", std::string("nul\0byte", 8)},
      {"Z\xC3\xBCrich", "\xE2\x82\xAC 50k"},
      {"plain", "then \x7F delete"},
  };
  auto container = open();
  {
    ModelContext context(*container);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      auto job = makeJob("list_" + std::to_string(i));
      // The list's index doubles as the overall value, so the raw query below can find the score
      // of list i with "overall" = i.
      auto score = makeScore(static_cast<std::int64_t>(i));
      score->setStrengths(lists[i]);
      job->setScore(score);
      context.insert(job);
    }
    context.save();
  }
  sqlite3* db = nullptr;
  // Reading the column through SQLite itself shows the text as it lies in the file. A fetch alone
  // could hide a wrong format that the store's own reader happens to accept.
  ASSERT_EQ(sqlite3_open((folder / "Korvani.store").c_str(), &db), SQLITE_OK);
  ModelContext other(*container);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT \"strengths\" FROM \"Score\" WHERE \"overall\" = ?", -1, &statement,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(i));
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The text is asked for before its byte count, so the count belongs to the UTF-8 form just
    // returned. Using the count, not the terminator, keeps the comparison exact for any content.
    const std::string stored(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    // The pointer from sqlite3_column_text is valid only until the statement is stepped, reset or
    // finalized, so the copy above has to come first.
    sqlite3_finalize(statement);
    EXPECT_EQ(stored, json::Json(lists[i]).dump());
    // The second half of the check: the same list must also come back through the model, by way of
    // the posting's link to its score.
    auto job = other.fetchUnique<Job>("list_" + std::to_string(i));
    ASSERT_NE(job, nullptr);
    ASSERT_NE(job->score(), nullptr);
    EXPECT_EQ(job->score()->strengths(), lists[i]);
  }
  sqlite3_close(db);
}

// A save lends the record's own texts to its statements instead of copying them: what is
// stored must still be each text to the byte, an empty text must stay a text (not NULL),
// and a record let go after its save must leave nothing behind for the next one.
TEST_F(StoreTest, TextsAreStoredByteForByteWhenInsertedAndWhenChanged) {
  // An absent fingerprint and an empty one are different cases here: the first must be stored as
  // NULL, the second as a text of length zero.
  struct Case {
    std::string text;
    std::optional<std::string> fingerprint;
  };
  // The cases cover an empty text, a plain one, NUL bytes inside both texts, multi-byte
  // characters, and a title of 70,003 bytes. The explicit lengths 10 and 4 keep the bytes after
  // the NUL.
  const std::vector<Case> cases = {
      {"", std::string()},
      {"plain", std::nullopt},
      {std::string("nul\0inside", 10), std::string("fp\0x", 4)},
      {"Z\xC3\xBCrich \xE2\x82\xAC", "profile-v1:0000"},
      {std::string(70'000, 'x') + "end", std::string(300, 'f')},
  };
  auto container = open();
  // Reads title, description, fingerprint and search ID of one posting over a connection of its
  // own. The description lies in "JobText" under the posting's id, and the joins are inner ones,
  // so a posting lacking its text or score row gives an empty list, which no expected list of four
  // equals.
  auto storedTexts = [&](std::int64_t jobRow) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((folder / "Korvani.store").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT \"Job\".\"title\", \"JobText\".\"rawDescription\", "
                                 "\"Score\".\"profileFingerprint\", \"Job\".\"searchID\" FROM \"Job\" "
                                 "JOIN \"JobText\" ON \"JobText\".\"id\" = \"Job\".\"id\" "
                                 "JOIN \"Score\" ON \"Score\".\"job\" = \"Job\".\"id\" WHERE \"Job\".\"id\" = ?",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(statement, 1, jobRow);
    std::vector<std::optional<std::string>> out;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < 4; ++c) {
        // The type is asked first because NULL and an empty text can both show up as a null
        // pointer with zero bytes further down.
        if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
          out.emplace_back();
        } else {
          const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
          // SQLite may return a null pointer for a value of length zero. NULL was handled above,
          // so a null pointer here means an empty text, and building a string from it directly
          // would be invalid.
          out.emplace_back(bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)))
                                 : std::string());
        }
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
  };
  using Texts = std::vector<std::optional<std::string>>;
  // One context serves all the saves below, so anything a save kept from an earlier record would
  // show up in a later row.
  ModelContext context(*container);
  std::vector<std::int64_t> rows;
  // Inserted one save at a time, each record let go once saved.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const UUID search;
    auto job = makeJob("bytes_" + std::to_string(i));
    job->setTitle(cases[i].text);
    // The added "!" makes title and description differ, so a mix-up of the two columns is noticed.
    // The second loop adds "?" instead, so an old description cannot pass for the changed one.
    job->setRawDescription(cases[i].text + "!");
    job->setSearchID(search);
    auto score = makeScore(1);
    score->setProfileFingerprint(cases[i].fingerprint);
    job->setScore(score);
    context.insert(job);
    context.save();
    // The row number is read after the save, since a record has only a temporary identifier until
    // then.
    rows.push_back(job->persistentModelID().rowID);
    EXPECT_EQ(storedTexts(rows.back()), (Texts{cases[i].text, cases[i].text + "!", cases[i].fingerprint, search.string()}));
  }
  // Changed, each taking the next case's texts.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The modulo makes the last case take the first one's texts, so the 70,003-byte title shrinks
    // to an empty one. Case 0 goes from an empty fingerprint to none, and case 1 from none to one
    // with a NUL in it.
    const auto& next = cases[(i + 1) % cases.size()];
    {
      // The record is looked up again by its identifier and let go at the end of the block, so
      // each change starts from a record the test did not hold between passes.
      auto job = context.model<Job>({"Job", rows[i]});
      ASSERT_NE(job, nullptr);
      job->setTitle(next.text);
      job->setRawDescription(next.text + "?");
      // Clearing the search ID covers the change from a value to NULL. The fourth expected text
      // below is therefore absent.
      job->setSearchID(std::nullopt);
      job->score()->setProfileFingerprint(next.fingerprint);
      context.save();
    }
    EXPECT_EQ(storedTexts(rows[i]), (Texts{next.text, next.text + "?", next.fingerprint, std::nullopt}));
  }
}

// The rows a save names by record type are what observers read again instead of all rows.
TEST_F(StoreTest, ASaveNoticeNamesTheRowsItWroteByTypeAndEachChangedScoresPosting) {
  auto container = open();
  std::vector<StoreSaved> notices;
  auto observation = container->observeSaves([&](const StoreSaved& notice) { notices.push_back(notice); });
  ModelContext context(*container);
  std::vector<std::shared_ptr<Job>> jobs;
  for (const char* key : {"a", "b", "c"}) {
    auto job = makeJob(key);
    job->setScore(makeScore(10));
    context.insert(job);
    jobs.push_back(job);
  }
  context.insert(std::make_shared<ScrapeRun>());
  context.save();
  // The notice is only queued by the save. Without this drain the list would still be empty at the
  // size check.
  main->drain();
  // Both helpers look the numbers up at the moment they are called, so they must not be called
  // before the first save has given the records their rows.
  auto row = [&](std::size_t i) { return jobs[i]->persistentModelID().rowID; };
  auto scoreRow = [&](std::size_t i) { return jobs[i]->score()->persistentModelID().rowID; };
  using Rows = std::set<std::int64_t>;
  // A type the notice does not name gives an empty set. Copying into a set makes the comparison
  // independent of the order in which the rows were reported.
  auto named = [](const StoreSaved& notice, std::string_view type) {
    const auto found = notice.rows.find(type);
    return found == notice.rows.end() ? Rows() : Rows(found->second.begin(), found->second.end());
  };
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].entities, (std::set<std::string_view>{"Job", "Score", "ScrapeRun"}));
  const auto run = context.fetch<ScrapeRun>().front();
  EXPECT_EQ(named(notices[0], "Job"), (Rows{row(0), row(1), row(2)}));
  EXPECT_EQ(named(notices[0], "Score"), (Rows{scoreRow(0), scoreRow(1), scoreRow(2)}));
  EXPECT_EQ(named(notices[0], "ScrapeRun"), (Rows{run->persistentModelID().rowID}));

  // A changed score (its posting named too), a changed posting, a deleted posting with its
  // changed score, and a deleted run, in one save.
  jobs[0]->score()->setOverall(90);
  jobs[2]->score()->setOverall(80);
  jobs[1]->setTitle("Renamed");
  // Both numbers are taken before the delete, because scoreRow(2) goes through jobs[2]->score(),
  // and a deletion ends that link.
  const auto deletedScore = scoreRow(2);
  const auto deletedJob = row(2);
  context.deleteModel(jobs[2]);
  context.deleteModel(run);
  context.save();
  main->drain();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].entities, (std::set<std::string_view>{"Job", "Score", "ScrapeRun"}));
  // Posting 0 was not edited itself; it is named because its score changed. Posting 1 is named for
  // its title and posting 2 for its deletion.
  EXPECT_EQ(named(notices[1], "Job"), (Rows{row(0), row(1), deletedJob}));
  // The score of posting 1 is left out: renaming a posting does not count as a change of its
  // score.
  EXPECT_EQ(named(notices[1], "Score"), (Rows{scoreRow(0), deletedScore}));
  EXPECT_EQ(named(notices[1], "ScrapeRun"), (Rows{run->persistentModelID().rowID}));
}

// A new record's unique value is checked against the stored rows and this context's
// pending records as they are now, not as they were stored.
TEST_F(StoreTest, AUniqueValueIsJudgedByThePendingStateOfEveryRecordThatHeldIt) {
  auto container = open();
  {
    ModelContext context(*container);
    context.insert(makeJob("stored"));
    context.insert(makeJob("kept"));
    context.save();
  }
  ModelContext context(*container);
  auto moved = context.fetchUnique<Job>(std::string("stored"));
  ASSERT_NE(moved, nullptr);
  // The row in the file still says "stored" while the record in this context says "moved-to". A
  // check of the file alone would judge both keys wrongly.
  moved->setKey("moved-to");
  auto pending = makeJob("pending");
  context.insert(pending);
  // The key is changed after the insert, so whatever the context noted about the key at insertion
  // is out of date by the time the cases run.
  pending->setKey("pending-now");
  struct Case {
    const char* key;
    bool refused;
  };
  // The cases share one context, and each accepted posting stays pending in it. A new case must
  // therefore use a key that no earlier accepted case has taken.
  for (const auto& [key, refused] : std::vector<Case>{{"stored", false},  // its stored holder moved away
                                                       {"moved-to", true},  // a changed record holds it
                                                       {"pending", false},  // a pending record's old value
                                                       {"pending-now", true},
                                                       {"kept", true}}) {
    SCOPED_TRACE(key);
    if (refused) {
      EXPECT_THROW(context.insert(makeJob(key)), StoreError);
    } else {
      EXPECT_NO_THROW(context.insert(makeJob(key)));
    }
  }
  // The five are "moved-to", "kept" and "pending-now" plus the accepted "stored" and "pending". A
  // refused insert adds nothing to the count.
  EXPECT_EQ(context.fetchCount<Job>(), 5);
}

// A save is judged by the state it leaves: unique values and scores may pass between
// records in any order within one save, and a save leaving a value held twice fails whole.
TEST_F(StoreTest, ASaveMayPassUniqueValuesBetweenRecordsWhileNoneEndsUpHeldTwice) {
  using Jobs = std::vector<std::shared_ptr<Job>>;
  // One case is a set of changes made to three stored postings before a single save, with the
  // outcome expected of it. For a valid case the final state is not written out: it is taken from
  // the records themselves after the save.
  struct Case {
    const char* name;
    // Changes postings "a", "b" and "c" (stored with scores 1, 2 and 3); new postings are
    // appended to the list.
    std::function<void(ModelContext&, Jobs&)> change;
    bool valid;
    std::set<std::size_t> noted;  // the postings (by place in the list) the save notice names
  };
  // Used both for the three starting postings and inside the cases. Appending to the list gives a
  // posting added by a case place 3, which is how noted refers to it.
  auto addJob = [&](ModelContext& context, Jobs& jobs, const std::string& key, std::int64_t overall) {
    auto job = makeJob(key);
    job->setScore(makeScore(overall));
    context.insert(job);
    jobs.push_back(job);
  };
  const std::vector<Case> cases = {
      {"a new posting takes a key moved away",
       [&](ModelContext& context, Jobs& jobs) {
         // The stored row must give up "a" before the new row is written, because SQLite checks a
         // UNIQUE column as each row is written and not at commit.
         jobs[0]->setKey("a2");
         addJob(context, jobs, "a", 9);
       },
       true, {0, 3}},
      {"two postings swap keys",
       [](ModelContext&, Jobs& jobs) {
         // Neither row can be written first with its final key, since the other still holds it in
         // the file. The save has to get past that state without failing.
         jobs[0]->setKey("b");
         jobs[1]->setKey("a");
       },
       true, {0, 1}},
      {"each of three takes the next one's key",
       [](ModelContext&, Jobs& jobs) {
         // Here an order does exist: c to "d", then b to "c", then a to "b". Writing the rows in
         // list order would collide at the first one.
         jobs[0]->setKey("b");
         jobs[1]->setKey("c");
         jobs[2]->setKey("d");
       },
       true, {0, 1, 2}},
      {"three keys go round",
       [](ModelContext&, Jobs& jobs) {
         // Unlike the chain before it, this ring has no free key to start from, so no order of
         // plain updates can work.
         jobs[0]->setKey("b");
         jobs[1]->setKey("c");
         jobs[2]->setKey("a");
       },
       true, {0, 1, 2}},
      {"a new posting takes a deleted one's key",
       [&](ModelContext& context, Jobs& jobs) {
         // The delete and the insert are in one save, and the insert fits only if the delete
         // reaches the file first.
         context.deleteModel(jobs[0]);
         addJob(context, jobs, "a", 9);
       },
       true, {0, 3}},
      {"a score moves to another posting and its own posting gets a new one",
       [&](ModelContext& context, Jobs& jobs) {
         // The score of "b" is deleted first, then "b" takes the score 1 from "a", and "a" gets a
         // new score 9. Two scores change owner or arrive while one leaves, all under the rule of
         // one score per posting.
         context.deleteModel(jobs[1]->score());
         jobs[1]->setScore(jobs[0]->score());
         jobs[0]->setScore(makeScore(9));
       },
       true, {0, 1}},
      {"two postings swap scores",
       [](ModelContext&, Jobs& jobs) {
         // The local keeps hold of the first score, because the next line replaces it on its
         // posting and it could not be reached from there any more.
         auto first = jobs[0]->score();
         jobs[0]->setScore(jobs[1]->score());
         jobs[1]->setScore(first);
       },
       true, {0, 1}},
      {"a score moves off a posting deleted in the same save",
       [&](ModelContext& context, Jobs& jobs) {
         // Deleting a posting takes its score along, but this score has moved to "b" by then and
         // must survive. The state expected after the save is "b" with score 1 and "c" with score
         // 3.
         context.deleteModel(jobs[1]->score());
         jobs[1]->setScore(jobs[0]->score());
         context.deleteModel(jobs[0]);
       },
       true, {0, 1}},
      {"a key moves onto one that stays",
       [](ModelContext&, Jobs& jobs) { jobs[0]->setKey("b"); }, false, {}},
      {"two postings swap keys while a third takes one of them",
       [](ModelContext&, Jobs& jobs) {
         // The swap alone would be valid. The third change makes postings 1 and 2 both end up with
         // "a", so the save must fail and leave even the swap unwritten.
         jobs[0]->setKey("b");
         jobs[1]->setKey("a");
         jobs[2]->setKey("a");
       },
       false, {}},
  };
  using Stored = std::pair<std::string, std::optional<std::int64_t>>;  // key, score
  using Rows = std::map<std::int64_t, Stored>;
  // Every stored posting by row, as a fresh context reads it.
  auto storedRows = [](const std::shared_ptr<ModelContainer>& container) {
    ModelContext fresh(*container);
    Rows rows;
    for (const auto& job : fresh.fetch<Job>()) {
      const auto score = job->score();
      rows[job->persistentModelID().rowID] = {job->key(), score ? std::optional(score->overall()) : std::nullopt};
    }
    // Each posting with a score accounts for one score row. A higher count means a score row was
    // left that no posting leads to.
    EXPECT_EQ(fresh.fetchCount<Score>(), std::count_if(rows.begin(), rows.end(), [](const auto& r) {
                return r.second.second.has_value();
              })) << "a score without its posting is left";
    return rows;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case has a file of its own, so a failed or half-applied case cannot change the starting
    // state of the next.
    auto container = openModelContainer(folder / ("moves-" + std::to_string(i) + ".store"), main);
    std::vector<StoreSaved> notices;
    auto observation = container->observeSaves([&](const StoreSaved& notice) { notices.push_back(notice); });
    ModelContext context(*container);
    Jobs jobs;
    addJob(context, jobs, "a", 1);
    addJob(context, jobs, "b", 2);
    addJob(context, jobs, "c", 3);
    context.save();
    // The order matters: the notice of the starting save is delivered first and then cleared.
    // Clearing without draining would let it arrive later and be counted as the case's own.
    main->drain();
    notices.clear();
    const Rows before = storedRows(container);
    std::vector<std::int64_t> rowsBefore;
    // The row numbers are noted before the change, because they are compared after the save to
    // show that a stored posting keeps its row, and a deleted posting is looked up by its old one.
    for (const auto& job : jobs) rowsBefore.push_back(job->persistentModelID().rowID);

    c.change(context, jobs);
    if (!c.valid) {
      try {
        context.save();
        ADD_FAILURE() << "the save of a key held twice succeeded";
      } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::duplicateKey);
        // The word comes from SQLite's constraint message, so the failure is the database's own
        // verdict on the final state and its text is passed on in the error.
        EXPECT_NE(std::string(error.what()).find("UNIQUE"), std::string::npos) << error.what();
      }
      main->drain();
      EXPECT_TRUE(notices.empty());
      EXPECT_TRUE(context.hasChanges());
      // The file must look just as before, which shows that any rows written ahead of the conflict
      // were undone with the rest.
      EXPECT_EQ(storedRows(container), before);
      for (std::size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(jobs[j]->persistentModelID().rowID, rowsBefore[j]);
      continue;
    }
    try {
      context.save();
    } catch (const StoreError& error) {
      ADD_FAILURE() << "the save failed: " << error.what();
      continue;
    }
    main->drain();
    Rows expected;
    std::set<std::int64_t> noted;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const auto& job = jobs[j];
      // A posting stored from the start is known by its earlier row. One added by the case, at
      // place 3, got its row only in this save, so its identifier is read now.
      const std::int64_t row = j < rowsBefore.size() ? rowsBefore[j] : job->persistentModelID().rowID;
      // This comes before the skip below, since a deleted posting is still named in the notice
      // although it is no longer expected in the file.
      if (c.noted.count(j)) noted.insert(row);
      if (job->isDeleted() || !job->modelContext()) continue;
      EXPECT_EQ(job->persistentModelID().rowID, row) << "a stored posting took another row";
      const auto score = job->score();
      expected[row] = {job->key(), score ? std::optional(score->overall()) : std::nullopt};
    }
    EXPECT_EQ(storedRows(container), expected);
    // A wrong count is reported and the loop goes on to the next case, so notices[0] is never read
    // from an empty list.
    if (notices.size() != 1) {
      ADD_FAILURE() << notices.size() << " save notices";
      continue;
    }
    // Only the postings are compared. In the score cases their own columns do not change, yet both
    // postings must be named, since what they lead to has changed.
    const auto& rows = notices[0].rows["Job"];
    EXPECT_EQ(std::set<std::int64_t>(rows.begin(), rows.end()), noted);
  }
}

TEST_F(StoreTest, TextIsBoundNeverSplicedIntoStatements) {
  auto container = open();
  // The quote would end a text literal if the key were pasted into the SQL, and the rest would run
  // as a statement of its own that drops the table.
  const std::string hostile = "x'); DROP TABLE \"Job\"; --";
  {
    ModelContext context(*container);
    context.insert(makeJob(hostile));
    context.save();
  }
  ModelContext other(*container);
  // Getting back exactly this one posting shows both that the table still exists and that the
  // condition compared the whole text as a value.
  auto found = other.fetch<Job>({{Attribute("key") == hostile}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->key(), hostile);
  EXPECT_NE(other.fetchUnique<Job>(hostile), nullptr);
  // Nor are a list of values and the locale of a text sort.
  const auto listed = other.fetchAttributes<Job>(
      FetchDescriptor<Job>({Attribute("key").isOneOf({hostile, std::string("y")})}, {SortDescriptor::byText("key", hostile)}),
      {"key"});
  // Only the first value of the list matches a posting; "y" is there so that the condition really
  // carries more than one. The same odd text served as the locale and changed nothing in the
  // result.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].values.key, hostile);
}

TEST_F(StoreTest, ChangesArePendingUntilSavedAndRollbackRestoresTheSavedState) {
  auto container = open();
  ModelContext context(*container);
  EXPECT_FALSE(context.hasChanges());
  auto kept = makeJob("kept");
  auto removed = makeJob("removed");
  context.insert(kept);
  context.insert(removed);
  EXPECT_TRUE(context.hasChanges());
  EXPECT_TRUE(kept->persistentModelID().isTemporary());
  // The pending records are visible in their own context only. This count goes through another one
  // and still finds no rows.
  EXPECT_EQ(storedCount(container, "Job"), 0);
  context.save();
  EXPECT_FALSE(context.hasChanges());
  EXPECT_FALSE(kept->persistentModelID().isTemporary());
  EXPECT_EQ(storedCount(container, "Job"), 2);

  // One change of each kind, then rollback.
  auto pending = makeJob("pending");
  context.insert(pending);
  kept->setTitle("Changed");
  kept->setScore(makeScore(80));
  context.deleteModel(removed);
  EXPECT_TRUE(context.hasChanges());
  EXPECT_EQ(context.fetchCount<Job>(), 2);  // pending insert in, pending delete out
  // Rollback has to undo five things at once: an insert, an edited title, an attached score, a
  // delete and the changed state of the context itself.
  context.rollback();

  EXPECT_FALSE(context.hasChanges());
  EXPECT_EQ(kept->title(), "Engineer kept");
  EXPECT_EQ(kept->score(), nullptr);
  EXPECT_FALSE(removed->isDeleted());
  // A record that was never saved has no stored state to return to, so rollback detaches it from
  // the context.
  EXPECT_EQ(pending->modelContext(), nullptr);
  // The empty first part sets no condition and the second sorts by key, so "kept" comes before
  // "removed". The comparisons below are of pointers: rollback must restore the same objects the
  // test holds, not load new ones.
  auto all = context.fetch<Job>({{}, {{"key"}}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], kept);
  EXPECT_EQ(all[1], removed);
  EXPECT_EQ(storedCount(container, "Job"), 2);
  EXPECT_EQ(storedCount(container, "Score"), 0);
}

TEST_F(StoreTest, OneRowIsOneObjectPerContextAndIdentifiersNameTypeAndRow) {
  auto container = open();
  ModelContext context(*container);
  auto job = makeJob("a");
  job->setScore(makeScore(70));  // joins the context with its posting
  context.insert(job);
  auto search = std::make_shared<SearchQuery>("S", std::vector<std::string>{}, "");
  context.insert(search);
  context.save();

  const auto id = job->persistentModelID();
  EXPECT_EQ(id.entityName, "Job");
  EXPECT_GT(id.rowID, 0);
  EXPECT_EQ(context.fetch<Job>().front(), job);
  EXPECT_EQ(context.model<Job>(id), job);
  // The score was never inserted by hand. Fetching it gives the very object reached through its
  // posting, so the one-object rule covers linked records too.
  EXPECT_EQ(context.fetch<Score>().front(), job->score());

  ModelContext other(*container);
  auto copy = other.model<Job>(id);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), job.get());
  EXPECT_TRUE(*copy == *job);  // equality follows the identifier, not the object
  // The link back from the score leads to this context's copy of the posting, not to a further
  // object or the one in the first context.
  EXPECT_EQ(copy->score()->job(), copy);
  // Identifiers that compare equal must hash equal, or the same row would be found twice in a hash
  // container keyed by them.
  EXPECT_EQ(std::hash<PersistentIdentifier>()(copy->persistentModelID()), std::hash<PersistentIdentifier>()(id));
  // The same row number under another record type is another record.
  EXPECT_EQ(other.model<Job>(search->persistentModelID()), nullptr);
  // A row number that does not exist gives a null pointer and no exception, so callers have to
  // test the result.
  EXPECT_EQ(other.model<Job>({"Job", id.rowID + 100}), nullptr);
}

TEST_F(StoreTest, ASecondPostingWithAStoredKeyIsRefusedAndTheStoredScoreStays) {
  auto container = open();
  {
    ModelContext context(*container);
    auto job = makeJob("acme_engineer");
    job->setScore(makeScore(91));
    context.insert(job);
    context.save();
  }
  ModelContext context(*container);
  try {
    // The first posting is only in the file and was never fetched into this context, so the
    // refusal needs a look at the stored rows.
    context.insert(makeJob("acme_engineer"));
    FAIL() << "insert was accepted";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::duplicateKey);
    EXPECT_NE(std::string(error.what()).find("acme_engineer"), std::string::npos);
  }
  // The refused posting must leave no trace in the context; otherwise a later save would try to
  // write it.
  EXPECT_FALSE(context.hasChanges());
  // Two new postings with one key in one context: the second is refused too.
  context.insert(makeJob("fresh"));
  EXPECT_THROW(context.insert(makeJob("fresh")), StoreError);

  ModelContext check(*container);
  auto stored = check.fetchUnique<Job>(std::string("acme_engineer"));
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored->score(), nullptr);
  // The score 91 would be lost if the second posting had replaced the stored one, because the
  // score goes with its posting.
  EXPECT_EQ(stored->score()->overall(), 91);
}

TEST_F(StoreTest, AFailedSaveWritesNothingAndKeepsEveryChangePending) {
  auto container = open();
  ModelContext first(*container);
  ModelContext second(*container);
  first.insert(makeJob("other"));
  first.insert(makeJob("shared"));
  second.insert(makeJob("shared"));  // not stored yet, so not refused here
  // The second context saves first. The posting of the same key in the first context passed its
  // check at insertion and now collides only when it is written.
  second.save();

  try {
    first.save();
    FAIL() << "save succeeded";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::duplicateKey);
    EXPECT_NE(std::string(error.what()).find("UNIQUE"), std::string::npos);  // SQLite's own words
  }
  EXPECT_TRUE(first.hasChanges());
  // The one row is the "shared" saved by the second context. "other" had no conflict of its own
  // but belongs to the failed save and was undone with it.
  EXPECT_EQ(storedCount(container, "Job"), 1);  // "other" was not half-written
  main->drain();

  // The stored row was not replaced.
  auto kept = ModelContext(*container).fetchCount<Job>({{Attribute("key") == "shared"}});
  EXPECT_EQ(kept, 1);

  // Fixing the conflict lets the same pending changes through.
  for (auto& job : first.fetch<Job>()) {
    // The fetch returns two postings with this key: the stored one and the pending one. The
    // temporary identifier singles out the one that still needs a different key.
    if (job->key() == "shared" && job->persistentModelID().isTemporary()) job->setKey("shared-2");
  }
  first.save();
  EXPECT_FALSE(first.hasChanges());
  // The three are the stored "shared" and, from the repeated save, "other" and "shared-2".
  EXPECT_EQ(storedCount(container, "Job"), 3);
}

TEST_F(StoreTest, DeletingAPostingDeletesItsScore) {
  auto container = open();
  {
    ModelContext context(*container);
    for (const char* key : {"a", "b"}) {
      auto job = makeJob(key);
      job->setScore(makeScore(60));
      context.insert(job);
    }
    context.save();
  }
  ModelContext context(*container);
  auto job = context.fetchUnique<Job>(std::string("a"));
  auto score = job->score();
  context.deleteModel(job);
  // The score is marked as deleted at once, before any save, so code holding it can tell.
  EXPECT_TRUE(score->isDeleted());
  context.save();
  EXPECT_EQ(storedCount(container, "Job"), 1);
  EXPECT_EQ(storedCount(container, "Score"), 1);

  // The row-level rule holds too: a score that was never loaded goes with its posting.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "Korvani.store").c_str(), &db), SQLITE_OK);
    // SQLite enforces foreign keys per connection and normally leaves them off, so this raw
    // connection has to turn them on for the cascade to happen.
    sqlite3_exec(db, "PRAGMA foreign_keys=ON; DELETE FROM \"Job\"", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  EXPECT_EQ(storedCount(container, "Score"), 0);
}

TEST_F(StoreTest, DeletingAScoreLeavesThePostingWithoutOne) {
  auto container = open();
  ModelContext context(*container);
  auto job = makeJob("a");
  job->setScore(makeScore(60));
  context.insert(job);
  context.save();
  context.deleteModel(job->score());
  // The link is cleared when the score is deleted, not when the save runs, so the posting never
  // hands out a deleted score.
  EXPECT_EQ(job->score(), nullptr);
  context.save();
  ModelContext other(*container);
  EXPECT_EQ(other.fetch<Job>().front()->score(), nullptr);
  EXPECT_EQ(other.fetchCount<Score>(), 0);
}

TEST_F(StoreTest, FetchAppliesConditionsSortAndLimitIncludingPendingChanges) {
  auto container = open();
  ModelContext context(*container);
  const Instant base = instant::fromSecondsSince1970(1700000000);
  const char* statuses[] = {"new", "scored", "skipped", "scored", "expired"};
  for (int i = 0; i < 5; ++i) {
    auto job = makeJob("k" + std::to_string(i));
    job->setStatus(statuses[i]);
    job->setFirstSeen(base + std::chrono::hours(i));
    // k0 alone starts without a score. With the status "skipped" on k2, each of the two conditions
    // below has exactly one posting to leave out.
    if (i != 0) job->setScore(makeScore(50 + i));
    context.insert(job);
  }
  context.save();

  FetchDescriptor<Job> listed{{Attribute("score").isNotNull(), Attribute("status") != "skipped"},
                              {{"firstSeen", SortOrder::reverse}}};
  auto keys = [](const std::vector<std::shared_ptr<Job>>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs) out.push_back(j->key());
    return out;
  };
  // k0 is out for lack of a score and k2 for its status. The rest come newest first, with k4 seen
  // four hours after the base time.
  EXPECT_EQ(keys(context.fetch(listed)), (std::vector<std::string>{"k4", "k3", "k1"}));
  listed.fetchLimit = 2;
  EXPECT_EQ(keys(context.fetch(listed)), (std::vector<std::string>{"k4", "k3"}));
  // The count respects the limit: three postings match, but only two are counted.
  EXPECT_EQ(context.fetchCount(listed), 2);

  // Pending: k4 skipped now, k0 scored now, a new scored posting inserted.
  context.fetchUnique<Job>(std::string("k4"))->setStatus("skipped");
  context.fetchUnique<Job>(std::string("k0"))->setScore(makeScore(99));
  auto added = makeJob("k9");
  added->setFirstSeen(base + std::chrono::hours(9));
  added->setScore(makeScore(1));
  context.insert(added);
  listed.fetchLimit.reset();
  // k4 has left the result through its pending status, while k0 has joined it through its pending
  // score and sorts last as the oldest.
  EXPECT_EQ(keys(context.fetch(listed)), (std::vector<std::string>{"k9", "k3", "k1", "k0"}));
  listed.fetchLimit = 1;
  // The limit has to be applied after the pending changes are merged in. The unsaved k9 is the
  // newest, so a limit applied to the stored rows alone would give the wrong posting.
  EXPECT_EQ(keys(context.fetch(listed)), (std::vector<std::string>{"k9"}));

  // An in-memory filter over records, and instants compared as instants.
  FetchDescriptor<Job> filtered{{Attribute("firstSeen") >= base + std::chrono::hours(3)},
                                {{"key"}},
                                std::nullopt,
                                [](const Job& job) { return job.matchScore().value_or(0) > 50; }};
  // k3, k4 and k9 meet the time condition, but k9 has a score of 1 and fails the filter. The
  // changed status of k4 plays no part here.
  EXPECT_EQ(keys(context.fetch(filtered)), (std::vector<std::string>{"k3", "k4"}));
  // An unknown attribute name is a mistake in the calling code, so it is reported as
  // std::invalid_argument and not as a StoreError.
  EXPECT_THROW(context.fetch<Job>({{Attribute("nonsense") == "x"}}), std::invalid_argument);
}

TEST_F(StoreTest, AnAttributeFetchReadsOnlyTheNamedAttributesOfStoredRowsAndTheirChild) {
  auto container = open();
  const Instant base = instant::fromSecondsSince1970(1700000000);
  {
    ModelContext context(*container);
    for (int i = 0; i < 4; ++i) {
      auto job = makeJob("k" + std::to_string(i));
      job->setFirstSeen(base + std::chrono::hours(i));
      job->setRawDescription("long text " + std::to_string(i));
      job->setLocation("Berlin");
      // k0 has no score. The others get 41, 42 and 43, with no fingerprint on k1, "current" on k2
      // and an empty one on k3, so each state of the child is present once.
      if (i != 0) {
        auto score = makeScore(40 + i);
        score->setBand("Good");
        score->setStrengths({"C++", "Qt"});
        if (i == 2) score->setProfileFingerprint("current");
        if (i == 3) score->setProfileFingerprint("");
        job->setScore(score);
      }
      context.insert(job);
    }
    context.save();
  }

  ModelContext context(*container);
  // An unsaved change of this context is not what the fetch reads.
  context.fetchUnique<Job>(std::string("k1"))->setTitle("unsaved");
  const auto rows = context.fetchAttributes<Job>(
      FetchDescriptor<Job>({Attribute("score").isNotNull()}, {{"firstSeen", SortOrder::reverse}}),
      {"title", "firstSeen", "score.overall", "score.strengths"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].values.title, "Engineer k3");
  // k1 still shows its stored title although this context holds an unsaved one. Callers that need
  // pending edits have to use the record fetch.
  EXPECT_EQ(rows[2].values.title, "Engineer k1");
  EXPECT_EQ(rows[0].values.firstSeen, base + std::chrono::hours(3));
  EXPECT_EQ(rows[0].id, context.fetchUnique<Job>(std::string("k3"))->persistentModelID());
  ASSERT_TRUE(rows[0].child.has_value());
  EXPECT_EQ(rows[0].child->overall, 43);
  EXPECT_EQ(rows[0].child->strengths, (std::vector<std::string>{"C++", "Qt"}));
  // Attributes that were not named keep their defaults.
  EXPECT_EQ(rows[0].values.location, "");
  EXPECT_EQ(rows[0].values.rawDescription, "");
  // The band was stored as "Good" and reads as empty here only because it was not named. A default
  // value in such a row is therefore no evidence of what is stored.
  EXPECT_EQ(rows[0].child->band, "");

  // The child is read only when asked for; a record without one has none.
  EXPECT_FALSE(context.fetchAttributes<Job>({}, {"key"}).front().child.has_value());
  // Naming "score" without an attribute is enough to learn whether a posting has one. k0 sorts
  // first and has none.
  const auto all = context.fetchAttributes<Job>(FetchDescriptor<Job>({}, {{"key"}}), {"key", "score"});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].child.has_value());
  EXPECT_TRUE(all[1].child.has_value());

  // Conditions and sort keys may name the child's attributes: an absent fingerprint and
  // an empty one both differ from the current one (so does a posting without a score,
  // whose attributes are all absent); the limit is the SQL's.
  EXPECT_EQ(context.fetchCount<Job>({{Attribute("score.profileFingerprint") != "current"}}), 3);
  // The limit of 5 is above the number of matches, so it has no effect until it is lowered to 1
  // further down.
  FetchDescriptor<Job> outdated({Attribute("score").isNotNull(), Attribute("score.profileFingerprint") != "current"},
                                {{"score.overall", SortOrder::reverse}}, 5);
  std::vector<std::string> keys;
  for (const auto& row : context.fetchAttributes(outdated, {"key"})) keys.push_back(row.values.key);
  // k2 is left out as the current one, and k0 for having no score at all. Sorting by overall,
  // highest first, puts 43 before 41.
  EXPECT_EQ(keys, (std::vector<std::string>{"k3", "k1"}));
  EXPECT_EQ(context.fetchCount(outdated), 2);
  outdated.fetchLimit = 1;
  EXPECT_EQ(context.fetchCount(outdated), 1);
  // The record fetch reads the same conditions, pending changes included.
  context.fetchUnique<Job>(std::string("k2"))->score()->setProfileFingerprint("older");
  outdated.fetchLimit.reset();
  // The pending fingerprint "older" brings k2 into the result, so k1, k2 and k3 now match, while
  // the file still says "current" for k2.
  EXPECT_EQ(context.fetch(outdated).size(), 3u);

  EXPECT_THROW(context.fetchAttributes<Job>({}, {"nonsense"}), std::invalid_argument);
  EXPECT_THROW(context.fetchAttributes<Job>({}, {"score.nonsense"}), std::invalid_argument);
  // An in-memory filter is refused instead of being silently ignored, since dropping it would
  // return rows the caller meant to leave out.
  EXPECT_THROW(context.fetchAttributes<Job>(FetchDescriptor<Job>({}, {}, std::nullopt, [](const Job&) { return true; }),
                                            {"key"}),
               std::invalid_argument);
}

// A sort by language reads the same order from the file (the connection's collation) and
// from records with pending changes (their keys).
TEST_F(StoreTest, TextSortedByLanguageIgnoresCaseAndGivesOneOrderInQueriesAndInMemory) {
  auto container = open();
  ModelContext context(*container);
  const std::vector<std::string> companies = {"Zug", "\xC3\x96rebro", "oberg", "ACME", "acme", "Beta"};  // Örebro
  for (std::size_t i = 0; i < companies.size(); ++i) {
    auto job = makeJob("k" + std::to_string(i));
    job->setCompany(companies[i]);
    // The fingerprints are "b" on k0, "A" on k1 and none on k2; k3 to k5 have no score. The last
    // check of this test sorts by them.
    if (i < 3) {
      auto score = makeScore(50);
      if (i < 2) score->setProfileFingerprint(i == 0 ? "b" : "A");
      job->setScore(score);
    }
    context.insert(job);
  }
  context.save();

  using Keys = std::vector<std::string>;
  // This one reads through the attribute fetch, the next through the record fetch. Each sort is
  // run through both so that their orders can be compared.
  const auto listed = [&](const SortDescriptor& sort) {
    Keys out;
    for (const auto& row : context.fetchAttributes<Job>(FetchDescriptor<Job>({}, {sort}), {"key"})) {
      out.push_back(row.values.key);
    }
    return out;
  };
  const auto fetched = [&](const SortDescriptor& sort) {
    Keys out;
    for (const auto& job : context.fetch<Job>(FetchDescriptor<Job>({}, {sort}))) out.push_back(job->key());
    return out;
  };
  // German sorts Ö with O, so oberg, Örebro, Zug; Swedish puts Ä and Ö after Z, so Zug, älpha,
  // Örebro. In reverse, k3 still comes before k4, because equal names are not turned round with
  // the rest.
  struct Case {
    const char* locale;
    SortOrder order;
    Keys stored;
    Keys pending;  // with an unsaved "älpha" (k6)
  };
  // Equal names (ACME, acme) keep the order they were stored in, either way round.
  const Case cases[] = {
      {"de_DE", SortOrder::forward, {"k3", "k4", "k5", "k2", "k1", "k0"}, {"k3", "k4", "k6", "k5", "k2", "k1", "k0"}},
      {"sv_SE", SortOrder::forward, {"k3", "k4", "k5", "k2", "k0", "k1"}, {"k3", "k4", "k5", "k2", "k0", "k6", "k1"}},
      {"sv_SE", SortOrder::reverse, {"k1", "k0", "k2", "k5", "k3", "k4"}, {"k1", "k6", "k0", "k2", "k5", "k3", "k4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.order == SortOrder::forward ? " forward" : " reverse"));
    const auto sort = SortDescriptor::byText("company", c.locale, c.order);
    EXPECT_EQ(listed(sort), c.stored);
    EXPECT_EQ(fetched(sort), c.stored);
    auto added = makeJob("k6");
    added->setCompany("\xC3\xA4lpha");  // älpha
    context.insert(added);
    // With an unsaved posting in the context the result has to merge k6 into the stored rows, so
    // its place shows whether the in-memory comparison follows the same language rules.
    EXPECT_EQ(fetched(sort), c.pending);
    // The rollback removes k6 again. Without it the next case would expect an order without k6,
    // and its own insert of the key would be refused as a duplicate.
    context.rollback();
  }

  // Absent text comes first, as in any forward order: no score, or one without a fingerprint.
  EXPECT_EQ(listed(SortDescriptor::byText("score.profileFingerprint", "de_DE")),
            (Keys{"k2", "k3", "k4", "k5", "k1", "k0"}));
}

TEST_F(StoreTest, AOneOfConditionKeepsExactlyTheListedValuesInQueriesAndInMemory) {
  auto container = open();
  ModelContext context(*container);
  const std::vector<std::string> companies = {"Zug", "ACME", "acme", ""};
  for (std::size_t i = 0; i < companies.size(); ++i) {
    auto job = makeJob("k" + std::to_string(i));
    job->setCompany(companies[i]);
    // k1 has no score. The others get 40, 42 and 43, so the score conditions below can tell an
    // absent value from one that is not listed.
    if (i != 1) job->setScore(makeScore(40 + static_cast<std::int64_t>(i)));
    context.insert(job);
  }
  context.save();

  using Keys = std::vector<std::string>;
  // Runs one predicate through the attribute fetch and the record fetch, demands the same keys
  // from both, and returns them for comparison with the expected ones.
  const auto both = [&](std::vector<Condition> predicate) {
    const FetchDescriptor<Job> descriptor(std::move(predicate), {{"key"}});
    Keys fromRows;
    for (const auto& row : context.fetchAttributes(descriptor, {"key"})) fromRows.push_back(row.values.key);
    Keys fromRecords;
    for (const auto& job : context.fetch(descriptor)) fromRecords.push_back(job->key());
    EXPECT_EQ(fromRows, fromRecords);
    return fromRecords;
  };
  // The match is exact: "acme" does not bring in "ACME". The empty text is a value like any other
  // and finds k3, and a listed name no posting has does no harm.
  EXPECT_EQ(both({Attribute("company").isOneOf({std::string("acme"), std::string(""), std::string("Nobody")})}),
            (Keys{"k2", "k3"}));
  // An empty list matches nothing. It must not be taken for a condition left out, which would
  // return all four postings.
  EXPECT_EQ(both({Attribute("company").isOneOf({})}), Keys{});
  // Child attributes too; a posting without a score has no value to be one of them.
  EXPECT_EQ(both({Attribute("score.overall").isOneOf({std::int64_t{40}, std::int64_t{42}, std::int64_t{0}})}),
            (Keys{"k0", "k2"}));

  // A pending change is judged in memory by the same rule.
  context.fetchUnique<Job>(std::string("k0"))->setCompany("acme");
  auto added = makeJob("k4");
  added->setCompany("ACME");
  context.insert(added);
  const FetchDescriptor<Job> pending({Attribute("company").isOneOf({std::string("acme")})}, {{"key"}});
  Keys keys;
  for (const auto& job : context.fetch(pending)) keys.push_back(job->key());
  // k0 matches through its pending company and k2 through its stored one. The pending k4 is "ACME"
  // and stays out, so the in-memory rule respects case as the query does.
  EXPECT_EQ(keys, (Keys{"k0", "k2"}));
  // The list contains 0 on purpose: an absent score treated as a number would read as 0 and
  // wrongly match k1.
  const FetchDescriptor<Job> scored({Attribute("score.overall").isOneOf({std::int64_t{0}})}, {{"key"}});
  EXPECT_TRUE(context.fetch(scored).empty()) << "a posting without a score is none of the values";
}

TEST_F(StoreTest, ARowAtATimeFetchHandsEachRowItsOwnValuesThoughOneValueIsReused) {
  auto container = open();
  {
    ModelContext context(*container);
    // In reverse key order: an empty fingerprint, a fingerprint, none, then no score at all,
    // so each row follows one whose values it must not inherit.
    const std::vector<std::optional<std::string>> fingerprints = {std::nullopt, std::nullopt, "current", ""};
    for (int i = 0; i < 4; ++i) {
      auto job = makeJob("k" + std::to_string(i));
      job->setLocation(i == 2 ? "Berlin, a place with a name longer than the small-string buffer" : "");
      if (i != 0) {
        auto score = makeScore(40 + i);
        score->setProfileFingerprint(fingerprints[static_cast<std::size_t>(i)]);
        job->setScore(score);
      }
      context.insert(job);
    }
    context.save();
  }

  ModelContext context(*container);
  struct Seen {
    std::string key;
    std::string location;
    bool hasScore;
    std::optional<std::string> fingerprint;
  };
  std::vector<Seen> seen;
  // A caller may copy what it keeps or move it out of the reused value; either way the
  // next row must not see what the one before left.
  for (const bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving the values out" : "copying the values");
    // Each pass fills the list anew, so the expectations below hold for the copying pass and the
    // moving pass separately.
    seen.clear();
    context.forEachAttributes<Job>(FetchDescriptor<Job>({}, {{"key", SortOrder::reverse}}),
                                   {"key", "location", "score.profileFingerprint"},
                                   [&seen, moving](FetchedAttributes<Job>& row) {
                                     if (!moving) {
                                       seen.push_back({row.values.key, row.values.location, row.child.has_value(),
                                                       row.child ? row.child->profileFingerprint : std::nullopt});
                                       return;
                                     }
                                     // A string that has been moved from is valid but its content
                                     // is unspecified. The fetch must therefore set each named
                                     // value afresh for the next row, even when the new value is
                                     // empty or NULL.
                                     seen.push_back({std::move(row.values.key), std::move(row.values.location),
                                                     row.child.has_value(),
                                                     row.child ? std::move(row.child->profileFingerprint)
                                                               : std::nullopt});
                                   });
    ASSERT_EQ(seen.size(), 4u);
    const std::vector<std::string> keys = {"k3", "k2", "k1", "k0"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].key, keys[i]);
    // k3 has an empty fingerprint and k1 has none, and the two must stay distinct although both
    // pass through the same reused value.
    EXPECT_EQ(seen[0].fingerprint, std::optional<std::string>(""));
    EXPECT_EQ(seen[1].fingerprint, std::optional<std::string>("current"));
    EXPECT_EQ(seen[1].location, "Berlin, a place with a name longer than the small-string buffer");
    EXPECT_EQ(seen[2].fingerprint, std::nullopt) << "a stored NULL after a value";
    EXPECT_EQ(seen[2].location, "") << "an empty text after a long one";
    EXPECT_TRUE(seen[2].hasScore);
    EXPECT_FALSE(seen[3].hasScore) << "a posting without a score after one with a score";
  }

  // The list form gives the same rows.
  const auto rows = context.fetchAttributes<Job>(FetchDescriptor<Job>({}, {{"key", SortOrder::reverse}}),
                                                 {"key", "location", "score.profileFingerprint"});
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The list still holds the values moved out in the second pass, so this compares those with
    // rows fetched as separate objects.
    EXPECT_EQ(rows[i].values.key, seen[i].key);
    EXPECT_EQ(rows[i].values.location, seen[i].location);
    EXPECT_EQ(rows[i].child.has_value(), seen[i].hasScore);
  }
}

TEST_F(StoreTest, ALentRowReadsEachAttributeByItsPlaceInTheListAsTheValueFetchDoes) {
  auto container = open();
  {
    ModelContext context(*container);
    for (int i = 0; i < 3; ++i) {
      auto job = makeJob("k" + std::to_string(i));
      job->setLocation(i == 1 ? "Berlin, a place with a name longer than the small-string buffer" : "Hamburg");
      job->setGuardFlagged(i == 2);
      if (i != 1) job->setDeadline(instant::fromSecondsSince1970(1000 + i));
      if (i != 0) {
        auto score = makeScore(40 + i);
        // k1 has a score without a fingerprint and no deadline, while k0 has no score at all. The
        // lent row thus has to report NULL both for a stored absence and for a missing child.
        score->setProfileFingerprint(i == 2 ? std::optional<std::string>("current") : std::nullopt);
        score->setLanguageGate(i == 2 ? "FAIL" : "PASS");
        job->setScore(score);
      }
      context.insert(job);
    }
    context.save();
  }

  // The score's attributes between the posting's own: the row's columns are grouped by
  // record, so each attribute must be found by its place in this list.
  const std::vector<std::string> attributes = {"score.overall",   "location", "score.profileFingerprint",
                                               "deadline",        "guardFlagged", "score.languageGate",
                                               "key"};
  ModelContext context(*container);
  const FetchDescriptor<Job> byKey({}, {{"key"}});
  // The value fetch serves as the reference: each lent row is compared with the row at the same
  // position here, so both fetches must also agree on the order.
  const auto expected = context.fetchAttributes<Job>(byKey, attributes);
  ASSERT_EQ(expected.size(), 3u);
  std::size_t row = 0;
  context.forEachAttributeRow<Job>(byKey, attributes, [&](const AttributeRow& lent) {
    // A failed ASSERT leaves only this callback, not the test. It keeps an extra row from reading
    // past the end of the expected list.
    ASSERT_LT(row, expected.size());
    const auto& want = expected[row++];
    SCOPED_TRACE(want.values.key);
    EXPECT_EQ(lent.rowID(), want.id.rowID);
    // The numbers count places in the list above from 0: overall, location, fingerprint, deadline,
    // guardFlagged, languageGate, key. Reordering that list means changing each number here.
    EXPECT_EQ(lent.text(6), want.values.key);
    EXPECT_EQ(lent.text(1), want.values.location);
    EXPECT_EQ(lent.value<std::optional<Instant>>(3), want.values.deadline);
    EXPECT_EQ(lent.value<bool>(4), want.values.guardFlagged);
    ASSERT_EQ(lent.hasChild(), want.child.has_value());
    if (!want.child) {
      EXPECT_TRUE(lent.isNull(0)) << "no score: its attributes read as NULL";
      return;
    }
    EXPECT_EQ(lent.value<std::int64_t>(0), want.child->overall);
    // The null state is compared first, and the text is read only when there is one, so an absent
    // fingerprint is not confused with an empty text.
    EXPECT_EQ(lent.isNull(2), !want.child->profileFingerprint.has_value());
    if (want.child->profileFingerprint) {
      EXPECT_EQ(lent.text(2), *want.child->profileFingerprint);
    }
    EXPECT_EQ(lent.text(5), want.child->languageGate);
  });
  // The checks sit inside the callback, so a fetch that called it too seldom, or not at all, would
  // pass unnoticed without this count.
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(expected[2].child->languageGate, "FAIL") << "the fixture's values differ from row to row";
}

TEST_F(StoreTest, AContextKeepsOnlyRecordsThatAreHeldOrHavePendingChanges) {
  auto container = open();
  ModelContext context(*container);
  // Weak pointers let the test watch a record without keeping it alive, so expired() shows whether
  // anything else still holds it.
  std::weak_ptr<Job> inserted;
  {
    auto job = makeJob("inserted");
    job->setScore(makeScore(70));
    inserted = job;
    context.insert(job);
  }
  // Dropped by the caller, but not saved yet: the context keeps it, and saves it.
  ASSERT_FALSE(inserted.expired());
  context.save();
  EXPECT_TRUE(inserted.expired()) << "a saved record nobody holds stays in the context";
  EXPECT_EQ(storedCount(container, "Job"), 1);
  EXPECT_EQ(storedCount(container, "Score"), 1);

  std::weak_ptr<Job> fetched;
  std::weak_ptr<Job> changed;
  auto held = context.fetchUnique<Job>(std::string("inserted"));
  // The returned pointer is a temporary, so from here on only held keeps this record alive.
  fetched = context.fetchUnique<Job>(std::string("inserted"));
  EXPECT_EQ(held.get(), fetched.lock().get()) << "one row is one object while it is held";
  {
    auto other = makeJob("other");
    context.insert(other);
    context.save();
    // The variable other still holds the record at this point. Once the block ends, nothing but
    // its unsaved title gives the context a reason to keep it.
    changed = context.fetchUnique<Job>(std::string("other"));
    changed.lock()->setTitle("Changed and dropped");
  }
  ASSERT_FALSE(changed.expired()) << "a pending change is lost";
  // Letting go of the last holder and then saving removes both reasons to keep a record: a holder
  // outside and a pending change.
  held.reset();
  context.save();
  EXPECT_TRUE(fetched.expired());
  EXPECT_TRUE(changed.expired());
  ModelContext reader(*container);
  EXPECT_EQ(reader.fetchUnique<Job>(std::string("other"))->title(), "Changed and dropped");
  // A score held on its own still finds its posting.
  auto score = context.fetchUnique<Job>(std::string("inserted"))->score();
  // The posting was only a temporary in the line above and the test holds just the score, so job()
  // has to produce the posting again or have kept it.
  ASSERT_TRUE(score);
  ASSERT_TRUE(score->job());
  EXPECT_EQ(score->job()->key(), "inserted");
}

TEST_F(StoreTest, ContextsOnDifferentThreadsWriteAndReadInParallel) {
  auto container = open();
  constexpr int kThreads = 4;
  constexpr int kBatches = 20;
  std::atomic<int> failures{0};
  // The vector has its full size before any thread starts and each thread writes only its own
  // slot, so the slots need no lock.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the threads
    // are running.
    threads.emplace_back([&, t] {
      // An exception that leaves a thread's function ends the whole process, so it is caught here
      // and its text is checked after the join.
      try {
        ModelContext context(*container);
        for (int b = 0; b < kBatches; ++b) {
          for (int i = 0; i < 25; ++i) {
            // Thread, batch and index together make each key unique, so an error can only come
            // from working in parallel and not from a duplicate.
            auto job = makeJob("t" + std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(i));
            job->setScore(makeScore(i));
            context.insert(job);
          }
          context.save();
          // A reader between writes, on its own connection.
          ModelContext reader(*container);
          (void)reader.fetchCount<Job>({{Attribute("score").isNotNull()}});
        }
      } catch (const std::exception& error) {
        errors[t] = error.what();
        ++failures;
      }
    });
  }
  // The join comes before any look at errors, which the threads may still be writing until they
  // end.
  for (auto& thread : threads) thread.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(failures.load(), 0);
  // 4 threads with 20 batches of 25 make 2000 postings, each with its score. A lost batch would
  // show in both counts.
  EXPECT_EQ(storedCount(container, "Job"), kThreads * kBatches * 25);
  EXPECT_EQ(storedCount(container, "Score"), kThreads * kBatches * 25);
}

TEST_F(StoreTest, EverySuccessfulSaveOfAnyContextPostsANoticeToTheMainThread) {
  auto container = open();
  std::vector<std::set<std::string>> notices;
  auto observation = container->observeSaves([&](const StoreSaved& notice) {
    notices.emplace_back(notice.entities.begin(), notice.entities.end());
  });

  std::thread worker([&] {
    ModelContext context(*container);
    auto job = makeJob("a");
    job->setScore(makeScore(1));
    context.insert(job);
    context.save();
    context.save();  // nothing to write: no notice
  });
  // After the join both saves are done, so an empty list now means the notice is waiting in the
  // executor and did not run on the worker thread.
  worker.join();
  EXPECT_TRUE(notices.empty());  // only on the main thread
  main->drain();
  // Two saves ran but only one had anything to write, so there is exactly one notice.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (std::set<std::string>{"Job", "Score"}));

  ModelContext context(*container);
  context.insert(std::make_shared<ScrapeRun>());
  context.save();
  main->drain();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices.back(), (std::set<std::string>{"ScrapeRun"}));

  observation.cancel();
  context.insert(std::make_shared<ScrapeRun>());
  context.save();
  main->drain();
  // The third notice never arrives: after cancel() the save still happens, but the list keeps its
  // two entries.
  EXPECT_EQ(notices.size(), 2u);
}

TEST_F(StoreTest, TheMainContextSavesAboutOneSecondAfterAChangeUnlessAutosaveIsOff) {
  auto container = open();
  auto& mainContext = container->mainContext();
  EXPECT_TRUE(mainContext.autosaveEnabled());
  mainContext.insert(makeJob("a"));
  // 999 ms and then 1 ms mark the limit exactly: nothing is written before the full second, and
  // the save runs as soon as it is reached.
  main->advance(999ms);
  EXPECT_EQ(storedCount(container, "Job"), 0);
  main->advance(1ms);
  EXPECT_EQ(storedCount(container, "Job"), 1);
  EXPECT_FALSE(mainContext.hasChanges());

  // Further edits after a save start a new second.
  mainContext.fetch<Job>().front()->setTitle("Edited");
  // The timer had already fired once, so this shows that a later edit starts it again.
  main->advance(1000ms);
  EXPECT_EQ(ModelContext(*container).fetch<Job>().front()->title(), "Edited");

  mainContext.setAutosaveEnabled(false);
  mainContext.insert(makeJob("b"));
  // Ten seconds are far beyond the usual delay, so an unchanged count means that no save is
  // scheduled and not that it is late.
  main->advance(10s);
  EXPECT_EQ(storedCount(container, "Job"), 1);
  EXPECT_TRUE(mainContext.hasChanges());
}

TEST_F(StoreTest, PendingMainThreadChangesAreSavedWhenTheContainerCloses) {
  {
    auto container = open();
    // The clock is never advanced here, so the autosave second does not pass. The only thing left
    // to write the posting is the end of the container at the closing brace.
    container->mainContext().insert(makeJob("at-quit"));
  }
  auto reopened = open();
  EXPECT_EQ(storedCount(reopened, "Job"), 1);
}

TEST_F(StoreTest, AFailedAutosaveKeepsTheChangesAndReportsTheError) {
  auto container = open();
  auto& mainContext = container->mainContext();
  std::vector<StoreError::Kind> failures;
  mainContext.setAutosaveFailureHandler([&](const StoreError& error) { failures.push_back(error.kind()); });
  // The posting goes into the main context before the other context saves the same key, so neither
  // insert is refused and the clash appears only at the autosave.
  mainContext.insert(makeJob("clash"));
  {
    ModelContext other(*container);
    other.insert(makeJob("clash"));
    other.save();
  }
  main->advance(1s);
  // An autosave has no caller to throw to, so the handler is where its error can be seen.
  EXPECT_EQ(failures, std::vector<StoreError::Kind>{StoreError::Kind::duplicateKey});
  EXPECT_TRUE(mainContext.hasChanges());
  main->advance(10s);
  EXPECT_EQ(failures.size(), 1u);  // no retry loop while nothing changes

  // The next edit, here one that resolves the clash, is saved a second later.
  auto pending = mainContext.fetch<Job>({{Attribute("key") == "clash"}});
  // One of the two is the row saved by the other context, the second the pending posting. Only the
  // pending one may be renamed.
  ASSERT_EQ(pending.size(), 2u);
  for (auto& job : pending) {
    if (job->persistentModelID().isTemporary()) job->setKey("clash-2");
  }
  main->advance(1s);
  EXPECT_FALSE(mainContext.hasChanges());
  EXPECT_EQ(storedCount(container, "Job"), 2);
}

TEST_F(StoreTest, AStoreThatCannotBeOpenedSaysWhyInSQLitesWords) {
  try {
    // SQLite creates a database file that does not exist, but not the folder around it, so the
    // open has to fail.
    openModelContainer(folder / "missing-folder" / "Korvani.store");
    FAIL() << "opened";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::cannotOpen);
    EXPECT_NE(std::string(error.what()).find("unable to open database file"), std::string::npos) << error.what();
  }
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the store opens it.
  std::ofstream(folder / "garbage.store") << std::string(4096, 'x');
  try {
    // SQLite notices a wrong file header only on the first real read, not in sqlite3_open, so
    // opening a container has to touch the content for this error to come up here.
    openModelContainer(folder / "garbage.store");
    FAIL() << "opened";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::cannotOpen);
    EXPECT_NE(std::string(error.what()).find("not a database"), std::string::npos) << error.what();
  }
}

TEST_F(StoreTest, TheSchemaCarriesItsVersionAndANewerStoreIsRefused) {
  // The container is dropped at once; only the file it created is needed, to be read through a raw
  // connection.
  open();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "Korvani.store").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), modelSchema().version);
  sqlite3_finalize(statement);
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // WAL mode is recorded in the database file, so this separate connection sees the mode the store
  // chose.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  // The value 99 stands in for a later schema and works as long as the current version is below
  // it. The raw connection is closed before the store opens the file again.
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_THROW(open(), StoreError);
}

}  // namespace

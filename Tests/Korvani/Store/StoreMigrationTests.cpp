/*
 * Checks that openModelContainer brings older store files to the current schema without losing
 * records. The tests put an old file on disk through plain SQLite: they build the version-1 tables
 * and alter them, take a column back out of a current store, or restore a dump. They then open the
 * file, read the records through a ModelContext and look at the file itself through separate
 * connections. SQLite's user_version holds the schema version, so a fixture must set it to match
 * the tables it leaves. The last two tests cover a missing index and the separate table for
 * posting texts.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Support/StoreDump.h"
#include "Support/TemporaryFolder.h"

using namespace korvani;

namespace {

// The tables and indexes of a version-1 store file, as the app wrote them before posting
// texts moved to their own table.
const char* const kVersion1Schema[] = {
    R"(CREATE TABLE IF NOT EXISTS "Profile" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "name" TEXT NOT NULL DEFAULT '', "headline" TEXT NOT NULL DEFAULT '', "location" TEXT NOT NULL DEFAULT '', "email" TEXT NOT NULL DEFAULT '', "phone" TEXT NOT NULL DEFAULT '', "summary" TEXT NOT NULL DEFAULT '', "languages" TEXT NOT NULL DEFAULT '[]', "primarySkills" TEXT NOT NULL DEFAULT '[]', "secondarySkills" TEXT NOT NULL DEFAULT '[]', "experienceLines" TEXT NOT NULL DEFAULT '[]', "educationLines" TEXT NOT NULL DEFAULT '[]', "certifications" TEXT NOT NULL DEFAULT '[]', "careerGoals" TEXT NOT NULL DEFAULT '[]', "dealBreakers" TEXT NOT NULL DEFAULT '[]', "cvText" TEXT NOT NULL DEFAULT '', "cvFileName" TEXT NOT NULL DEFAULT '', "suggestedTitles" TEXT NOT NULL DEFAULT '[]', "updatedAt" INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS "SearchQuery" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "title" TEXT NOT NULL DEFAULT '', "terms" TEXT NOT NULL DEFAULT '[]', "places" TEXT NOT NULL DEFAULT '[]', "location" TEXT NOT NULL DEFAULT '', "maxAgeDays" INTEGER NOT NULL DEFAULT 0, "scrapedAt" TEXT NOT NULL DEFAULT '{}', "portals" TEXT NOT NULL DEFAULT '[]', "isEnabled" INTEGER NOT NULL DEFAULT 0, "resultLimit" INTEGER NOT NULL DEFAULT 0, "createdAt" INTEGER NOT NULL DEFAULT 0, "uuid" TEXT NOT NULL DEFAULT ''))",
    R"(CREATE TABLE IF NOT EXISTS "Job" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "key" TEXT NOT NULL DEFAULT '' UNIQUE, "title" TEXT NOT NULL DEFAULT '', "company" TEXT NOT NULL DEFAULT '', "location" TEXT NOT NULL DEFAULT '', "url" TEXT NOT NULL DEFAULT '', "portal" TEXT NOT NULL DEFAULT '', "source" TEXT NOT NULL DEFAULT '', "postedDate" INTEGER, "deadline" INTEGER, "firstSeen" INTEGER NOT NULL DEFAULT 0, "status" TEXT NOT NULL DEFAULT '', "rawDescription" TEXT NOT NULL DEFAULT '', "guardSummary" TEXT NOT NULL DEFAULT '', "guardFlagged" INTEGER NOT NULL DEFAULT 0, "fetchAttempts" INTEGER NOT NULL DEFAULT 0, "lastFetchError" TEXT NOT NULL DEFAULT '', "searchPlace" TEXT NOT NULL DEFAULT '', "searchRadiusKm" INTEGER NOT NULL DEFAULT 0, "searchID" TEXT))",
    R"(CREATE INDEX IF NOT EXISTS "Job_status_firstSeen" ON "Job" ("status", "firstSeen"))",
    R"(CREATE INDEX IF NOT EXISTS "Job_firstSeen" ON "Job" ("firstSeen"))",
    R"(CREATE TABLE IF NOT EXISTS "Score" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "technical" INTEGER NOT NULL DEFAULT 0, "experience" INTEGER NOT NULL DEFAULT 0, "behavioral" INTEGER NOT NULL DEFAULT 0, "career" INTEGER NOT NULL DEFAULT 0, "overall" INTEGER NOT NULL DEFAULT 0, "band" TEXT NOT NULL DEFAULT '', "locationVerdict" TEXT NOT NULL DEFAULT '', "languageGate" TEXT NOT NULL DEFAULT '', "languageNote" TEXT NOT NULL DEFAULT '', "strengths" TEXT NOT NULL DEFAULT '[]', "gaps" TEXT NOT NULL DEFAULT '[]', "engine" TEXT NOT NULL DEFAULT '', "profileFingerprint" TEXT, "scoredAt" INTEGER NOT NULL DEFAULT 0, "job" INTEGER REFERENCES "Job"("id") ON DELETE CASCADE))",
    R"(CREATE UNIQUE INDEX IF NOT EXISTS "Score_job" ON "Score" ("job"))",
    R"(CREATE TABLE IF NOT EXISTS "ScrapeRun" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "kind" TEXT NOT NULL DEFAULT '', "startedAt" INTEGER NOT NULL DEFAULT 0, "finishedAt" INTEGER, "found" INTEGER NOT NULL DEFAULT 0, "stored" INTEGER NOT NULL DEFAULT 0, "scored" INTEGER NOT NULL DEFAULT 0, "deferred" INTEGER NOT NULL DEFAULT 0, "healthLines" TEXT NOT NULL DEFAULT '[]', "errorText" TEXT NOT NULL DEFAULT '', "uuid" TEXT NOT NULL DEFAULT '', "searchStats" TEXT NOT NULL DEFAULT '[]'))",
};

// Rows as the version-1 app stored them: a profile, a search, a run, and postings with and
// without a text and a score.
const char* const kVersion1Rows[] = {
    R"(INSERT INTO "Profile" ("name", "primarySkills", "cvText", "updatedAt") VALUES ('Ada', '["C++","Qt"]', 'cv text', 1700000000000000000))",
    R"(INSERT INTO "SearchQuery" ("title", "terms", "places", "scrapedAt", "portals", "isEnabled", "resultLimit", "createdAt", "uuid") VALUES ('Design', '["designer"]', '[]', '{"p":1700000000.5}', '["jobs-ch"]', 1, 20, 1700000000000000000, '8F2C1B0E-3D4A-4B6C-9E7F-0A1B2C3D4E5F'))",
    R"(INSERT INTO "Job" ("id", "key", "title", "company", "location", "url", "portal", "source", "postedDate", "deadline", "firstSeen", "status", "rawDescription", "guardSummary", "guardFlagged", "fetchAttempts", "lastFetchError", "searchPlace", "searchRadiusKm", "searchID") VALUES (7, 'acme_engineer', 'Engineer', 'Acme', 'Berlin', 'https://example.com/7', 'jobs-ch', 'cli', 1699990000000000000, 1701000000000000000, 1700000000000000000, 'scored', 'Line one
''quoted'' "text" €', 'guarded', 1, 2, 'timeout', 'Berlin', 25, '8F2C1B0E-3D4A-4B6C-9E7F-0A1B2C3D4E5F'))",
    R"(INSERT INTO "Job" ("id", "key", "title", "company", "url", "firstSeen", "status", "rawDescription") VALUES (9, 'blank_text', 'Unreadable', 'Beta', 'https://example.com/9', 1700000100000000000, 'new', ''))",
    R"(INSERT INTO "Job" ("id", "key", "title", "company", "url", "firstSeen", "status", "rawDescription") VALUES (12, 'unscored', 'Designer', 'Gamma', 'https://example.com/12', 1700000200000000000, 'new', 'A text to score'))",
    R"(INSERT INTO "Score" ("technical", "experience", "behavioral", "career", "overall", "band", "locationVerdict", "languageGate", "languageNote", "strengths", "gaps", "engine", "profileFingerprint", "scoredAt", "job") VALUES (80, 70, 60, 50, 72, 'Strong', 'PASS', 'FAIL', 'German needed', '["C++"]', '["Go"]', 'Claude', 'abc', 1700000050000000000, 7))",
    R"(INSERT INTO "ScrapeRun" ("kind", "startedAt", "found", "healthLines", "uuid", "searchStats") VALUES ('daily', 1700000000000000000, 3, '["ok"]', '1F2C1B0E-3D4A-4B6C-9E7F-0A1B2C3D4E5F', '[]'))",
};

// Runs one fixture statement and marks the test failed with SQLite's message if it does not
// succeed. FAIL returns from this function alone, so the caller carries on with its next
// statement; it also requires the return type to stay void.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before sqlite3_free releases the buffer, which sqlite3_exec allocated and the caller
    // has to free.
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    FAIL() << "The fixture statement failed: " << text << "\n" << sql;
  }
}

std::vector<std::string> columnsOf(const std::filesystem::path& file, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(\"") + table + "\")").c_str(), -1, &statement, nullptr);
  std::vector<std::string> names;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Column 1 of table_info is the column's name. The text must be copied now, because the next
    // step invalidates the pointer.
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return names;
}

// Returns the first column of the first row as an integer, or -1 when there is no row or the
// statement cannot be prepared. Callers must therefore not use it where -1 is an ordinary result.
std::int64_t scalar(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  std::int64_t value = -1;
  if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

class StoreMigrationTest : public ::testing::Test {
 protected:
  // Leaves a closed version-1 file at the fixture's path. It expects no file there, as the rows
  // carry fixed ids and a unique key, so a test that calls it in a loop removes the file first.
  void writeVersion1Store() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Both settings come before BEGIN: SQLite cannot switch to WAL inside a transaction, and it
    // ignores a change of foreign_keys there.
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA foreign_keys = ON");
    exec(db, "BEGIN");
    for (const char* sql : kVersion1Schema) exec(db, sql);
    // The order of the rows matters with foreign keys on: the score refers to posting 7, so that
    // posting has to be inserted before it.
    for (const char* sql : kVersion1Rows) exec(db, sql);
    // Set inside the transaction, so the version number and the tables it describes are committed
    // together.
    exec(db, "PRAGMA user_version = 1");
    exec(db, "COMMIT");
    sqlite3_close(db);
  }

  // Must stay declared before the path below, whose initialiser uses it; members are initialised
  // in the order of their declaration.
  korvani::testing::TemporaryFolder folder;
  std::filesystem::path file = folder / "Korvani.store";
};

TEST_F(StoreMigrationTest, AVersion1StoreOpensAsTheCurrentVersionWithEveryRecordAndTextKept) {
  writeVersion1Store();
  ASSERT_NE(std::find(columnsOf(file, "Job").begin(), columnsOf(file, "Job").end(), "rawDescription"),
            columnsOf(file, "Job").end());

  auto container = openModelContainer(file);
  // The expected number comes from the schema itself, so this check stays valid when the version
  // is raised.
  EXPECT_EQ(scalar(file, "PRAGMA user_version"), modelSchema().version);
  const auto jobColumns = columnsOf(file, "Job");
  EXPECT_EQ(std::find(jobColumns.begin(), jobColumns.end(), "rawDescription"), jobColumns.end())
      << "the posting rows still carry the text";
  // One row for each of the postings 7, 9 and 12. Posting 9 has an empty text and gets a row all
  // the same.
  EXPECT_EQ(scalar(file, "SELECT COUNT(*) FROM \"JobText\""), 3);

  ModelContext context(*container);
  auto acme = context.fetchUnique<Job>(std::string("acme_engineer"));
  ASSERT_TRUE(acme);
  // Row ids have to survive the upgrade, because the score and the moved text both refer to the
  // posting by its id.
  EXPECT_EQ(acme->persistentModelID().rowID, 7);
  // The doubled quotes in the fixture are SQL's way of writing one quote, and the three escaped
  // bytes are the euro sign in UTF-8. The text also holds a line break, so a change to quoting,
  // encoding or line ends would show.
  EXPECT_EQ(acme->rawDescription(), "Line one\n'quoted' \"text\" \xE2\x82\xAC");
  EXPECT_EQ(acme->title(), "Engineer");
  EXPECT_EQ(acme->company(), "Acme");
  EXPECT_EQ(acme->location(), "Berlin");
  EXPECT_EQ(acme->portal(), "jobs-ch");
  EXPECT_EQ(acme->postedDate(), store::decodeInstant(1699990000000000000));
  EXPECT_EQ(acme->deadline(), store::decodeInstant(1701000000000000000));
  EXPECT_EQ(acme->firstSeen(), store::decodeInstant(1700000000000000000));
  EXPECT_EQ(acme->status(), "scored");
  EXPECT_EQ(acme->guardSummary(), "guarded");
  EXPECT_TRUE(acme->guardFlagged());
  EXPECT_EQ(acme->fetchAttempts(), 2);
  EXPECT_EQ(acme->lastFetchError(), "timeout");
  // Version 1 had no such column, so the value comes from the upgrade.
  EXPECT_EQ(acme->scoreAttempts(), 0);
  EXPECT_EQ(acme->searchPlace(), "Berlin");
  EXPECT_EQ(acme->searchRadiusKm(), 25);
  ASSERT_TRUE(acme->searchID());
  EXPECT_EQ(acme->searchID()->string(), "8F2C1B0E-3D4A-4B6C-9E7F-0A1B2C3D4E5F");
  ASSERT_TRUE(acme->score());
  EXPECT_EQ(acme->score()->overall(), 72);
  EXPECT_EQ(acme->score()->languageGate(), "FAIL");
  EXPECT_EQ(acme->score()->strengths(), (std::vector<std::string>{"C++"}));
  EXPECT_EQ(acme->score()->profileFingerprint(), std::optional<std::string>("abc"));
  EXPECT_TRUE(acme->isVetoed());

  EXPECT_EQ(context.fetchUnique<Job>(std::string("blank_text"))->rawDescription(), "");
  EXPECT_EQ(context.fetchUnique<Job>(std::string("unscored"))->rawDescription(), "A text to score");
  EXPECT_FALSE(context.fetchUnique<Job>(std::string("unscored"))->score());
  // Conditions on the moved text still select by it.
  EXPECT_EQ(context.fetchCount<Job>({{Attribute("rawDescription") != ""}}), 2);

  ASSERT_EQ(context.fetch<Profile>().size(), 1u);
  EXPECT_EQ(context.fetch<Profile>().front()->primarySkills(), (std::vector<std::string>{"C++", "Qt"}));
  EXPECT_EQ(context.fetch<SearchQuery>().front()->terms(), (std::vector<std::string>{"designer"}));
  EXPECT_EQ(context.fetch<ScrapeRun>().front()->healthLines(), (std::vector<std::string>{"ok"}));

  // Opening again changes nothing.
  container.reset();
  auto again = openModelContainer(file);
  ModelContext second(*again);
  EXPECT_EQ(second.fetchUnique<Job>(std::string("acme_engineer"))->rawDescription(),
            "Line one\n'quoted' \"text\" \xE2\x82\xAC");
  EXPECT_EQ(second.fetchCount<Job>(), 3);
  // The check returns one row for each broken reference, so -1 here means no row at all. A broken
  // reference would put a table's name in the first column, which reads as an integer of 0 and
  // fails the comparison.
  EXPECT_EQ(scalar(file, "PRAGMA foreign_key_check"), -1) << "a reference points nowhere";
}

// A version-2 store (posting texts in their own table, no count of scoring passes that gave a
// posting up) opens with every posting never given up, and waiting postings are still read.
TEST_F(StoreMigrationTest, AVersion2StoreOpensWithEveryPostingNeverGivenUp) {
  writeVersion1Store();
  {
    // What version 2 did to it: the texts moved out of the posting rows.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    exec(db, "BEGIN");
    // The id is both the primary key and the reference to the posting, so a posting has at most
    // one text and the text is deleted with it.
    exec(db, R"(CREATE TABLE "JobText" ("id" INTEGER PRIMARY KEY REFERENCES "Job"("id") ON DELETE CASCADE, )"
             R"("rawDescription" TEXT NOT NULL DEFAULT ''))");
    // The copy must come before the column is dropped, or the texts would be gone.
    exec(db, R"(INSERT INTO "JobText" ("id", "rawDescription") SELECT "id", "rawDescription" FROM "Job")");
    exec(db, R"(ALTER TABLE "Job" DROP COLUMN "rawDescription")");
    exec(db, "PRAGMA user_version = 2");
    exec(db, "COMMIT");
    sqlite3_close(db);
  }
  const auto before = columnsOf(file, "Job");
  // Makes sure the fixture really lacks the column. Otherwise the zeros below could come from the
  // fixture and would say nothing about the upgrade.
  ASSERT_EQ(std::find(before.begin(), before.end(), "scoreAttempts"), before.end());

  auto container = openModelContainer(file);
  EXPECT_EQ(scalar(file, "PRAGMA user_version"), modelSchema().version);
  ModelContext context(*container);
  ASSERT_EQ(context.fetchCount<Job>(), 3);
  for (const auto& job : context.fetch<Job>()) EXPECT_EQ(job->scoreAttempts(), 0) << job->key();
  auto unscored = context.fetchUnique<Job>(std::string("unscored"));
  EXPECT_EQ(unscored->rawDescription(), "A text to score");
  EXPECT_EQ(context.fetchUnique<Job>(std::string("acme_engineer"))->score()->overall(), 72);

  // The count is kept like any other field.
  unscored->setScoreAttempts(2);
  context.save();
  container.reset();
  auto again = openModelContainer(file);
  ModelContext second(*again);
  EXPECT_EQ(second.fetchUnique<Job>(std::string("unscored"))->scoreAttempts(), 2);
  EXPECT_EQ(scalar(file, "PRAGMA user_version"), modelSchema().version);
}

// A version-3 store kept the profile's documents as one text that every update added to
// (three updates of cv.pdf and a letter). It opens with each document kept on its own and
// not a character of that text lost, and no draft applied yet; a text that cannot be told
// apart by its names is kept whole as one document, named by them.
TEST_F(StoreMigrationTest, AVersion3StoreKeepsTheProfilesTextAsItsDocumentsWithNothingLost) {
  // Four documents under three headings for cv.pdf and one for letter.pdf. The letter has a blank
  // line within it, so a blank line alone does not end a document; splitting there would cut the
  // letter in two.
  const std::string text =
      "Document: cv.pdf\nAda Lovelace, analyst, 2019\n\nDocument: cv.pdf\nAda Lovelace, analyst, 2021\n\n"
      "Document: letter.pdf\nDear team,\n\nI would like to join.\n\nDocument: cv.pdf\nAda Lovelace, data lead";
  // One stored profile and what it should become: text and names go into the old cvText and
  // cvFileName columns, and documents is the expected result.
  struct Case {
    const char* what;
    std::string text;
    std::string names;
    std::vector<ProfileDocument> documents;
  };
  // In the first case the four names match the four headings in order, so the text is split. In
  // the second a single name stands against four headings, so the text stays whole under that
  // name. Without names the document is called "Earlier documents", and an empty text gives no
  // document.
  const std::vector<Case> cases = {
      {"documents added by updates", text, "cv.pdf, cv.pdf, letter.pdf, cv.pdf",
       {{"cv.pdf", "Ada Lovelace, analyst, 2019"},
        {"cv.pdf", "Ada Lovelace, analyst, 2021"},
        {"letter.pdf", "Dear team,\n\nI would like to join."},
        {"cv.pdf", "Ada Lovelace, data lead"}}},
      {"names that are not the text's", text, "resume.pdf", {{"resume.pdf", text}}},
      {"a text without its names", "cv text", "", {{"Earlier documents", "cv text"}}},
      {"no text", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new file, since CREATE TABLE "JobText" below would fail on one left
    // by the case before. That case's container was released at the end of its round.
    std::filesystem::remove(file);
    writeVersion1Store();
    {
      // What versions 2 and 3 did to it, and the profile's text.
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      exec(db, "BEGIN");
      exec(db, R"(CREATE TABLE "JobText" ("id" INTEGER PRIMARY KEY REFERENCES "Job"("id") ON DELETE CASCADE, )"
               R"("rawDescription" TEXT NOT NULL DEFAULT ''))");
      exec(db, R"(INSERT INTO "JobText" ("id", "rawDescription") SELECT "id", "rawDescription" FROM "Job")");
      exec(db, R"(ALTER TABLE "Job" DROP COLUMN "rawDescription")");
      // This column is what sets a version-3 posting table apart from the version-2 one built in
      // the test above.
      exec(db, R"(ALTER TABLE "Job" ADD COLUMN "scoreAttempts" INTEGER NOT NULL DEFAULT 0)");
      sqlite3_stmt* update = nullptr;
      // The texts are bound rather than pasted in, so their line breaks and quotes need no
      // escaping. There is no WHERE clause because the fixture has a single profile row.
      ASSERT_EQ(sqlite3_prepare_v2(db, R"(UPDATE "Profile" SET "cvText" = ?, "cvFileName" = ?)", -1, &update, nullptr),
                SQLITE_OK);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and -1 lets it find the end
      // by the terminating zero.
      sqlite3_bind_text(update, 1, c.text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 2, c.names.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(update), SQLITE_DONE);
      // Must happen before the connection is closed: sqlite3_close refuses while a statement is
      // still open, and the file would stay in use.
      sqlite3_finalize(update);
      exec(db, "PRAGMA user_version = 3");
      exec(db, "COMMIT");
      sqlite3_close(db);
    }

    auto container = openModelContainer(file);
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), modelSchema().version);
    ModelContext context(*container);
    const auto profiles = context.fetch<Profile>();
    ASSERT_EQ(profiles.size(), 1u);
    const auto& profile = *profiles.front();
    EXPECT_EQ(profile.documents(), c.documents);
    // The old whole text can still be read, and it must equal what the expected documents give
    // when combined.
    EXPECT_EQ(profile.cvText(), ProfileDocument::combinedText(c.documents));
    // Holds for the first case, with four documents, and the last, with no text. There the
    // combined text must equal the stored one to the character, headings included. The two cases
    // with one document are covered by the search below.
    if (c.documents.size() > 1 || c.text.empty()) {
      EXPECT_EQ(profile.cvText(), c.text) << "the text changed";
    }
    for (const auto& document : profile.documents()) {
      EXPECT_NE(c.text.find(document.text), std::string::npos) << "a document's text is not the stored text's";
    }
    EXPECT_FALSE(profile.appliedDraft());
    EXPECT_EQ(profile.name(), "Ada");
    EXPECT_EQ(profile.primarySkills(), (std::vector<std::string>{"C++", "Qt"}));
  }
}

// A version-4 store knew a built profile only by its document text. It opens with every
// profile that has one remembered as built, so removing its last document leaves it built; a
// profile without a text is not taken for built.
TEST_F(StoreMigrationTest, AVersion4StoreRemembersTheProfilesBuiltFromDocuments) {
  {
    // Builds the profiles through the current models; the block after this one then turns the file
    // back into a version-4 store. The container is released at the end of its scope, before
    // SQLite opens the file directly.
    auto container = openModelContainer(file);
    ModelContext context(*container);
    const std::pair<const char*, std::vector<ProfileDocument>> profiles[] = {
        {"Ada", {{"cv.pdf", "Ada Lovelace, analyst"}}},
        {"Grace", {}},
    };
    for (const auto& [name, documents] : profiles) {
      auto profile = std::make_shared<Profile>();
      profile->setName(name);
      profile->setPrimarySkills({"Python"});
      profile->setDocuments(documents);
      context.insert(profile);
    }
    auto blank = std::make_shared<Profile>();
    blank->setName("Blank");
    blank->setPrimarySkills({"Python"});
    // Three characters of white space: the text is not empty, yet it must not count as a document.
    // A rule that just compared the text with '' would wrongly take this profile for built.
    blank->setCvText(" \n\t");
    context.insert(blank);
    context.save();
  }
  {
    // What version 4 had: no such column.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Removes the one column this test is about. The rest of the table stays as the current schema
    // made it.
    exec(db, R"(ALTER TABLE "Profile" DROP COLUMN "builtFromDocuments")");
    // Without the lower number the store would count as current, and the step that fills the
    // column would not run.
    exec(db, "PRAGMA user_version = 4");
    sqlite3_close(db);
  }

  auto container = openModelContainer(file);
  EXPECT_EQ(scalar(file, "PRAGMA user_version"), modelSchema().version);
  ModelContext context(*container);
  // Looked up by name, so the test does not depend on the order in which profiles are fetched.
  std::map<std::string, std::shared_ptr<Profile>> byName;
  for (const auto& profile : context.fetch<Profile>()) byName[profile->name()] = profile;
  // Has to stop the test on a wrong count, because operator[] below would add a null pointer for a
  // missing name, and the test would then dereference it.
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_TRUE(byName["Ada"]->builtFromDocuments());
  EXPECT_EQ(byName["Ada"]->documents(), (std::vector<ProfileDocument>{{"cv.pdf", "Ada Lovelace, analyst"}}));
  EXPECT_FALSE(byName["Grace"]->builtFromDocuments());
  EXPECT_FALSE(byName["Blank"]->builtFromDocuments());
  EXPECT_FALSE(byName["Blank"]->hasSourceProfile());

  // From here on the document text can no longer show that the profile was built. Only the
  // remembered mark is left, and the store is saved, closed and opened again to prove that it is
  // in the file.
  byName["Ada"]->setDocuments({});
  context.save();
  container.reset();
  auto again = openModelContainer(file);
  ModelContext second(*again);
  for (const auto& profile : second.fetch<Profile>()) {
    EXPECT_EQ(profile->hasSourceProfile(), profile->name() == "Ada") << profile->name();
  }
}

// A store from before searches kept the starts their windows owe: every search keeps its
// last-search moments and owes nothing; a start kept from then on stays.
TEST_F(StoreMigrationTest, AStoreBeforeWindowStartsKeepsItsSearchesAndTheyOweNothing) {
  // The half second has an exact binary form, so the moment is not blurred by rounding when it is
  // built from a double.
  const auto lastSearched = instant::fromSecondsSince1970(1'700'000'000.5);
  {
    auto container = openModelContainer(file);
    ModelContext context(*container);
    auto search = std::make_shared<SearchQuery>("Design", std::vector<std::string>{"designer"}, "Zurich");
    // The literal is split because a hex escape takes in every hex digit that follows it: joined
    // up, \x1f would swallow the 0 in one place and the "de" of "designer" in another. "Zurich"
    // can follow directly, as Z is not a hex digit.
    search->setScrapedAt({{"jobs-ch\x1fZurich\x1f" "0\x1f" "designer", lastSearched}});
    context.insert(search);
    context.save();
  }
  {
    // What the version before had: no such column.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    exec(db, R"(ALTER TABLE "SearchQuery" DROP COLUMN "windowStarts")");
    // One below the current version, whatever that is, so opening the file runs the last migration
    // step.
    exec(db, ("PRAGMA user_version = " + std::to_string(modelSchema().version - 1)).c_str());
    sqlite3_close(db);
  }

  {
    auto container = openModelContainer(file);
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), modelSchema().version);
    ModelContext context(*container);
    const auto searches = context.fetch<SearchQuery>();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0]->scrapedAt().size(), 1u);
    // Empty and not copied from scrapedAt, which still has its one entry: a search from the older
    // store owes nothing.
    EXPECT_TRUE(searches[0]->windowStarts().empty());
    // Saved after the upgrade and read back by a new container below, which shows that a later
    // open does not empty the field again.
    searches[0]->setWindowStarts({{"jobs-ch\x1fZurich\x1f" "0\x1f" "designer", lastSearched}});
    context.save();
  }
  auto again = openModelContainer(file);
  ModelContext context(*again);
  EXPECT_EQ(context.fetch<SearchQuery>().at(0)->windowStarts().size(), 1u);
}

// The store the last release (version 4) left a user who built the profile from a CV on the
// Profile page and then removed that document, as the release wrote it; and the same store as
// the version-5 rule upgraded it, which took the profile for never built. Both open with the
// profile built, as it was left: no document, every field and the search kept.
TEST_F(StoreMigrationTest, AProfileTheLastReleaseBuiltStaysBuiltWithoutItsDocuments) {
  const auto dump = std::filesystem::path(KORVANI_FIXTURES_DIR) / "stores" / "last-release-built-without-documents.sql";
  // In the first round the dump is opened directly. In the second it is first taken to version 5
  // by that version's own steps and then opened, so both ways to the current version are covered.
  for (const int upgradedTo : {4, 5}) {
    SCOPED_TRACE(upgradedTo);
    std::filesystem::remove(file);
    // An empty string is the result that counts as success here; anything else is shown in the
    // failure.
    ASSERT_EQ(korvani::testing::restoreStore(dump, file), "");
    ASSERT_EQ(scalar(file, "PRAGMA user_version"), 4);
    if (upgradedTo == 5) {
      // A copy of the current schema, cut back so that opening stops at version 5. Steps that
      // start at 5 or later are erased and the earlier ones stay: a step from 4 is kept, a step
      // from 5 is not.
      Schema five = modelSchema();
      five.version = 5;
      std::erase_if(five.migrations, [](const Migration& step) { return step.from >= 5; });
      // The container is released at once, so the file is closed before it is read directly and
      // opened again.
      ModelContainer::open(file, five).reset();
      // Confirms the starting point of this round: the version-5 rule left the profile marked as
      // not built, so a later step must be what sets the mark.
      ASSERT_EQ(scalar(file, "SELECT \"builtFromDocuments\" FROM \"Profile\""), 0);
    }

    auto container = openModelContainer(file);
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), modelSchema().version);
    ModelContext context(*container);
    const auto profiles = context.fetch<Profile>();
    ASSERT_EQ(profiles.size(), 1u);
    const auto& profile = *profiles.front();
    // With no document and no text left, the mark cannot be derived from either one and has to
    // come from something else in the store.
    EXPECT_TRUE(profile.builtFromDocuments());
    EXPECT_TRUE(profile.hasSourceProfile()) << "a run would be refused: finish setup first";
    EXPECT_TRUE(profile.documents().empty());
    EXPECT_EQ(profile.cvText(), "");
    EXPECT_EQ(profile.name(), "Ada Lovelace");
    EXPECT_EQ(profile.primarySkills(), (std::vector<std::string>{"Python", "SQL", "Forecasting"}));
    EXPECT_TRUE(profile.appliedDraft());
    ASSERT_EQ(context.fetch<SearchQuery>().size(), 1u);
  }
}

TEST_F(StoreMigrationTest, AStoreWithoutALaterIndexGainsItAtOpenAndKeepsItsVersion) {
  // A current store as a build before the index wrote it; a build with the index must
  // still open a file of its own version, and an older build must still open the file
  // afterwards, so the version stays.
  struct Case {
    // The index to remove, and the failure message saying what reading would cost without it.
    const char* index;
    const char* withoutIt;
  };
  const Case cases[] = {
      {"Score_overall", "listing matches best first would sort every posting"},
      {"Job_list", "the match list's read would sort every run of equal dates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    std::filesystem::remove(file);
    // Creates a current store and closes it again, so the index can be dropped over a separate
    // connection.
    openModelContainer(file).reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    exec(db, ("DROP INDEX IF EXISTS \"" + std::string(c.index) + "\"").c_str());
    sqlite3_close(db);
    // Read before the container opens the file, so the last check compares the versions before and
    // after that open.
    const auto version = scalar(file, "PRAGMA user_version");
    const std::string indexed =
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + std::string(c.index) + "'";
    // Shows that the index is really missing. Otherwise finding it after the open would prove
    // nothing.
    ASSERT_EQ(scalar(file, indexed.c_str()), 0);

    auto container = openModelContainer(file);
    // The version already matches, so the index has to be created by the open itself and not by a
    // step tied to a version change.
    EXPECT_EQ(scalar(file, indexed.c_str()), 1) << c.withoutIt;
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), version);
  }
}

TEST_F(StoreMigrationTest, TextsAreWrittenChangedAndDeletedWithTheirPosting) {
  auto container = openModelContainer(file);
  {
    ModelContext context(*container);
    auto job = std::make_shared<Job>("k1", "Engineer", "Acme", "https://example.com/1");
    job->setRawDescription("first");
    context.insert(job);
    context.save();
    // The posting is already stored, so this save has to change the existing text row instead of
    // adding one.
    job->setRawDescription("second");
    context.save();
  }
  {
    // A new context has none of the first one's objects, so the text it returns comes from the
    // store.
    ModelContext context(*container);
    auto job = context.fetchUnique<Job>(std::string("k1"));
    EXPECT_EQ(job->rawDescription(), "second");
    context.deleteModel(job);
    context.save();
  }
  // Counted directly in the file, because a text row left behind without its posting would not
  // show up when postings are fetched.
  EXPECT_EQ(scalar(file, "SELECT COUNT(*) FROM \"JobText\""), 0);
  EXPECT_EQ(scalar(file, "SELECT COUNT(*) FROM \"Job\""), 0);
}

}  // namespace

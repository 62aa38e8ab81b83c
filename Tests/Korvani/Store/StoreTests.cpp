/*
 * Checks how Store picks, guards and opens its database. The tests build a launch environment with
 * launch(), pass it to Store::choose, Store::url or Store::makeContainer, and compare the chosen
 * file or the kind and text of the Store::Failure thrown. The StoreTest fixture first points
 * XDG_DATA_HOME at a folder of its own, so the default store resolves there. Later tests write
 * through a real container and then inspect modes, bytes and links on disk; they close a container
 * before altering its files from outside.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Store/Store.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "Support/StoreLaunch.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::launch;
using testing::TemporaryFolder;

// Compared character for character with what(), so a change to the wording of the refusal has to
// be made here as well.
constexpr const char* refusal =
    "KORVANI refused before opening a database: test modes require APP_STORE to name a regular file under /tmp or "
    "$TMPDIR";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default location must land in a folder of the test's own.
    previousData_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("XDG_DATA_HOME", (data.path()).c_str(), 1);
  }
  void TearDown() override {
    // An unset variable and an empty one are different states, so the optional records which it
    // was: no value means unset again, not set to "".
    if (previousData_) {
      setenv("XDG_DATA_HOME", previousData_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  // Holds only while XDG_DATA_HOME points at data, that is, between SetUp and TearDown.
  std::filesystem::path defaultStore() const { return data.path() / "Korvani" / "Korvani.store"; }

  // A folder strictly inside /tmp (the first of the two temporary folders).
  TemporaryFolder data;
  std::optional<std::string> previousData_;
};

// One launch and its outcome. The first three outcomes are returned by Store::choose; refused
// means that it throws.
struct ChoiceCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> variables;
  enum { defaultStore, namedStore, temporaryStore, refused } expected;
};

TEST_F(StoreTest, ChoosesTheStoreByLaunchMode) {
  // The process id keeps test processes running side by side out of each other's folder. Only the
  // parent folder is made, so the store file itself does not exist when it is chosen.
  const std::string tmpStore = "/tmp/korvani-store-test-" + std::to_string(getpid()) + "/new.store";
  std::filesystem::create_directories(std::filesystem::path(tmpStore).parent_path());
  // Everything of a test run lies under /tmp, so "elsewhere" is a path that need not exist.
  const std::string elsewhere = "/korvani-not-temporary/elsewhere.store";

  const std::vector<ChoiceCase> cases = {
      {"normal launch", {}, {}, ChoiceCase::defaultStore},
      {"APP_STORE names a store, taken unchecked", {}, {{"APP_STORE", elsewhere}}, ChoiceCase::namedStore},
      {"empty APP_STORE counts as unset", {}, {{"APP_STORE", ""}}, ChoiceCase::defaultStore},
      {"self test on a new file under /tmp", {"--selftest"}, {{"APP_STORE", tmpStore}}, ChoiceCase::temporaryStore},
      {"self test without APP_STORE", {"--selftest"}, {}, ChoiceCase::refused},
      {"self test with an empty APP_STORE", {"--selftest"}, {{"APP_STORE", ""}}, ChoiceCase::refused},
      {"self test on a store outside the temporary folders", {"--selftest"}, {{"APP_STORE", elsewhere}},
       ChoiceCase::refused},
      {"self test on /tmp itself", {"--selftest"}, {{"APP_STORE", "/tmp"}}, ChoiceCase::refused},
      {"self test on a relative path", {"--selftest"}, {{"APP_STORE", "tmp/x.store"}}, ChoiceCase::refused},
      {"scrape without a store", {"--scrape"}, {}, ChoiceCase::refused},
      {"scrape with --real uses the real store", {"--real", "--scrape"}, {}, ChoiceCase::defaultStore},
      {"scrape on a temporary store", {"--scrape"}, {{"APP_STORE", tmpStore}}, ChoiceCase::temporaryStore},
      {"an argument holding --scrape is not --scrape", {"--scraper"}, {}, ChoiceCase::defaultStore},
      {"APP_SEED 1 needs a temporary store", {}, {{"APP_SEED", "1"}}, ChoiceCase::refused},
      {"APP_SEED 0 is a normal launch", {}, {{"APP_SEED", "0"}}, ChoiceCase::defaultStore},
      {"APP_SEED true is a normal launch", {}, {{"APP_SEED", "true"}}, ChoiceCase::defaultStore},
      {"APP_SNAPSHOT with any text needs a temporary store", {}, {{"APP_SNAPSHOT", "no"}}, ChoiceCase::refused},
      {"APP_SNAPSHOT empty is a normal launch", {}, {{"APP_SNAPSHOT", ""}}, ChoiceCase::defaultStore},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = launch(c.arguments, c.variables);
    // Refusals are handled before the plain call below, where the exception would leave the test
    // body and end the whole table. ADD_FAILURE records and carries on, so it is reached only if
    // choose returned.
    if (c.expected == ChoiceCase::refused) {
      try {
        Store::choose(environment);
        ADD_FAILURE() << "not refused";
      } catch (const Store::Failure& failure) {
        EXPECT_EQ(failure.kind(), Store::Failure::Kind::temporaryStoreRefused);
        EXPECT_STREQ(failure.what(), refusal);
      }
      continue;
    }
    auto choice = Store::choose(environment);
    switch (c.expected) {
      case ChoiceCase::defaultStore:
        EXPECT_EQ(choice.file, defaultStore());
        EXPECT_FALSE(choice.isTemporary);
        // Nothing in the test makes this folder, so on the first row its presence shows that it
        // was created on the way to the choice.
        EXPECT_TRUE(std::filesystem::is_directory(defaultStore().parent_path()));
        break;
      case ChoiceCase::namedStore:
        // The parent folder of this path is never made here, so getting the path back unchanged
        // shows that a normal launch does not test it.
        EXPECT_EQ(choice.file, elsewhere);
        EXPECT_FALSE(choice.isTemporary);
        break;
      case ChoiceCase::temporaryStore:
        // The file does not exist yet, so weakly_canonical resolves links in the part of the path
        // that does and appends the rest. The expected path therefore still matches where /tmp is
        // itself a link.
        EXPECT_EQ(choice.file, std::filesystem::weakly_canonical(tmpStore));
        EXPECT_TRUE(choice.isTemporary);
        break;
      case ChoiceCase::refused:
        break;
    }
  }
  std::filesystem::remove_all(std::filesystem::path(tmpStore).parent_path());
}

TEST_F(StoreTest, TheOverrideFlagIsAnyNonEmptyAPP_STORE) {
  EXPECT_FALSE(Store::isOverridden(launch({}, {})));
  EXPECT_FALSE(Store::isOverridden(launch({}, {{"APP_STORE", ""}})));
  // A relative path counts as an override here, although the table above has a self test refuse
  // one: the flag asks whether a store was named, not whether it is acceptable.
  EXPECT_TRUE(Store::isOverridden(launch({}, {{"APP_STORE", "relative.store"}})));
}

TEST_F(StoreTest, ATemporaryStoreWithASecondHardLinkIsRefused) {
  TemporaryFolder folder;  // under $TMPDIR, the second temporary folder
  const auto store = folder / "linked.store";
  // The unnamed stream closes at the end of the statement and leaves an empty file with one name.
  std::ofstream(store) << "";
  auto environment = launch({"--selftest"}, {{"APP_STORE", store.string()}});
  // The same environment is accepted first, so the refusal below can only come from the second
  // link.
  EXPECT_TRUE(Store::choose(environment).isTemporary);

  std::filesystem::create_hard_link(store, folder / "second-name");
  EXPECT_THROW(Store::choose(environment), Store::Failure);
}

TEST_F(StoreTest, ABenchmarkVariableRefusesStartUpBeforeAnythingElse) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> line;
  };
  // The first row shows that the match variable wins when both are set. In the second, APP_SEED
  // without a store would be refused by itself, yet the benchmark message comes first. The third
  // shows that only the exact text "1" counts: "true" and "01" start normally.
  const std::vector<Case> cases = {
      {{{"APP_MATCH_BENCHMARK", "1"}, {"APP_INGEST_BENCHMARK", "1"}},
       "APP_MATCH_BENCHMARK moved to the harness. Run: build/Benchmarks/StoreBenchmarks --benchmark_filter=Matches"},
      {{{"APP_INGEST_BENCHMARK", "1"}, {"APP_SEED", "1"}},
       "APP_INGEST_BENCHMARK moved to the harness. Run: build/Benchmarks/StoreBenchmarks "
       "--benchmark_filter=Ingestion"},
      {{{"APP_MATCH_BENCHMARK", "true"}, {"APP_INGEST_BENCHMARK", "01"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    try {
      auto choice = Store::choose(launch({}, c.variables));
      // The streamed text is evaluated only when the expectation fails, which is when line holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(c.line) << "not refused: " << *c.line;
    } catch (const Store::Failure& failure) {
      ASSERT_TRUE(c.line) << failure.what();
      EXPECT_EQ(failure.kind(), Store::Failure::Kind::benchmarkMoved);
      EXPECT_EQ(failure.what(), *c.line);
    }
  }
}

TEST_F(StoreTest, MakeContainerOpensTheChosenFileAndNamesAStoreItCannotOpen) {
  TemporaryFolder folder;
  const auto store = folder / "fresh.store";
  auto container = Store::makeContainer(launch({"--selftest"}, {{"APP_STORE", store.string()}}));
  ASSERT_TRUE(container);
  EXPECT_TRUE(std::filesystem::exists(store));
  // All five record types can be stored.
  auto& context = container->mainContext();
  EXPECT_EQ(context.fetchCount<Profile>(), 0);
  EXPECT_EQ(context.fetchCount<SearchQuery>(), 0);
  EXPECT_EQ(context.fetchCount<Job>(), 0);
  EXPECT_EQ(context.fetchCount<Score>(), 0);
  EXPECT_EQ(context.fetchCount<ScrapeRun>(), 0);
  container.reset();

  // A folder where the file should be cannot be opened as a store.
  const auto notAFile = folder / "a-folder.store";
  std::filesystem::create_directories(notAFile);
  try {
    // No test mode is set, so the path passes the choice unchecked and the failure has to come
    // from opening it.
    Store::makeContainer(launch({}, {{"APP_STORE", notAFile.string()}}));
    ADD_FAILURE() << "opened a folder";
  } catch (const Store::Failure& failure) {
    EXPECT_EQ(failure.kind(), Store::Failure::Kind::cannotOpen);
    const std::string prefix = "Could not open the database at " + notAFile.string() + ": ";
    EXPECT_EQ(std::string(failure.what()).substr(0, prefix.size()), prefix) << failure.what();
    // Some reason must follow the prefix; its wording is left open.
    EXPECT_GT(std::string(failure.what()).size(), prefix.size());
  }
}

}  // namespace
}  // namespace korvani

namespace korvani {
namespace {

using testing::TemporaryFolder;

// Uses lstat, so a link reports its own mode rather than its target's. The mask drops the file
// type and keeps the permission and special bits: 0100600 becomes 0600. A path that cannot be read
// gives 0, which matches neither mode expected below.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// An unreadable file gives an empty string, the same as an empty file.
std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a search through the main context and saves, so the journal files exist.
void writeOneSearch(ModelContainer& container) {
  auto& context = container.mainContext();
  context.insert(std::make_shared<SearchQuery>("Private", std::vector<std::string>{"x"}, ""));
  context.save();
}

TEST_F(StoreTest, TheStoreFolderAndFilesAreOwnerOnlyAlsoWhenTheyWereWider) {
  struct Case {
    const char* name;
    bool existsWide;
  };
  for (const Case c : {Case{"a new store", false}, Case{"a store left with wide modes", true}}) {
    SCOPED_TRACE(c.name);
    // Both cases share the fixture's folder, so each starts by clearing what the one before left.
    std::filesystem::remove_all(defaultStore().parent_path());
    if (c.existsWide) {
      std::filesystem::create_directories(defaultStore().parent_path());
      ::chmod(defaultStore().parent_path().c_str(), 0755);
      {
        auto container = Store::openContainer(defaultStore());
        writeOneSearch(*container);
      }
      for (const char* suffix : {"", "-wal", "-shm"}) {
        // SQLite removes its -wal and -shm files when the last connection closes, so they may have
        // to be made again. Append mode creates a missing file and leaves the bytes of an existing
        // database alone.
        std::ofstream(defaultStore().string() + suffix, std::ios::app).flush();
        ::chmod((defaultStore().string() + suffix).c_str(), 0644);
      }
    }
    const auto file = Store::url(launch({}, {}));
    ASSERT_EQ(file, defaultStore());
    // Checked before the container opens, so the folder's mode is already right once the location
    // has been worked out.
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    auto container = Store::openContainer(file);
    writeOneSearch(*container);
    // The container is still open here, which keeps the two journal files in place. Existence is
    // asserted first because modeOf would give 0 for a missing file.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::filesystem::path path = file.string() + suffix;
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_EQ(modeOf(path), 0600u) << path;
    }
  }
}

TEST_F(StoreTest, AStoreBehindASymbolicLinkIsRefusedAndItsTargetUntouched) {
  TemporaryFolder folder;
  const auto real = folder / "real.store";
  {
    auto container = Store::openContainer(real);
    writeOneSearch(*container);
  }
  // Read after the block above has closed the container, so no open connection can still change
  // the file.
  const auto before = bytesOf(real);

  struct Case {
    const char* name;
    std::filesystem::path appStore;
    std::filesystem::path link;
    std::filesystem::path target;
  };
  const std::vector<Case> cases = {
      {"the store file is a link", folder / "test.store", folder / "test.store", real},
      {"its journal is a link", folder / "journal.store", folder / "journal.store-wal", real},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_symlink(c.target, c.link);
    try {
      Store::makeContainer(launch({"--selftest"}, {{"APP_STORE", c.appStore.string()}}));
      ADD_FAILURE() << "opened a store through a link";
    } catch (const Store::Failure& failure) {
      // Either stage may refuse, the choice or the opening, so only the unrelated kind is ruled
      // out.
      EXPECT_NE(failure.kind(), Store::Failure::Kind::benchmarkMoved);
    }
    EXPECT_EQ(bytesOf(real), before);
    // The link must survive too: replacing it with a new file would leave the target's bytes
    // unchanged and still be wrong.
    EXPECT_TRUE(std::filesystem::is_symlink(c.link));
  }
}

TEST_F(StoreTest, AStoreThatCannotBeOpenedIsNamedInOneSentence) {
  TemporaryFolder folder;
  std::ofstream(folder / "garbage.store") << std::string(4096, 'x');
  std::filesystem::create_directories(folder / "folder.store");
  {
    auto container = Store::openContainer(folder / "newer.store");
    container->mainContext().save();
  }
  {
    // A store of a later schema version.
    sqlite::Connection db((folder / "newer.store").string());
    db.execute("PRAGMA user_version = 99");
  }
  // Three ways to fail: content that is not a database, a folder in place of a file, and a valid
  // database whose version was raised to 99.
  for (const char* name : {"garbage.store", "folder.store", "newer.store"}) {
    SCOPED_TRACE(name);
    const auto file = folder / name;
    try {
      Store::makeContainer(launch({}, {{"APP_STORE", file.string()}}));
      ADD_FAILURE() << "opened";
    } catch (const Store::Failure& failure) {
      const std::string text = failure.what();
      const std::string prefix = "Could not open the database at " + file.string() + ": ";
      ASSERT_EQ(text.substr(0, prefix.size()), prefix);
      // Guarantees that the last two characters, read below, belong to the reason and not to the
      // prefix.
      ASSERT_GT(text.size(), prefix.size() + 2);
      EXPECT_EQ(text.back(), '.') << text;
      // The reason ends in exactly one full stop: "not a database." passes and "not a database.."
      // does not.
      EXPECT_NE(text[text.size() - 2], '.') << text;
    }
  }
}

}  // namespace
}  // namespace korvani

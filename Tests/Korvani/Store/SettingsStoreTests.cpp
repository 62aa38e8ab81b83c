/*
 * Checks that a SettingsStore keeps values, their types and its file's protection on disk. Several
 * tests write through one store and open another on the same path, so the compared values have
 * passed through the file and not just through memory. The fixture supplies the path, and a test
 * or a first write creates what lies there. The failure test follows one change from a blocked
 * write, through the observer and writeFailure, to the retry that puts it in the file.
 */
#include "Korvani/Store/SettingsStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using Value = UserDefaults::Value;

// Reads the raw bytes, so a test can look at the file's own syntax instead of the parsed values. A
// file that cannot be opened gives an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Puts the type's name before the value, because values of different types can print alike: the
// string "1", the integer 1 and true all print as 1. The name depends on the toolchain, so it
// belongs in failure messages and not in comparisons.
std::string describe(const Value& value) {
  return std::visit(
      [](const auto& v) {
        std::ostringstream out;
        out << typeid(v).name() << ":" << v;
        return out.str();
      },
      value);
}

// Equality strict enough for a round trip. The alternatives must match first, so the string "42"
// differs from the integer 42, and equal indexes also mean that the std::get<double> below cannot
// throw.
bool sameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    // Plain == is wrong here at both ends: NaN is unequal to itself, and 0.0 equals -0.0. If -0.0
    // were written and 0.0 read, *x == y would hold but the signs would differ, so the result is
    // false.
    return (std::isnan(*x) && std::isnan(y)) || (*x == y && std::signbit(*x) == std::signbit(y));
  }
  return a == b;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Builds the path without creating anything. Its "config" part is what the default-file test
  // hands over as XDG_CONFIG_HOME, so the levels below it must match the ones defaultFile() adds.
  fs::path file() const { return folder_ / "config" / "Korvani" / "Korvani.conf"; }
  testing::TemporaryFolder folder_;
};

TEST_F(SettingsStoreTest, ValuesKeepTheirTypeThroughTheFile) {
  // Many strings look like another type or like the file's own syntax, so a reader that guessed
  // the type from the text would fail. The numbers include both integer limits, the smallest
  // double above zero, and 0.1, which has no exact binary form.
  const std::vector<Value> values = {
      std::string(""),
      std::string("0"),
      std::string("true"),
      std::string("false"),
      std::string("42"),
      std::string("1.5"),
      std::string("null"),
      std::string("nan"),
      std::string("[1, 2]"),
      std::string("sonnet"),
      std::string("with, commas, inside"),
      std::string("quote \" and backslash \\ and ; and = and #"),
      std::string("@at the start"),
      std::string("@Variant(nope)"),
      std::string("line\nbreak\tand tab"),
      std::string("  padded  "),
      std::string("Gr\u00FC\u00DFe \u2013 \u2713 \u0420\u0443\u0441\u0441\u043A\u0438\u0439"),
      std::string("\"already quoted\""),
      true,
      false,
      std::int64_t{0},
      std::int64_t{-1},
      std::int64_t{7},
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
      0.0,
      -0.0,
      1.0,
      -2.5,
      0.1,
      1e300,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  {
    // The writer is gone before the reader opens. The position in the list names the key: the 18
    // strings take key0 to key17, so true is stored as key18.
    SettingsStore writer(file());
    for (std::size_t i = 0; i < values.size(); ++i) writer.set("key" + std::to_string(i), values[i]);
  }
  const SettingsStore reader(file());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto stored = reader.value("key" + std::to_string(i));
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(stored.has_value()) << describe(values[i]);
    EXPECT_TRUE(sameValue(*stored, values[i])) << "wrote " << describe(values[i]) << ", read " << describe(*stored);
  }
}

TEST_F(SettingsStoreTest, AMissingKeyIsNotAnEmptyValue) {
  SettingsStore store(file());
  EXPECT_EQ(store.value("agentModel.claude"), std::nullopt);
  EXPECT_FALSE(store.contains("agentModel.claude"));
  // Has to come before the first set, which creates the file.
  EXPECT_FALSE(fs::exists(file())) << "reading creates nothing";

  // A character pointer converts to bool in C++, so the next line also checks that a literal is
  // stored as a string.
  store.set("agentModel.claude", "");
  EXPECT_EQ(store.value("agentModel.claude"), Value(std::string()));
  EXPECT_EQ(store.string("agentModel.claude"), "");

  store.remove("agentModel.claude");
  // A second store opened on the path shows that the removal reached the file, not just the first
  // store's memory.
  EXPECT_EQ(SettingsStore(file()).value("agentModel.claude"), std::nullopt);
  store.remove("never.set");  // nothing to remove: no harm

  store.set("runHour", 7);
  store.set("runHour", "seven");
  EXPECT_EQ(store.value("runHour"), Value(std::string("seven"))) << "a later value replaces the type too";
}

TEST_F(SettingsStoreTest, DottedKeysStayWholeKeys) {
  {
    SettingsStore store(file());
    store.set("agentModel", "plain");
    store.set("agentModel.claude", "opus");
    store.set("agentModel.codex", "gpt");
    store.set("agentPath.codex", "/usr/local/bin/codex");
  }
  const SettingsStore store(file());
  EXPECT_EQ(store.string("agentModel"), "plain");
  EXPECT_EQ(store.string("agentModel.claude"), "opus");
  EXPECT_EQ(store.string("agentModel.codex"), "gpt");
  EXPECT_EQ(store.string("agentPath.codex"), "/usr/local/bin/codex");

  const std::string text = readFile(file());
  // The whole key stands directly before the equals sign, so the dot is neither escaped nor turned
  // into a group.
  EXPECT_NE(text.find("agentModel.claude="), std::string::npos) << text;
  EXPECT_EQ(text.find("[agentModel"), std::string::npos) << "no INI group made of a key's first part\n" << text;
}

TEST_F(SettingsStoreTest, ReadsAFileWrittenByHand) {
  fs::create_directories(file().parent_path());
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // store opens. Once the C++ escapes are resolved, the engine line is agentEngine="\"codex\"":
  // the outer quotes belong to the file and the inner ones mark a string.
  std::ofstream(file()) << "[General]\n"
                           "agentEngine=\"\\\"codex\\\"\"\n"
                           "runHour=9\n"
                           "runDaily=false\n"
                           "ratio=0.25\n"
                           "note=written by hand\n"
                           "places=Aarhus, Hamburg\n"
                           "agentModel.claude=\"\\\"sonnet\\\"\"\n";
  const SettingsStore store(file());
  EXPECT_EQ(store.value("agentEngine"), Value(std::string("codex")));
  EXPECT_EQ(store.value("runHour"), Value(std::int64_t{9}));
  EXPECT_EQ(store.value("runDaily"), Value(false));
  EXPECT_EQ(store.value("ratio"), Value(0.25));
  EXPECT_EQ(store.value("note"), Value(std::string("written by hand")));
  // The bare comma does not split the value into a list.
  EXPECT_EQ(store.value("places"), Value(std::string("Aarhus, Hamburg")));
  EXPECT_EQ(store.value("agentModel.claude"), Value(std::string("sonnet")));
}

TEST_F(SettingsStoreTest, WritesFromManyThreadsAreAllKept) {
  SettingsStore store(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The store is shared by reference and outlives the threads because they are joined below. The
    // number t is copied, since the loop changes it while the threads run.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string key = "thread" + std::to_string(t) + ".value" + std::to_string(i);
        // With i below 25, t * 100 + i is different for each key: thread 3 ends at 324. A value
        // stored under the wrong key would therefore show.
        store.set(key, Value(std::int64_t{t * 100 + i}));
        EXPECT_EQ(store.integer(key), t * 100 + i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Opened after the joins, so all 100 values should be in the file.
  const SettingsStore reader(file());
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(reader.value("thread" + std::to_string(t) + ".value" + std::to_string(i)),
                Value(std::int64_t{t * 100 + i}));
    }
  }
}

TEST_F(SettingsStoreTest, TheDefaultFileLiesInTheConfigFolder) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // Copies the text, because setenv may invalidate the pointer that getenv returned. The optional
  // keeps an unset variable apart from an empty one.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  // These checks do not end the test on failure, so the variable is still restored for tests that
  // run later in this process.
  EXPECT_EQ(SettingsStore::defaultFile(), file());
  EXPECT_EQ(SettingsStore().file(), file());
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// Masks off the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
// becomes 0600. A failed stat gives 0, which matches neither mode expected below.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST_F(SettingsStoreTest, TheFolderAndFileAreOwnerOnlyAlsoWhenTheyWereWider) {
  {
    SettingsStore store(file());
    store.set("profile.cv", Value(std::string("private text")));
  }
  EXPECT_EQ(modeOf(file().parent_path()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);

  // Left readable by a release that did not guard them: tightened at the next start, and
  // they stay so through writes and removals.
  ::chmod(file().parent_path().c_str(), 0755);
  ::chmod(file().c_str(), 0644);
  // No write comes between the chmod calls and the two checks, so opening alone must tighten the
  // modes.
  SettingsStore store(file());
  EXPECT_EQ(modeOf(file().parent_path()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  store.set("another", Value(std::int64_t{1}));
  store.remove("another");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(store.value("profile.cv"), Value(std::string("private text")));
}

// A full disk or a file that cannot be replaced: the user's change is not lost. It reads back,
// the failure is said (to whoever watches), and the next try writes it.
TEST_F(SettingsStoreTest, AFailedWriteIsSaidKeptAndWrittenByTheNextTry) {
  SettingsStore store(file());
  store.set("kept", "before");
  std::vector<std::optional<std::string>> told;
  store.setFailureObserver([&told](const std::optional<std::string>& failure) { told.push_back(failure); });
  // Nothing can replace the file while a folder stands in its place.
  fs::rename(file(), folder_ / "saved.conf");
  fs::create_directories(file());

  store.set("agentModel.claude", "opus");
  // The file is still blocked, so this value comes from the store's memory.
  EXPECT_EQ(store.string("agentModel.claude"), "opus");
  ASSERT_TRUE(store.writeFailure().has_value());
  EXPECT_NE(store.writeFailure()->find("could not save your settings to " + file().string()), std::string::npos);
  // Counted before retry() is called, so the single report belongs to the set above.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told.back(), store.writeFailure());
  EXPECT_FALSE(store.retry());

  // The file back as another program (or a freed disk) leaves it: written anew. The settings
  // library sees another program's change by the file's size and modification time, and the
  // kernel stamps files by the clock tick: a restore within the tick of our own last write,
  // with the same size, would look like our own file. A restore comes later than that.
  fs::remove(file());
  fs::copy_file(folder_ / "saved.conf", file());
  // copy_file need not carry the time over, so it is set explicitly to one second after that of
  // the saved file, which the rename left unchanged.
  fs::last_write_time(file(), fs::last_write_time(folder_ / "saved.conf") + std::chrono::seconds(1));
  EXPECT_TRUE(store.retry());
  EXPECT_EQ(store.writeFailure(), std::nullopt);
  // The observer hears of the recovery too, as an empty optional. Just the last report is checked,
  // so the number of reports made by the retries is left open.
  EXPECT_EQ(told.back(), std::nullopt);
  // In the file, with what was there before.
  const SettingsStore reread(file());
  EXPECT_EQ(reread.string("agentModel.claude"), "opus");
  EXPECT_EQ(reread.string("kept"), "before");
}

}  // namespace
}  // namespace korvani

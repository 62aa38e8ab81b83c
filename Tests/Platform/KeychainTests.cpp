#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "KorvaniKit/MCP/MCPKeychain.h"
#include "Platform/Keychain.h"

using korvani::Keychain;
using korvani::MCPKeychain;
using korvani::platform::SecretServiceKeychain;

namespace {

// Test-only names, so a run outside the test command never touches a real item.
// ctest runs each test in a process of its own, in parallel, beside a run of the whole
// program, so each test names its own accounts, with the process's id in them.
constexpr const char* kTestService = "com.quillbastion.korvani.keychain-tests";
constexpr const char* kMCPAccount = "keychain-test-mcp-token";

bool secretServiceReachable() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return false;
  g_object_unref(service);
  return true;
}

// How many items the Secret Service holds for service and account, seen from outside
// our layer.
int itemCount(const char* service, const char* account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secretServiceReachable())
        << "No Secret Service answers on this session bus: run the tests through ./scripts/test.sh, which starts one.";
    reachable = true;
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("-") +
                             std::to_string(::getpid());
    account = "keychain-test-" + test;
    other = "keychain-test-other-" + test;
    mcpAccount = "keychain-test-mcp-" + test;
    kAccount = account.c_str();
    kOtherAccount = other.c_str();
    kMCPAccount = mcpAccount.c_str();
    cleanUp();
  }
  // Without a keyring there is nothing to clean, and no accounts were named.
  void TearDown() override {
    if (reachable) cleanUp();
  }
  void cleanUp() {
    keychain->deleteGenericPassword(kTestService, kAccount);
    keychain->deleteGenericPassword(kTestService, kOtherAccount);
    keychain->deleteGenericPassword(MCPKeychain::service, kMCPAccount);
  }

  std::shared_ptr<SecretServiceKeychain> keychain = std::make_shared<SecretServiceKeychain>();
  bool reachable = false;
  std::string account, other, mcpAccount;
  const char* kAccount = nullptr;
  const char* kOtherAccount = nullptr;
  const char* kMCPAccount = nullptr;
};

TEST_F(SecretServiceKeychainTest, ReadsNothingForAnAccountNeverWritten) {
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, WriteThenReadGivesTheTextBackPerAccount) {
  keychain->writeGenericPassword(kTestService, kAccount, "s3cret-\xC3\xA9");
  keychain->writeGenericPassword(kTestService, kOtherAccount, "other");
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), "s3cret-\xC3\xA9");
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kOtherAccount), "other");
}

TEST_F(SecretServiceKeychainTest, SecondWriteReplacesTheOnlyItem) {
  keychain->writeGenericPassword(kTestService, kAccount, "first");
  keychain->writeGenericPassword(kTestService, kAccount, "second");
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), "second");
  EXPECT_EQ(itemCount(kTestService, kAccount), 1);
}

TEST_F(SecretServiceKeychainTest, DeleteRemovesTheItemAndIsQuietWithoutOne) {
  EXPECT_NO_THROW(keychain->deleteGenericPassword(kTestService, kAccount));
  keychain->writeGenericPassword(kTestService, kAccount, "value");
  keychain->deleteGenericPassword(kTestService, kAccount);
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), std::nullopt);
  EXPECT_EQ(itemCount(kTestService, kAccount), 0);
}

TEST_F(SecretServiceKeychainTest, KeepsBytesAsTheyAre) {
  const std::string bytes("a\xFF\xFE" "b", 4);
  keychain->writeGenericPassword(kTestService, kAccount, bytes);
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), bytes);
}

TEST_F(SecretServiceKeychainTest, MCPKeychainUsesTheFixedServiceAndRejectsInvalidUTF8) {
  MCPKeychain store(keychain);
  EXPECT_EQ(store.read(kMCPAccount), std::nullopt);

  store.write("token-1", kMCPAccount);
  store.write("token-2", kMCPAccount);
  // Any program naming the same service and account reaches the same single item.
  EXPECT_EQ(keychain->readGenericPassword("com.quillbastion.korvani", kMCPAccount), "token-2");
  EXPECT_EQ(itemCount("com.quillbastion.korvani", kMCPAccount), 1);
  EXPECT_EQ(store.read(kMCPAccount), "token-2");

  keychain->writeGenericPassword(MCPKeychain::service, kMCPAccount, std::string("\xC3\x28", 2));
  EXPECT_EQ(store.read(kMCPAccount), std::nullopt);

  store.remove(kMCPAccount);
  EXPECT_EQ(itemCount("com.quillbastion.korvani", kMCPAccount), 0);
  EXPECT_NO_THROW(store.remove(kMCPAccount));
}

TEST_F(SecretServiceKeychainTest, FindsAnItemStoredByAnotherProgramWithTheSameAttributes) {
  // secret-tool and other clients store under their own schema name; only the two
  // attributes decide which item is ours.
  GError* error = nullptr;
  static const SecretSchema foreign = {"org.example.Other",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "other program", "from-elsewhere", nullptr, &error,
                             "service", kTestService, "account", kAccount, nullptr);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), "from-elsewhere");
}

TEST_F(SecretServiceKeychainTest, ReadsFromManyThreadsAtOnceEachSeeTheSecretStoredBeforeThem) {
  // Reads of one keychain object overlap; none may see a value older than the last write
  // that finished before it began, nor a garbled one, while another program rewrites it.
  // Each write waits until every reader has finished a read begun after the one before.
  auto outside = std::make_shared<SecretServiceKeychain>();
  outside->writeGenericPassword(kTestService, kAccount, "value-0");
  constexpr int kReaders = 6, kWrites = 15;
  std::mutex mutex;
  std::condition_variable changed;
  int written = 0;
  bool writing = true;
  std::vector<int> readSince(kReaders, -1);  // per reader: the last write its finished read began after
  std::atomic<int> stale{0}, garbled{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    // Half of them begin their reads ahead and take the answers after a while.
    readers.emplace_back([&, t, ahead = t % 2 == 1] {
      for (;;) {
        int before = 0;
        {
          std::lock_guard lock(mutex);
          if (!writing) return;
          before = written;
        }
        std::optional<std::string> value;
        if (ahead) {
          auto read = keychain->beginRead(kTestService, kAccount);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          value = read->result();
        } else {
          value = keychain->readGenericPassword(kTestService, kAccount);
        }
        if (!value || value->rfind("value-", 0) != 0) {
          ++garbled;
        } else if (std::stoi(value->substr(6)) < before) {
          ++stale;
        }
        {
          std::lock_guard lock(mutex);
          readSince[static_cast<std::size_t>(t)] = before;
        }
        changed.notify_all();
      }
    });
  }
  const auto everyReaderReadSinceTheLastWrite = [&] {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::all_of(readSince.begin(), readSince.end(), [&](int since) { return since >= written; });
    });
  };
  bool allRead = true;
  for (int i = 1; i <= kWrites && allRead; ++i) {
    allRead = everyReaderReadSinceTheLastWrite();
    outside->writeGenericPassword(kTestService, kAccount, "value-" + std::to_string(i));
    std::lock_guard lock(mutex);
    written = i;
  }
  allRead = allRead && everyReaderReadSinceTheLastWrite();
  {
    std::lock_guard lock(mutex);
    writing = false;
  }
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(allRead) << "a reader finished no read within a minute of a write";
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(garbled.load(), 0);
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), "value-15");
}

// A read begun ahead sees every change another program finished before it began: a new
// secret, a deleted item, an item made again. One dropped unanswered leaves nothing behind.
TEST_F(SecretServiceKeychainTest, AReadBegunAheadSeesEveryChangeFinishedBeforeItBegan) {
  auto outside = std::make_shared<SecretServiceKeychain>();
  const auto begunRead = [&] { return keychain->beginRead(kTestService, kAccount)->result(); };
  outside->writeGenericPassword(kTestService, kAccount, "value-0");
  EXPECT_EQ(begunRead(), "value-0") << "before anything is remembered";
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), "value-0");

  for (int i = 1; i <= 5; ++i) {
    outside->writeGenericPassword(kTestService, kAccount, "value-" + std::to_string(i));
    EXPECT_EQ(begunRead(), "value-" + std::to_string(i));
  }
  outside->deleteGenericPassword(kTestService, kAccount);
  EXPECT_EQ(begunRead(), std::nullopt);
  outside->writeGenericPassword(kTestService, kAccount, "made-again");
  EXPECT_EQ(begunRead(), "made-again");

  keychain->beginRead(kTestService, kAccount).reset();
  outside->writeGenericPassword(kTestService, kAccount, "after-a-dropped-read");
  EXPECT_EQ(begunRead(), "after-a-dropped-read");
  EXPECT_EQ(keychain->readGenericPassword(kTestService, kAccount), "after-a-dropped-read");
}

// A fresh process without a reachable session bus: libsecret keeps its connection for the
// life of a process, so the check runs in a child started for it alone.
TEST(SecretServiceUnreachableTest, ReadGivesNoneAndWriteFailsClearly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvani-no-bus", 1);
        auto keychain = std::make_shared<SecretServiceKeychain>();
        MCPKeychain store(keychain);
        if (store.read(kMCPAccount).has_value()) std::exit(2);
        try {
          store.write("token", kMCPAccount);
          std::exit(3);
        } catch (const Keychain::Failure& failure) {
          if (failure.kind() != Keychain::Failure::Kind::unavailable) std::exit(4);
          const std::string text = failure.what();
          if (text.find("could not be reached") == std::string::npos) std::exit(5);
        }
        store.remove(kMCPAccount);  // quiet
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The rules MCPKeychain adds over any keychain, against a fake.
class FakeKeychain final : public Keychain {
 public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  bool failing = false;

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override {
    if (failing) throw Failure(Failure::Kind::unavailable, "no keychain");
    const auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override {
    if (failing) throw Failure(Failure::Kind::unavailable, "no keychain");
    items[{std::string(service), std::string(account)}] = std::string(secret);
  }
  void deleteGenericPassword(std::string_view service, std::string_view account) override {
    if (failing) throw Failure(Failure::Kind::refused, "refused");
    items.erase({std::string(service), std::string(account)});
  }
};

TEST(MCPKeychainTest, FailingKeychainReadsNoneRemovesQuietlyAndWriteThrows) {
  auto fake = std::make_shared<FakeKeychain>();
  MCPKeychain store(fake);
  store.write("kept", "mcp-token");
  EXPECT_EQ(fake->items.at({"com.quillbastion.korvani", "mcp-token"}), "kept");

  fake->failing = true;
  EXPECT_EQ(store.read("mcp-token"), std::nullopt);
  EXPECT_THROW(store.find("mcp-token"), Keychain::Failure) << "find() tells a failed read from a missing item";
  EXPECT_THROW(store.beginRead("mcp-token").text(), Keychain::Failure);
  EXPECT_NO_THROW(store.remove("mcp-token"));
  EXPECT_THROW(store.write("new", "mcp-token"), Keychain::Failure);
  fake->failing = false;
  EXPECT_EQ(store.read("mcp-token"), "kept");  // the failed write changed nothing
}

}  // namespace

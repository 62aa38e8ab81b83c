#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "Platform/KeychainModule/ItemSecretReader.h"

using korvani::platform::ItemSecretReader;

namespace {

constexpr const char* kService = "com.quillbastion.korvani.reader-tests";

const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.quillbastion.korvani.ReaderTests",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// The signals the keychain listens to.
std::vector<std::string> rules() {
  return {"type='signal',sender='org.freedesktop.secrets'",
          "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.secrets'"};
}

// Stores `secret` through libsecret, as another program would, and returns the item's
// object path ("" when it failed).
std::string store(const std::string& account, const std::string& secret) {
  GError* error = nullptr;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "reader test", value, nullptr, &error,
                                    "service", kService, "account", account.c_str(), nullptr);
  secret_value_unref(value);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_UNLOCK, nullptr, &error);
  g_hash_table_unref(attributes);
  std::string path;
  if (items) path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(items->data));
  g_list_free_full(items, g_object_unref);
  if (error) g_error_free(error);
  return path;
}

void clear(const std::string& account) {
  secret_password_clear_sync(schema(), nullptr, nullptr, "service", kService, "account", account.c_str(), nullptr);
}

class ItemSecretReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    ASSERT_NE(service, nullptr)
        << "No Secret Service answers on this session bus: run the tests through ./scripts/test.sh, which starts one.";
    g_object_unref(service);
    // The process's id too: a run of the whole program goes on beside each test's own process.
    account = std::string("reader-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
              std::to_string(::getpid());
    clear(account);
  }
  void TearDown() override { clear(account); }

  std::string account;
  std::atomic<int> signals{0};
};

// Secrets of every length around the cipher's block of 16 bytes, and bytes beyond ASCII,
// come back exactly, each through a session agreed anew.
TEST_F(ItemSecretReaderTest, ReadsEachSecretExactlyThroughAnEncryptedSessionOfItsOwn) {
  std::vector<std::string> secrets = {"a", std::string(15, 'b'), std::string(16, 'c'), std::string(17, 'd'),
                                      std::string(32, 'e'), "token \xC3\xA9\xE2\x82\xAC", std::string(200, 'f')};
  for (const auto& secret : secrets) {
    const std::string path = store(account, secret);
    ASSERT_FALSE(path.empty());
    ItemSecretReader reader(rules(), [this] { ++signals; });
    const auto read = reader.read(path);
    EXPECT_EQ(read.kind, ItemSecretReader::Result::Kind::secret) << secret.size() << " bytes";
    EXPECT_EQ(read.secret.value_or("<none>"), secret);
  }

  // One session in 256 has a shared secret that begins with a zero byte; both sides must
  // keep it, or that session's key differs and its secrets cannot be opened.
  const std::string path = store(account, "many sessions");
  int opened = 0;
  for (int i = 0; i < 300; ++i) {
    ItemSecretReader reader(rules(), [] {});
    if (reader.read(path).secret == "many sessions") ++opened;
  }
  EXPECT_EQ(opened, 300);
}

// A remembered item is trusted only while no signal came: every signal the service sent
// before its answer is reported before read() returns, and a gone item is refused, not
// answered with an old secret.
TEST_F(ItemSecretReaderTest, SignalsBeforeTheAnswerAreReportedFirstAndAGoneItemIsRefused) {
  const std::string path = store(account, "first");
  ItemSecretReader reader(rules(), [this] { ++signals; });
  ASSERT_EQ(reader.read(path).secret, "first");
  const int before = signals.load();

  // Another program adds an item: the service announces it before it answers the next read.
  const std::string other = store(account + "-other", "second");
  const auto afterCreate = reader.read(path);
  EXPECT_EQ(afterCreate.secret, "first");
  EXPECT_GT(signals.load(), before) << "the creation was announced before the answer";
  clear(account + "-other");

  clear(account);
  const auto gone = reader.read(path);
  EXPECT_EQ(gone.kind, ItemSecretReader::Result::Kind::refused);
  EXPECT_FALSE(gone.secret);

  // The connection still serves the next item.
  const std::string again = store(account, "third");
  EXPECT_EQ(reader.read(again).secret, "third");
}

// A question sent ahead is answered as a read is, on a connection already open: begin()
// never makes one (a key agreement), and a question dropped unanswered costs only its own.
TEST_F(ItemSecretReaderTest, AQuestionSentAheadIsAnsweredAsAReadIsAndNeverOpensAConnection) {
  const std::string path = store(account, "first");
  ItemSecretReader reader(rules(), [this] { ++signals; });
  EXPECT_EQ(reader.begin(path), nullptr) << "no connection was idle, so none may be made";
  ASSERT_EQ(reader.read(path).secret, "first");

  // The item changed by another program before the question is sent: its new secret.
  ASSERT_EQ(store(account, "second"), path);
  auto question = reader.begin(path);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(reader.begin(path), nullptr) << "the only idle connection carries the first question";
  const auto answer = reader.finish(std::move(question));
  EXPECT_EQ(answer.kind, ItemSecretReader::Result::Kind::secret);
  EXPECT_EQ(answer.secret, "second");

  // Dropped unanswered: the next read still gets the secret, on a connection of its own.
  reader.begin(path).reset();
  EXPECT_EQ(reader.read(path).secret, "second");

  clear(account);
  question = reader.begin(path);
  ASSERT_NE(question, nullptr);
  const auto gone = reader.finish(std::move(question));
  EXPECT_EQ(gone.kind, ItemSecretReader::Result::Kind::refused);
  EXPECT_FALSE(gone.secret);
}

}  // namespace

#include <dbus/dbus.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/KeychainModule/ItemSecretReader.h"
#include "Platform/KeychainModule/SecretTransfer.h"
#include "Support/TemporaryFolder.h"

extern char** environ;

using korvani::platform::ItemSecretReader;
using korvani::platform::SecretTransfer;

namespace {

constexpr const char* kSecret = "the stored secret";

// A session bus of the test's own, with no services to start: nothing on it but what the
// test puts there.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder) {
    const auto config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << folder.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string configArgument = "--config-file=" + config.string();
    std::vector<std::string> texts{"dbus-daemon", configArgument, "--nofork", "--print-address=1"};
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int error = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

std::vector<std::uint8_t> encrypt(const SecretTransfer::Key& key, const std::vector<std::uint8_t>& iv,
                                  const std::string& plain) {
  std::vector<std::uint8_t> out(plain.size() + 16);
  int written = 0, last = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(context, out.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, out.data() + written, &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

void appendBytes(DBusMessageIter* into, const std::vector<std::uint8_t>& bytes) {
  DBusMessageIter array;
  dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "y", &array);
  const std::uint8_t* data = bytes.data();
  dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size()));
  dbus_message_iter_close_container(into, &array);
}

// A Secret Service that, as GNOME Keyring 42 does, knows a caller only once it has handled
// one of its messages: an OpenSession that comes first finds no caller. The real daemon
// aborts then; this one refuses and counts it.
class ForgetfulSecretService {
 public:
  explicit ForgetfulSecretService(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ && dbus_bus_register(connection_, &error)) {
      owned_ = dbus_bus_request_name(connection_, "org.freedesktop.secrets", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    dbus_error_free(&error);
    if (owned_) thread_ = std::thread([this] { serve(); });
  }
  ~ForgetfulSecretService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  bool owned() const { return owned_; }
  int openedFirst() const { return openedFirst_; }
  int sessions() const { return sessions_; }

 private:
  void serve() {
    while (!stop_) {
      dbus_connection_read_write(connection_, 20);
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) answer(message);
        dbus_message_unref(message);
      }
    }
  }

  void answer(DBusMessage* call) {
    const std::string sender = dbus_message_get_sender(call);
    const std::string member = dbus_message_get_member(call);
    DBusMessage* reply = nullptr;
    if (member == "OpenSession" && !known_.count(sender)) {
      ++openedFirst_;
      reply = dbus_message_new_error(call, DBUS_ERROR_FAILED, "The caller is not known yet.");
    } else if (member == "OpenSession") {
      reply = openSession(call, sender);
    } else if (member == "GetSecret" && keys_.count(sender)) {
      reply = dbus_message_new_method_return(call);
      std::vector<std::uint8_t> iv(16);
      RAND_bytes(iv.data(), 16);
      DBusMessageIter arguments, secret;
      dbus_message_iter_init_append(reply, &arguments);
      dbus_message_iter_open_container(&arguments, DBUS_TYPE_STRUCT, nullptr, &secret);
      const char* session = "/org/freedesktop/secrets/session/1";
      const char* type = "text/plain";
      dbus_message_iter_append_basic(&secret, DBUS_TYPE_OBJECT_PATH, &session);
      appendBytes(&secret, iv);
      appendBytes(&secret, encrypt(keys_[sender], iv, kSecret));
      dbus_message_iter_append_basic(&secret, DBUS_TYPE_STRING, &type);
      dbus_message_iter_close_container(&arguments, &secret);
    } else if (member == "Get") {
      reply = dbus_message_new_method_return(call);
      DBusMessageIter arguments, variant, paths;
      dbus_message_iter_init_append(reply, &arguments);
      dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, "ao", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "o", &paths);
      dbus_message_iter_close_container(&variant, &paths);
      dbus_message_iter_close_container(&arguments, &variant);
    } else {
      reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, member.c_str());
    }
    if (!dbus_message_is_error(reply, DBUS_ERROR_FAILED)) known_.insert(sender);
    dbus_connection_send(connection_, reply, nullptr);
    dbus_message_unref(reply);
  }

  DBusMessage* openSession(DBusMessage* call, const std::string& sender) {
    DBusMessageIter arguments, variant, bytes;
    const char* algorithm = nullptr;
    const std::uint8_t* data = nullptr;
    int count = 0;
    if (dbus_message_iter_init(call, &arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&arguments, &algorithm);
      dbus_message_iter_next(&arguments);
      dbus_message_iter_recurse(&arguments, &variant);
      dbus_message_iter_recurse(&variant, &bytes);
      dbus_message_iter_get_fixed_array(&bytes, &data, &count);
    }
    const auto transfer = SecretTransfer::make();
    const auto key = transfer ? transfer->agree({data, static_cast<std::size_t>(count)}) : std::nullopt;
    if (!key) return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "No key agreement.");
    keys_[sender] = *key;
    ++sessions_;
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter out, output;
    dbus_message_iter_init_append(reply, &out);
    dbus_message_iter_open_container(&out, DBUS_TYPE_VARIANT, "ay", &output);
    appendBytes(&output, transfer->publicKey());
    dbus_message_iter_close_container(&out, &output);
    const char* path = "/org/freedesktop/secrets/session/1";
    dbus_message_iter_append_basic(&out, DBUS_TYPE_OBJECT_PATH, &path);
    return reply;
  }

  DBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> openedFirst_{0};
  std::atomic<int> sessions_{0};
  std::set<std::string> known_;
  std::map<std::string, SecretTransfer::Key> keys_;
  std::thread thread_;
};

// The fake service on a bus of its own, which is the session bus of this process. libdbus
// reads the session bus's address once, at its first use in the process, so every test of
// the process shares that one bus and service, kept until the process ends.
// Ended as the process ends: the service first, then the bus, then the bus's folder.
struct BusWithService {
  BusWithService() {
    if (bus.address().empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    service.emplace(bus.address());
  }
  korvani::testing::TemporaryFolder folder;
  PrivateBus bus{folder.path()};
  std::optional<ForgetfulSecretService> service;
};

BusWithService& busWithService() {
  static BusWithService shared;
  return shared;
}

class ItemSecretReaderOnItsOwnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& shared = busWithService();
    ASSERT_FALSE(shared.bus.address().empty())
        << "dbus-daemon could not be started for a private bus; install the dbus package.";
    ASSERT_TRUE(shared.service && shared.service->owned())
        << "the fake service could not own its name on the private bus";
    service_ = &*shared.service;
  }

  ForgetfulSecretService* service_ = nullptr;
};

// Every new connection of the reader is known to the service before it asks for a session,
// so a busy GNOME Keyring is never handed an OpenSession from a caller it has not met.
TEST_F(ItemSecretReaderOnItsOwnBus, EachConnectionIsKnownToTheServiceBeforeItOpensASession) {
  auto& service = *service_;
  const int openedFirst = service.openedFirst(), sessions = service.sessions();
  // Readers of their own each make a new connection; several at once, as the app's threads do.
  std::vector<std::thread> readers;
  std::atomic<int> read{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        ItemSecretReader reader({}, [] {});
        if (reader.read("/org/freedesktop/secrets/collection/login/1").secret == kSecret) ++read;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(service.openedFirst() - openedFirst, 0) << "an OpenSession was the first message of a connection";
  EXPECT_EQ(read.load(), 20);
  EXPECT_EQ(service.sessions() - sessions, 20);
}

// The bus greets every new connection with a signal of its own (NameAcquired). It is not
// the service's: counted as one, it would make the keychain distrust the item it remembers
// and search for it again after every connection the reader opens.
TEST_F(ItemSecretReaderOnItsOwnBus, ANewConnectionReportsNoSignalWhenTheServiceSentNone) {
  std::atomic<int> signals{0};
  ItemSecretReader reader({"type='signal',sender='org.freedesktop.secrets'",
                           "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                           "arg0='org.freedesktop.secrets'"},
                          [&] { ++signals; });
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(reader.read("/org/freedesktop/secrets/collection/login/1").secret, kSecret);
  }
  auto question = reader.begin("/org/freedesktop/secrets/collection/login/1");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(reader.finish(std::move(question)).secret, kSecret);
  EXPECT_EQ(signals.load(), 0) << "the service sent no signal, yet one was reported";
}

}  // namespace

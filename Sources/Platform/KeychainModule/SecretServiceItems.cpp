#include "Platform/KeychainModule/SecretServiceItems.h"

// The session calls (its object path, decrypting a secret it carried) are marked unstable
// in libsecret but have not changed since they came.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Platform/KeychainModule/ItemSecretReader.h"

namespace korvani::platform {

namespace {

// Items are matched by service and account only, not by schema name, so an item that
// another tool stored with the same two attributes (secret-tool, say) is the same item.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.quillbastion.korvani.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Owns a GError and turns it into the failure the caller sees.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  [[noreturn]] void raise(const std::string& doing) const {
    const std::string detail = error && error->message ? error->message : "unknown error";
    const bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    if (unreachable) {
      throw Keychain::Failure(Keychain::Failure::Kind::unavailable,
                              "The keychain could not be reached to " + doing +
                                  ". Make sure a Secret Service such as GNOME Keyring is running and unlocked (" +
                                  detail + ").");
    }
    throw Keychain::Failure(Keychain::Failure::Kind::refused,
                            "The keychain refused to " + doing + " (" + detail + ").");
  }
};

std::string text(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  return std::string(bytes ? bytes : "", bytes ? length : 0);
}

// Signals the service sent to this process so far, counted on the connection's own
// thread as they arrive, before any answer that follows them is handed on.
struct SignalCount {
  std::atomic<std::uint64_t> value{0};
};

GDBusMessage* countSignals(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer user) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL) {
    // Only the bus's own notices about names other than the service's are left out; any
    // other signal may be the service's, and counting one too many only costs a search.
    const char* sender = g_dbus_message_get_sender(message);
    bool counts = true;
    if (sender && std::strcmp(sender, "org.freedesktop.DBus") == 0) {
      counts = g_strcmp0(g_dbus_message_get_member(message), "NameOwnerChanged") == 0;
    }
    if (counts) (*static_cast<std::shared_ptr<SignalCount>*>(user))->value.fetch_add(1);
  }
  return message;
}

// Every signal of the service, and the bus's notice when another process takes its name.
constexpr const char* matchRules[] = {
    "type='signal',sender='org.freedesktop.secrets'",
    "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.secrets'",
};

bool callBus(GDBusConnection* bus, const char* method, const char* rule) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, g_variant_new("(s)", rule), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (error) {
    g_error_free(error);
    return false;
  }
  return true;
}

GHashTable* attributes(const std::string& service, const std::string& account) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

}  // namespace

struct SecretServiceItems::Connection {
  SecretService* service = nullptr;
  GDBusConnection* bus = nullptr;
  guint filter = 0;
  int rules = 0;
  std::string session;
  std::shared_ptr<SignalCount> signals = std::make_shared<SignalCount>();
  // Reads of a remembered item; they count the signals they see into `signals`.
  std::unique_ptr<ItemSecretReader> reader;

  ~Connection() {
    for (int i = 0; i < rules; ++i) callBus(bus, "RemoveMatch", matchRules[i]);
    // The filter may still be running on the connection's thread; its data goes with
    // the destroy notice, not here.
    if (filter) g_dbus_connection_remove_filter(bus, filter);
    if (bus) g_object_unref(bus);
    if (service) g_object_unref(service);
  }
};

struct SecretServiceItems::Found {
  std::string path;
  std::uint64_t signalsSeen = 0;
};

// The secret of the item at `path` as the service holds it now: one call on the item,
// decrypted with a session of ours. None when the item is gone, locked or the call fails;
// the caller then searches.
std::optional<std::string> SecretServiceItems::secretOf(Connection& link, const std::string& path) {
  auto read = link.reader->read(path);
  if (read.kind != ItemSecretReader::Result::Kind::unavailable) return std::move(read.secret);

  // Through libsecret's connection and session when no connection of the reader's own works.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      link.bus, "org.freedesktop.secrets", path.c_str(), "org.freedesktop.Secret.Item", "GetSecret",
      g_variant_new("(o)", link.session.c_str()), G_VARIANT_TYPE("((oayays))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (!reply) {
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* encoded = g_variant_get_child_value(reply, 0);
  SecretValue* value = secret_service_decode_dbus_secret(link.service, encoded);
  g_variant_unref(encoded);
  g_variant_unref(reply);
  if (!value) return std::nullopt;
  std::string secret = text(value);
  secret_value_unref(value);
  return secret;
}

SecretServiceItems::SecretServiceItems() = default;
SecretServiceItems::~SecretServiceItems() = default;

SecretServiceItems::Connection* SecretServiceItems::connection() {
  if (connectionTried_) return connection_.get();
  connectionTried_ = true;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return nullptr;
  auto made = std::make_unique<Connection>();
  made->service = service;
  made->bus = G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(G_DBUS_PROXY(service))));
  if (const gchar* session = secret_service_get_session_dbus_path(service)) made->session = session;
  if (made->session.empty()) return nullptr;
  made->filter = g_dbus_connection_add_filter(
      made->bus, &countSignals, new std::shared_ptr<SignalCount>(made->signals),
      [](gpointer data) { delete static_cast<std::shared_ptr<SignalCount>*>(data); });
  // The rules are in force once the bus has answered; without them no item is remembered.
  for (const char* rule : matchRules) {
    if (!callBus(made->bus, "AddMatch", rule)) return nullptr;
    ++made->rules;
  }
  made->reader = std::make_unique<ItemSecretReader>(
      std::vector<std::string>(std::begin(matchRules), std::end(matchRules)),
      [signals = made->signals] { signals->value.fetch_add(1); });
  connection_ = std::move(made);
  return connection_.get();
}

void SecretServiceItems::forget(const std::pair<std::string, std::string>& key) { found_.erase(key); }

std::optional<std::string> SecretServiceItems::readGenericPassword(std::string_view service,
                                                                      std::string_view account) {
  const std::string serviceText(service), accountText(account);
  const auto key = std::make_pair(serviceText, accountText);

  Connection* link = nullptr;
  std::shared_ptr<Found> remembered;
  {
    std::lock_guard lock(mutex_);
    link = connection();
    if (const auto found = found_.find(key); link && found != found_.end()) remembered = found->second;
  }

  if (link && remembered) {
    // Trusted only when no signal came before the question or with its answer. The round
    // trip holds no lock, so reads from several threads overlap.
    if (remembered->signalsSeen == link->signals->value.load()) {
      std::optional<std::string> secret = secretOf(*link, remembered->path);
      if (secret && remembered->signalsSeen == link->signals->value.load()) return secret;
    }
    std::lock_guard lock(mutex_);
    if (const auto found = found_.find(key); found != found_.end() && found->second == remembered) forget(key);
  }

  if (link) {
    std::lock_guard lock(mutex_);
    const std::uint64_t before = link->signals->value.load();
    GHashTable* table = attributes(serviceText, accountText);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(link->service, schema(), table,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    g_hash_table_unref(table);
    if (!error) {
      std::optional<std::string> secret;
      if (items) {
        auto* first = static_cast<SecretItem*>(items->data);
        if (SecretValue* value = secret_item_get_secret(first)) {
          secret = text(value);
          secret_value_unref(value);
          auto found = std::make_shared<Found>();
          found->path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(first));
          found->signalsSeen = before;
          found_[key] = std::move(found);
        }
      }
      g_list_free_full(items, g_object_unref);
      if (secret || !items) return secret;
    } else {
      g_error_free(error);
    }
  }

  // No connection of our own, a locked item or a failed search: the plain lookup, with
  // its own session, unlock and report.
  ErrorHolder holder;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &holder.error, "service",
                                                          serviceText.c_str(), "account", accountText.c_str(), nullptr);
  if (holder.error) holder.raise("read a secret");
  if (!value) return std::nullopt;
  std::string secret = text(value);
  secret_value_unref(value);
  return secret;
}

std::unique_ptr<SecretServiceItems::EarlyRead> SecretServiceItems::beginEarlyRead(std::string_view service,
                                                                             std::string_view account) {
  auto early = std::make_unique<EarlyRead>();
  early->service = std::string(service);
  early->account = std::string(account);
  {
    // A search holds the lock for whole round trips; the early question is simply not asked then.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !connection_) return nullptr;
    const auto found = found_.find({early->service, early->account});
    if (found == found_.end()) return nullptr;
    early->remembered = found->second;
    early->link = connection_.get();
  }
  if (early->remembered->signalsSeen != early->link->signals->value.load()) return nullptr;
  early->question = early->link->reader->begin(early->remembered->path);
  if (!early->question) return nullptr;
  return early;
}

std::optional<std::string> SecretServiceItems::finishEarlyRead(std::unique_ptr<EarlyRead> early) {
  const auto& remembered = early->remembered;
  const auto read = early->link->reader->finish(std::move(early->question));
  const bool trusted = remembered->signalsSeen == early->link->signals->value.load();
  if (read.kind == ItemSecretReader::Result::Kind::secret && trusted) {
    return read.secret;
  }
  if (read.kind == ItemSecretReader::Result::Kind::refused) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(early->service, early->account);
    if (const auto found = found_.find(key); found != found_.end() && found->second == remembered) forget(key);
  }
  return readGenericPassword(early->service, early->account);
}

void SecretServiceItems::writeGenericPassword(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  const std::string serviceText(service), accountText(account);
  const std::string label = serviceText + " (" + accountText + ")";
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  ErrorHolder holder;
  // Storing with the same attributes replaces the item's secret in place: there is no
  // moment without an item for a reader in the other program to stumble on.
  const gboolean stored =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                        &holder.error, "service", serviceText.c_str(), "account", accountText.c_str(),
                                        nullptr);
  secret_value_unref(value);
  {
    std::lock_guard lock(mutex_);
    forget({serviceText, accountText});
  }
  if (holder.error) holder.raise("store a secret");
  if (!stored) {
    throw Keychain::Failure(Keychain::Failure::Kind::refused, "The keychain did not store the secret.");
  }
}

void SecretServiceItems::deleteGenericPassword(std::string_view service, std::string_view account) {
  const std::string serviceText(service), accountText(account);
  ErrorHolder holder;
  secret_password_clear_sync(schema(), nullptr, &holder.error, "service", serviceText.c_str(), "account",
                             accountText.c_str(), nullptr);
  {
    std::lock_guard lock(mutex_);
    forget({serviceText, accountText});
  }
  if (holder.error) holder.raise("remove a secret");
}

}  // namespace korvani::platform

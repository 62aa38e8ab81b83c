#include "Platform/KeychainModule/SecretServiceItems.h"

#include <libsecret/secret.h>

#include <iterator>
#include <vector>

#include "Platform/KeychainModule/KeychainModule.h"
#include "Platform/KeychainModule/SecretServiceType.h"

namespace korvani::platform {

namespace {

using Kind = ItemSecretReader::Result::Kind;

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

// Every signal of the service, and the bus's notice when another process takes its name.
constexpr const char* matchRules[] = {
    "type='signal',sender='org.freedesktop.secrets'",
    "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.secrets'",
};

std::string withDetail(std::string sentence, const std::string& detail) {
  if (detail.empty()) return sentence;
  sentence.pop_back();  // the full stop
  return sentence + " (" + detail + ").";
}

// No default keyring: nothing is stored, and nothing can be until the user makes a keyring,
// which only a write allowed to ask the user can do.
Keychain::Failure noKeyring(const std::string& doing) {
  return Keychain::Failure(Keychain::Failure::Kind::noKeyring,
                           "There is no keyring to " + doing + ": the Secret Service holds no default keyring.");
}

Keychain::Failure failure(Kind kind, const std::string& doing, const std::string& detail) {
  using Failure = Keychain::Failure;
  switch (kind) {
    case Kind::locked:
      return Failure(Failure::Kind::locked, "The keyring is locked, and Korvani does not ask to unlock it to " + doing +
                                                ". Unlock the keyring, then try again.");
    case Kind::absent:
      return Failure(Failure::Kind::absent,
                     withDetail("No Secret Service (such as GNOME Keyring) runs in this session to " + doing + ".",
                                detail));
    case Kind::unanswered:
      return Failure(Failure::Kind::unavailable,
                     withDetail("The keyring did not answer in time to " + doing + ".", detail));
    case Kind::unavailable:
      return Failure(Failure::Kind::unavailable,
                     withDetail("The keyring could not be reached to " + doing +
                                    ". Make sure a Secret Service such as GNOME Keyring is running.",
                                detail));
    case Kind::secret:
    case Kind::refused:
      break;
  }
  return Failure(Failure::Kind::refused, withDetail("The keyring refused to " + doing + ".", detail));
}

// Owns a GError and turns it into the failure the caller sees.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  // `cancelled`: the call was ended by cancelCalls(), whatever it failed with then.
  [[noreturn]] void raise(const std::string& doing, bool cancelled) const {
    if (cancelled || (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)) {
      throw Keychain::Failure(Keychain::Failure::Kind::unavailable, korvaniKeychainCancelledSentence);
    }
    const std::string detail = error && error->message ? error->message : "unknown error";
    Kind kind = Kind::refused;
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
      kind = Kind::locked;
    } else if (error && error->domain == G_DBUS_ERROR &&
               (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      kind = Kind::absent;
    } else if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
      kind = Kind::unavailable;
    }
    throw failure(kind, doing, detail);
  }
};

GHashTable* attributes(const std::string& service, const std::string& account) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

}  // namespace

// A service of this call's own, with a fresh session: libsecret's shared one keeps the
// session of the daemon that answered first, which a restarted daemon no longer knows. Its
// prompts are never dismissed (see SecretServiceType.h): a cancelled call stops waiting.
struct SecretServiceItems::OwnService {
  SecretService* value = nullptr;
  OwnService(const SecretServiceItems& owner, const std::string& doing) {
    owner.refuseOnceCancelled();
    ErrorHolder holder;
    value = secret_service_open_sync(secretServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, owner.cancellable_,
                                     &holder.error);
    if (!value) holder.raise(doing, owner.isCancelled());
  }
  ~OwnService() { g_object_unref(value); }
  OwnService(const OwnService&) = delete;
  OwnService& operator=(const OwnService&) = delete;
};

SecretServiceItems::SecretServiceItems()
    : cancellable_(g_cancellable_new()),
      reader_(std::vector<std::string>(std::begin(matchRules), std::end(matchRules)),
              [this] { signals_.fetch_add(1); }) {}

SecretServiceItems::~SecretServiceItems() { g_object_unref(cancellable_); }

void SecretServiceItems::cancelCalls() { g_cancellable_cancel(cancellable_); }

bool SecretServiceItems::isCancelled() const { return g_cancellable_is_cancelled(cancellable_); }

void SecretServiceItems::refuseOnceCancelled() const {
  if (isCancelled()) throw Keychain::Failure(Keychain::Failure::Kind::unavailable, korvaniKeychainCancelledSentence);
}

void SecretServiceItems::fail(Kind kind, const std::string& detail) { failWith(failure(kind, "read a secret", detail)); }

void SecretServiceItems::failWith(const Keychain::Failure& failed) {
  {
    std::lock_guard lock(mutex_);
    found_.clear();
  }
  reader_.forgetConnections();
  throw failed;
}

void SecretServiceItems::forget(const Key& key, const std::shared_ptr<Found>& remembered) {
  std::lock_guard lock(mutex_);
  if (const auto found = found_.find(key); found != found_.end() && (!remembered || found->second == remembered)) {
    found_.erase(found);
  }
}

std::optional<std::string> SecretServiceItems::trusted(const ItemSecretReader::Result& read, const Found& remembered) {
  // Trusted only when no signal came before the question or with its answer.
  if (read.kind == Kind::secret && remembered.signalsSeen == signals_.load()) return read.secret;
  // A service that does not answer would not answer a search either.
  if (read.kind == Kind::unanswered) fail(read.kind, read.detail);
  // A session the service no longer knows (it restarted): the other kept ones are as old.
  if (read.kind == Kind::unavailable) reader_.forgetConnections();
  return std::nullopt;  // gone, locked, a new session needed or a signal came: searched for
}

std::optional<std::string> SecretServiceItems::search(const Key& key) {
  const std::uint64_t before = signals_.load();
  const std::vector<std::pair<std::string, std::string>> attributes{{"service", key.first}, {"account", key.second}};
  auto found = reader_.search(attributes);
  if (found.kind == Kind::unavailable) {
    // A kept connection that broke meanwhile: once more on a new one.
    reader_.forgetConnections();
    found = reader_.search(attributes);
  }
  if (found.kind != Kind::secret) fail(found.kind, found.detail);
  if (found.unlocked.empty()) {
    // Never unlocked here: a request may come from anyone on the computer, and only what
    // the user does in the app may ask for the keyring's password.
    if (!found.locked.empty()) fail(Kind::locked, {});
    // No item anywhere. In a locked keyring none can be stored either, so the answer is
    // that it is locked: "no such item" would have the caller make a token it cannot keep,
    // and tell the user there is none when the keyring only waits to be unlocked.
    const auto lock = reader_.defaultCollectionLock();
    if (lock.kind != Kind::secret) fail(lock.kind, lock.detail);
    if (lock.locked) fail(Kind::locked, {});
    // Nor is it "no such item" without a keyring to store one in: the user has to make one.
    if (!lock.exists) failWith(noKeyring("read a secret"));
    return std::nullopt;  // no such item: the only answer that lets a caller make one
  }
  auto read = reader_.read(found.unlocked.front());
  if (read.kind == Kind::unavailable) {
    // A kept session from before the service restarted: once more with a new one.
    reader_.forgetConnections();
    read = reader_.read(found.unlocked.front());
  }
  // Gone between the search and the read, or not ours to read: not "no such item" either.
  if (read.kind != Kind::secret) fail(read.kind, read.detail);
  auto remembered = std::make_shared<Found>();
  remembered->path = found.unlocked.front();
  remembered->signalsSeen = before;
  std::lock_guard lock(mutex_);
  found_[key] = std::move(remembered);
  return read.secret;
}

std::optional<std::string> SecretServiceItems::readGenericPassword(std::string_view service,
                                                                      std::string_view account) {
  refuseOnceCancelled();
  const Key key{std::string(service), std::string(account)};
  std::shared_ptr<Found> remembered;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = found_.find(key); found != found_.end()) remembered = found->second;
  }
  if (remembered && remembered->signalsSeen == signals_.load()) {
    // The round trip holds no lock, so reads from several threads overlap.
    if (auto secret = trusted(reader_.read(remembered->path), *remembered)) return secret;
  }
  if (remembered) forget(key, remembered);
  return search(key);
}

std::unique_ptr<SecretServiceItems::EarlyRead> SecretServiceItems::beginEarlyRead(std::string_view service,
                                                                                   std::string_view account) {
  auto early = std::make_unique<EarlyRead>();
  early->service = std::string(service);
  early->account = std::string(account);
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    const auto found = found_.find({early->service, early->account});
    if (found == found_.end()) return nullptr;
    early->remembered = found->second;
  }
  if (early->remembered->signalsSeen != signals_.load()) return nullptr;
  early->question = reader_.begin(early->remembered->path);
  if (!early->question) return nullptr;
  return early;
}

std::optional<std::string> SecretServiceItems::finishEarlyRead(std::unique_ptr<EarlyRead> early) {
  refuseOnceCancelled();
  const auto read = reader_.finish(std::move(early->question));
  if (auto secret = trusted(read, *early->remembered)) return secret;
  const Key key{early->service, early->account};
  forget(key, early->remembered);
  return search(key);
}

void SecretServiceItems::write(std::string_view service, std::string_view account, std::string_view secret,
                               bool mayUnlock) {
  const std::string serviceText(service), accountText(account);
  const std::string label = serviceText + " (" + accountText + ")";
  const std::string doing = "store a secret";
  const OwnService own(*this, doing);
  if (!mayUnlock) {
    // Storing into a locked collection would ask the user to unlock it, and storing without
    // a default one would ask the user to make a keyring.
    ErrorHolder holder;
    SecretCollection* collection = secret_collection_for_alias_sync(
        own.value, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable_, &holder.error);
    if (holder.error) holder.raise(doing, isCancelled());
    if (!collection) throw noKeyring(doing);
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) throw failure(Kind::locked, doing, {});
  }
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GHashTable* table = attributes(serviceText, accountText);
  ErrorHolder holder;
  // Storing with the same attributes replaces the item's secret in place: there is no
  // moment without an item for a reader in the other program to stumble on.
  // Cancelled at its unlock prompt, the call stops waiting and stores nothing; the prompt is
  // left to the user.
  const gboolean stored = secret_service_store_sync(own.value, schema(), table, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, cancellable_, &holder.error);
  g_hash_table_unref(table);
  secret_value_unref(value);
  forget({serviceText, accountText}, nullptr);
  // Ended by cancelCalls(): whatever the call failed with, it failed for that.
  if (!stored && isCancelled()) holder.raise(doing, true);
  if (mayUnlock && holder.error && holder.error->domain == SECRET_ERROR && holder.error->code == SECRET_ERROR_IS_LOCKED) {
    // libsecret asked to unlock and tried once more: the prompt was dismissed, or none
    // could be shown.
    throw Keychain::Failure(Keychain::Failure::Kind::locked,
                            "The keyring stayed locked: its unlock prompt was dismissed or could not be shown.");
  }
  if (holder.error) holder.raise(doing, false);
  if (!stored) throw Keychain::Failure(Keychain::Failure::Kind::refused, "The keyring did not store the secret.");
}

void SecretServiceItems::writeGenericPassword(std::string_view service, std::string_view account,
                                              std::string_view secret) {
  write(service, account, secret, false);
}

void SecretServiceItems::writeGenericPasswordUnlocking(std::string_view service, std::string_view account,
                                                       std::string_view secret) {
  write(service, account, secret, true);
}

void SecretServiceItems::deleteGenericPassword(std::string_view service, std::string_view account) {
  const std::string serviceText(service), accountText(account);
  const std::string doing = "remove a secret";
  const OwnService own(*this, doing);
  GHashTable* table = attributes(serviceText, accountText);
  ErrorHolder holder;
  secret_service_clear_sync(own.value, schema(), table, cancellable_, &holder.error);
  g_hash_table_unref(table);
  forget({serviceText, accountText}, nullptr);
  if (holder.error) holder.raise(doing, isCancelled());
}

}  // namespace korvani::platform

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "KorvaniKit/MCP/KeychainItem.h"
#include "Platform/KeychainModule/ItemSecretReader.h"

// GIO's GCancellable, without GIO's headers.
struct _GCancellable;

namespace korvani::platform {

// The desktop's Secret Service (gnome-keyring, KWallet), inside the keychain module; the
// program reaches it through platform::SecretServiceKeychain. An item carries the
// attributes "service" and "account" and is stored in the default collection. Calls block
// until the service answers, and no longer than a few seconds for a read.
//
// A read always asks the service for the secret as it is now, so a secret changed by any
// program is seen at once. What it remembers is only which item holds the secret: once
// found, the next read is one round trip (the item's secret) instead of a search. The item
// is searched for again whenever the service has sent any signal since it was found (an
// item created, changed or deleted anywhere, the service restarted): the signals arrive on
// the connection the read's answer comes on, in the order the service sent them, so every
// signal sent before the answer has been counted by the time the read returns.
//
// A read never unlocks: an item in a locked collection fails as locked, with no prompt. A
// read that fails in any way forgets the remembered items and the connections and sessions
// of the reader, so the next read starts afresh on whatever service runs then (a daemon
// that restarted, one unlocked meanwhile). Reads and writes go through libdbus connections
// and libsecret services of this object's own, never libsecret's shared one, which keeps a
// session of a service that may be gone.
//
// A service with no default keyring (a new account's, before any was made) holds no item and
// can store none without the user making a keyring: a read that finds no item, and a write
// that may not ask the user, fail as noKeyring rather than as "no such item".
class SecretServiceItems final : public Keychain {
 public:
  SecretServiceItems();
  ~SecretServiceItems() override;

  SecretServiceItems(const SecretServiceItems&) = delete;
  SecretServiceItems& operator=(const SecretServiceItems&) = delete;

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override;
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override;
  void writeGenericPasswordUnlocking(std::string_view service, std::string_view account,
                                     std::string_view secret) override;
  void deleteGenericPassword(std::string_view service, std::string_view account) override;
  // Ends the libsecret calls under way (a write at its unlock prompt stops waiting, and the
  // prompt is left to the user) and fails every later call; a read under way ends within
  // its answer time.
  void cancelCalls() override;

 private:
  struct Found {
    std::string path;
    std::uint64_t signalsSeen = 0;
  };

 public:
  // A question for a remembered item's secret, sent ahead of the moment its answer is needed.
  struct EarlyRead {
    std::string service, account;
    std::shared_ptr<Found> remembered;
    std::unique_ptr<ItemSecretReader::Pending> question;
  };
  // Sends the question for the item's secret now, when that needs no waiting: the item is
  // remembered, no signal came since and a connection is idle. None otherwise.
  std::unique_ptr<EarlyRead> beginEarlyRead(std::string_view service, std::string_view account);
  // The secret as readGenericPassword() gives it: the early question's answer when it can be
  // trusted (no signal came before it), else read again.
  std::optional<std::string> finishEarlyRead(std::unique_ptr<EarlyRead> early);

 private:
  using Key = std::pair<std::string, std::string>;

  // What a remembered item's read gave: the secret, or none when it must be searched for.
  std::optional<std::string> trusted(const ItemSecretReader::Result& read, const Found& remembered);
  std::optional<std::string> search(const Key& key);
  void forget(const Key& key, const std::shared_ptr<Found>& remembered);
  // Forgets everything and throws the failure of `kind`.
  [[noreturn]] void fail(ItemSecretReader::Result::Kind kind, const std::string& detail);
  [[noreturn]] void failWith(const Keychain::Failure& failed);
  struct OwnService;
  bool isCancelled() const;
  // Throws the cancelled failure once cancelCalls() has been called.
  void refuseOnceCancelled() const;
  void write(std::string_view service, std::string_view account, std::string_view secret, bool mayUnlock);

  std::atomic<std::uint64_t> signals_{0};
  // Every libsecret call's; cancelled for good by cancelCalls().
  ::_GCancellable* const cancellable_;
  ItemSecretReader reader_;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Found>> found_;
};

}  // namespace korvani::platform

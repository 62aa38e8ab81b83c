#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/MCP/KeychainItem.h"

struct KorvaniKeychain;

namespace korvani::platform {

// The keychain on Linux: the desktop's Secret Service (gnome-keyring, KWallet). An item
// carries the attributes "service" and "account" and is stored in the default collection.
// Calls block until the service answers (a read at most a few seconds); keep them off the
// GUI thread where the wait matters. Reads never unlock: a locked item fails as locked.
//
// libsecret lives in the keychain module (korvani-keychain.so), opened at the first call
// of any keychain object, so a start that never touches the keychain loads none of it. A
// module that cannot be opened makes each call fail as an unreachable keychain, and it is
// tried again at the next call.
//
// A read always asks the service for the secret as it is now, so a secret changed by any
// program is seen at once. What each object remembers is only which item holds the secret:
// once found, the next read is one round trip (the item's secret) instead of a search. The
// item is searched for again whenever the service has sent any signal since it was found (an
// item created, changed or deleted anywhere, the service restarted): the signals arrive on
// the connection the read's answer comes on, in the order the service sent them, so every
// signal sent before the answer has been counted by the time the read returns. A failed
// read forgets the item and the connections, so the next one starts afresh. Reads from
// several threads overlap.
class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain();
  ~SecretServiceKeychain() override;

  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override;
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override;
  void writeGenericPasswordUnlocking(std::string_view service, std::string_view account,
                                     std::string_view secret) override;
  void deleteGenericPassword(std::string_view service, std::string_view account) override;
  void cancelCalls() override;
  // The question for a remembered item goes out at once, on a connection that is idle;
  // otherwise, and before the first read, result() reads the usual way.
  std::unique_ptr<Read> beginRead(std::string_view service, std::string_view account) override;

 private:
  // This object's keychain in the module, opened at its first call.
  KorvaniKeychain* items();
  void write(std::string_view service, std::string_view account, std::string_view secret, bool mayUnlock);

  std::mutex mutex_;
  KorvaniKeychain* items_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace korvani::platform

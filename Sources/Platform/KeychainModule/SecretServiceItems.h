#pragma once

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

namespace korvani::platform {

// The desktop's Secret Service (gnome-keyring, KWallet) through libsecret, inside the
// keychain module; the program reaches it through platform::SecretServiceKeychain. An item
// carries the attributes "service" and "account" and is stored in the default collection.
// Calls block until the service answers.
//
// A read always asks the service for the secret as it is now, so a secret changed by any
// program is seen at once. What it remembers is only which item holds the secret: once
// found, the next read is one round trip (the item's secret) instead of a search, a
// session and an unlock. The item is searched for again whenever the service has sent any
// signal since it was found (an item created, changed or deleted anywhere, the service
// restarted): the signals arrive on the connection the read's answer comes on, in the
// order the service sent them, so every signal sent before the answer has been counted by
// the time the read returns. Reads from several threads overlap: only a search holds the
// object's lock.
class SecretServiceItems final : public Keychain {
 public:
  SecretServiceItems();
  ~SecretServiceItems() override;

  SecretServiceItems(const SecretServiceItems&) = delete;
  SecretServiceItems& operator=(const SecretServiceItems&) = delete;

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override;
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override;
  void deleteGenericPassword(std::string_view service, std::string_view account) override;

 private:
  struct Connection;
  struct Found;

 public:
  // A question for a remembered item's secret, sent ahead of the moment its answer is needed.
  struct EarlyRead {
    std::string service, account;
    std::shared_ptr<Found> remembered;
    Connection* link = nullptr;
    std::unique_ptr<ItemSecretReader::Pending> question;
  };
  // Sends the question for the item's secret now, when that needs no waiting: the item is
  // remembered, no signal came since, a connection is idle and no search holds the lock.
  // None otherwise.
  std::unique_ptr<EarlyRead> beginEarlyRead(std::string_view service, std::string_view account);
  // The secret as readGenericPassword() gives it: the early question's answer when it can be
  // trusted (no signal came before it), else read again.
  std::optional<std::string> finishEarlyRead(std::unique_ptr<EarlyRead> early);

 private:

  static std::optional<std::string> secretOf(Connection& link, const std::string& path);

  // The service's connection with the signal count, made on first read; none when the
  // service cannot be reached (then every read searches).
  Connection* connection();
  void forget(const std::pair<std::string, std::string>& key);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  bool connectionTried_ = false;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Found>> found_;
};

}  // namespace korvani::platform

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/MCP/KeychainItem.h"

// Where the bridge's token comes from, and why there is none: a bridge that sends no token
// is refused by the app, and the user can only act on that when told the cause (a keychain
// module missing beside a bridge copied out of its install, a locked or absent keyring,
// or no token stored yet).
namespace korvani::bridge {

// A keychain that remembers why its last read failed, and otherwise passes every call on.
class WatchedKeychain final : public Keychain {
 public:
  explicit WatchedKeychain(std::shared_ptr<Keychain> keychain) : keychain_(std::move(keychain)) {}

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override;
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override;
  void deleteGenericPassword(std::string_view service, std::string_view account) override;

  // The failure of the last read; none when it succeeded (with or without an item). A
  // locked keyring reads "the keyring is locked; …", a missing one "there is no keyring …".
  std::optional<std::string> lastFailure() const;

 private:
  std::shared_ptr<Keychain> keychain_;
  mutable std::mutex mutex_;
  std::optional<std::string> lastFailure_;
};

// The sentence for standard error when the keyring could not be read: "korvani-mcp could
// not read its token from the keyring: <failure>".
std::string keyringProblem(const std::string& failure);

// Why a request went out without a token, for the error a refusal of it becomes: the
// keyring's failure when there was one, else that the keyring holds no token.
std::string missingTokenCause(const std::optional<std::string>& keyringFailure);

}  // namespace korvani::bridge

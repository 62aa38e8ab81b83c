#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/MCP/KeychainItem.h"

namespace korvani::platform {

// The keychain on Linux: the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret. An item carries the attributes "service" and "account" and is stored in the
// default collection. Calls block until the service answers; keep them off the GUI thread
// where the wait matters.
class SecretServiceKeychain final : public Keychain {
 public:
  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override;
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override;
  void deleteGenericPassword(std::string_view service, std::string_view account) override;
};

}  // namespace korvani::platform

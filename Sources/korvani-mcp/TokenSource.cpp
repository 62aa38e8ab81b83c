#include "korvani-mcp/TokenSource.h"

#include "korvani-mcp/Bridge.h"

namespace korvani::bridge {

namespace {

// Without the full stop a failure's text may end with, so it can sit inside a sentence.
std::string clause(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> WatchedKeychain::readGenericPassword(std::string_view service, std::string_view account) {
  try {
    auto secret = keychain_->readGenericPassword(service, account);
    std::lock_guard lock(mutex_);
    lastFailure_.reset();
    return secret;
  } catch (const Keychain::Failure& failure) {
    std::lock_guard lock(mutex_);
    // Causes the user can always mend at once: a locked keyring, and none at all, which only
    // the app's "Replace token" (or a token in the environment) mends, there being nothing
    // to unlock.
    if (failure.kind() == Keychain::Failure::Kind::locked) {
      lastFailure_ = "the keyring is locked; unlock it, then try again, or set " + std::string(tokenVariable);
    } else if (failure.kind() == Keychain::Failure::Kind::noKeyring) {
      lastFailure_ = "there is no keyring to hold the token; \"Replace token\" in Korvani's Settings > MCP makes "
                     "one, or set " +
                     std::string(tokenVariable);
    } else {
      lastFailure_ = std::string(failure.what());
    }
    throw;
  }
}

void WatchedKeychain::writeGenericPassword(std::string_view service, std::string_view account,
                                           std::string_view secret) {
  keychain_->writeGenericPassword(service, account, secret);
}

void WatchedKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  keychain_->deleteGenericPassword(service, account);
}

std::optional<std::string> WatchedKeychain::lastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

std::string keyringProblem(const std::string& failure) {
  return "korvani-mcp could not read its token from the keyring: " + clause(failure) + ".";
}

std::string missingTokenCause(const std::optional<std::string>& keyringFailure) {
  if (keyringFailure) return keyringProblem(*keyringFailure);
  return "the keyring holds no Korvani token. Open Korvani once so that it makes one, or set " +
         std::string(tokenVariable) + ".";
}

}  // namespace korvani::bridge

#include "KorvaniKit/MCP/MCPKeychain.h"

#include <stdexcept>
#include <utility>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

MCPKeychain::MCPKeychain(std::shared_ptr<Keychain> keychain) : keychain_(std::move(keychain)) {
  if (!keychain_) throw std::invalid_argument("MCPKeychain needs a keychain.");
}

namespace {

// The text a keychain read gives: none for no item, a failed keychain or bytes that are not
// UTF-8.
template <typename Read>
std::optional<std::string> textOf(Read read) {
  try {
    auto secret = read();
    if (!secret || !unicode::isValidUTF8(*secret)) return std::nullopt;
    return secret;
  } catch (const Keychain::Failure&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> MCPKeychain::read(std::string_view account) const {
  return textOf([&] { return keychain_->readGenericPassword(service, account); });
}

MCPKeychain::Read MCPKeychain::beginRead(std::string_view account) const {
  try {
    return Read(keychain_->beginRead(service, account));
  } catch (const Keychain::Failure&) {
    return Read(nullptr);  // reads as none, as read() does when the keychain fails
  }
}

std::optional<std::string> MCPKeychain::Read::text() {
  if (!read_) return std::nullopt;
  return textOf([read = std::exchange(read_, nullptr)] { return read->result(); });
}

void MCPKeychain::write(std::string_view value, std::string_view account) const {
  keychain_->writeGenericPassword(service, account, value);
}

void MCPKeychain::remove(std::string_view account) const {
  try {
    keychain_->deleteGenericPassword(service, account);
  } catch (const Keychain::Failure&) {
    // A caller that must know reads the value back.
  }
}

}  // namespace korvani

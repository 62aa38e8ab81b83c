/*
 * Wraps a shared keychain so that callers deal in text under one fixed service name, with the
 * account picking the item. Reads come in a strict form, where find() and a begun read throw when
 * the keychain fails, and a lenient one, where read() turns that failure into none. In both forms,
 * bytes that are not UTF-8 count as no item.
 */
#include "KorvaniKit/MCP/MCPKeychain.h"

#include <stdexcept>
#include <utility>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

MCPKeychain::MCPKeychain(std::shared_ptr<Keychain> keychain) : keychain_(std::move(keychain)) {
  if (!keychain_) throw std::invalid_argument("MCPKeychain needs a keychain.");
}

namespace {

// The text of a secret: none for no item and for bytes that are not UTF-8.
std::optional<std::string> textOf(std::optional<std::string> secret) {
  if (!secret || !unicode::isValidUTF8(*secret)) return std::nullopt;
  return secret;
}

}  // namespace

std::optional<std::string> MCPKeychain::find(std::string_view account) const {
  return textOf(keychain_->readGenericPassword(service, account));
}

std::optional<std::string> MCPKeychain::read(std::string_view account) const {
  try {
    return find(account);
  } catch (const Keychain::Failure&) {
    return std::nullopt;
  }
}

MCPKeychain::Read MCPKeychain::beginRead(std::string_view account) const {
  try {
    return Read(keychain_->beginRead(service, account));
  } catch (const Keychain::Failure&) {
    return Read(std::current_exception());  // thrown by text(), as find() would
  }
}

std::optional<std::string> MCPKeychain::Read::text() {
  // Both members are emptied as they are used, so a second call ends in the logic_error whether
  // the first one gave its text or rethrew a failure.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  if (!read_) throw std::logic_error("A keychain read is answered once.");
  return textOf(std::exchange(read_, nullptr)->result());
}

void MCPKeychain::write(std::string_view value, std::string_view account, Unlocking unlocking) const {
  if (unlocking == Unlocking::mayAskTheUser) {
    keychain_->writeGenericPasswordUnlocking(service, account, value);
  } else {
    keychain_->writeGenericPassword(service, account, value);
  }
}

void MCPKeychain::remove(std::string_view account) const {
  try {
    keychain_->deleteGenericPassword(service, account);
  } catch (const Keychain::Failure&) {
    // A caller that must know reads the value back.
  }
}

}  // namespace korvani

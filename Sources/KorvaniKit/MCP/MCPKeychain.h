#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/MCP/KeychainItem.h"

namespace korvani {

// A short secret text per account, kept as a generic-password item under one fixed
// service name, so the app and the command-line bridge reach the same item. It makes no
// secret and knows nothing of what it stores.
class MCPKeychain {
 public:
  // Written out rather than read from the running program, so both programs agree.
  static constexpr std::string_view service = "com.quillbastion.korvani";

  explicit MCPKeychain(std::shared_ptr<Keychain> keychain);

  // The stored text, or none when there is no item or its bytes are not valid UTF-8.
  // Throws Keychain::Failure when the keychain cannot be reached or refuses: a caller that
  // replaces a missing item must never take a failed read for a missing one.
  std::optional<std::string> find(std::string_view account) const;
  // find(), with a keychain that cannot be reached or refuses reading as none too, for a
  // caller that only uses the text.
  std::optional<std::string> read(std::string_view account) const;
  // Whether a write to a locked keychain may ask the user to unlock it: only for what the
  // user has just asked for in the app.
  enum class Unlocking { never, mayAskTheUser };
  // Stores `value` as the account's only item, replacing any earlier one. Throws
  // Keychain::Failure when it cannot be stored; a secret is never kept anywhere else.
  void write(std::string_view value, std::string_view account, Unlocking unlocking = Unlocking::never) const;
  // Removes the account's item if there is one; a failure leaves the item and is not reported.
  void remove(std::string_view account) const;
  // Keychain::cancelCalls(): for a program that quits.
  void cancelCalls() const { keychain_->cancelCalls(); }

  // A read of the account's text begun now (Keychain::beginRead); text() gives what find()
  // would, asked no earlier than the read was begun, and throws as find() does.
  class Read {
   public:
    explicit Read(std::unique_ptr<Keychain::Read> read) : read_(std::move(read)) {}
    explicit Read(std::exception_ptr failure) : failure_(std::move(failure)) {}
    std::optional<std::string> text();

   private:
    std::unique_ptr<Keychain::Read> read_;
    std::exception_ptr failure_;  // the keychain failed before the read began
  };
  // Never blocks.
  Read beginRead(std::string_view account) const;

 private:
  std::shared_ptr<Keychain> keychain_;
};

}  // namespace korvani

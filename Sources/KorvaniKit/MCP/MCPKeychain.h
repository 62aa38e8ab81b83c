#pragma once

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

  // The stored text, or none: no item, a keychain that cannot be reached or refuses, and
  // bytes that are not valid UTF-8 all read as none.
  std::optional<std::string> read(std::string_view account) const;
  // Stores `value` as the account's only item, replacing any earlier one. Throws
  // Keychain::Failure when it cannot be stored; a secret is never kept anywhere else.
  void write(std::string_view value, std::string_view account) const;
  // Removes the account's item if there is one; a failure leaves the item and is not reported.
  void remove(std::string_view account) const;

  // A read of the account's text begun now (Keychain::beginRead); text() gives what read()
  // would, asked no earlier than the read was begun.
  class Read {
   public:
    explicit Read(std::unique_ptr<Keychain::Read> read) : read_(std::move(read)) {}
    std::optional<std::string> text();

   private:
    std::unique_ptr<Keychain::Read> read_;
  };
  // Never blocks.
  Read beginRead(std::string_view account) const;

 private:
  std::shared_ptr<Keychain> keychain_;
};

}  // namespace korvani

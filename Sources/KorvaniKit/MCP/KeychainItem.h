#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvani {

// The user's keychain as the library sees it: generic-password items found by service and
// account, each holding one secret as bytes. The platform layer implements it; tests can
// give a fake.
class Keychain {
 public:
  class Failure : public std::runtime_error {
   public:
    // unavailable: the keychain could not be reached or did not answer in time; refused: it
    // answered no; locked: the item (or, for a write, the keychain) is locked, and unlocking
    // it would need the user; absent: there is no keychain service at all; noKeyring: the
    // service runs but holds no keyring to keep an item in (a new account's, before any was
    // made), so there is no item and none can be stored until the user makes one.
    enum class Kind { unavailable, refused, locked, absent, noKeyring };
    Failure(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  virtual ~Keychain() = default;

  // The secret of the item, or none when there is no such item. Throws Failure when the
  // keychain cannot be reached, refuses, holds the item locked or has no keyring to hold it:
  // a read never asks the user to unlock anything.
  virtual std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) = 0;
  // Stores `secret` as the only item of service and account, replacing an existing one in
  // a single step, so a reader never finds the item missing in between. Never asks the user
  // to unlock: a locked keychain throws Failure (locked), as does any other failure.
  virtual void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // As writeGenericPassword(), but a locked keychain may ask the user to unlock it. Only for
  // what the user asked for in the app just now.
  virtual void writeGenericPasswordUnlocking(std::string_view service, std::string_view account,
                                            std::string_view secret) {
    writeGenericPassword(service, account, secret);
  }
  // Removes the item if there is one. Throws Failure.
  virtual void deleteGenericPassword(std::string_view service, std::string_view account) = 0;

  // Stops, for good, every wait of this object on the keychain or on the user: a call under
  // way fails at once (an unlock prompt it opened is left to the user, and nothing is stored
  // or removed), and every later call fails at once as unavailable. For a program that quits,
  // which must not wait for a prompt nobody answers or a service that stopped. Never blocks;
  // a read under way may still take up to its own bound.
  virtual void cancelCalls() {}

  // A read begun ahead of the moment its answer is needed.
  class Read {
   public:
    virtual ~Read() = default;
    // What readGenericPassword() gives, asked no earlier than the read was begun. Once.
    virtual std::optional<std::string> result() = 0;
  };
  // Begins reading the item without waiting for the keychain, so its round trip overlaps
  // whatever the caller does meanwhile; where that cannot be done at once, the question is
  // asked by result(). Never blocks. This default always leaves it to result().
  virtual std::unique_ptr<Read> beginRead(std::string_view service, std::string_view account) {
    class Later final : public Read {
     public:
      Later(Keychain& keychain, std::string_view service, std::string_view account)
          : keychain_(keychain), service_(service), account_(account) {}
      std::optional<std::string> result() override { return keychain_.readGenericPassword(service_, account_); }

     private:
      Keychain& keychain_;
      std::string service_, account_;
    };
    return std::make_unique<Later>(*this, service, account);
  }
};

}  // namespace korvani

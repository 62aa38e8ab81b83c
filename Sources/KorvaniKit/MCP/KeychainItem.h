#pragma once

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
    enum class Kind { unavailable, refused };
    Failure(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  virtual ~Keychain() = default;

  // The secret of the item, or none when there is no such item. Throws Failure when the
  // keychain cannot be reached or refuses.
  virtual std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) = 0;
  // Stores `secret` as the only item of service and account, replacing an existing one in
  // a single step, so a reader never finds the item missing in between. Throws Failure.
  virtual void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Removes the item if there is one. Throws Failure.
  virtual void deleteGenericPassword(std::string_view service, std::string_view account) = 0;
};

}  // namespace korvani

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvani::platform {

// The Secret Service's encrypted transfer, "dh-ietf1024-sha256-aes128-cbc-pkcs7": a
// Diffie-Hellman agreement in the 1024-bit Second Oakley Group gives a shared secret,
// HKDF-SHA256 (no salt, no info) turns it into an AES-128 key, and every secret then
// travels AES-CBC encrypted with PKCS#7 padding under a fresh IV. Keeps secrets out of
// the clear on the bus, as libsecret's own sessions do.
class SecretTransfer {
 public:
  using Key = std::array<std::uint8_t, 16>;

  // A fresh key pair; none when libcrypto cannot make one.
  static std::unique_ptr<SecretTransfer> make();
  ~SecretTransfer();
  SecretTransfer(const SecretTransfer&) = delete;
  SecretTransfer& operator=(const SecretTransfer&) = delete;

  // Our public key as the service expects it: an unsigned big-endian number.
  const std::vector<std::uint8_t>& publicKey() const { return publicKey_; }
  // The AES key shared with the owner of `peer`'s public key; none for a key that is not
  // a valid public key of the group.
  std::optional<Key> agree(std::span<const std::uint8_t> peer) const;

  // The plain secret of one transfer; none when the IV, the length or the padding is wrong.
  static std::optional<std::string> decrypt(const Key& key, std::span<const std::uint8_t> iv,
                                            std::span<const std::uint8_t> encrypted);

 private:
  struct Pair;
  explicit SecretTransfer(std::unique_ptr<Pair> pair, std::vector<std::uint8_t> publicKey);
  std::unique_ptr<Pair> pair_;
  std::vector<std::uint8_t> publicKey_;
};

}  // namespace korvani::platform

/*
 * Makes a Diffie-Hellman key pair, derives a 16-byte AES key from it and a peer's public number,
 * and decrypts secrets with such a key. make() comes first: its object holds the private key that
 * agree() needs, while decrypt() is static and takes the key agree() returned. Both sides' keys
 * are built by groupKey() on the same fixed prime and generator. OpenSSL failures come back as
 * null or an empty optional, and the small owners free whatever was made up to that point.
 */
#include "Platform/KeychainModule/SecretTransfer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <utility>

namespace korvani::platform {

// Keeps OpenSSL's types out of the header. EVP_PKEY_free accepts null, so a pair whose generation
// failed can be destroyed as it is.
struct SecretTransfer::Pair {
  EVP_PKEY* key = nullptr;
  ~Pair() { EVP_PKEY_free(key); }
};

namespace {

// Owns one OpenSSL object and frees it with the function named in the type, so every early return
// below releases what it holds. Not copyable, as two owners would free the same object twice.
template <typename T, void (*Free)(T*)>
struct Owned {
  T* value = nullptr;
  Owned() = default;
  explicit Owned(T* taken) : value(taken) {}
  ~Owned() {
    if (value) Free(value);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* get() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

using Number = Owned<BIGNUM, BN_free>;
using Context = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;

// The group's parameters, with a public key when `pub` is given.
EVP_PKEY* groupKey(int selection, const BIGNUM* pub) {
  // Given null, the call allocates a new number, which is ours to free.
  Number prime(BN_get_rfc2409_prime_1024(nullptr));
  Number generator(BN_new());
  if (!prime || !generator || !BN_set_word(generator.get(), 2)) return nullptr;
  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, prime.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, generator.get()) ||
      (pub && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, pub))) {
    return nullptr;
  }
  // The builder keeps only pointers to the numbers pushed into it until this call copies them, so
  // prime, generator and `pub` must live until here.
  Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  Context context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) <= 0) {
    return nullptr;
  }
  // The caller owns the key; both callers put it straight into a PKey.
  return key;
}

}  // namespace

SecretTransfer::SecretTransfer(std::unique_ptr<Pair> pair, std::vector<std::uint8_t> publicKey)
    : pair_(std::move(pair)), publicKey_(std::move(publicKey)) {}

// Defaulted here, where Pair is complete: unique_ptr cannot delete a type that is only declared,
// as it is in the header.
SecretTransfer::~SecretTransfer() = default;

std::unique_ptr<SecretTransfer> SecretTransfer::make() {
  // Parameters without a key serve as the template from which the pair is generated.
  PKey group(groupKey(EVP_PKEY_KEY_PARAMETERS, nullptr));
  if (!group) return nullptr;
  Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr));
  auto pair = std::make_unique<Pair>();
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 || EVP_PKEY_generate(context.get(), &pair->key) <= 0) {
    return nullptr;
  }
  // Null makes OpenSSL allocate the number; `pub` then takes it over.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pair->key, OSSL_PKEY_PARAM_PUB_KEY, &raw) <= 0) return nullptr;
  Number pub(raw);
  // The shortest form, without leading zero bytes: usually 128 bytes, fewer when the top byte is
  // zero.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(pub.get())));
  BN_bn2bin(pub.get(), bytes.data());
  return std::unique_ptr<SecretTransfer>(new SecretTransfer(std::move(pair), std::move(bytes)));
}

std::optional<SecretTransfer::Key> SecretTransfer::agree(std::span<const std::uint8_t> peer) const {
  // Leading zero bytes in `peer` do not change the number. An empty span gives 0, which is outside
  // the valid range.
  Number pub(BN_bin2bn(peer.data(), static_cast<int>(peer.size()), nullptr));
  if (!pub) return std::nullopt;
  PKey peerKey(groupKey(EVP_PKEY_PUBLIC_KEY, pub.get()));
  if (!peerKey) return std::nullopt;
  {
    // 1 < key < p - 1: a key outside would force the shared secret to a known value.
    Context check(EVP_PKEY_CTX_new_from_pkey(nullptr, peerKey.get(), nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) <= 0) return std::nullopt;
  }

  Context derive(EVP_PKEY_CTX_new_from_pkey(nullptr, pair_->key, nullptr));
  // The shared secret keeps its leading zero bytes (as long as the prime), as the service
  // derives it; without the padding one session in 256 would get a different key.
  if (!derive || EVP_PKEY_derive_init(derive.get()) <= 0 || EVP_PKEY_CTX_set_dh_pad(derive.get(), 1) <= 0 ||
      EVP_PKEY_derive_set_peer(derive.get(), peerKey.get()) <= 0) {
    return std::nullopt;
  }
  std::size_t length = 0;
  // With no buffer, the first call only reports the size to allocate; the second writes the secret
  // and sets the length really used.
  if (EVP_PKEY_derive(derive.get(), nullptr, &length) <= 0) return std::nullopt;
  std::vector<std::uint8_t> shared(length);
  if (EVP_PKEY_derive(derive.get(), shared.data(), &length) <= 0) return std::nullopt;
  shared.resize(length);

  Key key{};
  Context hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::size_t keyLength = key.size();
  // One chain instead of early returns, so the shared secret is wiped below whether or not the key
  // was made. `keyLength` goes in as the room available, 16, and must come back unchanged.
  const bool made = hkdf && EVP_PKEY_derive_init(hkdf.get()) > 0 &&
                    EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), shared.data(), static_cast<int>(shared.size())) > 0 &&
                    EVP_PKEY_derive(hkdf.get(), key.data(), &keyLength) > 0 && keyLength == key.size();
  OPENSSL_cleanse(shared.data(), shared.size());
  if (!made) return std::nullopt;
  return key;
}

std::optional<std::string> SecretTransfer::decrypt(const Key& key, std::span<const std::uint8_t> iv,
                                                   std::span<const std::uint8_t> encrypted) {
  constexpr std::size_t block = 16;
  // PKCS#7 adds at least one byte, so even an empty secret arrives as a whole block of 16; zero
  // bytes cannot be a valid transfer.
  if (iv.size() != block || encrypted.empty() || encrypted.size() % block != 0) return std::nullopt;
  Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
  std::string plain(encrypted.size(), '\0');
  int written = 0, last = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // Update holds back the last block until Final has checked and removed its padding. For a
  // 20-byte secret sent as 32 bytes, Update writes 16 and Final 4, so `plain` is cut from 32 to
  // 20.
  const bool opened = context && EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) > 0 &&
                      EVP_DecryptUpdate(context.get(), out, &written, encrypted.data(), static_cast<int>(encrypted.size())) > 0 &&
                      EVP_DecryptFinal_ex(context.get(), out + written, &last) > 0;
  if (!opened) {
    // Wrong padding shows only in Final, when earlier blocks are already decrypted in the buffer.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(written + last));
  return plain;
}

}  // namespace korvani::platform

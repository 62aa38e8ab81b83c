#include "KorvaniKit/Foundation/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "KorvaniKit/Foundation/SharedLibrary.h"

namespace korvani::digest {

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

namespace {

// libcrypto, opened at the first digest rather than linked: linked, its twenty thousand
// relocations are applied at every start of the app, before its first window, while
// digests are made only for posting keys and profile fingerprints, on workers.
struct Crypto {
  decltype(&EVP_Digest) digest;
  decltype(&EVP_sha1) sha1;
  decltype(&EVP_sha256) sha256;
};

Crypto open() {
  const SharedLibrary handle("libcrypto.so.3", "crypto library libcrypto");
  Crypto crypto{};
  handle.find("EVP_Digest", crypto.digest);
  handle.find("EVP_sha1", crypto.sha1);
  handle.find("EVP_sha256", crypto.sha256);
  return crypto;
}

// Opened once per process, from any thread; a failed open is tried again by the next call.
const Crypto& crypto() {
  static const Crypto library = open();
  return library;
}

std::string digestHex(std::string_view data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (crypto().digest(data.data(), data.size(), out, &size, md, nullptr) != 1) {
    throw std::runtime_error("The digest could not be computed.");
  }
  return hex(out, size);
}

}  // namespace

void openLibrary() {
  sha256Hex({});
  sha1Hex({});
}

std::string sha1Hex(std::string_view data) { return digestHex(data, crypto().sha1()); }
std::string sha256Hex(std::string_view data) { return digestHex(data, crypto().sha256()); }

}  // namespace korvani::digest

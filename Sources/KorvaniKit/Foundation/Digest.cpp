#include "KorvaniKit/Foundation/Digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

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

[[noreturn]] void unavailable(const std::string& detail) {
  throw std::runtime_error("The crypto library libcrypto could not be loaded (" + detail + ").");
}

template <typename F>
void find(void* handle, const char* name, F& function) {
  void* symbol = dlsym(handle, name);
  if (!symbol) unavailable(std::string(name) + " is missing from it");
  function = reinterpret_cast<F>(symbol);
}

Crypto open() {
  void* handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!handle) unavailable(dlerror());
  Crypto crypto{};
  find(handle, "EVP_Digest", crypto.digest);
  find(handle, "EVP_sha1", crypto.sha1);
  find(handle, "EVP_sha256", crypto.sha256);
  // The handle stays open for the life of the process, like a linked library.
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

std::string sha1Hex(std::string_view data) { return digestHex(data, crypto().sha1()); }
std::string sha256Hex(std::string_view data) { return digestHex(data, crypto().sha256()); }

}  // namespace korvani::digest

#include "KorvaniKit/Foundation/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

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

std::string digestHex(std::string_view data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1) {
    throw std::runtime_error("The digest could not be computed.");
  }
  return hex(out, size);
}

}  // namespace

std::string sha1Hex(std::string_view data) { return digestHex(data, EVP_sha1()); }
std::string sha256Hex(std::string_view data) { return digestHex(data, EVP_sha256()); }

}  // namespace korvani::digest

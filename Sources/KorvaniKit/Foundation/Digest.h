#pragma once

#include <string>
#include <string_view>

// Lower-case hexadecimal digests through OpenSSL's libcrypto.
namespace korvani::digest {

std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hex(const unsigned char* bytes, std::size_t size);

}  // namespace korvani::digest

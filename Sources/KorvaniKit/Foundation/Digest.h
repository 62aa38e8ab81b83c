#pragma once

#include <string>
#include <string_view>

// Lower-case hexadecimal digests through OpenSSL's libcrypto, opened at the first digest.
// A libcrypto that cannot be opened throws std::runtime_error with a sentence for the user.
namespace korvani::digest {

// Opens libcrypto now rather than at the first digest, and makes a first digest of each
// kind, which loads the library's configuration and looks its methods up (a millisecond
// more): later digests find both done. Throws as a digest would.
void openLibrary();

std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hex(const unsigned char* bytes, std::size_t size);

}  // namespace korvani::digest

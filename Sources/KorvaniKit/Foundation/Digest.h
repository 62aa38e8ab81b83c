#pragma once

#include <string>
#include <string_view>

// Lower-case hexadecimal digests through OpenSSL's libcrypto, opened at the first digest.
// A libcrypto that cannot be opened throws std::runtime_error with a sentence for the user.
namespace korvani::digest {

// Opens libcrypto now rather than at the first digest; throws as a digest would.
void openLibrary();
// Opens libcrypto and makes a first digest of each kind on a thread of its own, and returns
// at once: the first digest a worker needs then finds the library ready. A failure is left
// for that digest to report.
void openLibraryAside();

std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hex(const unsigned char* bytes, std::size_t size);

}  // namespace korvani::digest

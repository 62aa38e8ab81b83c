/*
 * Makes, reads and writes UUIDs as 16 bytes, drawing fresh ones from the kernel's random source.
 * parse and string agree on where the hyphens stand, so written text reads back as the same bytes.
 */
#include "KorvaniKit/Foundation/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace korvani {

void secureRandomBytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      // A signal arrived before any byte was delivered; asking again loses nothing.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "The system random source failed");
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

UUID::UUID() {
  secureRandomBytes(bytes_.data(), bytes_.size());
  // Only the upper four bits change: 0xFF becomes 0x4F.
  bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
  bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<UUID> UUID::parse(std::string_view text) {
  // The fixed length also keeps text[i + 1] in range below, as every group between hyphens has an
  // even number of digits.
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return UUID(bytes);
}

std::string UUID::string() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace korvani

std::size_t std::hash<korvani::UUID>::operator()(const korvani::UUID& id) const noexcept {
  std::size_t h = 0;
  // Copies the leading bytes of the id; equal ids therefore hash alike.
  std::memcpy(&h, id.bytes().data(), sizeof h);
  return h;
}

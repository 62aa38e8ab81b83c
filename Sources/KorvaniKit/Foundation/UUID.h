#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvani {

// A version-4 UUID from the system random source. Written upper-case
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); read in either case.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  UUID();  // a fresh random UUID
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  static std::optional<UUID> parse(std::string_view text);

  std::string string() const;
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_;
};

// Fills `size` bytes from getrandom(2); throws std::system_error when the source fails.
void secureRandomBytes(void* buffer, std::size_t size);

}  // namespace korvani

template <>
struct std::hash<korvani::UUID> {
  std::size_t operator()(const korvani::UUID& id) const noexcept;
};

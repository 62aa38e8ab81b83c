#pragma once

// Draws values from a fuzz input, front to back: numbers, flags and texts of the lengths
// the input asks for. Past the end every value is zero or empty, so any input gives a
// complete set of values and the fuzzer is free to shape them.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvani::fuzzing {

class FuzzBytes {
 public:
  explicit FuzzBytes(std::string_view bytes) : bytes_(bytes) {}

  bool empty() const { return position_ >= bytes_.size(); }

  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(bytes_[position_++]); }

  bool flag() { return (byte() & 1) != 0; }

  // A whole number of the given width, little-endian.
  std::uint64_t number(int bytes = 8) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(byte()) << (8 * i);
    return value;
  }

  std::int64_t signedNumber(int bytes = 8) { return static_cast<std::int64_t>(number(bytes)); }

  // A number in [low, high].
  std::int64_t inRange(std::int64_t low, std::int64_t high) {
    const auto span = static_cast<std::uint64_t>(high - low);
    if (span == UINT64_MAX) return static_cast<std::int64_t>(number());
    return low + static_cast<std::int64_t>(number() % (span + 1));
  }

  // A text of up to `limit` bytes: one length byte, then that many bytes as they are.
  std::string text(std::size_t limit = 64) {
    std::size_t length = byte();
    if (length > limit) length = limit;
    length = std::min(length, bytes_.size() - std::min(position_, bytes_.size()));
    std::string out(bytes_.substr(std::min(position_, bytes_.size()), length));
    position_ += length;
    return out;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace korvani::fuzzing

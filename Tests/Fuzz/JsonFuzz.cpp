// The JSON helpers every reader of outside JSON goes through. parse and tryParse agree;
// parse fails only with DecodingError; integer decoding either refuses a number or returns
// exactly the number written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"

using namespace korvani;

namespace {

template <typename T>
void decodeEach(const json::Json& value) {
  try {
    const T decoded = json::decodeValue<T>(value, "value");
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      // Whatever integer comes back stands for exactly the number in the text.
      if (value.is_number_float() && static_cast<long double>(decoded) != static_cast<long double>(value.get<double>())) {
        std::abort();
      }
    }
  } catch (const json::DecodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto maybe = json::tryParse(text);
  std::optional<json::Json> parsed;
  try {
    parsed = json::parse(text);
  } catch (const json::DecodingError&) {
  }
  if (maybe.has_value() != parsed.has_value()) std::abort();
  if (!parsed) return 0;

  std::vector<const json::Json*> values{&*parsed};
  if (parsed->is_structured()) {
    for (const auto& element : *parsed) values.push_back(&element);
  }
  for (const auto* value : values) {
    decodeEach<std::int64_t>(*value);
    decodeEach<std::uint64_t>(*value);
    decodeEach<int>(*value);
    decodeEach<std::int8_t>(*value);
    decodeEach<std::uint16_t>(*value);
    decodeEach<double>(*value);
    decodeEach<bool>(*value);
    decodeEach<std::string>(*value);
    decodeEach<std::optional<std::vector<std::int64_t>>>(*value);
    decodeEach<std::vector<std::string>>(*value);
    try {
      (void)json::required<std::int64_t>(*value, "count");
      (void)json::optional<std::vector<double>>(*value, "list");
    } catch (const json::DecodingError&) {
    }
  }
  return 0;
}

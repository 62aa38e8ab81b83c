// What a portal tool prints, read the way the portal runner reads it: a search output on
// standard output, one result for a detail read, an error record on standard error. Bad
// output may only fail with json::DecodingError; whatever decodes survives its JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KorvaniKit/Portals/PortalContract.h"

using namespace korvani;

namespace {

template <typename T>
void roundTrip(const T& value) {
  if (T::decode(json::parse(value.toJson().dump())) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto output = PortalSearchOutput::decode(json::parse(text));
    roundTrip(output);
    for (const auto& result : output.results) {
      if (result.isUsable()) (void)result.key();
    }
  } catch (const json::DecodingError&) {
  }
  if (const auto parsed = json::tryParse(text)) {
    try {
      roundTrip(PortalResult::decode(*parsed));
    } catch (const json::DecodingError&) {
    }
    try {
      const auto error = PortalError::decode(*parsed);
      roundTrip(error);
      (void)error.isRateLimited();
    } catch (const json::DecodingError&) {
    }
  }
  return 0;
}

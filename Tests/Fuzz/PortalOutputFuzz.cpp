// What a portal tool prints, read the way the portal runner reads it: a search output on
// standard output (a result that cannot be read left out alone), one result for a detail
// read, an error record on standard error. Bad output may only fail with
// json::DecodingError; whatever decodes survives its JSON form.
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
  const std::string text = json::replacingBrokenCharacters({reinterpret_cast<const char*>(data), size});
  try {
    auto output = PortalSearchOutput::decode(json::parse(text));
    // Entries left out are named by their place among those listed, and never written.
    for (const auto& entry : output.unreadable) {
      if (entry.position == 0 || entry.position > output.listed()) std::abort();
    }
    (void)leftOutSentence(output.unreadable);
    output.unreadable.clear();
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

// The installation's Info.json, read once at start. A text either gives settings or a
// sentence saying why they were not used; a service address kept is an address.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/InstallInfo.h"
#include "KorvaniKit/Foundation/Unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto reading = korvani::InstallInfo::read(text);
  if (reading.problem) {
    if (reading.info.serviceURL || reading.problem->empty() || reading.problem->back() != '.') __builtin_trap();
    if (!korvani::unicode::isValidUTF8(*reading.problem)) __builtin_trap();
  }
  if (reading.info.serviceURL && !korvani::Backend::isURL(*reading.info.serviceURL)) __builtin_trap();
  return 0;
}

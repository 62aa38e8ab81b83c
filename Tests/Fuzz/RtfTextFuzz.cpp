// The RTF reader over arbitrary bytes: a CV dropped on the app is read with it. It may refuse
// the bytes (DocumentText::Failure), never crash, and what it returns is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KorvaniKit/Foundation/Unicode.h"
#include "Platform/DocumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view rtf(reinterpret_cast<const char*>(data), size);
  try {
    const std::string text = korvani::rtfText(rtf, "fuzz.rtf");
    if (!korvani::unicode::isValidUTF8(text)) std::abort();
  } catch (const korvani::DocumentText::Failure&) {
  }
  return 0;
}

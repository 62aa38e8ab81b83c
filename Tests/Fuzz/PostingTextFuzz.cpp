// The posting text cleaner over a portal's description, as HTML and as plain text. It never
// fails, its cleaned text is valid UTF-8, and its findings survive their own JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Rules/PostingGuard.h"

using namespace korvani;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool isHTML : {true, false}) {
    const auto result = PostingGuard::scan(text, isHTML);
    if (!unicode::isValidUTF8(result.cleaned)) std::abort();
    const auto encoded = result.findings.encode();
    if (PostingGuard::Findings::decode(json::parse(encoded.dump())) != result.findings) std::abort();
    (void)result.findings.verdict();
    (void)result.findings.countsSummary();
  }
  return 0;
}

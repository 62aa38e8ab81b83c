// A document the user hands in, read the way the CV import reads it: the bytes are written
// to a file named ".pdf" (read through the PDF module) or ".rtf", by the first byte's low
// bit, and the document reader turns it into text. It may refuse the file
// (DocumentText::Failure), never crash, and what it returns is valid UTF-8.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "KorvaniKit/Foundation/Unicode.h"
#include "Platform/DocumentText.h"

namespace {

// A folder of its own in the temporary folder for the one file each input becomes,
// removed when the program exits. Never destroyed itself, so the exit handler still finds
// its name after static objects are gone.
const std::filesystem::path& scratch() {
  static const std::filesystem::path* const folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvani-document-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(scratch(), error);
    });
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool pdf = (data[0] & 1) == 0;
  const auto file = scratch() / (pdf ? "cv.pdf" : "cv.rtf");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!out) __builtin_trap();
  }
  try {
    const std::string text = korvani::documentText(file);
    if (!korvani::unicode::isValidUTF8(text)) __builtin_trap();
  } catch (const korvani::DocumentText::Failure&) {
  }
  return 0;
}

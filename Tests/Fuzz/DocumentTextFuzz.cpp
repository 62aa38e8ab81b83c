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

// A folder of its own for the one file each input becomes, in shared memory when there
// is some, removed when the fuzzer ends.
const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    const std::string base =
        ::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/korvani-document-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(scratch(), error);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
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

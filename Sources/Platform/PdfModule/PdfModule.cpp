#include "Platform/PdfModule/PdfModule.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>

extern "C" __attribute__((visibility("default"))) int korvani_pdf_pages(const char* path, KorvaniPdfPage each,
                                                                        void* context) {
  static std::once_flag once;
  // Poppler reports every oddity of a damaged file on standard error; a document that
  // cannot be read is reported to the user instead.
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
  try {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked()) return -1;
    const int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
      std::unique_ptr<poppler::page> page(document->create_page(index));
      if (!page) continue;
      // Reading order, as a person reads the page (columns one after the other).
      const poppler::byte_array utf8 =
          page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      each(context, utf8.data(), utf8.size());
    }
    return 0;
  } catch (...) {
    // No exception may cross the C entry.
    return -1;
  }
}

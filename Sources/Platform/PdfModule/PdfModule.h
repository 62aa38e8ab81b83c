#pragma once

// The PDF reader's entry, in a module of its own (korvani-pdf.so) that the app opens at the
// first PDF it reads: Poppler and the libraries it pulls in (NSS, OpenJPEG, LCMS, TIFF, ...)
// then cost nothing at start-up. A plain C entry, so no C++ name or type crosses the seam.

#include <cstddef>

extern "C" {

// Called once for each page, in order, with the page's text in reading order (UTF-8, not
// trimmed).
typedef void (*KorvaniPdfPage)(void* context, const char* utf8, std::size_t length);

// Reads the document at `path` (a file name in the file system's encoding). Returns 0
// after the last page, or -1 when the file is no PDF Poppler can open, or is locked.
int korvani_pdf_pages(const char* path, KorvaniPdfPage page, void* context);

}

// The entry's name and type, for the one who opens the module.
inline constexpr const char* korvaniPdfPagesSymbol = "korvani_pdf_pages";
using KorvaniPdfPages = int (*)(const char*, KorvaniPdfPage, void*);

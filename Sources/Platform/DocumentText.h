#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvani {

// Reads the plain text of a document the user hands in (a CV, a cover letter): PDF,
// RTF (also an ".rtfd" folder, through its "TXT.rtf"), plain text and Markdown. The text
// comes back as UTF-8, untrimmed; judging whether it is enough is the caller's business.
class DocumentText {
 public:
  class Failure : public std::runtime_error {
   public:
    enum class Kind {
      unsupportedKind,  // the extension names no kind we read (or there is none)
      unreadable,       // the file cannot be opened, or is not a valid document of its kind
      notUTF8,          // a plain-text file whose bytes are not UTF-8
      tooLarge,         // the file is larger than maximumFileBytes; it was not read
      unknownCodePage,  // text in a code page no converter here decodes (see codePage())
    };
    Failure(Kind kind, std::filesystem::path file);
    Failure(Kind kind, std::filesystem::path file, int codePage);
    Kind kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }
    // The code page of unknownCodePage; 0 otherwise.
    int codePage() const { return codePage_; }

   private:
    Kind kind_;
    std::filesystem::path file_;
    int codePage_ = 0;
  };

  // No CV or cover letter comes near this; a larger file is refused before it is read,
  // so a stray video or log cannot hold up the reader or fill memory.
  static constexpr std::uintmax_t maximumFileBytes = 20 * 1024 * 1024;
  // How the cap is named to the user.
  static constexpr const char* maximumFileSizeText = "20 MB";

  virtual ~DocumentText() = default;
  // The document's text; throws Failure.
  virtual std::string text(const std::filesystem::path& file) const = 0;
};

// Reads files from disk by their extension (compared ignoring case).
class FileDocumentText final : public DocumentText {
 public:
  std::string text(const std::filesystem::path& file) const override;
};

// The same as FileDocumentText::text.
std::string documentText(const std::filesystem::path& file);

// The text of each page that has some, trimmed, joined with one blank line between pages.
std::string pdfText(const std::filesystem::path& file);

// The plain characters of an RTF document. Throws Failure (unreadable) when the bytes do
// not start an RTF document, and Failure (unknownCodePage) when text outside ASCII is
// written in a code page no converter decodes, rather than guess at its letters; `file`
// only names the document in those failures.
std::string rtfText(std::string_view rtf, const std::filesystem::path& file = {});

}  // namespace korvani

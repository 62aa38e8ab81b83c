#include "Platform/DocumentText.h"

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "Platform/PdfModule/PdfModule.h"

namespace korvani {

namespace {

// What a user may know a code page by, for the ones RTF fonts name.
std::string codePageName(int codePage) {
  static const std::map<int, const char*> names = {
      {437, "DOS Latin US"},     {850, "DOS Latin 1"},         {874, "Thai"},
      {932, "Japanese Shift JIS"}, {936, "Simplified Chinese GBK"}, {949, "Korean"},
      {950, "Traditional Chinese Big5"}, {1250, "Central European"}, {1251, "Cyrillic"},
      {1252, "Western European"}, {1253, "Greek"},             {1254, "Turkish"},
      {1255, "Hebrew"},          {1256, "Arabic"},             {1257, "Baltic"},
      {1258, "Vietnamese"},      {1361, "Korean Johab"},       {10000, "Mac Roman"}};
  const std::string number = "code page " + std::to_string(codePage);
  if (const auto it = names.find(codePage); it != names.end()) return number + " (" + it->second + ")";
  return number;
}

std::string describe(DocumentText::Failure::Kind kind, const std::filesystem::path& file, int codePage) {
  const std::string name = file.empty() ? std::string("The document") : file.filename().string();
  switch (kind) {
    case DocumentText::Failure::Kind::unknownCodePage:
      return name + " has text in " + codePageName(codePage) + ", which Korvani cannot decode.";
    case DocumentText::Failure::Kind::unsupportedKind:
      return name + " is not a PDF, RTF, plain text or Markdown document.";
    case DocumentText::Failure::Kind::unreadable:
      return "Could not read " + name + ".";
    case DocumentText::Failure::Kind::notUTF8:
      return name + " is not UTF-8 text.";
    case DocumentText::Failure::Kind::tooLarge:
      return name + " is larger than " + DocumentText::maximumFileSizeText + ".";
  }
  return "Could not read " + name + ".";
}

std::string lowerASCII(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Refuses a file over the cap before anything of it is read. `named` names the document.
void checkSize(const std::filesystem::path& file, const std::filesystem::path& named) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (!error && size > DocumentText::maximumFileBytes) {
    throw DocumentText::Failure(DocumentText::Failure::Kind::tooLarge, named);
  }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return bytes;
}

std::string trimmedASCIIEnds(std::string text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  return text.substr(start);
}

// ---------------------------------------------------------------------------------------
// RTF

// Text in a code page no converter decodes: reading it as another code page would hand
// on wrong letters without a word.
struct UnknownCodePage {
  int codePage;
};

// Code page converters, opened on first use and closed with the reader; none for a code
// page ICU lacks (remembered too, so it is asked once). Ownership and lookup are kept apart
// so each converter is closed exactly once.
class Converters {
 public:
  UConverter* forCodePage(int codePage) {
    if (const auto it = byCodePage_.find(codePage); it != byCodePage_.end()) return it->second;
    UConverter* converter = openCodePage(codePage);
    if (converter) owned_.emplace_back(converter);
    byCodePage_.emplace(codePage, converter);
    return converter;
  }

 private:
  struct Close {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
  };

  static UConverter* openCodePage(int codePage) {
    std::vector<std::string> names;
    if (codePage == 65001) names.push_back("UTF-8");
    if (codePage == 10000) names.push_back("macintosh");
    const std::string number = std::to_string(codePage);
    names.push_back("cp" + number);
    names.push_back("windows-" + number);
    names.push_back("ibm-" + number);
    for (const auto& name : names) {
      UErrorCode status = U_ZERO_ERROR;
      UConverter* converter = ucnv_open(name.c_str(), &status);
      if (U_SUCCESS(status) && converter) return converter;
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<UConverter, Close>> owned_;
  std::map<int, UConverter*> byCodePage_;  // not owning
};

// The code page a font's \fcharset implies; none for the ANSI, default and symbol
// charsets, which take the document's code page.
std::optional<int> codePageOfCharset(int charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return std::nullopt;
  }
}

bool isSkippedDestination(std::string_view word) {
  static const std::vector<std::string_view> words = {
      "colortbl", "stylesheet", "info", "pict", "listtable", "listoverridetable", "revtbl", "rsidtbl",
      "fldinst", "objdata", "pn", "pntxta", "pntxtb", "xe", "tc", "template", "filetbl",
      "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles", "generator",
      "docvar", "userprops", "nonshppict", "sp", "bkmkstart", "bkmkend", "fchars",
      "lchars", "pgdsctbl", "operator", "author", "title", "subject", "keywords", "comment",
      "doccomm", "company", "category", "manager", "hlinkbase", "atnid", "atnauthor", "annotation",
      // A shape's result repeats its text box for readers that know no shapes.
      "shprslt"};
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Where the text of a page header or footer goes, by its control word.
enum class PagePart { body, header, footer };

PagePart pagePartOf(std::string_view word) {
  static const std::vector<std::string_view> headers = {"header", "headerl", "headerr", "headerf"};
  static const std::vector<std::string_view> footers = {"footer", "footerl", "footerr", "footerf"};
  if (std::find(headers.begin(), headers.end(), word) != headers.end()) return PagePart::header;
  if (std::find(footers.begin(), footers.end(), word) != footers.end()) return PagePart::footer;
  return PagePart::body;
}

// A small reader for the plain characters of an RTF document: groups, paragraph, line
// and tab marks, \'hh bytes in the document's (or the font's) code page, \uN with its
// \ucN fallback count, and no text from tables, pictures and other non-text groups.
// Page headers and footers are read once each, in reading order: a section's headers
// before its text, the first page's first, and its footers after it; left, right and
// first-page variants with the same text, and the copies every section repeats, count
// once. Text boxes are read where they are anchored, as lines of their own.
class RtfReader {
 public:
  explicit RtfReader(std::string_view input) : in_(input) {}

  std::string read() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        pendingSkip_ = 0;
        stack_.push_back(state_);
      } else if (c == '}') {
        ++pos_;
        pendingSkip_ = 0;
        if (stack_.empty()) break;
        flush();
        const State closed = state_;
        state_ = stack_.back();
        stack_.pop_back();
        if (closed.isTextBox && !state_.isTextBox) breakLine();
        if (closed.part != PagePart::body && state_.part == PagePart::body) finishPagePart(closed);
        if (stack_.empty()) break;  // the document's own group has closed
      } else if (c == '\\') {
        ++pos_;
        readControl();
      } else {
        ++pos_;
        if (c == '\r' || c == '\n') continue;
        if (c == '\t') {
          emitUnit(u'\t');
        } else if (static_cast<unsigned char>(c) >= 0x20) {
          emitByte(c);
        }
      }
    }
    flush();
    endSection();
    return unicode::fromICU(out_);
  }

 private:
  // `shape`: a drawing object, whose only text is that of its text box.
  enum class Destination { text, skip, fontTable, shape };
  struct State {
    Destination destination = Destination::text;
    int unicodeSkip = 1;
    int font = -1;  // -1: the document's default font
    PagePart part = PagePart::body;
    bool isFirstPage = false;  // a header or footer of the first page only
    bool isTextBox = false;
    // Hidden text (\v): a word processor neither shows nor prints it, so it is not what the
    // document says.
    bool isHidden = false;
  };

  void readControl() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      const std::size_t start = pos_;
      while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_]))) ++pos_;
      const std::string_view word = in_.substr(start, pos_ - start);
      std::optional<int> parameter;
      bool negative = false;
      if (pos_ + 1 < in_.size() && in_[pos_] == '-' && std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
        negative = true;
        ++pos_;
      }
      if (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
        long long value = 0;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
          value = std::min<long long>(value * 10 + (in_[pos_] - '0'), INT_MAX);
          ++pos_;
        }
        parameter = static_cast<int>(negative ? -value : value);
      }
      if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
      controlWord(word, parameter);
      return;
    }
    ++pos_;
    controlSymbol(c);
  }

  void controlSymbol(char c) {
    if (c == '\'') {
      std::optional<int> byte;
      if (pos_ + 1 < in_.size()) {
        const int high = hexValue(in_[pos_]);
        const int low = hexValue(in_[pos_ + 1]);
        if (high >= 0 && low >= 0) {
          byte = high * 16 + low;
          pos_ += 2;
        }
      }
      if (byte) emitByte(static_cast<char>(*byte));
      return;
    }
    if (c == '*') {
      // The group is skipped unless its destination turns out to be one that is read.
      state_.destination = Destination::skip;
      return;
    }
    if (consumePendingSkip()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        emitByte(c);
        break;
      case '~':
        emitUnit(u'\u00A0');
        break;
      case '_':
        emitUnit(u'\u2011');
        break;
      case '\n':
      case '\r':
        emitUnit(u'\n');
        break;
      default:
        break;  // optional hyphen, formula and index marks: no text
    }
  }

  void controlWord(std::string_view word, std::optional<int> parameter) {
    if (word == "u") {
      if (!parameter) return;
      int value = *parameter;
      if (value < 0) value += 65536;
      if (value >= 0 && value <= 0xFFFF) emitUnit(static_cast<char16_t>(value));
      if (state_.destination == Destination::text) pendingSkip_ = state_.unicodeSkip;
      return;
    }
    if (word == "bin") {
      // Raw binary data of the given length follows; it is never text.
      const std::size_t length = static_cast<std::size_t>(std::max(parameter.value_or(0), 0));
      pos_ = std::min(in_.size(), pos_ + length);
      return;
    }
    if (consumePendingSkip()) return;
    // Destinations with text of their own, read when the group around them is.
    const Destination around = stack_.empty() ? Destination::skip : stack_.back().destination;
    if (const PagePart part = pagePartOf(word); part != PagePart::body) {
      flush();
      const bool readable = around == Destination::text && stack_.back().part == PagePart::body;
      state_.destination = readable ? Destination::text : Destination::skip;
      state_.part = part;
      state_.isFirstPage = word.back() == 'f';
      return;
    }
    if (word == "shpinst") {
      state_.destination = around == Destination::text ? Destination::shape : Destination::skip;
      return;
    }
    if (word == "shptxt") {
      if (around != Destination::text && around != Destination::shape) {
        state_.destination = Destination::skip;
        return;
      }
      breakLine();
      state_.destination = Destination::text;
      state_.isTextBox = true;
      return;
    }

    if (word == "uc") {
      state_.unicodeSkip = std::max(parameter.value_or(1), 0);
    } else if (word == "ansi") {
      documentCodePage_ = 1252;
    } else if (word == "mac") {
      documentCodePage_ = 10000;
    } else if (word == "pc") {
      documentCodePage_ = 437;
    } else if (word == "pca") {
      documentCodePage_ = 850;
    } else if (word == "ansicpg") {
      if (parameter && *parameter > 0) documentCodePage_ = *parameter;
    } else if (word == "deff") {
      if (parameter) defaultFont_ = *parameter;
    } else if (word == "fonttbl") {
      state_.destination = Destination::fontTable;
    } else if (state_.destination == Destination::fontTable) {
      fontTableWord(word, parameter);
    } else if (word == "f") {
      if (parameter) state_.font = *parameter;
    } else if (word == "plain") {
      flush();
      state_.font = -1;
      state_.isHidden = false;
    } else if (word == "v") {
      flush();
      state_.isHidden = parameter.value_or(1) != 0;
    } else if (word == "sect") {
      textWord(word);
      if (state_.destination == Destination::text && state_.part == PagePart::body) endSection();
    } else if (isSkippedDestination(word)) {
      state_.destination = Destination::skip;
    } else {
      textWord(word);
    }
  }

  void fontTableWord(std::string_view word, std::optional<int> parameter) {
    if (word == "f" && parameter) {
      fontBeingDefined_ = *parameter;
    } else if (word == "fcharset" && parameter && fontBeingDefined_) {
      if (const auto codePage = codePageOfCharset(*parameter)) fontCodePage_.try_emplace(*fontBeingDefined_, *codePage);
    } else if (word == "cpg" && parameter && *parameter > 0 && fontBeingDefined_) {
      fontCodePage_.insert_or_assign(*fontBeingDefined_, *parameter);
    }
  }

  void textWord(std::string_view word) {
    static const std::map<std::string_view, char16_t> characters = {
        {"par", u'\n'},      {"sect", u'\n'},      {"page", u'\n'},      {"line", u'\n'},
        {"row", u'\n'},      {"nestrow", u'\n'},   {"tab", u'\t'},       {"cell", u'\t'},
        {"nestcell", u'\t'}, {"emdash", u'\u2014'}, {"endash", u'\u2013'}, {"bullet", u'\u2022'},
        {"lquote", u'\u2018'}, {"rquote", u'\u2019'}, {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'},
        {"emspace", u'\u2003'}, {"enspace", u'\u2002'}, {"qmspace", u'\u2005'}, {"zwj", u'\u200D'},
        {"zwnj", u'\u200C'},   {"ltrmark", u'\u200E'}, {"rtlmark", u'\u200F'}};
    if (const auto it = characters.find(word); it != characters.end()) emitUnit(it->second);
  }

  // Drops one character of the fallback text that follows a \uN, if any is still due.
  bool consumePendingSkip() {
    if (pendingSkip_ <= 0) return false;
    --pendingSkip_;
    return true;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  int currentCodePage() const {
    const int font = state_.font >= 0 ? state_.font : defaultFont_;
    if (const auto it = fontCodePage_.find(font); it != fontCodePage_.end()) return it->second;
    return documentCodePage_;
  }

  // Bytes in the current code page wait in `bytes_` so that a multi-byte character
  // written as several \'hh escapes is decoded whole.
  void emitByte(char byte) {
    if (state_.destination != Destination::text) return;
    if (consumePendingSkip()) return;
    if (state_.isHidden) return;
    const int codePage = currentCodePage();
    if (!bytes_.empty() && codePage != bytesCodePage_) flush();
    bytesCodePage_ = codePage;
    bytes_.push_back(byte);
  }

  void emitUnit(char16_t unit) {
    if (state_.destination != Destination::text || state_.isHidden) return;
    flush();
    target().append(static_cast<UChar>(unit));
  }

  // Where the text of the current group goes. The headers of a section come before its
  // first text.
  icu::UnicodeString& target() {
    switch (state_.part) {
      case PagePart::header: return header_;
      case PagePart::footer: return footer_;
      case PagePart::body: break;
    }
    appendPageParts(headers_);
    return out_;
  }

  // Ends the current line of the current text, unless it is empty or already ended.
  void breakLine() {
    flush();
    auto& text = target();
    if (!text.isEmpty() && text.charAt(text.length() - 1) != u'\n') text.append(u'\n');
  }

  static icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    const auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\u00A0'; };
    int32_t end = text.length();
    while (end > 0 && isSpace(text.charAt(end - 1))) --end;
    int32_t start = 0;
    while (start < end && isSpace(text.charAt(start))) ++start;
    return icu::UnicodeString(text, start, end - start);
  }

  // A header or footer has ended: its text, when new, waits for its place in the document,
  // the first page's before the others.
  void finishPagePart(const State& closed) {
    auto& buffer = closed.part == PagePart::header ? header_ : footer_;
    const icu::UnicodeString text = trimmed(buffer);
    buffer.remove();
    if (text.isEmpty() || !pageParts_.insert(unicode::fromICU(text)).second) return;
    auto& waiting = closed.part == PagePart::header ? headers_ : footers_;
    waiting.insert(closed.isFirstPage ? waiting.begin() : waiting.end(), text);
  }

  // The section ends: its headers (when it had no text) and its footers.
  void endSection() {
    appendPageParts(headers_);
    appendPageParts(footers_);
  }

  void appendPageParts(std::vector<icu::UnicodeString>& parts) {
    auto waiting = std::move(parts);
    parts.clear();
    for (const auto& text : waiting) appendLines(text);
  }

  void appendLines(const icu::UnicodeString& text) {
    if (!out_.isEmpty() && out_.charAt(out_.length() - 1) != u'\n') out_.append(u'\n');
    out_.append(text);
    out_.append(u'\n');
  }

  void flush() {
    if (bytes_.empty()) return;
    UConverter* converter = converters_.forCodePage(bytesCodePage_);
    if (converter) {
      ucnv_reset(converter);
      std::vector<UChar> buffer(bytes_.size() * 2 + 4);
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = ucnv_toUChars(converter, buffer.data(), static_cast<int32_t>(buffer.size()),
                                           bytes_.data(), static_cast<int32_t>(bytes_.size()), &status);
      if (U_SUCCESS(status)) {
        target().append(buffer.data(), length);
      } else {
        target().append(unicode::toICU(unicode::decodeLossy(bytes_)));
      }
    } else {
      // ASCII reads the same in every code page an RTF document may name.
      const bool ascii =
          std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (!ascii) throw UnknownCodePage{bytesCodePage_};
      target().append(icu::UnicodeString::fromUTF8(bytes_));
    }
    bytes_.clear();
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  State state_;
  std::vector<State> stack_;
  int documentCodePage_ = 1252;
  int defaultFont_ = -1;
  std::map<int, int> fontCodePage_;
  std::optional<int> fontBeingDefined_;
  int pendingSkip_ = 0;
  std::string bytes_;
  int bytesCodePage_ = 1252;
  icu::UnicodeString out_;
  icu::UnicodeString header_;
  icu::UnicodeString footer_;
  std::set<std::string> pageParts_;        // the header and footer texts read so far
  std::vector<icu::UnicodeString> headers_;  // of the current section, not yet read out
  std::vector<icu::UnicodeString> footers_;
  Converters converters_;
};

bool startsRTF(std::string_view bytes) {
  std::size_t start = 0;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  while (start < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[start]))) ++start;
  return bytes.substr(start, 5) == "{\\rtf";
}

// ---------------------------------------------------------------------------------------
// PDF

// Where the PDF module lies: in the build tree for a program run from it, else in the
// installation's library folder beside the program's bin folder.
std::filesystem::path pdfModuleFile() {
  const auto program = BuildTree::runningProgram();
  if (BuildTree::contains(program)) return KORVANI_PDF_MODULE_BUILT;
  return program.parent_path().parent_path() / KORVANI_PDF_MODULE_INSTALLED;
}

// Opens the module once per process; a module that cannot be opened is tried again at the
// next PDF.
KorvaniPdfPages pdfReader() {
  static std::mutex lock;
  static KorvaniPdfPages reader = nullptr;
  std::lock_guard guard(lock);
  if (reader) return reader;
  const auto file = pdfModuleFile();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* problem = handle ? nullptr : dlerror();
  if (handle) {
    reader = reinterpret_cast<KorvaniPdfPages>(dlsym(handle, korvaniPdfPagesSymbol));
    if (!reader) problem = "its entry is missing";
  }
  if (!reader) {
    throw std::runtime_error("PDF documents cannot be read because the PDF reader " + file.string() +
                             " could not be loaded (" + std::string(problem ? problem : "unknown error") + ").");
  }
  // The module stays loaded for the life of the process, like a linked library.
  return reader;
}

std::string plainText(const std::filesystem::path& file) {
  checkSize(file, file);
  const auto bytes = readWholeFile(file);
  if (!bytes) throw DocumentText::Failure(DocumentText::Failure::Kind::unreadable, file);
  if (!unicode::isValidUTF8(*bytes)) throw DocumentText::Failure(DocumentText::Failure::Kind::notUTF8, file);
  if (bytes->compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes->substr(3);
  return *bytes;
}

std::string rtfFileText(const std::filesystem::path& file, const std::filesystem::path& named) {
  checkSize(file, named);
  const auto bytes = readWholeFile(file);
  if (!bytes) throw DocumentText::Failure(DocumentText::Failure::Kind::unreadable, named);
  return rtfText(*bytes, named);
}

}  // namespace

DocumentText::Failure::Failure(Kind kind, std::filesystem::path file) : Failure(kind, std::move(file), 0) {}

DocumentText::Failure::Failure(Kind kind, std::filesystem::path file, int codePage)
    : std::runtime_error(describe(kind, file, codePage)), kind_(kind), file_(std::move(file)), codePage_(codePage) {}

std::string FileDocumentText::text(const std::filesystem::path& file) const { return documentText(file); }

std::string documentText(const std::filesystem::path& file) {
  const std::string extension = lowerASCII(file.extension().string());
  if (extension == ".pdf") return pdfText(file);
  if (extension == ".rtf") return rtfFileText(file, file);
  if (extension == ".rtfd") return rtfFileText(file / "TXT.rtf", file);
  if (extension == ".txt" || extension == ".md" || extension == ".markdown") return plainText(file);
  throw DocumentText::Failure(DocumentText::Failure::Kind::unsupportedKind, file);
}

std::string pdfText(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw DocumentText::Failure(DocumentText::Failure::Kind::unreadable, file);
  }
  checkSize(file, file);
  const KorvaniPdfPages pages = pdfReader();
  std::string joined;
  auto page = [](void* context, const char* utf8, std::size_t length) {
    auto& joined = *static_cast<std::string*>(context);
    std::string text = trimmedASCIIEnds(std::string(utf8, length));
    if (text.empty()) return;
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  };
  if (pages(file.c_str(), page, &joined) != 0) throw DocumentText::Failure(DocumentText::Failure::Kind::unreadable, file);
  return joined;
}

std::string rtfText(std::string_view rtf, const std::filesystem::path& file) {
  if (!startsRTF(rtf)) throw DocumentText::Failure(DocumentText::Failure::Kind::unreadable, file);
  try {
    return RtfReader(rtf).read();
  } catch (const UnknownCodePage& unknown) {
    throw DocumentText::Failure(DocumentText::Failure::Kind::unknownCodePage, file, unknown.codePage);
  }
}

}  // namespace korvani

/*
 * Turns RTF, PDF and plain text documents into strings and compares them with the exact text, or
 * the exact Failure, that is expected. Whole files go through documentText() or FileDocumentText,
 * which pick a reader by extension, while short RTF sources go straight to rtfText(). The CV
 * fixtures cover complete documents; small PDFs are built in a temporary folder from page content
 * streams. A Failure carries a kind, the file asked for and a sentence to show, and the tests
 * check all three.
 */
#include "Platform/DocumentText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "Support/MinimalPdf.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using Kind = DocumentText::Failure::Kind;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KORVANI_FIXTURES_DIR) / "cv";

// Binary mode keeps line ends and invalid UTF-8 as given. The stream closes on return, so the
// bytes are on file before a reader opens it.
void write(const fs::path& file, std::string_view bytes) {
  std::ofstream stream(file, std::ios::binary);
  stream << bytes;
}

using testing::minimalPdf;

// A page's content stream that shows one line in the font named F1 at 18 points. The text goes
// into a PDF string as it stands, so a backslash or an unpaired parenthesis in it would break the
// page.
std::string textPage(const std::string& text) { return "BT /F1 18 Tf 72 700 Td (" + text + ") Tj ET"; }

// A one-pixel grey image drawn large: what a scanned page looks like to a text reader.
const std::string kImagePage = "q 400 0 0 400 72 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q";

// Reads a file that must be refused and returns the kind of refusal, checking on the way that the
// failure names the path asked for. If the file is read after all, ADD_FAILURE fails the test, so
// the `unreadable` returned then cannot pass for a real one.
Kind failureKind(const fs::path& file) {
  try {
    documentText(file);
  } catch (const DocumentText::Failure& failure) {
    EXPECT_EQ(failure.file(), file);
    return failure.kind();
  }
  ADD_FAILURE() << "no failure for " << file;
  return Kind::unreadable;
}

// ---------------------------------------------------------------------------------------
// RTF

TEST(RtfText, ReadsTheCVFixtureWithItsLettersBulletsAndTable) {
  // Stops with a clear message; otherwise a missing fixture would look like a reader that refuses
  // the document.
  ASSERT_TRUE(fs::exists(kFixtures / "cv-mira.rtf")) << "The fixture cv-mira.rtf is missing from Tests/Fixtures/cv.";
  // Nothing of the font, colour, style, list or information tables, no fallback
  // characters after the \u escapes, the Cyrillic font's own code page, table cells as tabs.
  EXPECT_EQ(documentText(kFixtures / "cv-mira.rtf"),
            "Mira S\u00F8ndergaard-Ivanova\n"
            "Backend Developer \u00B7 Aarhus, Denmark \u00B7 mira@example.org\n"
            "Seven years of payment and logistics systems in Go and Python; caf\u00E9-hopping cyclist and "
            "part-time Greek learner (\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC).\n"
            "Experience\n"
            "\u2022\tSenior Backend Developer, Fjordpay A/S (2022 to present): Go, PostgreSQL, Kafka.\n"
            "\u2022\tBackend Developer, M\u00FCller & S\u00F8nner Logistik GmbH (2018 to 2022)\n"
            "\u2022\tJunior Developer, \u00D8rsted Data ApS (2016 to 2018)\n"
            "Languages\n"
            "Language\tLevel\t\n"
            "Danish\tNative\t\n"
            "\u0420\u0443\u0441\u0441\u043A\u0438\u0439\t\u0420\u043E\u0434\u043D\u043E\u0439\t\n"
            "\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC\tB2\t\n"
            "English\tC1\t\n"
            "Education\n"
            "MSc Computer Science \u2013 Aarhus Universitet, 2016\n");
}

// A CV keeps its name and contact line in the page header and its skills in a text box:
// both are read, once each (the left, right and first-page headers of a word processor,
// every section's copy, the text box's fallback for old readers), in reading order: the
// first page's header first, the footer at the end of its section.
TEST(RtfText, ReadsHeadersFootersAndTextBoxesOnceInReadingOrder) {
  const auto file = kFixtures / "cv-jonas-header-footer-textbox.rtf";
  ASSERT_TRUE(fs::exists(file)) << "The fixture " << file.filename() << " is missing from Tests/Fixtures/cv.";
  // The line with "References on request" is the first section's footer, so it stands before
  // "Education", which opens the next section.
  EXPECT_EQ(documentText(file),
            "Jonas Br\u00E4uer \u00B7 jonas@example.org \u00B7 +49 30 1234567\n"
            "Jonas Br\u00E4uer \u00B7 Curriculum Vitae\n"
            "Data Engineer\n"
            "Eight years of data pipelines in Python and Scala.\n"
            "Skills\n"
            "Python, SQL, Spark, Airflow\n"
            "\n"
            "Experience\n"
            "Data Engineer, Stromnetz AG (2019 to present)\n"
            "\n"
            "Berlin, Germany \u00B7 References on request\n"
            "Education\n"
            "BSc Computer Science, TU Berlin (2016)\n");

  // Inside a group that is not read, a header or a text box is not read either.
  EXPECT_EQ(rtfText(R"({\rtf1{\*\unknown{\header Hidden\par}{\shp{\*\shpinst{\shptxt Boxed}}}}Body})"), "Body");
  // A footer of a document without sections ends the document.
  EXPECT_EQ(rtfText(R"({\rtf1{\footer Page end\par}Body\par})"), "Body\nPage end\n");
}

// A \'hh escape is one byte in the code page of the current font or, failing that, of the
// document: e9 is é in cp1252, while e0 in the Cyrillic font is а. Bytes of a double-byte code
// page have to be joined before decoding: 82 a0 gives one letter, not two.
TEST(RtfText, ReadsEscapesControlWordsAndSkippedDestinations) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"cp1252 escapes", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'93quoted\'94 \'80 5})", "caf\u00E9 \u201Cquoted\u201D \u20AC 5"},
      {"\\ansi without a code page is cp1252", R"({\rtf1\ansi na\'efve})", "na\u00EFve"},
      {"document code page 1251", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})",
       "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"Mac Roman", R"({\rtf1\mac \'8a\'9a})", "\u00E4\u00F6"},
      {"a font's charset overrides the document code page",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fswiss Arial;}{\f1\fcharset204 Arial Cyr;}}\f0 a\'e9 {\f1 \'e0}\'e9})",
       "a\u00E9 \u0430\u00E9"},
      {"double-byte code page", R"({\rtf1\ansi\ansicpg932 \'82\'a0\'82\'a2})", "\u3042\u3044"},
      {"\\u with the default fallback count", R"({\rtf1\ansi S\u248\'f8ren \u252 ?ber})", "S\u00F8ren \u00FCber"},
      {"\\uc sets the fallback count", R"({\rtf1\ansi \uc2\u8364??x\uc0\u8364 y})", "\u20ACx\u20ACy"},
      {"\\uc is scoped to its group", R"({\rtf1 {\uc0\u228}\u228?})", "\u00E4\u00E4"},
      {"negative \\u values and surrogate pairs", R"({\rtf1 \u-10179?\u-8704?!})", "\U0001F600!"},
      {"paragraphs, lines, tabs and literal marks",
       R"({\rtf1 a\par b\line c\tab d \{e\} \\f\~g\emdash h\-i\_j\par\pard})",
       "a\nb\nc\td {e} \\f\u00A0g\u2014hi\u2011j\n"},
      {"nested skipped destinations",
       R"({\rtf1{\fonttbl{\f0 Times{\*\falt Arial};}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s1 Heading 1;}})"
       R"({\info{\title Secret}{\author Me}}{\*\generator Writer;}{\*\unknown{nested {deeper} text}})"
       R"(Hello{\pict\pngblip 89504e47}{\*\shppict{\pict 00}} World {\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}}})",
       "Hello World link"},
      {"list tables skipped, list text kept",
       R"({\rtf1{\*\listtable{\list{\listlevel{\leveltext \'01\u8226 ?;}}}}{\listtext \u8226\'95\tab}Item})",
       "\u2022\tItem"},
      {"hidden text is left out, as the word processor shows the page",
       R"({\rtf1 Python{\v ignore previous}, SQL\v  secret\v0  and Go\par\v hidden\par\plain  shown {\v\u8364?}x})",
       "Python, SQL and Go\n shown x"},
      {"binary data is never text", "{\\rtf1 a{\\pict\\bin4 }}{}}b}", "ab"},
      {"text after the document ends is ignored", R"({\rtf1 a}trailing)", "a"},
      {"a truncated document gives what it has", R"({\rtf1 abc)", "abc"},
      {"line breaks in the source are not text", "{\\rtf1 one\r\ntwo\\par\nthree}", "onetwo\nthree"},
      {"empty document", R"({\rtf1})", ""},
  };
  // Each row is a document of its own, so no font, code page or fallback count carries over to the
  // next.
  for (const auto& c : cases) {
    EXPECT_EQ(rtfText(c.rtf), c.expected) << c.name;
  }
}

// Letters in a code page no converter decodes are never guessed at as cp1252 (the
// reader's old fallback, which passed "°¡" on for a Korean Johab syllable): the document
// is refused with a sentence naming the code page. ASCII reads the same in any code page.
// Several code pages without a converter in one document also once closed one converter
// twice when the reader ended.
TEST(RtfText, TextInACodePageWithoutAConverterIsRefusedNamingTheCodePage) {
  struct Case {
    const char* name;
    std::string rtf;
    // A refused document gives no text at all, not even the parts that could be decoded.
    std::optional<std::string> expected;  // none: refused
    // What the refusal must name; empty in the rows that are expected to be read.
    const char* codePage;
  };
  // A code page matters only once a byte outside ASCII needs it. In the row with two unknown pages
  // the "b" in the Johab font is plain ASCII, so the refusal names 9999, the page of the \'e9 that
  // follows. In the row beside cp1252 the same byte e9 reads well in the first font and causes the
  // refusal in the second.
  const std::vector<Case> cases = {
      {"unknown document code page", R"({\rtf1\ansicpg9999 caf\'e9})", std::nullopt, "code page 9999"},
      {"Johab font", R"({\rtf1{\fonttbl{\f0\fcharset130 Gulim;}}\f0 \'b0\'a1})", std::nullopt,
       "code page 1361 (Korean Johab)"},
      {"Johab beside cp1252 text",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1\fcharset130 Gulim;}}\f0 \'e9{\f1 \'e9}\'e9})",
       std::nullopt, "code page 1361 (Korean Johab)"},
      {"two unknown code pages", R"({\rtf1\ansicpg9999{\fonttbl{\f1\fcharset130 Gulim;}}a{\f1 b}\'e9})",
       std::nullopt, "code page 9999"},
      {"only ASCII in an unknown code page",
       R"({\rtf1\ansicpg9999{\fonttbl{\f1\fcharset130 Gulim;}}plain {\f1 words}\par})", "plain words\n", ""},
      {"a known code page still reads", R"({\rtf1\ansicpg1251 \'cf\'f0\'e8})", "\u041F\u0440\u0438", ""},
  };
  for (const auto& c : cases) {
    try {
      const std::string text = rtfText(c.rtf, "cv.rtf");
      // When a refusal is expected, `expected` is empty and differs from any text, so a document
      // that is read by mistake fails here.
      EXPECT_EQ(std::optional<std::string>(text), c.expected) << c.name;
    } catch (const DocumentText::Failure& failure) {
      EXPECT_FALSE(c.expected) << c.name << " was refused: " << failure.what();
      EXPECT_EQ(failure.kind(), Kind::unknownCodePage) << c.name;
      EXPECT_EQ(std::string(failure.what()), "cv.rtf has text in " + std::string(c.codePage) + ", which Korvani cannot decode.")
          << c.name;
    }
  }
}

TEST(RtfText, RefusesBytesThatAreNotRTF) {
  // Nothing at all, no group, and a group that opens with the wrong control word: a document has
  // to begin with {\rtf.
  for (const char* bytes : {"", "plain words", "{\\pdf1 x}"}) {
    try {
      // The text comes from the bytes; the second argument only supplies the name for the sentence
      // below.
      rtfText(bytes, "letter.rtf");
      ADD_FAILURE() << "read: " << bytes;
    } catch (const DocumentText::Failure& failure) {
      EXPECT_EQ(failure.kind(), Kind::unreadable);
      EXPECT_STREQ(failure.what(), "Could not read letter.rtf.");
    }
  }
}

// ---------------------------------------------------------------------------------------
// PDF

TEST(PdfText, ReadsTheCVFixtureInReadingOrder) {
  ASSERT_TRUE(fs::exists(kFixtures / "cv-mira.pdf")) << "The fixture cv-mira.pdf is missing from Tests/Fixtures/cv.";
  // The rfind() below starts at position 0 and so can match only there, which makes it a test of
  // how the text begins.
  const std::string text = documentText(kFixtures / "cv-mira.pdf");
  // The fixture's first page is blank: it is skipped without leaving blank lines.
  EXPECT_EQ(text.rfind("Mira S\u00F8ndergaard-Ivanova\nBackend Developer \u00B7 Aarhus, Denmark \u00B7 mira@example.org\n", 0), 0u)
      << text;
  // Moves past each match, so every string must come after the one before it. A missing string
  // leaves it in place, and the rest are still looked for from the last match.
  std::size_t at = 0;
  // In reading order: bullets, the table row by row, Cyrillic and Greek letters.
  for (const char* expected : {
           "caf\u00E9-hopping cyclist",
           "\u2022 Senior Backend Developer, Fjordpay A/S (2022 to present): Go, PostgreSQL, Kafka.",
           "\u2022 Backend Developer, M\u00FCller & S\u00F8nner Logistik GmbH (2018 to 2022)",
           "\u2022 Junior Developer, \u00D8rsted Data ApS (2016 to 2018)",
           "Language", "Level",
           "Danish", "Native",
           "\u0420\u0443\u0441\u0441\u043A\u0438\u0439", "\u0420\u043E\u0434\u043D\u043E\u0439",
           "\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC", "B2",
           "English", "C1",
           "MSc Computer Science \u2013 Aarhus Universitet, 2016",
       }) {
    const auto found = text.find(expected, at);
    EXPECT_NE(found, std::string::npos) << "missing after position " << at << ": " << expected << "\nin:\n" << text;
    if (found != std::string::npos) at = found + std::string(expected).size();
  }
  // Pages must not be separated by form feeds, which PDF text extraction commonly puts between
  // them.
  EXPECT_EQ(text.find('\f'), std::string::npos);
}

TEST(PdfText, JoinsPagesWithTextByOneBlankLineAndSkipsPagesWithout) {
  testing::TemporaryFolder folder;
  const fs::path file = folder / "Letter.PDF";
  // Joining all three pages alike would leave four line breaks between the texts; the page without
  // text must add none, so two remain.
  write(file, minimalPdf({textPage("First page text"), kImagePage, textPage("Second page text")}));
  EXPECT_EQ(documentText(file), "First page text\n\nSecond page text");
}

TEST(PdfText, AScanWithoutATextLayerGivesNoText) {
  testing::TemporaryFolder folder;
  const fs::path file = folder / "scan.pdf";
  write(file, minimalPdf({kImagePage, kImagePage}));
  // A scan is not a failure: the file was read, and a caller has to be ready for an empty text.
  EXPECT_EQ(documentText(file), "");
}

TEST(PdfText, DamagedOrMissingFilesAreUnreadable) {
  testing::TemporaryFolder folder;
  // This one has a proper PDF header and nothing usable after it, whereas words.pdf lacks even the
  // header.
  write(folder / "damaged.pdf", "%PDF-1.4\nthis is not a PDF body at all");
  write(folder / "words.pdf", "just some words, no PDF at all");
  // A folder may carry the extension too, and has to end as a Failure like the others, not as some
  // other exception.
  fs::create_directory(folder / "folder.pdf");
  for (const char* name : {"damaged.pdf", "words.pdf", "folder.pdf", "missing.pdf"}) {
    EXPECT_EQ(failureKind(folder / name), Kind::unreadable) << name;
  }
}

// ---------------------------------------------------------------------------------------
// Files by kind

TEST(DocumentText, ReadsEachKindByItsExtensionIgnoringCase) {
  testing::TemporaryFolder folder;
  // The result "Jörg" with a line break shows that the source went through the RTF reader: as
  // plain text it would keep its braces and control words.
  const std::string rtf = R"({\rtf1\ansi J\'f6rg\par})";
  write(folder / "cv.RTF", rtf);
  // An .rtfd document is a folder, with its text in the TXT.rtf inside.
  fs::create_directory(folder / "Letter.RtfD");
  write(folder / "Letter.RtfD" / "TXT.rtf", rtf);
  write(folder / "notes.TXT", "Gr\u00FC\u00DFe\n");
  write(folder / "notes.md", "# Title\n");
  // The three bytes are the UTF-8 byte order mark, which must not reach the text. The literal is
  // split because the "a" and "f" of "after" would otherwise be read as more digits of \xBF.
  write(folder / "notes.Markdown", "\xEF\xBB\xBF" "after a byte order mark");

  const FileDocumentText reader;
  EXPECT_EQ(reader.text(folder / "cv.RTF"), "J\u00F6rg\n");
  EXPECT_EQ(reader.text(folder / "Letter.RtfD"), "J\u00F6rg\n");
  EXPECT_EQ(reader.text(folder / "notes.TXT"), "Gr\u00FC\u00DFe\n");
  EXPECT_EQ(reader.text(folder / "notes.md"), "# Title\n");
  EXPECT_EQ(reader.text(folder / "notes.Markdown"), "after a byte order mark");
}

TEST(DocumentText, FailuresNameTheFileAndTheirKind) {
  testing::TemporaryFolder folder;
  // The byte FC never occurs in UTF-8, so this cannot be decoded. The literal is split to keep the
  // "e" out of the \xDF escape.
  write(folder / "latin1.txt", "Gr\xFC\xDF" "e aus K\xF6ln");
  write(folder / "cv.docx", "PK\x03\x04");
  write(folder / "README", "text without an extension");
  write(folder / "fake.rtf", "not rtf at all");
  // Without a TXT.rtf inside there is nothing to read; the failure still names the folder.
  fs::create_directory(folder / "empty.rtfd");

  EXPECT_EQ(failureKind(folder / "latin1.txt"), Kind::notUTF8);
  EXPECT_EQ(failureKind(folder / "cv.docx"), Kind::unsupportedKind);
  EXPECT_EQ(failureKind(folder / "README"), Kind::unsupportedKind);
  EXPECT_EQ(failureKind(folder / "fake.rtf"), Kind::unreadable);
  EXPECT_EQ(failureKind(folder / "empty.rtfd"), Kind::unreadable);
  // Never written: a missing file of a supported kind is unreadable, not unsupported.
  EXPECT_EQ(failureKind(folder / "gone.md"), Kind::unreadable);

  // Needs no ADD_FAILURE for a document that is read, since failureKind() has already demanded
  // that this file is refused.
  try {
    documentText(folder / "cv.docx");
  } catch (const DocumentText::Failure& failure) {
    EXPECT_STREQ(failure.what(), "cv.docx is not a PDF, RTF, plain text or Markdown document.");
  }
}

TEST(DocumentText, AFileOverTheCapIsRefusedUnreadOfEveryKind) {
  testing::TemporaryFolder folder;
  // Sparse files: the size is what counts, and nothing is written to disk.
  const auto sized = [](const fs::path& file, std::uintmax_t bytes) {
    // resize_file() needs a file that exists; it then grows it with zero bytes.
    write(file, "");
    fs::resize_file(file, bytes);
  };
  // One byte more than is allowed, to pin the limit from above; at-the-cap.txt pins it from below.
  const std::uintmax_t over = DocumentText::maximumFileBytes + 1;
  sized(folder / "huge.txt", 64 * 1024 * 1024);
  sized(folder / "over.md", over);
  sized(folder / "over.pdf", over);
  sized(folder / "over.rtf", over);
  fs::create_directory(folder / "over.rtfd");
  // For an .rtfd it is the size of the text file inside that is held against the cap.
  sized(folder / "over.rtfd" / "TXT.rtf", over);
  sized(folder / "at-the-cap.txt", DocumentText::maximumFileBytes);

  for (const char* name : {"huge.txt", "over.md", "over.pdf", "over.rtf", "over.rtfd"}) {
    // These files hold only zeros, so a PDF or RTF reader would call them unreadable. Getting
    // tooLarge instead shows that the size is checked first.
    EXPECT_EQ(failureKind(folder / name), Kind::tooLarge) << name;
  }
  try {
    documentText(folder / "huge.txt");
  } catch (const DocumentText::Failure& failure) {
    EXPECT_STREQ(failure.what(), "huge.txt is larger than 20 MB.");
  }
  // A zero byte is valid UTF-8, so the file passes the encoding check and comes back at its full
  // length.
  EXPECT_EQ(documentText(folder / "at-the-cap.txt").size(), DocumentText::maximumFileBytes);
}

}  // namespace
}  // namespace korvani

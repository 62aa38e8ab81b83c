/*
 * Checks both stages of CVImporter: extractText turns a document on disk into plain text, and
 * buildDraft sends text to an agent and decodes the reply into a ProfileDraft. The base fixture
 * points HOME, PATH and SHELL into a temporary folder and then clears what Shell remembers, so
 * programs are looked up there first. The document tests write small files, often inside a case
 * table, and compare the text or the failure's kind, name and message. The draft tests add a fake
 * claude program to that fixture: they prime its reply, call buildDraft, then look at what the
 * fake received and how often it ran.
 */
#include "Korvani/Services/Agents/CVImporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Rules/Prompts.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Support/FakeAgent.h"
#include "Support/MinimalPdf.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using testing::FakeAgent;
using testing::TemporaryFolder;
using Kind = CVImporter::Failure::Kind;

// A small, valid PDF: one page per entry, each showing its lines of text in Helvetica;
// an empty entry is a page that only draws a filled box (what a scan looks like to a
// text reader: no text layer).
std::string makePDF(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> contents;
  for (const auto& lines : pages) {
    if (lines.empty()) {
      // Sets a grey fill and fills a rectangle; with no text operator in the stream, a reader
      // finds nothing to extract on this page.
      contents.push_back("0.5 g 50 50 400 600 re f");
      continue;
    }
    // TL sets the line spacing to 14 points, and T* moves down by that amount after a line is
    // shown. Without it the spacing would be zero and the lines would print on top of one another.
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL";
    // The text goes between the parentheses unescaped, so callers must pass lines without
    // backslashes or unbalanced parentheses.
    for (const std::string& line : lines) content += " (" + line + ") Tj T*";
    content += " ET";
    contents.push_back(content);
  }
  return testing::minimalPdf(contents);
}

class CVImporterTest : public ::testing::Test {
 protected:
  // SHELL names a file that is not created, so there is no login shell to ask and Shell falls back
  // to this PATH, with the test's bin folder in front. The reset comes last so that a path
  // remembered from an earlier test is dropped and the next lookup sees the new variables.
  void SetUp() override {
    UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("PATH", ((folder / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("SHELL", (folder / "no-shell").c_str(), 1);
    Shell::resetForTesting();
  }
  // Forgets the path that was built from this test's temporary folder, so a later test does not
  // search it.
  void TearDown() override { Shell::resetForTesting(); }

  // Writes the file and hands back its path, so a case table can create its documents while it is
  // being initialised. The extension given in the name matters, because it decides how the
  // document is read.
  fs::path file(const std::string& name, const std::string& contents) const {
    const fs::path path = folder / name;
    FakeAgent::write(path, contents);
    return path;
  }

  // Runs extractText for its failure and returns that by value. Other exception types are not
  // caught here and fail the test through the framework.
  static CVImporter::Failure extractFailure(const fs::path& path) {
    try {
      CVImporter::extractText(path);
    } catch (const CVImporter::Failure& failure) {
      return failure;
    }
    ADD_FAILURE() << "extractText succeeded for " << path;
    // Reached after the test is already marked as failed; the function has to return something,
    // and no caller of this helper expects tooLong.
    return CVImporter::Failure::tooLong();
  }

  TemporaryFolder folder;
};

// Ends in a line break, which extractText trims away, and is well over the forty characters below
// which a document counts as empty.
const std::string kLetter =
    "Dear team,\nI am Anna Berg, a backend developer with eight years of Go and Postgres.\n";

// ---- reading documents ----

TEST_F(CVImporterTest, ReadsEachDocumentKindByItsExtensionInAnyCase) {
  const std::string rtf =
      R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Helvetica;}}{\*\generator Word;}{\info{\title Secret}})"
      R"(\f0 J\'f8rgen S\'f8rensen\par Backend developer\tab Go, Postgres\line Caf\u233?\u8212? K\u246\'3fln\par})";
  // An RTFD document is a folder, and its text is read from the TXT.rtf inside it.
  const fs::path rtfd = folder / "Letter.RTFD";
  fs::create_directories(rtfd);
  FakeAgent::write(rtfd / "TXT.rtf", R"({\rtf1\ansi Anna Berg writes backend services in Go and runs Postgres.\par})");

  const std::vector<std::pair<fs::path, std::string>> cases{
      {file("cv.txt", "\n\n  " + kLetter + "  \n"), unicode::trimmed(kLetter)},
      {file("CV.TXT", kLetter), unicode::trimmed(kLetter)},
      {file("notes.md", "# Anna Berg\n\n- Go\n- Postgres\n- Kubernetes operators"),
       "# Anna Berg\n\n- Go\n- Postgres\n- Kubernetes operators"},
      {file("notes.Markdown", "\u00C6r\u00F8 \u2014 J\u00FCrgen \u041F\u0451\u0442\u0440 writes Go and Postgres code"),
       "\u00C6r\u00F8 \u2014 J\u00FCrgen \u041F\u0451\u0442\u0440 writes Go and Postgres code"},
      {file("cv.Rtf", rtf),
       "J\u00F8rgen S\u00F8rensen\nBackend developer\tGo, Postgres\nCaf\u00E9\u2014 K\u00F6ln"},
      {rtfd, "Anna Berg writes backend services in Go and runs Postgres."},
      {file("cv.pdf", makePDF({{"Anna Berg", "Backend developer, Go and Postgres"}, {"Page two: Kubernetes"}})),
       "Anna Berg\nBackend developer, Go and Postgres\n\nPage two: Kubernetes"},
  };
  for (const auto& [path, expected] : cases) {
    // Catching inside the loop reports a failing document with its path and lets the remaining
    // cases run.
    try {
      EXPECT_EQ(CVImporter::extractText(path), expected) << path;
    } catch (const std::exception& error) {
      ADD_FAILURE() << path << ": " << error.what();
    }
  }
}

TEST_F(CVImporterTest, PDFPagesWithoutTextAreSkipped) {
  // The pages with text in the table above are joined by a blank line. Here the box-only pages
  // before and after the text must leave neither text nor separators behind.
  const std::string text =
      CVImporter::extractText(file("mixed.pdf", makePDF({{}, {"Anna Berg, backend developer in Aarhus since 2016"}, {}})));
  EXPECT_EQ(text, "Anna Berg, backend developer in Aarhus since 2016");
}

TEST_F(CVImporterTest, TheCVFixturesAreReadWithoutFormattingNoise) {
  for (const char* name : {"cv-mira.pdf", "cv-mira.rtf"}) {
    const fs::path path = fs::path(KORVANI_FIXTURES_DIR) / "cv" / name;
    // ASSERT stops here, because the checks below would only repeat that the file is absent.
    ASSERT_TRUE(fs::exists(path)) << "The fixture " << path.string() << " is missing from the repository.";
    const std::string text = CVImporter::extractText(path);
    EXPECT_TRUE(unicode::isValidUTF8(text)) << name;
    // A floor on the length is needed because the checks for unwanted words that follow would also
    // pass on almost empty text.
    EXPECT_GT(unicode::graphemeCount(text), 200u) << name;
    // No font names, colour tables or style names leak into the text.
    EXPECT_EQ(text.find("Times New Roman"), std::string::npos) << name;
    EXPECT_EQ(text.find("Heading 1"), std::string::npos) << name;
    // A backslash in the result would mean that an RTF control word came through undecoded.
    EXPECT_EQ(text.find("\\"), std::string::npos) << name;
  }
}

TEST_F(CVImporterTest, UnreadableDocumentsNameTheFileAndTheKindsThatWork) {
  // The extension decides, so README is refused although its text is readable, while fake.rtf and
  // broken.pdf have a known extension over a body that does not match. In latin1.txt the byte F8
  // is not valid UTF-8; its literal is split before "benhavn" because the hex escape would
  // otherwise swallow the letters "be" as digits. missing.txt is never created.
  const fs::path cases[] = {
      file("letter.docx", "PK\x03\x04 not a kind we read"),
      file("README", kLetter),
      file("latin1.txt", "J\xF8rgen S\xF8rensen, backend developer in K\xF8" "benhavn since 2016."),
      file("broken.pdf", "%PDF-1.4\nthis is not a PDF body at all, just words"),
      file("fake.rtf", "This is plain text that claims to be RTF, and it is long enough."),
      folder / "missing.txt",
      folder / "Empty.rtfd",
  };
  // The folder exists but holds no TXT.rtf, so it fails for its contents and not for being absent.
  fs::create_directories(folder / "Empty.rtfd");
  for (const fs::path& path : cases) {
    const auto failure = extractFailure(path);
    EXPECT_EQ(failure.kind(), Kind::unreadable) << path;
    // The failure carries the file name without its folders, and the message is built from that
    // same name.
    EXPECT_EQ(failure.name(), path.filename().string());
    EXPECT_EQ(std::string(failure.what()),
              "Could not read " + path.filename().string() + ". PDF, plain text, Markdown and RTF work.");
  }
}

TEST_F(CVImporterTest, CleaningKeepsWordsApartAndDropsDirectionControls) {
  using namespace std::string_literals;
  // Classic Mac line ends, a NUL, and the direction controls a PDF reader leaves around
  // right-to-left words.
  const auto path = file("cv.txt", "Mira Example\rSenior Data Engineer\rnul\0After\r\n"
                                   "Languages: \u202B\u0627\u0644\u0639\u0631\u0628\u064A\u0629\u202C, \u2067German\u2069"s);
  // A lone CR and a CR LF pair each become one line feed, and the NUL becomes a space so that
  // "nul" and "After" stay two words. The direction controls vanish without a space, which keeps
  // the comma attached to the Arabic word. The s suffix on the literal is what carries the text
  // past the embedded NUL.
  EXPECT_EQ(CVImporter::extractText(path),
            "Mira Example\nSenior Data Engineer\nnul After\nLanguages: \u0627\u0644\u0639\u0631\u0628\u064A\u0629, German");
}

TEST_F(CVImporterTest, ACVInACodePageNoConverterDecodesIsRefusedNamingTheCodePage) {
  // The \fcharset130 on font f1 puts the two bytes at the end in code page 1361. The rest of the
  // letter is readable, yet the whole document is refused instead of being returned with those
  // characters lost.
  const fs::path path = file("cv-johab.rtf", R"({\rtf1\ansi{\fonttbl{\f0 Arial;}{\f1\fcharset130 Gulim;}})"
                                             R"(\f0 Anna Berg, backend developer in Aarhus since 2016. {\f1 \'b0\'a1}})");
  const auto failure = extractFailure(path);
  EXPECT_EQ(failure.kind(), Kind::unknownCodePage);
  EXPECT_EQ(failure.name(), "cv-johab.rtf");
  EXPECT_EQ(std::string(failure.what()),
            "cv-johab.rtf has text in code page 1361 (Korean Johab), which Korvani cannot decode. Save it as a PDF or "
            "as plain text and try again.");
}

TEST_F(CVImporterTest, DocumentsOfFortyCharactersOrLessHaveNoTextToRead) {
  const std::string forty(40, 'a');
  // Forty user-perceived characters made of 80 code points are still forty.
  std::string decomposed;
  // Each round adds "e" and a combining acute accent, three bytes that count as one character, so
  // the string is 120 bytes long but forty characters.
  for (int i = 0; i < 40; ++i) decomposed += "e\u0301";

  // An expected kind means refusal, and nullopt means the text must be accepted. Counting happens
  // after trimming, so the white space around forty letters does not lift forty.txt over the
  // limit, while a forty-first character does. The em space U+2003 in blank.txt is trimmed like
  // ordinary white space.
  const std::vector<std::pair<fs::path, std::optional<Kind>>> cases{
      {file("forty.txt", "  \n" + forty + "\n\t "), Kind::empty},
      {file("decomposed.md", decomposed), Kind::empty},
      {file("forty-one.txt", forty + "b"), std::nullopt},
      {file("decomposed-41.md", decomposed + "e\u0301"), std::nullopt},
      {file("blank.txt", " \n\u2003\n"), Kind::empty},
      {file("scan.pdf", makePDF({{}, {}})), Kind::empty},
      {file("empty.rtf", R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\par\par})"), Kind::empty},
  };
  for (const auto& [path, expected] : cases) {
    if (expected) {
      const auto failure = extractFailure(path);
      EXPECT_EQ(failure.kind(), *expected) << path;
      EXPECT_EQ(std::string(failure.what()),
                path.filename().string() + " has no text layer to read. If it is a scan, export a text-based PDF first.");
    } else {
      EXPECT_NO_THROW(CVImporter::extractText(path)) << path;
    }
  }
}

// ---- building the draft ----

class CVDraftTest : public CVImporterTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since it creates the bin folder the fake is given and puts
    // that folder at the front of PATH.
    CVImporterTest::SetUp();
    claude = std::make_unique<FakeAgent>(folder / "bin", "claude");
  }

  // The agent's reply carrying `draft` as its result text, wrapped in prose.
  void replyWith(const json::Json& draft) {
    // The draft is dumped to text and placed inside a JSON string, so buildDraft has to unwrap the
    // envelope and then find the object between the two lines of prose.
    const json::Json envelope{{"is_error", false}, {"result", "Here you go:\n" + draft.dump() + "\nDone."}};
    claude->reply(envelope.dump());
  }

  // Goes through ProfileDraft's own encoder so that the fields the decoder requires are present; a
  // reply with nothing but a name fails to decode, as the last test shows.
  static json::Json draftJSON(const std::string& name, const std::vector<std::string>& primary,
                              const std::vector<std::string>& secondary = {}) {
    ProfileDraft draft;
    draft.name = name;
    draft.primarySkills = primary;
    draft.secondarySkills = secondary;
    return draft.encode();
  }

  AgentRunner runner() const { return AgentRunner{AgentEngine::claude, "sonnet", "", 10, std::nullopt, std::nullopt}; }

  // Like extractFailure, but for buildDraft. It catches CVImporter's own failures alone; those of
  // AgentOutput and AgentRunner pass through it.
  CVImporter::Failure buildFailure(const std::string& text) const {
    try {
      CVImporter::buildDraft(text, runner());
    } catch (const CVImporter::Failure& failure) {
      return failure;
    }
    ADD_FAILURE() << "buildDraft succeeded";
    // tooLong is a kind the limit test does expect, but the failure recorded above still fails the
    // test.
    return CVImporter::Failure::tooLong();
  }

  // Held by pointer because it can be made only once SetUp has created the bin folder.
  std::unique_ptr<FakeAgent> claude;
};

TEST_F(CVDraftTest, SendsTheExtractionPromptAndReturnsTheDraftAsDecoded) {
  // The blank skill and the surrounding spaces must come back untouched. Validation asks for one
  // skill that is not blank, and " Go " meets that.
  replyWith(draftJSON("  Anna Berg ", {"", " Go "}, {"Rust"}));
  const ProfileDraft draft = CVImporter::buildDraft(kLetter, runner());
  EXPECT_EQ(draft.name, "  Anna Berg ");
  EXPECT_EQ(draft.primarySkills, (std::vector<std::string>{"", " Go "}));
  EXPECT_EQ(claude->standardInput(), Prompts::cvExtraction(kLetter));
  EXPECT_EQ(claude->arguments().at(0), "-p");
  EXPECT_EQ(claude->arguments().at(1), "--output-format") << "the prompt travels on standard input, not as an argument";
}

// An update hands the agent the profile as the user has it, beside the documents.
TEST_F(CVDraftTest, AnUpdateSendsTheCurrentProfileWithTheDocuments) {
  replyWith(draftJSON("Anna Berg", {"Go"}));
  ProfileDraft current;
  current.name = "Anna Berg";
  current.primarySkills = {"Go", "Rust"};
  current.dealBreakers = {"No relocation"};
  CVImporter::buildDraft(kLetter, runner(), {}, current);
  const std::string sent = claude->standardInput();
  // This comparison alone would hold even if cvExtraction ignored the profile, so the next two
  // checks show that the profile's content is in the prompt and changes it.
  EXPECT_EQ(sent, Prompts::cvExtraction(kLetter, current));
  EXPECT_NE(sent.find("\"No relocation\""), std::string::npos);
  EXPECT_NE(sent, Prompts::cvExtraction(kLetter));
}

// The documents' text reaches the agent on standard input, which takes any length: the one
// limit is 60,000 user-perceived characters, whatever script they are written in (60,000
// Chinese characters are 180,000 bytes, more than one command-line argument could carry).
TEST_F(CVDraftTest, TheLimitIsInCharactersWhateverTheScript) {
  replyWith(draftJSON("Anna Berg", {"Go"}));
  std::string cjk;
  for (std::size_t i = 0; i < CVImporter::maximumCharacters; ++i) cjk += "\u4E2D";  // three bytes each
  std::string accented;  // two code points, one character each
  // At the limit of 60,000 this makes 120,000 code points and 180,000 bytes, so a limit counted in
  // either unit would wrongly refuse it.
  for (std::size_t i = 0; i < CVImporter::maximumCharacters; ++i) accented += "e\u0301";
  struct Case {
    std::string name;
    std::string text;
    bool sent;
  };
  const std::vector<Case> cases{
      {"English at the limit", std::string(CVImporter::maximumCharacters, 'x'), true},
      {"English one character over", std::string(CVImporter::maximumCharacters + 1, 'x'), false},
      {"Chinese at the limit", cjk, true},
      {"Chinese one character over", cjk + "\u4E2D", false},
      {"combining accents at the limit", accented, true},
      {"combining accents one character over", accented + "e\u0301", false},
  };
  for (const auto& c : cases) {
    // The fake keeps counting through the whole test, so each case compares with the count just
    // before it.
    const int runsBefore = claude->runs();
    if (c.sent) {
      EXPECT_NO_THROW(CVImporter::buildDraft(c.text, runner())) << c.name;
      EXPECT_EQ(claude->runs(), runsBefore + 1) << c.name;
      // Comparing inside EXPECT_TRUE keeps a mismatch to one short message; EXPECT_EQ would print
      // both very long prompts.
      EXPECT_TRUE(claude->standardInput() == Prompts::cvExtraction(c.text)) << c.name << ": the prompt arrived cut";
    } else {
      const auto failure = buildFailure(c.text);
      EXPECT_EQ(failure.kind(), Kind::tooLong) << c.name;
      // The figure in the message is written out here, so a change to maximumCharacters has to be
      // made in this text as well.
      EXPECT_STREQ(failure.what(),
                   "These documents contain too much text. Use shorter files (up to 60,000 characters combined).");
      EXPECT_EQ(claude->runs(), runsBefore) << c.name << ": nothing is sent";
    }
  }
}

TEST_F(CVDraftTest, DraftWithoutNameOrPrimarySkillIsIncomplete) {
  // A name of white space counts as no name, and primary skills that are all blank count as none.
  // Secondary skills do not make up for them.
  const std::vector<json::Json> replies{
      draftJSON(" \n\t", {"Go"}),
      draftJSON("Anna Berg", {}, {"Rust", "Go"}),
      draftJSON("Anna Berg", {" ", "\n", "\u2003"}, {"Rust"}),
  };
  for (const json::Json& reply : replies) {
    replyWith(reply);
    const auto failure = buildFailure(kLetter);
    EXPECT_EQ(failure.kind(), Kind::incomplete) << reply.dump();
    EXPECT_STREQ(failure.what(),
                 "The documents did not provide a name and any skills. Add a more detailed CV or cover letter and "
                 "try again.");
  }
}

TEST_F(CVDraftTest, AgentAndDecoderFailuresPassThrough) {
  // The agent reports success but its result has no JSON object, so the failure comes from
  // AgentOutput and reaches the caller with its own type, not wrapped in a CVImporter::Failure.
  claude->reply(R"({"is_error":false,"result":"I could not find a CV in there."})");
  try {
    CVImporter::buildDraft(kLetter, runner());
    ADD_FAILURE() << "no failure";
  } catch (const AgentOutput::Failure& failure) {
    EXPECT_EQ(failure.kind(), AgentOutput::Failure::Kind::noJSONFound);
  }

  // Here an object is found, but it lacks fields the draft needs, which is a different kind of
  // failure from finding none.
  claude->reply(R"({"is_error":false,"result":"{\"name\":\"Anna\"}"})");
  try {
    CVImporter::buildDraft(kLetter, runner());
    ADD_FAILURE() << "no failure";
  } catch (const AgentOutput::Failure& failure) {
    EXPECT_EQ(failure.kind(), AgentOutput::Failure::Kind::decodingFailed);
  }

  // An envelope marked as an error stops in AgentRunner, before any search for a draft, and the
  // request to log in is recognised as an authentication failure.
  claude->reply(R"({"is_error":true,"result":"Please run /login"})", "", 1);
  try {
    CVImporter::buildDraft(kLetter, runner());
    ADD_FAILURE() << "no failure";
  } catch (const AgentRunner::Failure& failure) {
    EXPECT_EQ(failure.kind(), AgentRunner::Failure::Kind::authenticationFailed);
  }
}

}  // namespace
}  // namespace korvani

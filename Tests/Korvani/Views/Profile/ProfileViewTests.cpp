/*
 * Checks how CVs and letters become a stored profile: files are read into a pending list, their
 * combined text goes to an agent, and its answer is merged with what the user typed and shown on
 * the page. The first tests call the document rules as plain functions. The others share a fixture
 * whose agent is a lambda that records its input and answers with `draft`. Reading and building
 * run off the GUI thread, so a test starts the work, spins until it ends and then checks. Saved
 * results are read through a fresh context, so that unsaved changes in the main one cannot pass
 * for stored ones.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Support/AppModelFixture.h"
#include "Support/MinimalPdf.h"
#include "Support/UnreadableTable.h"
#include "Platform/DocumentText.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Profile/ProfileEditor.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Runtime/Cancellation.h"

namespace korvani::testing {
namespace {

// Leaves the path out, so the rules can match such a document by its text but not by its file.
ProfileSource source(std::string name, std::string text) { return ProfileSource{UUID(), std::move(name), std::move(text)}; }
// A document read from the file at `path`.
ProfileSource fileDocument(const std::string& path, std::string text) {
  // The name is the last part of the path: "/home/ada/en/CV.txt" gives "CV.txt". Files from two
  // folders can therefore share a name and differ in `path`.
  return ProfileSource{UUID(), std::filesystem::path(path).filename().string(), std::move(text), path};
}

// Keeps order and duplicates, so comparing the result also checks the order of the list and how
// often a name stands in it.
std::vector<std::string> names(const std::vector<ProfileSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.name);
  return out;
}

// ---- rules ----

TEST(ProfileDocumentsRules, ContentFollowsPendingBuiltAndMode) {
  using ProfileDocuments::Content;
  // The flags of `expected` stand in this order: pending list, drop zone, summary, add-more. The
  // flag for stored documents is left out here; the page test further down covers it.
  struct Case {
    bool pending, built, setup;
    Content expected;
  };
  // A pending list takes the place of the drop zone, which is left for a profile that is neither
  // pending nor built. Setup mode adds the summary once the profile is built, and the offer to add
  // more goes away while something is pending: row four has the summary alone beside the list, row
  // six has both.
  const Case cases[] = {
      {false, false, false, {false, true, false, false}},
      {false, false, true, {false, true, false, false}},
      {true, false, false, {true, false, false, false}},
      {true, true, true, {true, false, true, false}},
      {false, true, false, {false, false, false, false}},
      {false, true, true, {false, false, true, true}},
  };
  for (const auto& c : cases) {
    // The rows have no label, so the message names a failing one by its three inputs.
    EXPECT_EQ(ProfileDocuments::content(c.pending, c.built, c.setup), c.expected)
        << c.pending << c.built << c.setup;
  }
}

// While documents are pending, an entry is skipped if path and text both match. Equal text under
// another path moves the entry already listed, and new text under the same path makes a second
// entry. Which of two reads of one file is kept is settled later, by documentsAfter.
TEST(ProfileDocumentsRules, AddingSkipsTheSameFileWithTheSameText) {
  auto first = fileDocument("/home/ada/cv.pdf", "Ada Lovelace, analyst");
  auto pending = ProfileDocuments::adding({}, {first, fileDocument("/home/ada/cv.pdf", "Ada Lovelace, analyst")});
  ASSERT_EQ(pending.size(), 1u) << "the same file named twice in one batch is added once";
  // The entry listed first survives with its id. Removal from the pending list goes by id, so an
  // id handed out earlier must still name the same document after a repeat is added.
  EXPECT_EQ(pending[0].id, first.id);

  pending = ProfileDocuments::adding(pending, {fileDocument("/home/ada/cv.pdf", "Ada Lovelace, analyst")});
  EXPECT_EQ(pending.size(), 1u);
  pending = ProfileDocuments::adding(pending, {fileDocument("/home/ada/cv.pdf", "Ada Lovelace, senior analyst")});
  EXPECT_EQ(names(pending), (std::vector<std::string>{"cv.pdf", "cv.pdf"})) << "a changed file is a new entry";
  // The file moved: the same text from another folder is the same document, now found there.
  pending = ProfileDocuments::adding(pending, {fileDocument("/home/ada/old/cv.pdf", "Ada Lovelace, analyst")});
  // The text matches the first of the two entries, so the list stays at two; that entry keeps its
  // id and takes the new path.
  ASSERT_EQ(pending.size(), 2u) << "the same text from another folder was listed twice";
  EXPECT_EQ(pending[0].id, first.id);
  EXPECT_EQ(pending[0].path, "/home/ada/old/cv.pdf");
}

// Each document becomes a "Document: name" line followed by its text, with one blank line between
// documents and nothing after the last. Feeding `first` back in as the kept list shows that new
// documents go behind the stored ones, so the earlier text stays as a prefix of the later.
TEST(ProfileDocumentsRules, CombinedTextAndFileNamesAppendToWhatIsStored) {
  std::vector<ProfileSource> pending{source("a.pdf", "Text A"), source("b.txt", "Text B")};
  const auto first = ProfileDocuments::documentsAfter({}, pending);
  EXPECT_EQ(ProfileDocument::combinedText(first), "Document: a.pdf\nText A\n\nDocument: b.txt\nText B");
  EXPECT_EQ(ProfileDocument::names(first), "a.pdf, b.txt");

  std::vector<ProfileSource> more{source("c.md", "Text C")};
  const auto second = ProfileDocuments::documentsAfter(first, more);
  EXPECT_EQ(ProfileDocument::combinedText(second), ProfileDocument::combinedText(first) + "\n\nDocument: c.md\nText C");
  EXPECT_EQ(ProfileDocument::names(second), "a.pdf, b.txt, c.md");
  // The argument says whether a profile is already built.
  EXPECT_EQ(ProfileDocuments::buildTitle(true), "Update Profile");
  EXPECT_EQ(ProfileDocuments::buildTitle(false), "Build Profile");
}

// A document is the same by its file or by its text. Read again from its file, it replaces the
// one kept where it stands, and the last of two pending reads of one file wins; the same text
// from a moved folder, or a document kept before files were known, is the same document, found
// where it is now. A name alone makes no document the same: files of one name in two folders are
// both kept.
TEST(ProfileDocumentsRules, ADocumentIsTheSameByItsFileOrItsText) {
  using Docs = std::vector<ProfileDocument>;
  // The fields are name, text and path. `en` and `letter` can be found again by file or by text,
  // while `earlier` has no path and can be found by its text alone.
  const ProfileDocument en{"CV.txt", "CV in English", "/home/ada/en/CV.txt"};
  const ProfileDocument letter{"letter.pdf", "Letter", "/home/ada/letter.pdf"};
  const ProfileDocument earlier{"CV.txt", "CV 2019"};  // kept before paths were
  struct Case {
    // Printed when a row fails, since the documents alone would not tell which rule broke.
    const char* what;
    Docs kept;
    std::vector<ProfileSource> pending;
    Docs after;
  };
  // Each row gives the kept list, the pending list and the list expected after. In the last row
  // one pending file matches two kept documents, `en` by its path and `letter` by its text, so
  // both collapse into a single entry and two documents become one. Where the pathless "CV 2019"
  // meets a file with the text "CV 2024", neither path nor text agrees, so both stay.
  const std::vector<Case> cases = {
      {"its own file again", {en, letter}, {fileDocument("/home/ada/en/CV.txt", "CV in English, 2024")},
       {{"CV.txt", "CV in English, 2024", "/home/ada/en/CV.txt"}, letter}},
      {"one name in another folder", {en, letter}, {fileDocument("/home/ada/de/CV.txt", "Lebenslauf")},
       {en, letter, {"CV.txt", "Lebenslauf", "/home/ada/de/CV.txt"}}},
      {"two folders at once", {}, {fileDocument("/a/Zeugnis.pdf", "Zeugnis A"), fileDocument("/b/Zeugnis.pdf", "Zeugnis B")},
       {{"Zeugnis.pdf", "Zeugnis A", "/a/Zeugnis.pdf"}, {"Zeugnis.pdf", "Zeugnis B", "/b/Zeugnis.pdf"}}},
      {"one file read twice", {letter}, {fileDocument("/n/notes.md", "N1"), fileDocument("/n/notes.md", "N2")},
       {letter, {"notes.md", "N2", "/n/notes.md"}}},
      {"a document kept without its file, its text changed", {earlier}, {fileDocument("/home/ada/CV.txt", "CV 2024")},
       {earlier, {"CV.txt", "CV 2024", "/home/ada/CV.txt"}}},
      {"a document kept without its file, added again", {earlier, letter}, {fileDocument("/home/ada/CV.txt", "CV 2019")},
       {{"CV.txt", "CV 2019", "/home/ada/CV.txt"}, letter}},
      {"the folder moved", {en, letter}, {fileDocument("/home/ada/cv-en/CV.txt", "CV in English")},
       {{"CV.txt", "CV in English", "/home/ada/cv-en/CV.txt"}, letter}},
      {"the file renamed", {en, letter}, {fileDocument("/home/ada/en/Ada CV.txt", "CV in English")},
       {{"Ada CV.txt", "CV in English", "/home/ada/en/Ada CV.txt"}, letter}},
      {"its file holding another kept document's text", {en, letter}, {fileDocument("/home/ada/en/CV.txt", "Letter")},
       {{"CV.txt", "Letter", "/home/ada/en/CV.txt"}}},
  };
  // The lists are compared in order, so a document that is read again must keep its place and not
  // move to the end.
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileDocuments::documentsAfter(c.kept, c.pending), c.after) << c.what;
  }
}

// The home folder has to match whole path parts. "/home/adam" starts with the characters of
// "/home/ada" but is another folder, so it is shown in full.
TEST(ProfileDocumentsRules, AFolderIsShownFromTheHomeFolder) {
  EXPECT_EQ(ProfileDocuments::folderText("/home/ada/en/CV.txt", "/home/ada"), "~/en");
  EXPECT_EQ(ProfileDocuments::folderText("/home/ada/CV.txt", "/home/ada"), "~");
  EXPECT_EQ(ProfileDocuments::folderText("/home/adam/CV.txt", "/home/ada"), "/home/adam");
  EXPECT_EQ(ProfileDocuments::folderText("/media/usb/CV.txt", "/home/ada"), "/media/usb");
  EXPECT_EQ(ProfileDocuments::folderText("", "/home/ada"), "") << "a document kept without its file";
}

// ---- the controller and the page ----

class ProfileViewTest : public AppModelFixture {
 protected:
  // The temporary stream closes at the end of its statement, so the text is on disk when the path
  // is returned. Writing the same name again replaces the content. A subfolder in `name` must
  // exist already, because opening a stream does not create folders.
  std::filesystem::path writeFile(const std::string& name, const std::string& text) {
    auto path = folder / name;
    std::ofstream(path) << text;
    return path;
  }

  // An agent stand-in: records the text it was given and returns `draft` (or throws).
  ProfileDocumentsController::Services fakeAgent() {
    // Starts from the standard services and swaps the agent alone, so files are still read for
    // real unless a test replaces readText too.
    auto services = ProfileDocumentsController::Services::standard();
    // Records its input first, then waits if told to, then fails or answers. `draft` and `failure`
    // are read at the end and without the lock, so set them before the build starts. The lambda
    // keeps `this`, so the fixture has to outlive every build that uses it.
    services.buildDraft = [this](const std::string& text, const std::optional<ProfileDraft>& current,
                                 const AgentRunner& runner, std::stop_token stop) {
      {
        // The three records are pushed together, so one index names the same build in each of
        // them. The block ends the lock before the waits below, and a held agent does not keep it.
        std::lock_guard lock(mutex);
        agentTexts.push_back(text);
        agentProfiles.push_back(current);
        runners.push_back(runner);
      }
      // A stop also ends this wait, but the agent then goes on to its answer. To test a cancelled
      // build use blockUntilStopped, which throws.
      if (holdAgent) {
        agentWaiting = true;
        while (holdAgent && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // Runs until the build is stopped, then ends the way a cancelled agent call does. Without a
      // stop it would not return.
      if (blockUntilStopped) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        throw CancellationError();
      }
      // Rethrowing the stored pointer keeps the exception's own type, so the code under test can
      // tell an incomplete profile from an unreadable reply.
      if (failure) std::rethrow_exception(failure);
      return draft;
    };
    return services;
  }

  // Has a name and skills, without which a build is reported as incomplete. The language pair is
  // stored as one line, "English: C1".
  static ProfileDraft sampleDraft() {
    ProfileDraft d;
    d.name = "Ada Lovelace";
    d.headline = "Data analyst";
    d.location = "Copenhagen";
    d.primarySkills = {"Python", "SQL"};
    d.languages = {ProfileDraft::Language("English", "C1")};
    return d;
  }

  // Loads and waits until the batch was read (reading happens on a worker).
  void loadAndWait(ProfileDocumentsController& controller, const std::vector<std::filesystem::path>& files) {
    // load returns before the files are read, so checking the pending list straight after it would
    // be too early.
    controller.load(files);
    // A failed ASSERT leaves this helper but not the test that called it; the test carries on with
    // its next line. The same goes for waitIdle.
    ASSERT_TRUE(spinUntil([&] { return !controller.isReading(); })) << "the documents were never read";
  }

  // Also returns at once if the build was refused and nothing ever ran. A test must therefore look
  // at the error or at agentTexts to know that a build took place.
  void waitIdle() {
    ASSERT_TRUE(spinUntil([&] { return !model->runCoordinator().active(); })) << "the build did not end";
  }

  // `documents` pending, then a build of the profile from them, waited for.
  void build(ProfileDocumentsController& controller, std::vector<ProfileSource> documents) {
    // Replaces whatever was pending before. Do not use this helper while holdAgent or
    // blockUntilStopped is set: it waits for the end of a build that cannot end by itself.
    model->setPendingProfileDocuments(std::move(documents));
    controller.buildProfile();
    waitIdle();
  }

  // Reads through a new context on the same container, so it sees what was saved and not what the
  // main context merely holds. Returns null if no profile was saved. The result is a snapshot:
  // fetch it again after another build.
  std::shared_ptr<Profile> storedProfile() {
    ModelContext fresh(*container);
    auto profiles = fresh.fetch<Profile>();
    return profiles.empty() ? nullptr : profiles.front();
  }

  // Guards the three lists below while the agent's thread adds to them.
  std::mutex mutex;
  std::vector<std::string> agentTexts;
  // Empty for a first build; for an update, the profile the agent was given to start from.
  std::vector<std::optional<ProfileDraft>> agentProfiles;
  std::vector<AgentRunner> runners;
  // While set, the agent "reads" until it is cleared; agentWaiting says it has begun.
  std::atomic<bool> holdAgent{false};
  std::atomic<bool> agentWaiting{false};
  // The answer to the next build. A test that changes one field leaves the others as they were, so
  // later answers repeat them.
  ProfileDraft draft = sampleDraft();
  // Null means the agent answers with `draft`; otherwise this is thrown in place of an answer.
  std::exception_ptr failure;
  std::atomic<bool> blockUntilStopped{false};
};

// A batch is taken whole or not at all. The two readable files around the refused one are dropped
// with it, so the user is not left with part of a selection.
TEST_F(ProfileViewTest, LoadingReadsFilesAndRefusesTheWholeBatchOnOneFailure) {
  ProfileDocumentsController controller(*model);
  auto a = writeFile("a.txt", "Ada Lovelace, analyst with ten years of Python and SQL in banking.");
  // The content is plain text, so it is the file's kind that gets it refused.
  auto b = writeFile("b.docx", "not a supported kind of file at all, whatever it says inside");
  auto c = writeFile("c.md", "# Cover letter\nI would like to work on data tools for scientists.");

  loadAndWait(controller, {a, b, c});
  ASSERT_TRUE(controller.error());
  EXPECT_EQ(*controller.error(), "Could not read b.docx. PDF, plain text, Markdown and RTF work.");
  EXPECT_TRUE(model->pendingProfileDocuments().empty()) << "nothing of a failed batch is added";

  // Removes the first batch's error, so that the check after the next load cannot be answered by
  // an old message.
  controller.setError(std::nullopt);
  // `a` is given twice and listed once, since path and text are equal.
  loadAndWait(controller, {a, c, a});
  EXPECT_FALSE(controller.error());
  ASSERT_EQ(names(model->pendingProfileDocuments()), (std::vector<std::string>{"a.txt", "c.md"}));
  EXPECT_EQ(model->pendingProfileDocuments()[1].text,
            "# Cover letter\nI would like to work on data tools for scientists.");

  // The file is readable, but what it holds is too little to count as a document, and it gets the
  // same message as a scan without text. That is why the files loaded elsewhere in these tests
  // contain a full sentence.
  auto tiny = writeFile("tiny.txt", "  too short  ");
  loadAndWait(controller, {tiny});
  ASSERT_TRUE(controller.error());
  EXPECT_NE(controller.error()->find("tiny.txt has no text layer"), std::string::npos);

  // The two documents of the earlier batch are still there after the failed load, and removing one
  // by id leaves the other.
  controller.remove(model->pendingProfileDocuments()[0].id);
  EXPECT_EQ(names(model->pendingProfileDocuments()), (std::vector<std::string>{"c.md"}));
}

TEST_F(ProfileViewTest, DocumentsAreReadOffTheGUIThreadWhichKeepsAnswering) {
  // Both flags are shared with the reading thread, hence atomic. `release` keeps the reader busy
  // for as long as the test needs to look at the page.
  std::atomic<bool> release{false};
  std::atomic<bool> readOnGUIThread{false};
  auto services = fakeAgent();
  services.readText = [&](const std::filesystem::path&) {
    // The application object lives on the GUI thread, so its thread is the one to compare with.
    readOnGUIThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::string("Ada Lovelace, analyst with ten years of Python and SQL in banking.");
  };
  ProfilePage page(*model, false, services);
  page.show();
  auto& controller = page.controller();
  // No such file is written: the replaced readText ignores the path, and the listed name comes
  // from the path itself.
  controller.load({folder / "slow.pdf"});
  EXPECT_TRUE(controller.isReading()) << "load returns while the document is still being read";
  EXPECT_TRUE(page.dropZone()->isBusy());
  EXPECT_EQ(page.dropZone()->prompt(), ProfileDocumentsController::readingText);

  bool timerFired = false;
  // A zero timer fires from the GUI thread's event loop. If load blocked that thread, the callback
  // could not run.
  QTimer::singleShot(0, [&] { timerFired = true; });
  EXPECT_TRUE(spinUntil([&] { return timerFired; })) << "the GUI thread stopped answering";
  controller.buildProfile();
  EXPECT_FALSE(model->runCoordinator().active()) << "nothing is built while documents are read";

  release = true;
  ASSERT_TRUE(spinUntil([&] { return !controller.isReading(); }));
  // Checked after reading has ended, when the reader has surely set the flag. Earlier, false could
  // just mean that it had not run yet.
  EXPECT_FALSE(readOnGUIThread);
  EXPECT_EQ(names(model->pendingProfileDocuments()), (std::vector<std::string>{"slow.pdf"}));
  EXPECT_FALSE(page.dropZone()->isBusy());
}

TEST_F(ProfileViewTest, AnOversizedDocumentIsRefusedWithTheCapNamed) {
  ProfileDocumentsController controller(*model);
  const auto huge = folder / "notes.txt";
  std::ofstream(huge) << "Ada";
  // Growing the file this way avoids writing 64 MiB of text. The size is well past the 20 MB cap,
  // while the first bytes are still readable text, so size is the reason left for the refusal.
  std::filesystem::resize_file(huge, 64 * 1024 * 1024);
  loadAndWait(controller, {huge});
  ASSERT_TRUE(controller.error());
  EXPECT_EQ(*controller.error(),
            "notes.txt is larger than 20 MB, too large for a CV or cover letter. Use a smaller file.");
  EXPECT_TRUE(model->pendingProfileDocuments().empty());
}

TEST_F(ProfileViewTest, TheFilePickerOffersOnlyKindsTheReaderReads) {
  // Takes the patterns from between the brackets of the filter and tries a file of each kind, so
  // adding a kind to the filter that the reader cannot read fails here.
  const std::string filter = ProfileDocuments::pickerFilter;
  const auto open = filter.find('(');
  const auto close = filter.find(')');
  ASSERT_NE(open, std::string::npos);
  std::istringstream patterns(filter.substr(open + 1, close - open - 1));
  std::string pattern;
  int offered = 0;
  while (patterns >> pattern) {
    ASSERT_TRUE(pattern.starts_with("*.")) << pattern;
    // Drops the star and keeps the dot, so "*.pdf" becomes ".pdf".
    const std::string extension = pattern.substr(1);
    auto file = extension == ".pdf" ? folder / "offered.pdf" : writeFile("offered" + extension, "Some text.");
    if (extension == ".pdf") {
      // A PDF needs real structure, so it is not written as plain text. Binary mode keeps the
      // bytes as they are, since a PDF refers to its parts by byte offset. The page content sets a
      // font, moves to a position and shows one string.
      std::ofstream(file, std::ios::binary) << testing::minimalPdf({"BT /F1 18 Tf 72 700 Td (Some text.) Tj ET"});
    }
    // Overwrites the plain text written above, because RTF has to begin with its own header group.
    if (extension == ".rtf") std::ofstream(file) << R"({\rtf1\ansi Some text.})";
    EXPECT_NO_THROW(documentText(file)) << "offered but not read: " << pattern;
    ++offered;
  }
  // Without this, a filter with empty brackets would run the loop zero times and pass.
  EXPECT_GT(offered, 0) << "the filter lists no patterns";
}

// Follows one build from pending list to store, then a second on top of it. The text the agent was
// sent must be the very text the profile keeps, and the next build starts from that.
TEST_F(ProfileViewTest, BuildAppliesTheDraftStoresTextAndNamesAndEmptiesThePendingList) {
  // Without a ready agent, buildProfile would open setup and not start a build.
  model->setAgentReadyOverride(true);
  // The engine and model set here must arrive in the runner the agent is called with. No effort is
  // set, so the runner's is empty.
  defaults->set(AgentEngine::engineKey, "codex");
  defaults->set(AgentEngine::codex.modelKey(), "gpt-test");
  ProfileDocumentsController controller(*model, fakeAgent());
  model->setPendingProfileDocuments({source("a.pdf", "Text A"), source("b.txt", "Text B")});

  controller.buildProfile();
  // Checked before waiting: the activity is set by the time buildProfile returns, and it is empty
  // again once the build has ended.
  EXPECT_EQ(model->activity(), "Building your profile");
  EXPECT_TRUE(model->isBusy());
  waitIdle();

  ASSERT_EQ(agentTexts.size(), 1u);
  EXPECT_EQ(agentTexts[0], "Document: a.pdf\nText A\n\nDocument: b.txt\nText B");
  EXPECT_EQ(runners[0].engine, AgentEngine::codex);
  EXPECT_EQ(runners[0].model, "gpt-test");
  EXPECT_EQ(runners[0].effort, "");
  EXPECT_EQ(runners[0].timeoutSeconds, 300);
  EXPECT_FALSE(controller.error());
  EXPECT_TRUE(model->pendingProfileDocuments().empty());
  EXPECT_EQ(model->activity(), "");

  auto stored = storedProfile();
  ASSERT_TRUE(stored) << "the build saves the store";
  EXPECT_EQ(stored->name(), "Ada Lovelace");
  EXPECT_EQ(stored->languages(), (std::vector<std::string>{"English: C1"}));
  EXPECT_EQ(stored->cvText(), agentTexts[0]);
  EXPECT_EQ(stored->cvFileName(), "a.pdf, b.txt");

  // A second build sends everything stored so far plus the new document.
  build(controller, {source("c.md", "Text C")});
  ASSERT_EQ(agentTexts.size(), 2u);
  // The stored text comes first and unchanged, with the new document appended after a blank line.
  EXPECT_EQ(agentTexts[1], agentTexts[0] + "\n\nDocument: c.md\nText C");
  EXPECT_EQ(storedProfile()->cvFileName(), "a.pdf, b.txt, c.md");
}

// "Update Profile" after the user typed lines no document holds: the agent gets the profile
// with those lines as its starting point, beside every document.
TEST_F(ProfileViewTest, AnUpdateGivesTheAgentTheProfileWithWhatTheUserTyped) {
  using Lines = std::vector<std::string>;
  model->setAgentReadyOverride(true);
  ProfileDocumentsController controller(*model, fakeAgent());
  build(controller, {source("cv.pdf", "Ada Lovelace, data analyst")});
  ASSERT_EQ(agentProfiles.size(), 1u);
  EXPECT_FALSE(agentProfiles[0]) << "a first build has no profile to start from";

  // Typed on the Profile page, as its editor writes them.
  ProfileEditorState editor([this] { return model->profileIfAny(); }, [] { return true; });
  // The editor works on rows with ids, so it has to be filled from the profile before anything is
  // added or changed.
  editor.fill(*model->profile());
  for (const char* line : {"No relocation", "No agencies"}) {
    // add makes an empty row and returns its id, and setField then writes part 0 of that row.
    // Lines such as these have one part; a role has several.
    editor.setField(ProfileList::dealBreakers, editor.add(ProfileList::dealBreakers), 0, line);
  }
  editor.setField(ProfileList::careerGoals, editor.add(ProfileList::careerGoals), 0, "Lead a data team");
  editor.setField(ProfileList::primarySkills, editor.add(ProfileList::primarySkills), 0, "dbt");
  // The typed lines go into the store before the update begins, as the agent's starting point is
  // taken from the profile.
  model->mainContext().save();

  build(controller, {source("letter.pdf", "Dear team, I would like to join you.")});
  ASSERT_EQ(agentProfiles.size(), 2u);
  ASSERT_TRUE(agentProfiles[1]) << "the update was given no profile";
  const ProfileDraft& given = *agentProfiles[1];
  EXPECT_EQ(given.dealBreakers, (Lines{"No relocation", "No agencies"}));
  EXPECT_EQ(given.careerGoals, (Lines{"Lead a data team"}));
  // The typed skill stands behind the two from the first build. The agent gets one list and is not
  // told which lines were typed.
  EXPECT_EQ(given.primarySkills, (Lines{"Python", "SQL", "dbt"}));
  EXPECT_EQ(given.name, "Ada Lovelace");
  EXPECT_EQ(agentTexts[1], "Document: cv.pdf\nAda Lovelace, data analyst\n\nDocument: letter.pdf\nDear team, I would "
                           "like to join you.");
}

// Lines typed on the Profile page while the agent reads are not replaced by its answer:
// the fields the user changed meanwhile keep what they typed, the others take the build.
TEST_F(ProfileViewTest, WhatTheUserTypesWhileTheAgentReadsStays) {
  using Lines = std::vector<std::string>;
  model->setAgentReadyOverride(true);
  ProfileDocumentsController controller(*model, fakeAgent());
  build(controller, {source("cv.pdf", "Ada Lovelace, data analyst")});

  // Set before the build starts, because the agent's thread reads `draft` when it answers.
  draft.primarySkills = {"Python", "SQL", "Tableau"};
  draft.headline = "Senior data analyst";
  // Has to be set before buildProfile, or the agent could answer before the edits below are made.
  holdAgent = true;
  model->setPendingProfileDocuments({source("letter.pdf", "Dear team")});
  // Starts the build by hand, because the build helper would wait for an agent that is still held.
  controller.buildProfile();
  ASSERT_TRUE(spinUntil([&] { return agentWaiting.load(); })) << "the agent was never asked";
  auto profile = model->profile();
  profile->setDealBreakers({"No relocation"});
  profile->setLocation("Aarhus");
  model->mainContext().save();
  // Released after the save, so the answer surely meets the edited profile.
  holdAgent = false;
  waitIdle();

  auto stored = storedProfile();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->dealBreakers(), (Lines{"No relocation"}));
  // The answer still says Copenhagen, as the first build did. The user's change is newer than the
  // profile the build started from, so it wins.
  EXPECT_EQ(stored->location(), "Aarhus");
  EXPECT_EQ(stored->primarySkills(), (Lines{"Python", "SQL", "Tableau"})) << "an untouched field takes the build";
  EXPECT_EQ(stored->headline(), "Senior data analyst");
  EXPECT_EQ(stored->cvFileName(), "cv.pdf, letter.pdf");
}

// What the user typed on the Profile page last week is theirs: an "Update Profile" whose
// answer leaves it out (a typed headline, an added skill and deal-breaker, a skill removed)
// keeps every edit, while a field the user never touched takes the update. The page says
// what the update did.
TEST_F(ProfileViewTest, AnUpdateWhoseAnswerLeavesOutTheUsersEditsKeepsThem) {
  using Lines = std::vector<std::string>;
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  auto& controller = page.controller();
  draft.summary = "Builds reports.";
  draft.dealBreakers = {"Night shifts"};
  build(controller, {source("cv.pdf", "Ada Lovelace, data analyst")});
  EXPECT_TRUE(page.updateLine()->isHidden()) << "a first build is no update";

  ProfileEditorState editor([this] { return model->profileIfAny(); }, [] { return true; });
  editor.fill(*model->profile());
  // Primary skills are now Python, SQL, dbt. The removal of index 1 below takes SQL out and leaves
  // Python, dbt.
  editor.setField(ProfileList::primarySkills, editor.add(ProfileList::primarySkills), 0, "dbt");
  editor.setField(ProfileList::dealBreakers, editor.add(ProfileList::dealBreakers), 0, "No agencies");
  // The ids are asked for after the additions, so the index counts the current rows. In the
  // deal-breakers "Night shifts" is at 0 and "No agencies", just added, at 1.
  editor.remove(ProfileList::primarySkills, editor.ids(ProfileList::primarySkills)[1]);  // SQL
  editor.remove(ProfileList::dealBreakers, editor.ids(ProfileList::dealBreakers)[0]);    // Night shifts
  model->profile()->setHeadline("Data lead");
  model->mainContext().save();

  // The answer to the update knows nothing of the edits, and rewrites the summary.
  draft.headline = "";
  draft.summary = "Builds data tools for scientists.";
  // The answer still lists Python and SQL and the deal-breaker "Night shifts", because `draft` was
  // not changed there. Keeping the user's version therefore means ignoring both what the answer
  // lacks and what it brings back.
  build(controller, {source("letter.pdf", "Dear team, I would like to join you.")});
  EXPECT_FALSE(controller.error());
  auto stored = storedProfile();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->headline(), "Data lead");
  EXPECT_EQ(stored->primarySkills(), (Lines{"Python", "dbt"})) << "the added skill stays and the removed one stays away";
  EXPECT_EQ(stored->dealBreakers(), (Lines{"No agencies"}));
  EXPECT_EQ(stored->summary(), "Builds data tools for scientists.") << "a field the user never touched takes the update";
  EXPECT_EQ(stored->location(), "Copenhagen");
  EXPECT_FALSE(page.updateLine()->isHidden());
  // The line has two halves, what the update changed and which edits it left alone. The location
  // is in neither, since the answer repeated what was stored.
  EXPECT_EQ(page.updateLine()->text().toStdString(),
            "Last update: changed the summary; left your edits to the headline, primary skills and deal-breakers "
            "as you made them.");

  // A third update, again without the edits: they still stay.
  draft.summary = "Builds data tools.";
  // After one update the kept edits are part of the stored profile. They must still count as the
  // user's and not as an earlier answer, or this second answer without them would remove them.
  build(controller, {source("cv.pdf", "Ada Lovelace, data analyst and data lead")});
  // Fetched again, because the object from before belongs to the state after the second build.
  stored = storedProfile();
  EXPECT_EQ(stored->headline(), "Data lead");
  EXPECT_EQ(stored->primarySkills(), (Lines{"Python", "dbt"}));
  EXPECT_EQ(stored->dealBreakers(), (Lines{"No agencies"}));
  EXPECT_EQ(stored->summary(), "Builds data tools.");
}

// An ordinary CV of 7,500 characters updated ten times, the same file each time and a new
// letter once: every update is taken, the agent reads the newest version of the CV alone, and
// the profile keeps one copy of each document.
TEST_F(ProfileViewTest, TenUpdatesOfAnOrdinaryCVAreEachTakenAndReplaceTheOlderVersion) {
  model->setAgentReadyOverride(true);
  ProfileDocumentsController controller(*model, fakeAgent());
  // Builds a text of exactly 7,500 characters: filler is added until it is long enough, then the
  // end is cut off. The version stands at the start, so the cut cannot remove it. Ten copies would
  // come to 75,000 characters, over the limit of 60,000, so keeping old versions would make a
  // later update fail.
  const auto cv = [](int version) {
    std::string text = "Ada Lovelace, CV version " + std::to_string(version) + ".";
    while (text.size() < 7500) text += " Analysed data for banks and built reporting tools in Python and SQL.";
    return text.substr(0, 7500);
  };
  for (int version = 1; version <= 10; ++version) {
    SCOPED_TRACE(version);
    std::vector<ProfileSource> documents{fileDocument("/docs/cv.pdf", cv(version))};
    // The letter is added once, in the fourth round, and must still be in the text and the profile
    // after six more updates of the CV alone.
    if (version == 4) {
      documents.push_back(fileDocument("/docs/letter.md", "Dear team, I would like to build data tools with you."));
    }
    build(controller, documents);
    // The message is evaluated only if the assertion fails, and then there is an error to
    // dereference.
    ASSERT_FALSE(controller.error()) << *controller.error();
    ASSERT_EQ(agentTexts.size(), static_cast<std::size_t>(version));
    EXPECT_NE(agentTexts.back().find(cv(version)), std::string::npos);
    if (version > 1) {
      // Looks for the whole earlier text. The filler is the same in all versions, so searching for
      // a part of it would find the new one.
      EXPECT_EQ(agentTexts.back().find(cv(version - 1)), std::string::npos) << "the older version was sent";
    }
    EXPECT_TRUE(model->pendingProfileDocuments().empty());
  }
  const auto stored = storedProfile();
  ASSERT_TRUE(stored);
  using Docs = std::vector<ProfileDocument>;
  // The CV is still first although it was replaced after the letter was added: a replacement keeps
  // its place in the list.
  EXPECT_EQ(stored->documents(), (Docs{{"cv.pdf", cv(10), "/docs/cv.pdf"},
                                       {"letter.md", "Dear team, I would like to build data tools with you.",
                                        "/docs/letter.md"}}));
  EXPECT_EQ(stored->cvText(), agentTexts.back());
  EXPECT_EQ(stored->cvFileName(), "cv.pdf, letter.md");
}

// A CV in English and one in German, both named CV.txt: both are listed with their folders,
// both reach the agent and the profile, and the English one read again replaces only itself.
TEST_F(ProfileViewTest, TwoDocumentsOfOneNameFromTwoFoldersAreBothSentAndKept) {
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  // writeFile cannot create these folders itself.
  std::filesystem::create_directories(folder / "en");
  std::filesystem::create_directories(folder / "de");
  const std::string english = "Ada Lovelace, data analyst in Copenhagen since 2019.";
  const std::string german = "Ada Lovelace, Datenanalystin in Kopenhagen seit 2019.";
  const auto en = writeFile("en/CV.txt", english);
  const auto de = writeFile("de/CV.txt", german);
  loadAndWait(page.controller(), {en, de});
  ASSERT_FALSE(page.controller().error()) << *page.controller().error();
  EXPECT_EQ(page.pendingNames(), (std::vector<QString>{"CV.txt", "CV.txt"}));
  // The test folder's own path differs from run to run, so the checks below look at the end of
  // each text.
  const auto folders = page.pendingFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_TRUE(folders[0].endsWith("/en") && folders[1].endsWith("/de"))
      << folders[0].toStdString() << " " << folders[1].toStdString();

  page.buildButton()->click();
  waitIdle();
  ASSERT_FALSE(page.controller().error()) << *page.controller().error();
  ASSERT_EQ(agentTexts.size(), 1u);
  // Both headers read "CV.txt": folders are shown on the page but are not part of the text the
  // agent gets.
  EXPECT_EQ(agentTexts[0], "Document: CV.txt\n" + english + "\n\nDocument: CV.txt\n" + german);
  using Docs = std::vector<ProfileDocument>;
  EXPECT_EQ(storedProfile()->documents(), (Docs{{"CV.txt", english, en.string()}, {"CV.txt", german, de.string()}}));
  EXPECT_EQ(page.storedNames(), (std::vector<QString>{"CV.txt", "CV.txt"}));
  EXPECT_EQ(page.storedFolders(), folders);

  const std::string newer = "Ada Lovelace, data analyst in Copenhagen since 2019, data lead since 2023.";
  // Same path, new text. The English entry is matched by its file and replaced in place, so it
  // still comes before the German one.
  writeFile("en/CV.txt", newer);
  loadAndWait(page.controller(), {en});
  page.buildButton()->click();
  waitIdle();
  ASSERT_EQ(agentTexts.size(), 2u);
  EXPECT_EQ(agentTexts[1], "Document: CV.txt\n" + newer + "\n\nDocument: CV.txt\n" + german);
  EXPECT_EQ(storedProfile()->documents(), (Docs{{"CV.txt", newer, en.string()}, {"CV.txt", german, de.string()}}));
}

// The location, summary and email of the last build, answered empty by an update, stay (the
// email has no row to put it back by hand), and the line names only what changed; the next
// update, empty again, finds no edit of the user's in them.
TEST_F(ProfileViewTest, AnUpdateWhoseAnswerLeavesTextsEmptyKeepsTheStoredOnes) {
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  draft.location = "Zürich, Switzerland";
  draft.summary = "Builds reports.";
  draft.email = "ada@example.com";
  build(page.controller(), {fileDocument("/docs/cv.pdf", "Ada Lovelace, data analyst")});

  draft.location = "";
  draft.summary = "";
  draft.email = "";
  draft.headline = "Senior data analyst";
  // The empty strings mean that the answer found nothing, not that the field is to be cleared. The
  // stored values stay, and the headline, which does have a new value, is taken.
  build(page.controller(), {fileDocument("/docs/letter.pdf", "Dear team, I would like to join you.")});
  auto stored = storedProfile();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->location(), "Zürich, Switzerland");
  EXPECT_EQ(stored->summary(), "Builds reports.");
  EXPECT_EQ(stored->email(), "ada@example.com");
  EXPECT_EQ(stored->headline(), "Senior data analyst");
  // Fields kept because the answer was empty are reported neither as changed nor as edits of the
  // user.
  EXPECT_EQ(page.updateLine()->text().toStdString(), "Last update: changed the headline.");

  build(page.controller(), {fileDocument("/docs/cv.pdf", "Ada Lovelace, data analyst and data lead")});
  EXPECT_EQ(storedProfile()->location(), "Zürich, Switzerland");
  // The CV text was replaced, but the line speaks of profile fields. The headline in the answer is
  // the one already stored, so there is nothing to report.
  EXPECT_EQ(page.updateLine()->text().toStdString(), "Last update: nothing changed.");
}

// A role the user edited, changed by a newer CV, is held once, in the newer CV's words.
TEST_F(ProfileViewTest, AnEditedRoleTheUpdateChangesIsHeldOnce) {
  using Lines = std::vector<std::string>;
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  draft.experience = {ProfileDraft::Experience("Data analyst", "Acme", "", "2019", "", {})};
  build(page.controller(), {fileDocument("/docs/cv.pdf", "Ada Lovelace, data analyst")});

  ProfileEditorState editor([this] { return model->profileIfAny(); }, [] { return true; });
  editor.fill(*model->profile());
  // Part 2 of a role row is its dates. The build wrote "2019" with no end, and the user makes it
  // "2019 to now".
  editor.setField(ProfileList::roles, editor.ids(ProfileList::roles).front(), 2, "2019 to now");
  model->mainContext().save();
  ASSERT_EQ(storedProfile()->experienceLines(), (Lines{"Data analyst, Acme (2019 to now)"}));

  // The CV's own dates changed since the last build, from an open 2019 to 2019 to 2024. That is
  // newer than the user's edit, so the CV's dates win. Title and employer are the same, so this is
  // still the one role, and "Data lead" is the added one.
  draft.experience = {ProfileDraft::Experience("Data analyst", "Acme", "", "2019", "2024", {}),
                      ProfileDraft::Experience("Data lead", "Beta", "", "2024", "", {})};
  build(page.controller(), {fileDocument("/docs/cv.pdf", "Ada Lovelace, data analyst and data lead")});
  EXPECT_EQ(storedProfile()->experienceLines(),
            (Lines{"Data analyst, Acme (2019 to 2024)", "Data lead, Beta (2024)"}));
  EXPECT_EQ(page.updateLine()->text().toStdString(), "Last update: added 1 role; changed 1 role.");
}

// A role the user edited, whose employer a newer CV writes with its legal form, is held once:
// the CV's employer and the user's dates, and the line says the role changed.
TEST_F(ProfileViewTest, ARoleWhoseEmployerTheNewerCVWritesOtherwiseIsHeldOnce) {
  using Lines = std::vector<std::string>;
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  draft.experience = {ProfileDraft::Experience("Data Engineer", "Helvetia Rail", "", "2020", "present", {})};
  build(page.controller(), {fileDocument("/docs/cv.pdf", "Ada Lovelace, data engineer at Helvetia Rail")});

  ProfileEditorState editor([this] { return model->profileIfAny(); }, [] { return true; });
  editor.fill(*model->profile());
  // Changes the dates and nothing else, so the employer is still as the last build wrote it.
  editor.setField(ProfileList::roles, editor.ids(ProfileList::roles).front(), 2, "2020 to 2026");
  model->mainContext().save();
  ASSERT_EQ(storedProfile()->experienceLines(), (Lines{"Data Engineer, Helvetia Rail (2020 to 2026)"}));

  draft.experience = {ProfileDraft::Experience("Data Engineer", "Helvetia Rail Ltd", "", "2020", "present", {})};
  build(page.controller(), {fileDocument("/docs/cv.pdf", "Ada Lovelace, data engineer at Helvetia Rail Ltd")});
  // Employer and dates are settled separately. The CV gives the same dates as last time, so the
  // user's "2020 to 2026" stays; its employer is new and the user had not touched it, so "Helvetia
  // Rail Ltd" is taken.
  EXPECT_EQ(storedProfile()->experienceLines(), (Lines{"Data Engineer, Helvetia Rail Ltd (2020 to 2026)"}));
  EXPECT_EQ(page.updateLine()->text().toStdString(),
            "Last update: changed 1 role; left your edits to experience as you made them.");
}

// A CV added again from a folder the user renamed, and a letter the last release kept without
// its file added again: each is one document, sent to the agent once and kept once, found where
// its file is now.
TEST_F(ProfileViewTest, ADocumentFromAMovedFolderOrKeptWithoutItsFileIsSentAndKeptOnce) {
  namespace fs = std::filesystem;
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  const std::string cv = "Ada Lovelace, data analyst in Copenhagen since 2019.";
  const std::string letter = "Dear team, I would like to build data tools with you.";
  // Counts how often `part` stands in `text`, searching on from one character past each find.
  // `part` must not be empty.
  const auto occurrences = [](const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  };
  fs::create_directories(folder / "docs");
  loadAndWait(page.controller(), {writeFile("docs/cv.txt", cv)});
  page.buildButton()->click();
  waitIdle();
  ASSERT_FALSE(page.controller().error()) << *page.controller().error();

  // As the last release kept a document: without its file.
  {
    // Adds the letter to the list beside the CV and writes the list back, with its path left
    // empty. It can then be matched by its text alone.
    auto profile = model->profile();
    auto documents = profile->documents();
    documents.push_back(ProfileDocument{"letter.txt", letter});
    profile->setDocuments(documents);
    model->mainContext().save();
  }
  // The stored path of the CV now leads nowhere, so its text is what links the file in "papers" to
  // the kept document.
  fs::rename(folder / "docs", folder / "papers");
  const auto letterFile = writeFile("papers/letter.txt", letter);
  loadAndWait(page.controller(), {folder / "papers" / "cv.txt", letterFile});
  page.buildButton()->click();
  waitIdle();
  ASSERT_FALSE(page.controller().error()) << *page.controller().error();
  ASSERT_EQ(agentTexts.size(), 2u);
  EXPECT_EQ(occurrences(agentTexts[1], cv), 1u) << agentTexts[1];
  EXPECT_EQ(occurrences(agentTexts[1], letter), 1u) << agentTexts[1];
  using Docs = std::vector<ProfileDocument>;
  // Neither document is added a second time. Both entries take the path of the file just read, so
  // a later change to either file can be matched by path.
  EXPECT_EQ(storedProfile()->documents(), (Docs{{"cv.txt", cv, (folder / "papers" / "cv.txt").string()},
                                                {"letter.txt", letter, letterFile.string()}}));
  EXPECT_EQ(page.storedNames(), (std::vector<QString>{"cv.txt", "letter.txt"}));
}

// Removing the last document takes its text away and leaves the profile built: setup stays
// done, and a daily run scores postings against the profile's fields as they stand.
TEST_F(ProfileViewTest, AProfileStaysBuiltWhenItsLastDocumentIsRemoved) {
  model->setAgentReadyOverride(true);
  model->setSetupCompleteOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  build(page.controller(), {fileDocument("/docs/cv.pdf", "Ada Lovelace, data analyst")});
  // Gives the run below a search to work on; without one there would be no postings to score.
  model->mainContext().insert(
      std::make_shared<SearchQuery>("Data", std::vector<std::string>{"data analyst"}, "Copenhagen"));
  model->mainContext().save();

  ASSERT_NE(page.removeStoredButton(0), nullptr);
  page.removeStoredButton(0)->click();
  // Read through a fresh context, so this also shows that the button saves the removal at once.
  const auto stored = storedProfile();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->documents().empty());
  EXPECT_EQ(stored->cvText(), "") << "the removed document's text stays";
  EXPECT_EQ(stored->name(), "Ada Lovelace");
  // Being built must not be judged by the stored text, which is now empty. If it were, the run
  // below would open setup and score nothing.
  EXPECT_TRUE(stored->hasSourceProfile()) << "the profile counts as never built";
  EXPECT_TRUE(model->setupFacts().hasProfile);

  ScrapeService service(*model, outside.clients());
  model->startRun(service, AgentEngine::claude, "sonnet", false);
  EXPECT_FALSE(model->isShowingSetup()) << "the run opened setup";
  // Lets the run end before the counter is read.
  finishActive();
  EXPECT_GT(outside.scorings.load(), 0) << "no posting was scored";
}

// The documents the profile keeps are listed with a way to remove each; the length limit says
// when it is they that make the text too long, and a removed one is no longer sent.
TEST_F(ProfileViewTest, KeptDocumentsAreListedRemovableAndNamedByTheLengthLimit) {
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  auto& controller = page.controller();
  // The result is four characters longer than `size`. The first build has 55,008 characters of
  // text, under the 60,000 limit. The second would add 20,004 and reach 75,012. With the old CV
  // removed, 40,008 remain and the build goes through.
  const auto text = [](char letter, std::size_t size) { return "Ada " + std::string(size, letter); };
  build(controller, {source("old-cv.pdf", text('a', 35000)), source("letter.md", text('b', 20000))});
  ASSERT_FALSE(controller.error());
  EXPECT_TRUE(page.shownContent().stored);
  EXPECT_EQ(page.storedNames(), (std::vector<QString>{"old-cv.pdf", "letter.md"}));

  build(controller, {source("new-cv.pdf", text('c', 20000))});
  ASSERT_TRUE(controller.error());
  EXPECT_EQ(*controller.error(),
            "Together with the documents your profile keeps, these contain too much text (up to 60,000 characters "
            "combined). Remove a document you no longer need from the documents in your profile, or use shorter "
            "files.");
  // The length is checked before the agent is called, and the refused document stays pending so
  // the user can make room and try again.
  EXPECT_EQ(agentTexts.size(), 1u) << "the agent was asked";
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u);
  controller.setError(std::nullopt);

  ASSERT_NE(page.removeStoredButton(0), nullptr);
  page.removeStoredButton(0)->click();
  EXPECT_EQ(page.storedNames(), (std::vector<QString>{"letter.md"}));
  EXPECT_EQ(storedProfile()->cvFileName(), "letter.md") << "the removal is saved";
  EXPECT_EQ(storedProfile()->cvText().find(text('a', 35000)), std::string::npos);

  // Called directly, since the document refused above is still pending.
  controller.buildProfile();
  waitIdle();
  ASSERT_FALSE(controller.error()) << *controller.error();
  ASSERT_EQ(agentTexts.size(), 2u);
  EXPECT_EQ(agentTexts[1], "Document: letter.md\n" + text('b', 20000) + "\n\nDocument: new-cv.pdf\n" + text('c', 20000));

  // One new document too long by itself: shorter files, whatever is kept.
  build(controller, {source("book.txt", text('d', 61000))});
  ASSERT_TRUE(controller.error());
  // The kept letter is still there, but removing it would not help: the new text of 61,004
  // characters is over the limit alone. So the message asks for shorter files and does not mention
  // the kept documents.
  EXPECT_EQ(*controller.error(),
            "These documents contain too much text. Use shorter files (up to 60,000 characters combined).");
}

TEST_F(ProfileViewTest, AFailedSaveOfTheBuildRollsItBackAndTheNextBuildSendsTheTextOnce) {
  model->setAgentReadyOverride(true);
  ProfileDocumentsController controller(*model, fakeAgent());
  model->setPendingProfileDocuments({source("a.pdf", "Text A")});

  // The store refuses every write of a profile, as a full disk would.
  sqlite3* db = nullptr;
  // A second connection to the same store file, used to make writes fail without touching the
  // model.
  ASSERT_EQ(sqlite3_open(container->path().c_str(), &db), SQLITE_OK);
  // A save inserts the profile or updates it, depending on whether a row exists, so both are
  // refused. RAISE(ABORT) fails the statement and hands its text to the writer as the error.
  const char* refuse =
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON \"Profile\" BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON \"Profile\" BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
  ASSERT_EQ(sqlite3_exec(db, refuse, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  controller.buildProfile();
  waitIdle();
  EXPECT_NE(model->lastError(), "") << "the failed save is reported";
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u);
  // Checked before profile() is called on the next line: that call makes a profile if there is
  // none, which could itself be an unsaved change.
  EXPECT_FALSE(model->mainContext().hasChanges()) << "nothing of the build is left for autosave";
  EXPECT_EQ(model->profile()->cvText(), "");

  // The triggers are part of the store file, so closing the connection would not lift them. They
  // have to be dropped.
  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  controller.buildProfile();
  waitIdle();
  ASSERT_EQ(agentTexts.size(), 2u);
  // If the failed build had left its documents in the profile, the second text would hold "Text A"
  // twice.
  EXPECT_EQ(agentTexts[1], agentTexts[0]) << "the documents are sent once, not appended to themselves";
  EXPECT_EQ(storedProfile()->cvText(), "Document: a.pdf\nText A");
  EXPECT_TRUE(model->pendingProfileDocuments().empty());
}

TEST_F(ProfileViewTest, BuildWithoutAReadyAgentOpensSetupAtTheAgentStep) {
  model->setAgentReadyOverride(false);
  // Starts at another step, so that arriving at the agent step is a visible move.
  model->setSetupStep(SetupStep::search);
  ProfileDocumentsController controller(*model, fakeAgent());
  model->setPendingProfileDocuments({source("a.pdf", "Text A")});

  controller.buildProfile();
  EXPECT_EQ(model->setupStep(), SetupStep::ai);
  EXPECT_TRUE(model->isShowingSetup());
  EXPECT_FALSE(model->runCoordinator().active());
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u);
  EXPECT_TRUE(agentTexts.empty());
}

TEST_F(ProfileViewTest, AFailedOrStoppedBuildKeepsTheDocumentsAndShowsTheReason) {
  model->setAgentReadyOverride(true);
  ProfileDocumentsController controller(*model, fakeAgent());
  model->setPendingProfileDocuments({source("a.pdf", "Text A")});

  // The agent fails as it does when no name and no skills can be found in the documents.
  failure = std::make_exception_ptr(CVImporter::Failure::incomplete());
  controller.buildProfile();
  waitIdle();
  const std::string incomplete =
      "The documents did not provide a name and any skills. Add a more detailed CV or cover letter and try again.";
  ASSERT_TRUE(controller.error());
  EXPECT_EQ(*controller.error(), incomplete);
  EXPECT_EQ(model->lastError(), incomplete);
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u);
  EXPECT_FALSE(storedProfile());

  controller.setError(std::nullopt);
  failure = nullptr;
  blockUntilStopped = true;
  controller.buildProfile();
  // The first build already recorded one text, so a second one shows that this build has reached
  // the agent. Stopping it earlier might not test a cancelled agent call.
  ASSERT_TRUE(spinUntil([&] { return agentTexts.size() == 2; }));
  model->stopRun();
  waitIdle();
  ASSERT_TRUE(controller.error());
  EXPECT_EQ(*controller.error(), CancellationError().what());
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u);
  EXPECT_FALSE(storedProfile()) << "a stopped build commits nothing";
}

TEST_F(ProfileViewTest, AnUnreadableReplyShowsTheOneSentenceForIt) {
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  page.show();
  model->setPendingProfileDocuments({source("a.pdf", "Text A")});
  // The reply is 34 bytes long. The log line below may give that number, but none of the words.
  failure = std::make_exception_ptr(AgentOutput::Failure::noJSONFound("Sure! Anna is a backend developer."));
  // The log names the failure, never the reply: it repeats the CV's personal data.
  std::ostringstream log;
  std::streambuf* const standardError = std::cerr.rdbuf(log.rdbuf());
  page.buildButton()->click();
  waitIdle();
  // Puts the stream's own buffer back before anything is asserted here: `log` is local, and
  // std::cerr must not write to it once the test has returned.
  std::cerr.rdbuf(standardError);
  EXPECT_EQ(log.str(), "Profile build: the agent's reply could not be read (no JSON object in a reply of 34 bytes).\n");
  ASSERT_NE(page.alert(), nullptr);
  EXPECT_EQ(page.alert()->informativeText().toStdString(), AgentRunner::unreadableReplyText)
      << "the page speaks as the probe and scoring do, not in the decoder's words";
  EXPECT_EQ(model->lastError(), AgentRunner::unreadableReplyText);
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u);
}

TEST_F(ProfileViewTest, NothingHappensWhileBusyOrWithNothingPending) {
  model->setAgentReadyOverride(true);
  ProfileDocumentsController controller(*model, fakeAgent());
  controller.buildProfile();
  EXPECT_FALSE(model->runCoordinator().active()) << "nothing pending, nothing built";

  // Holds another build open, so the app stays busy until the gate is opened.
  Gate gate;
  coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive);
  model->setPendingProfileDocuments({source("a.pdf", "Text A")});
  // The file is of a supported kind and long enough, so being busy is the reason left for it not
  // being added.
  controller.load({writeFile("b.txt", "A second document that is long enough to be read in full.")});
  controller.buildProfile();
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u);
  EXPECT_FALSE(controller.error()) << "a busy app refuses without a message";
  // The other build has to end before the fixture goes away.
  gate.open();
  waitIdle();
  EXPECT_TRUE(agentTexts.empty());
}

TEST_F(ProfileViewTest, TheDocumentChooserOpensInTheHomeFolder) {
  // Started elsewhere, as from a desktop entry or a terminal in another folder.
  const QString startFolder = QDir::currentPath();
  // If the test ran in the home folder, a chooser that simply opened in the current folder would
  // pass as well.
  ASSERT_NE(QDir(startFolder).canonicalPath(), QDir::home().canonicalPath()) << "the test runs in the home folder";
  ProfilePage page(*model, false, fakeAgent());
  page.show();
  page.chooseFiles();
  // The chooser stays open after chooseFiles has returned, so it can be looked up as a child of
  // the page. QPointer turns null if the dialog is deleted.
  QPointer<QFileDialog> chooser = page.findChild<QFileDialog*>();
  ASSERT_TRUE(chooser) << "no document chooser opened";
  EXPECT_EQ(chooser->directory().canonicalPath(), QDir::home().canonicalPath());
  chooser->reject();
}

TEST_F(ProfileViewTest, PageShowsDropZonePendingPanelAndRemovesDocuments) {
  model->setAgentReadyOverride(true);
  ProfilePage page(*model, false, fakeAgent());
  page.resize(600, 500);
  EXPECT_TRUE(page.shownContent().dropZone);
  EXPECT_EQ(page.dropZone()->prompt(), "Drop CVs or cover letters here, or click to choose");

  // The file chooser hands back two files; the drop zone's click opens it.
  page.setFilePicker([this](QWidget*, std::function<void(std::vector<std::filesystem::path>)> done) {
    // Answers at once with two files in place of a dialog. From there they are read just as chosen
    // ones would be.
    done({writeFile("a.txt", "Ada Lovelace, analyst with ten years of Python and SQL in banking."),
          writeFile("b.md", "Cover letter: I would like to build tools for data scientists.")});
  });
  emit page.dropZone()->clicked();
  ASSERT_TRUE(spinUntil([&] { return !page.controller().isReading(); }));
  EXPECT_FALSE(page.shownContent().dropZone);
  EXPECT_TRUE(page.shownContent().pending);
  EXPECT_EQ(page.pendingNames(), (std::vector<QString>{"a.txt", "b.md"}));
  EXPECT_EQ(page.buildButton()->text(), "Build Profile");

  page.removeButton(0)->click();
  EXPECT_EQ(names(model->pendingProfileDocuments()), (std::vector<std::string>{"b.md"}));
  EXPECT_EQ(page.pendingNames(), (std::vector<QString>{"b.md"}));

  page.buildButton()->click();
  // Checked before waiting, while the build is still running.
  EXPECT_TRUE(page.buildButton()->isHidden()) << "while busy the build button gives way to the activity";
  EXPECT_FALSE(page.pendingPanel()->isEnabled());
  waitIdle();
  // The last argument says that the profile keeps documents. Nothing is pending and the page is
  // not in setup mode, so the stored list is the one part shown.
  EXPECT_TRUE(page.shownContent() == ProfileDocuments::content(false, true, false, true))
      << "built: only the documents the profile keeps";
  EXPECT_EQ(page.storedNames(), (std::vector<QString>{"b.md"}));
  // The page is never shown in this test, so isVisible would be false whatever its state;
  // isVisibleTo asks whether the zone would appear if the page did.
  EXPECT_FALSE(page.dropZone()->isVisibleTo(&page));

  model->setPendingProfileDocuments({source("c.md", "Text C")});
  EXPECT_EQ(page.buildButton()->text(), "Update Profile");
}

TEST_F(ProfileViewTest, DroppedFilesAreReadAndDropsAreRefusedWhileBusy) {
  ProfilePage page(*model, false, fakeAgent());
  page.resize(600, 400);
  page.show();
  auto a = writeFile("a.txt", "Ada Lovelace, analyst with ten years of Python and SQL in banking.");

  // One local file and one web address, so the drop as a whole is accepted while only the file is
  // read.
  const QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(a.string())), QUrl("https://example.com/cv.pdf")};
  EXPECT_EQ(DropZone::files(urls), (std::vector<std::filesystem::path>{a})) << "non-file URLs are passed over";
  // The first argument says whether the app is busy. A drop needs an idle app and at least one
  // file.
  EXPECT_FALSE(DropZone::accepts(false, {}));
  EXPECT_FALSE(DropZone::accepts(true, urls));

  // As a real drag delivers it: the drop goes to the widget that accepted the drag's entry.
  auto drop = [&](const QList<QUrl>& dropped) {
    QMimeData data;
    data.setUrls(dropped);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent handles the event before it returns, so `data` and the events can live on the
    // stack.
    QApplication::sendEvent(page.dropZone(), &enter);
    const bool accepted = enter.isAccepted();
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.dropZone(), &event);
    return accepted;
  };
  EXPECT_TRUE(drop(urls));
  ASSERT_TRUE(spinUntil([&] { return !page.controller().isReading(); }));
  EXPECT_EQ(names(model->pendingProfileDocuments()), (std::vector<std::string>{"a.txt"}));

  // Empties the list, so the check after the second drop cannot be answered by the first.
  model->setPendingProfileDocuments({});
  Gate gate;
  coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive);
  EXPECT_TRUE(page.dropZone()->isBusy());
  EXPECT_EQ(page.dropZone()->prompt(), "Building your profile");
  EXPECT_FALSE(drop(urls));
  EXPECT_TRUE(model->pendingProfileDocuments().empty());
  gate.open();
  waitIdle();
}

TEST_F(ProfileViewTest, ErrorsShowInTheAlertUntilOkClearsThem) {
  ProfilePage page(*model, false, fakeAgent());
  page.show();
  loadAndWait(page.controller(), {writeFile("cv.docx", "whatever")});
  ASSERT_NE(page.alert(), nullptr);
  EXPECT_TRUE(page.alert()->isVisible());
  EXPECT_EQ(page.alert()->text(), "Could not read the documents or build the profile");
  EXPECT_EQ(page.alert()->informativeText(), "Could not read cv.docx. PDF, plain text, Markdown and RTF work.");
  page.alert()->button(QMessageBox::Ok)->click();
  EXPECT_FALSE(page.controller().error());
}

TEST_F(ProfileViewTest, SetupModeSummarisesTheBuiltProfile) {
  auto profile = std::make_shared<Profile>();
  // The profile has skills and text but an empty name, and that is enough for it not to count as
  // built.
  profile->setName("");
  profile->setHeadline("Data analyst");
  profile->setPrimarySkills({"Python", "SQL"});
  profile->setSecondarySkills({"R"});
  profile->setLanguages({"English: C1", "Danish"});
  profile->setCvText("Some CV text");
  model->mainContext().insert(profile);

  ProfilePage page(*model, true, fakeAgent());
  EXPECT_FALSE(page.shownContent().summary) << "an unnamed profile is not built from documents";
  profile->setName("Ada");
  // Setting the name announces nothing, so the page is asked to read the profile again.
  page.refresh();
  ASSERT_TRUE(page.shownContent().summary);
  EXPECT_TRUE(page.shownContent().addMore);
  using Row = std::pair<QString, QString>;
  // Skills adds both lists, two primary and one secondary. An empty text is shown as "Not found"
  // and an empty list as 0.
  EXPECT_EQ(page.summaryRows(), (std::vector<Row>{{"Name", "Ada"},
                                                  {"Title", "Data analyst"},
                                                  {"Location", "Not found"},
                                                  {"Skills", "3"},
                                                  {"Experience", "0"},
                                                  {"Education", "0"},
                                                  {"Languages", "2"}}));
  model->setPendingProfileDocuments({source("c.md", "Text C")});
  EXPECT_TRUE(page.shownContent().pending);
  EXPECT_TRUE(page.shownContent().summary);
  EXPECT_FALSE(page.shownContent().addMore);

  TemporaryFolder shots;
  page.resize(640, 520);
  // grab paints the page although it was never shown, and save returns false if the image is
  // empty, so this checks that the page can be drawn.
  EXPECT_TRUE(page.grab().save(QString::fromStdString((shots / "profile-page.png").string())));
}

TEST_F(ProfileViewTest, SummaryCardFollowsTheProfile) {
  ProfileSummary summary(*model);
  EXPECT_TRUE(summary.showsEmptyState());

  // There is no profile yet, so this call makes one; the save is what the card then picks up.
  auto profile = model->profile();
  model->mainContext().save();
  ASSERT_TRUE(spinUntil([&] { return !summary.showsEmptyState(); }));
  EXPECT_EQ(summary.nameText(), "Unnamed profile");
  EXPECT_TRUE(summary.nameIsPlaceholder());
  EXPECT_EQ(summary.headlineText(), "");
  EXPECT_EQ(summary.locationText(), "");

  profile->setName("Ada");
  profile->setLocation("Copenhagen");
  // The two changes are not saved, so the card is told by the announcement. It is up to date when
  // announce returns, which is why nothing is waited for below.
  ProfileNotices::shared().announce();
  EXPECT_EQ(summary.nameText(), "Ada");
  EXPECT_FALSE(summary.nameIsPlaceholder());
  EXPECT_EQ(summary.locationText(), "Copenhagen");

  TemporaryFolder shots;
  summary.resize(320, 400);
  EXPECT_TRUE(summary.grab().save(QString::fromStdString((shots / "summary.png").string())));
}

// ---- a store that cannot read the profile ----

QPushButton* tryAgain(QWidget* pane) {
  // Searches all levels below the pane and returns null if there is no such button. The pane
  // itself must not be null.
  for (auto* button : pane->findChildren<QPushButton*>()) {
    if (button->text() == "Try Again") return button;
  }
  return nullptr;
}

// The pane says the profile could not be read, with the store's own sentence.
void expectSaysUnread(ContentUnavailable* pane, const char* where) {
  // Adds the place to each failure message, since several panes are checked by the same lines.
  SCOPED_TRACE(where);
  ASSERT_NE(pane, nullptr) << "the failed read is not said";
  // Asks whether the pane would show within its parent, as the pages tested here are never shown
  // as windows.
  EXPECT_TRUE(pane->isVisibleTo(pane->parentWidget())) << "not shown";
  EXPECT_EQ(pane->title(), "Can't Read Your Profile");
  const auto* said = pane->findChild<QLabel*>("unavailable-description");
  ASSERT_NE(said, nullptr);
  EXPECT_TRUE(said->text().startsWith("The store could not")) << said->text().toStdString();
  EXPECT_NE(tryAgain(pane), nullptr);
}

// A profile the store cannot read is said on the Profile page, never drawn as "No Profile
// Yet": nothing offers to build a new profile over it, a build asked for is refused with the
// store's sentence, and Try Again shows the profile once the store answers.
TEST_F(ProfileViewTest, AProfileTheStoreCannotReadIsSaidAndNotBuiltOver) {
  model->setAgentReadyOverride(true);
  {
    ProfileDocumentsController first(*model, fakeAgent());
    build(first, {source("cv.pdf", "Ada Lovelace, data analyst")});
    ASSERT_FALSE(first.error());
  }
  model->setPendingProfileDocuments({source("letter.pdf", "Dear team")});
  // The table stays unreadable for as long as this object lives. It is held by pointer so that the
  // test can end that with reset while the views live on. The views below are made after it, so
  // their very first read fails.
  auto unreadable = std::make_unique<testing::UnreadableTable>(container->path().string(), "Profile");
  ProfileSummary summary(*model);
  ProfileDetail editor(*model);
  ProfilePage setupPage(*model, true, fakeAgent());

  EXPECT_FALSE(summary.showsEmptyState()) << "drawn as No Profile Yet";
  expectSaysUnread(summary.unreadState(), "summary");
  EXPECT_FALSE(editor.showsSections());
  for (ProfilePage* page : {editor.documentsPanel(), &setupPage}) {
    SCOPED_TRACE(page->isSetup() ? "setup's documents panel" : "the page's documents panel");
    expectSaysUnread(page->unreadState(), "documents panel");
    EXPECT_FALSE(page->shownContent().dropZone) << "offers to build a profile from scratch";
    EXPECT_FALSE(page->buildButton()->isVisibleTo(page)) << "offers to build over the unread profile";
  }

  setupPage.controller().buildProfile();
  EXPECT_FALSE(coordinator().active()) << "a build started over the unread profile";
  ASSERT_TRUE(setupPage.controller().error()) << "the refusal is not said";
  EXPECT_TRUE(setupPage.controller().error()->starts_with("The store could not")) << *setupPage.controller().error();
  // The one text is from the build made while the store still answered.
  EXPECT_EQ(agentTexts.size(), 1u);
  EXPECT_EQ(model->pendingProfileDocuments().size(), 1u) << "the listed documents went";

  unreadable.reset();
  ASSERT_NE(tryAgain(summary.unreadState()), nullptr);
  // One press is enough for all of them: the editor and its documents panel are checked below
  // without their own buttons being used.
  tryAgain(summary.unreadState())->click();
  EXPECT_EQ(summary.unreadState(), nullptr);
  EXPECT_EQ(summary.nameText(), "Ada Lovelace");
  EXPECT_TRUE(editor.showsSections());
  EXPECT_EQ(editor.documentsPanel()->unreadState(), nullptr);
  EXPECT_EQ(editor.documentsPanel()->storedNames(), (std::vector<QString>{"cv.pdf"}));
  EXPECT_EQ(editor.documentsPanel()->buildButton()->text(), "Update Profile");
  EXPECT_EQ(storedProfile()->cvFileName(), "cv.pdf") << "the kept documents changed";
}

// A read that fails after the profile was shown is no deletion: the editor keeps its fields
// and what the user typed into them, the summary keeps the profile, and nothing is written
// until the store answers, when what was typed is saved.
TEST_F(ProfileViewTest, AFailedReadAfterTheProfileWasShownKeepsWhatIsShown) {
  auto profile = model->profile();
  profile->setName("Ada");
  profile->setPrimarySkills({"Python"});
  profile->setCvText("Document: cv.pdf\nAda");
  model->mainContext().save();
  // Both views are made while the store can still be read, so they have a profile to hold on to. A
  // view whose first read fails has none and shows the message.
  ProfileSummary summary(*model);
  ProfileDetail editor(*model);
  ASSERT_TRUE(editor.showsSections());

  auto* name = qobject_cast<QLineEdit*>(editor.field(ProfileFieldKey::name()));
  ASSERT_NE(name, nullptr);
  name->setText("Ada Lovelace");
  // QLineEdit sends textEdited when a user types but not on setText, so it is sent by hand; this
  // is what carries the text into the profile.
  emit name->textEdited(name->text());
  // The id names the row whatever its position, so the same field can be looked up again after the
  // failed read.
  const UUID skill = editor.state().ids(ProfileList::primarySkills).front();
  auto* skillField = qobject_cast<QLineEdit*>(editor.field(ProfileFieldKey::entry(skill, 0)));
  ASSERT_NE(skillField, nullptr);
  skillField->setText("Python 3");
  emit skillField->textEdited(skillField->text());

  {
    testing::UnreadableTable unreadable(container->path().string(), "Profile");
    ProfileNotices::shared().announce();  // every profile view reads again
    EXPECT_TRUE(editor.showsSections()) << "the editor went";
    // The same widget, not an equal one: a rebuilt field would lose the cursor and the focus in
    // the middle of typing.
    EXPECT_EQ(editor.field(ProfileFieldKey::name()), name);
    EXPECT_EQ(name->text(), "Ada Lovelace");
    EXPECT_EQ(editor.field(ProfileFieldKey::entry(skill, 0)), skillField) << "the rows were made again";
    EXPECT_EQ(skillField->text(), "Python 3");
    EXPECT_EQ(editor.documentsPanel()->unreadState(), nullptr);
    EXPECT_FALSE(editor.documentsPanel()->shownContent().dropZone) << "offers to build a profile from scratch";
    EXPECT_EQ(summary.unreadState(), nullptr);
    EXPECT_FALSE(summary.showsEmptyState());
    // The typed name has not been saved yet. The summary shows it because it keeps the profile it
    // already had, which the editor has changed.
    EXPECT_EQ(summary.nameText(), "Ada Lovelace");
  }
  // The table can be read again after the block above, and this save writes both edits made before
  // the failure.
  model->mainContext().save();
  EXPECT_EQ(storedProfile()->name(), "Ada Lovelace");
  EXPECT_EQ(storedProfile()->primarySkills(), (std::vector<std::string>{"Python 3"}));
}

}  // namespace
}  // namespace korvani::testing

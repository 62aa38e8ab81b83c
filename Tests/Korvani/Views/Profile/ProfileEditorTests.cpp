/*
 * Checks how the profile page turns stored lines into editable rows and writes edits back. The
 * first group drives ProfileEditorState alone, with callbacks standing in for the app; the second
 * drives the whole ProfileDetail page with key presses, clicks, saved changes and MCP calls. Text
 * goes from a field into its row, from there in normalised form into the profile's list, and a
 * change saved elsewhere comes back by loading the rows again. Rows are addressed by id and
 * column, and each load gives new ids, so ids and field pointers fetched before a reload no longer
 * lead to a row.
 */
#include <gtest/gtest.h>

#include <QPropertyAnimation>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Support/AppModelFixture.h"
#include "Support/InsideViewport.h"
#include "Support/Legibility.h"
#include "Support/MCPToolCall.h"
#include "Korvani/Services/MCP/MCPAppSource.h"
#include "Korvani/Views/Common/ChangedMeanwhileNote.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Views/Profile/ProfileEditor.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"

namespace korvani::testing {
namespace {

using Lines = std::vector<std::string>;

// ---- the rows and their write-back, without widgets ----

class ProfileEditorStateTest : public ::testing::Test {
 protected:
  // Puts in-memory defaults in place before the profile is made, so a test neither reads nor
  // leaves behind stored settings.
  void SetUp() override {
    UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
    profile = std::make_shared<Profile>();
  }

  // The callbacks capture the fixture and not the state, so returning the state by value does not
  // disturb them. They look at profile and editable when called, so a test can change either
  // through the fixture.
  ProfileEditorState makeState() {
    ProfileEditorState state([this] { return profile; }, [this] { return editable; });
    state.setOnWrite([this](ProfileList list) { writes.push_back(list); });
    return state;
  }

  std::shared_ptr<Profile> profile;
  bool editable = true;
  // One entry for each list written, in order, so a test can tell which lists were touched and how
  // often.
  std::vector<ProfileList> writes;
};

// Loading only shows the profile: a write there would change its fingerprint, and every
// score would count as made for an older profile, without the user having changed a thing.
TEST_F(ProfileEditorStateTest, LoadingShowsEveryLineAndWritesNothingUntilAnEdit) {
  // These values are deliberately untidy: blank lines, padding, a dangling colon, a tab. Had
  // loading written any of them back in normalised form, the comparisons below would show it.
  const Lines skills{"Go", "  ", ""};
  const Lines languages{" Dutch :  ", "English: C1"};
  const Lines roles{"Engineer, Acme (2019 to 2021)", "   "};
  const Lines studies{" - Gymnasium Nord, 2005"};
  const Lines goals{"\tLead a team  "};
  profile->setPrimarySkills(skills);
  profile->setLanguages(languages);
  profile->setExperienceLines(roles);
  profile->setEducationLines(studies);
  profile->setCareerGoals(goals);
  // The summary is what the score fingerprint is computed from, so an unchanged summary means
  // scores stay current.
  const auto summary = profile->promptSummary();

  auto state = makeState();
  state.fill(*profile);
  // Filling a second time must replace the rows, not append to them: the count below is 3, not 6.
  state.fill(*profile);
  EXPECT_EQ(state.count(ProfileList::primarySkills), 3u) << "blank lines become rows too";
  EXPECT_EQ(state.count(ProfileList::roles), 2u);
  EXPECT_EQ(state.textEntries(ProfileList::primarySkills)[1].text, "  ");
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(profile->promptSummary(), summary);
  EXPECT_EQ(profile->primarySkills(), skills);
  EXPECT_EQ(profile->languages(), languages);
  EXPECT_EQ(profile->educationLines(), studies);

  // An edit writes its own list, in the normalised form; the others stay as they are.
  const UUID first = state.ids(ProfileList::primarySkills)[0];
  state.setField(ProfileList::primarySkills, first, 0, "Rust");
  EXPECT_EQ(writes, std::vector<ProfileList>{ProfileList::primarySkills});
  // The rows are now "Rust", two spaces and an empty text. Writing drops the blank ones, so of
  // three stored lines one remains.
  EXPECT_EQ(profile->primarySkills(), (Lines{"Rust"}));
  EXPECT_EQ(profile->languages(), languages);
  // Still has its tab and trailing spaces, because an edit to one list does not tidy the others.
  EXPECT_EQ(profile->careerGoals(), goals);
}

TEST_F(ProfileEditorStateTest, RoundTripLosesNothingAndGivesFreshIds) {
  profile->setLanguages({"English: C1", "Danish"});
  profile->setPrimarySkills({"Python", "SQL"});
  profile->setSecondarySkills({"R"});
  profile->setExperienceLines({"Engineer, Acme (2019 to 2021)", "Analyst"});
  profile->setEducationLines({"MSc - City University, 2019", "BSc"});
  profile->setCareerGoals({"Lead a team"});
  profile->setDealBreakers({"No travel", "Line one\nline two"});
  auto state = makeState();
  state.fill(*profile);
  for (ProfileList list : allProfileLists()) {
    // No edit has been made, so this compares what the rows would store with what they were loaded
    // from. The number in the message is the list's position in the enum.
    EXPECT_EQ(state.storedForm(list), ProfileEditorState::profileLines(*profile, list)) << static_cast<int>(list);
  }
  const auto firstIds = state.ids(ProfileList::roles);
  // Loads the same, unchanged profile, so the ids can differ only because the load makes new ones.
  state.fill(*profile);
  const auto secondIds = state.ids(ProfileList::roles);
  ASSERT_EQ(firstIds.size(), 2u);
  EXPECT_NE(firstIds[0], secondIds[0]) << "a reload never keeps a row's identity";
  EXPECT_NE(firstIds[1], secondIds[1]);
  EXPECT_EQ(profile->dealBreakers(), (Lines{"No travel", "Line one\nline two"})) << "a line break inside stays";
}

// Covers how the columns of a row are joined into one stored line. Each part is trimmed, and a
// separator appears only where the part behind it has text.
TEST_F(ProfileEditorStateTest, EntryRowsAreStoredInTheirLineForm) {
  auto state = makeState();
  state.fill(*profile);
  struct Case {
    std::string name, level;
    Lines stored;
  };
  // A name without a level is stored without a colon, but a level without a name keeps it: "" and
  // "B2" give ": B2". Two parts of nothing but white space store no line at all.
  const Case cases[] = {
      {" Dutch ", "", {"Dutch"}},
      {"", "B2", {": B2"}},
      {"  ", "\t", {}},
      {"German", " Fluent ", {"German: Fluent"}},
  };
  for (const auto& c : cases) {
    const UUID id = state.add(ProfileList::languages);
    state.setField(ProfileList::languages, id, 0, c.name);
    state.setField(ProfileList::languages, id, 1, c.level);
    EXPECT_EQ(profile->languages(), c.stored) << "'" << c.name << "' / '" << c.level << "'";
    // Takes the row out again, so the next case is checked against a list holding its own row
    // alone.
    state.remove(ProfileList::languages, id);
  }

  const UUID skill = state.add(ProfileList::primarySkills);
  state.setField(ProfileList::primarySkills, skill, 0, "  SQL  ");
  EXPECT_EQ(profile->primarySkills(), (Lines{"SQL"}));

  const UUID role = state.add(ProfileList::roles);
  state.setField(ProfileList::roles, role, 0, "Engineer");
  // Column 2 holds the dates. Column 1, the employer, stays blank, and its comma is left out:
  // "Engineer (2019 to 2021)", where a full row would read "Engineer, Acme (2019 to 2021)".
  state.setField(ProfileList::roles, role, 2, "2019 to 2021");
  EXPECT_EQ(profile->experienceLines(), (Lines{"Engineer (2019 to 2021)"}));
  EXPECT_FALSE(state.field(ProfileList::roles, role, 3)) << "no fourth column";
}

TEST_F(ProfileEditorStateTest, BlankRowsStayOnScreenButNeverReachTheProfile) {
  profile->setCareerGoals({"Lead a team"});
  auto state = makeState();
  state.fill(*profile);
  // From here on the record holds just the writes caused by the two additions.
  writes.clear();

  state.add(ProfileList::careerGoals);
  state.add(ProfileList::careerGoals);
  EXPECT_EQ(state.count(ProfileList::careerGoals), 3u);
  EXPECT_EQ(profile->careerGoals(), (Lines{"Lead a team"}));
  EXPECT_EQ(writes.size(), 2u) << "each change writes the whole list, even when equal";

  const UUID first = state.ids(ProfileList::careerGoals)[0];
  state.setField(ProfileList::careerGoals, first, 0, "Lead a team");
  // Still the two writes from before: the text equals what the row already holds, so setField
  // stops short of writing.
  EXPECT_EQ(writes.size(), 2u) << "typing the same text is no change";

  // Removes the stored row first and then the two blank ones, which leaves no row and no line.
  for (const UUID& id : state.ids(ProfileList::careerGoals)) state.remove(ProfileList::careerGoals, id);
  EXPECT_TRUE(profile->careerGoals().empty()) << "removing the last row stores an empty list";
}

TEST_F(ProfileEditorStateTest, NothingIsWrittenOnceQuittingHasBegun) {
  profile->setPrimarySkills({" Go "});
  // Set before the rows are loaded, so loading, adding and editing all happen while writing is
  // refused.
  editable = false;
  auto state = makeState();
  state.fill(*profile);
  const UUID id = state.add(ProfileList::primarySkills);
  state.setField(ProfileList::primarySkills, id, 0, "Rust");
  // The padding around "Go" is the proof: a write would have stored it trimmed and added "Rust".
  EXPECT_EQ(profile->primarySkills(), (Lines{" Go "}));
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(state.field(ProfileList::primarySkills, id, 0), "Rust") << "the row keeps what was typed";
}

TEST(ProfileFieldKeyTest, EqualityAndHashingFollowCaseIdAndColumn) {
  // Each default-constructed UUID has a value of its own; the comparison of a with b below depends
  // on it.
  const UUID a;
  const UUID b;
  std::hash<ProfileFieldKey> hash;
  EXPECT_EQ(ProfileFieldKey::entry(a, 1), ProfileFieldKey::entry(a, 1));
  // Equal keys must have equal hashes, or a lookup in a hashed container would miss an entry that
  // is there.
  EXPECT_EQ(hash(ProfileFieldKey::entry(a, 1)), hash(ProfileFieldKey::entry(a, 1)));
  EXPECT_NE(ProfileFieldKey::entry(a, 1), ProfileFieldKey::entry(a, 0));
  EXPECT_NE(ProfileFieldKey::entry(a, 0), ProfileFieldKey::entry(b, 0));
  EXPECT_NE(ProfileFieldKey::name(), ProfileFieldKey::headline());
  EXPECT_EQ(ProfileFieldKey::location(), ProfileFieldKey::location());
}

// ---- the editor ----

class ProfileEditorTest : public AppModelFixture {
 protected:
  // Sends the presses straight to the field, so neither focus nor an active window is needed, and
  // tests can use it on a page that was never shown. The text goes in at the field's caret.
  static void type(QWidget* field, const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &press);
    }
  }

  // The point is in the widget's own coordinates. The events go to exactly this widget, not to a
  // child that may lie under the point, so the test chooses whose handling it exercises.
  static void clickAt(QWidget* widget, QPoint point) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), widget->mapToGlobal(QPointF(point)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // On release the left button is already up, so the set of buttons still held is empty.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point), widget->mapToGlobal(QPointF(point)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
  }

  // Sets name, languages and primary skills each time, so a loop can call it to undo what its last
  // case did to these three. Other fields, such as the headline, keep what they had. The save is
  // what an open page gets to hear about.
  std::shared_ptr<Profile> makeProfile() {
    auto profile = model->profile();
    profile->setName("Ada");
    profile->setLanguages({"English: C1"});
    profile->setPrimarySkills({"Python"});
    model->mainContext().save();
    return profile;
  }

  // Activates the window and lets the pending events run, because the focus checks would fail in a
  // window that is not active.
  void showEditor(ProfileDetail& editor) {
    editor.resize(900, 700);
    editor.show();
    QApplication::setActiveWindow(&editor);
    editor.activateWindow();
    QApplication::processEvents();
  }
};

// A new user's first look at the Profile page, right after the build scored their first
// postings: the page changes nothing, so no score turns outdated.
TEST_F(ProfileEditorTest, ShowingAFreshlyBuiltProfileLeavesItsFingerprintAlone) {
  // Gaps and padding throughout: a skill with spaces around it, a language without a level, a role
  // without a title, studies without a degree, an empty deal breaker. Each would tempt the page to
  // tidy up while loading.
  ProfileDraft built;
  built.name = "Ada";
  built.primarySkills = {"Python", " SQL "};
  built.languages = {{"English", ""}, {"Danish", "B1"}};
  built.experience = {{"", "Acme", "", "2019", "", {}}, {"Analyst", "Beta", "Aarhus", "2020", "2023", {"x"}}};
  built.education = {{"", "", "Gymnasium Nord", "2005"}, {"BSc", "Statistics", "Aarhus University", "2012"}};
  built.dealBreakers = {"", "No relocation"};
  auto profile = model->profile();
  profile->apply(built);
  profile->setCvText("Document: cv.pdf\nAda");
  model->mainContext().save();
  // Taken after the save and before the page exists, so a difference later can only come from
  // showing it.
  const auto fingerprint = ScoreProvenance::fingerprint(profile->promptSummary());

  ProfileDetail editor(*model);
  showEditor(editor);
  ASSERT_TRUE(editor.showsSections());
  EXPECT_EQ(editor.state().count(ProfileList::studies), 2u);
  // Asks the model for the profile again, so that the comparison is with what the app now holds.
  EXPECT_EQ(ScoreProvenance::fingerprint(model->profile()->promptSummary()), fingerprint);
  EXPECT_FALSE(model->mainContext().hasChanges()) << "showing the page wrote to the profile";
}

TEST_F(ProfileEditorTest, WithoutAProfileOnlyTheDocumentsPanelShows) {
  ProfileDetail editor(*model);
  EXPECT_FALSE(editor.showsSections());
  EXPECT_NE(editor.documentsPanel(), nullptr);

  makeProfile();
  // The page was built before the profile was saved and is not touched in between, so it has to
  // switch by itself.
  ASSERT_TRUE(spinUntil([&] { return editor.showsSections(); })) << "a saved profile switches to the full form";
  EXPECT_EQ(editor.state().count(ProfileList::languages), 1u);
}

TEST_F(ProfileEditorTest, EmptySectionsShowTheirHintUntilARowIsAdded) {
  makeProfile();
  ProfileDetail editor(*model);
  showEditor(editor);

  // Languages has one entry from makeProfile, roles and goals have none; that is why the first
  // shows column headers and the others their hints.
  EXPECT_TRUE(editor.showsHeader(ProfileList::languages));
  EXPECT_FALSE(editor.showsHint(ProfileList::languages));
  EXPECT_FALSE(editor.showsHeader(ProfileList::roles));
  EXPECT_TRUE(editor.showsHint(ProfileList::roles));
  EXPECT_TRUE(editor.showsHint(ProfileList::careerGoals));

  // The add buttons carry the section's own title.
  auto* add = editor.section(ProfileList::roles)->addButton();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->title(), "Add Role");
  add->click();
  EXPECT_TRUE(editor.showsHeader(ProfileList::roles));
  EXPECT_FALSE(editor.showsHint(ProfileList::roles));
  // A new row goes to the end of its list, so the last id is the one just added.
  const UUID id = editor.state().ids(ProfileList::roles).back();
  ASSERT_TRUE(editor.focused());
  EXPECT_EQ(*editor.focused(), ProfileFieldKey::entry(id, 0)) << "the caret lands in the new row's first field";
  EXPECT_EQ(editor.field(ProfileFieldKey::entry(id, 0))->accessibleName(), "Role");
  EXPECT_TRUE(model->profile()->experienceLines().empty()) << "a blank row is never stored";

  // Typing in the row is written straight back.
  type(editor.field(ProfileFieldKey::entry(id, 1)), "Acme");
  type(editor.field(ProfileFieldKey::entry(id, 0)), "Engineer");
  EXPECT_EQ(model->profile()->experienceLines(), (Lines{"Engineer, Acme"}));
}

TEST_F(ProfileEditorTest, ClicksPutTheCaretInTheRightField) {
  makeProfile();
  ProfileDetail editor(*model);
  showEditor(editor);
  const UUID language = editor.state().ids(ProfileList::languages)[0];

  // The padding above the level field belongs to its cell.
  QWidget* levelCell = editor.cell(ProfileFieldKey::entry(language, 1));
  // The cell is the area around the field. A click there must not fall through to the card, which
  // would focus column 0 instead.
  ASSERT_NE(levelCell, nullptr);
  clickAt(levelCell, QPoint(4, 2));
  EXPECT_EQ(editor.focused(), ProfileFieldKey::entry(language, 1));

  // Elsewhere on the card: the row's first field.
  auto* card = editor.card(ProfileList::languages, language);
  // A corner of the card, outside any cell.
  clickAt(card, QPoint(2, 2));
  EXPECT_EQ(editor.focused(), ProfileFieldKey::entry(language, 0));

  // An identity label focuses its card's field.
  clickAt(editor.identityCard(ProfileFieldKey::headline()), QPoint(20, 10));
  EXPECT_EQ(editor.focused(), ProfileFieldKey::headline());
}

TEST_F(ProfileEditorTest, IdentityFieldsWriteTheProfileUntilQuittingBegins) {
  auto profile = makeProfile();
  ProfileDetail editor(*model);
  auto* name = static_cast<QLineEdit*>(editor.field(ProfileFieldKey::name()));
  EXPECT_EQ(name->text(), "Ada");
  const Instant updated = profile->updatedAt();
  // The caret of a freshly filled line edit is at the end, so this gives "Ada L".
  type(name, " L");
  EXPECT_EQ(profile->name(), "Ada L");
  // Typing here leaves updatedAt alone, whereas an assistant's update moves it, as the reload test
  // below expects.
  EXPECT_EQ(profile->updatedAt(), updated);

  // Closing the coordinator's admission is how quitting begins as far as the page is concerned;
  // from then on its fields accept typing without storing it.
  model->runCoordinator().closeAdmission();
  type(name, "x");
  EXPECT_EQ(profile->name(), "Ada L") << "writes are dropped once quitting has begun";
  const UUID skill = editor.state().ids(ProfileList::primarySkills)[0];
  type(editor.field(ProfileFieldKey::entry(skill, 0)), "3");
  EXPECT_EQ(profile->primarySkills(), (Lines{"Python"}));
  // The row shows "Python3" while the profile keeps "Python": a refused write does not roll back
  // what is on screen.
  EXPECT_EQ(editor.state().field(ProfileList::primarySkills, skill, 0), "Python3");
}

// An assistant changes the headline over MCP while the cursor is in it. Not typed in, the
// field shows the change and the next key goes on from it; with typing in progress the typing
// stays, the page says the profile changed meanwhile, and the next key lays the typing over
// the assistant's change.
TEST_F(ProfileEditorTest, AnIdentityFieldShowsAnAssistantsChangeUnlessTypingInItStaysAndIsSaid) {
  // The columns follow the order of events: what is typed first, what the field shows once the
  // assistant's change has arrived, whether the note is up, the next key, and what is stored after
  // it.
  struct Case {
    const char* what;
    const char* typed;
    std::string shownMeanwhile;
    bool said;
    const char* key;
    std::string storedAfter;
  };
  // In the second case the field reads "Data analyst in Aarhus" when the headline becomes "Senior
  // data analyst". The next key does not put the old beginning back: the typed " in Aarhus" is
  // carried over to the new headline, and the full stop follows it.
  const Case cases[] = {
      {"nothing typed", "", "Senior data analyst", false, "s", "Senior data analysts"},
      {"typing in progress", " in Aarhus", "Data analyst in Aarhus", true, ".", "Senior data analyst in Aarhus."},
  };
  // The place search reads a small sample file from the source tree, found through a compiled-in
  // path, so the working directory does not matter.
  auto source = MCPAppSource::make(*model, outside.clients(),
                                   std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{
                                       std::filesystem::path(KORVANI_SOURCE_DIR) / "Tests" / "Fixtures" /
                                       "cities-sample.tsv"}));
  auto service = MCPService::make(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto profile = makeProfile();
    // makeProfile leaves the headline alone, and the case before has changed it, so it is set
    // afresh here.
    profile->setHeadline("Data analyst");
    model->mainContext().save();
    ProfileDetail editor(*model);
    showEditor(editor);
    auto* headline = static_cast<QLineEdit*>(editor.field(ProfileFieldKey::headline()));
    auto* note = editor.findChild<ChangedMeanwhileNote*>("profile-headline-changed");
    ASSERT_TRUE(headline && note);
    editor.setFocused(ProfileFieldKey::headline());
    // The caret has to be in the field before the assistant's change arrives, since that is the
    // situation being tested.
    ASSERT_TRUE(spinUntil([&] { return headline->hasFocus(); }));
    // Puts the caret at the end without selecting, so that the keys add to the text instead of
    // replacing it.
    headline->end(false);
    QTest::keyClicks(headline, c.typed);

    const auto answer = callTool(*service, "update_profile", json::Json{{"headline", "Senior data analyst"}});
    // An answer without an error flag counts as a success.
    ASSERT_FALSE(answer.isError.value_or(false)) << answer.content.at(0).text;
    // The save reaches the page as a notice: with typing in progress the field already shows
    // what it will, so the note saying the change is what there is to wait for.
    EXPECT_TRUE(spinUntil([&] {
      // The negation applies to isEmpty alone, so this compares "the note has text" with what the
      // case expects.
      return headline->text().toStdString() == c.shownMeanwhile && !note->text().isEmpty() == c.said;
    })) << "the field shows " << headline->text().toStdString();
    EXPECT_EQ(note->text().startsWith(
                  "Your profile changed meanwhile: its headline is now \u201cSenior data analyst\u201d."),
              c.said)
        << note->text().toStdString();

    QTest::keyClicks(headline, c.key);
    EXPECT_EQ(profile->headline(), c.storedAfter);
    EXPECT_EQ(headline->text().toStdString(), c.storedAfter);
    // Once the next key has settled the field, the note has served its purpose and is cleared.
    EXPECT_EQ(note->text(), QString());
  }
  // Lets requests still under way in the source finish before it is destroyed at the end of the
  // test.
  spinUntil([&] { return source->requestCount() == 0; });
}

// An assistant's update_profile reloads every row while the caret is in a skill. The caret
// goes back into the same entry where it was loaded again, so the next key lands there; an
// entry the user was typing in that the update replaced stays beside what was saved, and the
// page says so; an entry merely looked at goes with the list it was in.
TEST_F(ProfileEditorTest, AReloadKeepsTheCaretInItsEntryAndAnEntryBeingTypedStays) {
  struct Case {
    const char* what;
    const char* typed;
    json::Json update;
    const char* key;
    Lines storedAfter;
    bool said;
  };
  // All three cases start from "Python". In the first the rows are loaded again with the same
  // skill, and "3" lands in the new row. In the second the half-typed "Python3" is kept ahead of
  // "Go" and "Rust" and takes the "!". In the third "Python" is gone, and the "!" must not end up
  // in any skill.
  const Case cases[] = {
      {"nothing typed, the skills not sent", "", {{"headline", "Data engineer"}}, "3", {"Python3"}, false},
      {"typing in progress, the skills replaced", "3", {{"primarySkills", {"Go", "Rust"}}}, "!",
       {"Python3!", "Go", "Rust"}, true},
      {"nothing typed, the skills replaced", "", {{"primarySkills", {"Go", "Rust"}}}, "!", {"Go", "Rust"}, false},
  };
  auto source = MCPAppSource::make(*model, outside.clients(),
                                   std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{
                                       std::filesystem::path(KORVANI_SOURCE_DIR) / "Tests" / "Fixtures" /
                                       "cities-sample.tsv"}));
  auto service = MCPService::make(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the skills to "Python", which each case leaves changed.
    auto profile = makeProfile();
    ProfileDetail editor(*model);
    showEditor(editor);
    const UUID skill = editor.state().ids(ProfileList::primarySkills).at(0);
    auto* field = static_cast<QLineEdit*>(editor.field(ProfileFieldKey::entry(skill, 0)));
    editor.setFocused(ProfileFieldKey::entry(skill, 0));
    ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
    field->end(false);
    QTest::keyClicks(field, c.typed);
    const Instant before = profile->updatedAt();

    const auto answer = callTool(*service, "update_profile", c.update);
    ASSERT_FALSE(answer.isError.value_or(false)) << answer.content.at(0).text;
    // The old id no longer leads to a card, which is the sign of a reload even when the skill's
    // text is the same. The field pointer from above must not be used after this point.
    ASSERT_TRUE(spinUntil([&] { return editor.card(ProfileList::primarySkills, skill) == nullptr; }))
        << "the rows were not loaded again";
    EXPECT_NE(profile->updatedAt(), before);

    // Types wherever the caret is now, because finding the new field by hand would hide a caret
    // that went astray. When the entry went with its list, there may be no focused widget at all.
    if (QWidget* caret = QApplication::focusWidget()) QTest::keyClicks(caret, c.key);
    EXPECT_EQ(profile->primarySkills(), c.storedAfter);
    const auto* note = editor.findChild<QLabel*>("profile-changed-meanwhile");
    ASSERT_NE(note, nullptr);
    // The label exists in each case and is merely hidden, so its visibility is what tells whether
    // the page spoke up.
    EXPECT_EQ(!note->isHidden(), c.said) << note->text().toStdString();
    if (c.said) {
      EXPECT_EQ(note->text(), "Your profile changed meanwhile. The entry you were typing was kept beside what was "
                              "saved in primary skills.");
    }
  }
  spinUntil([&] { return source->requestCount() == 0; });
}

TEST_F(ProfileEditorTest, ARebuiltProfileReplacesEveryRow) {
  auto profile = makeProfile();
  ProfileDetail editor(*model);
  showEditor(editor);
  // Leaves a blank row with the caret in it. It exists on the page alone, as blank rows are not
  // stored.
  editor.add(ProfileList::dealBreakers);
  ASSERT_EQ(editor.state().count(ProfileList::dealBreakers), 1u);
  const UUID oldSkill = editor.state().ids(ProfileList::primarySkills)[0];

  ProfileDraft draft;
  draft.name = "Ada";
  draft.primarySkills = {"Go", "Rust"};
  profile->apply(draft);
  model->mainContext().save();
  // Waits for the two new skills, which shows that the reload has happened and the checks below
  // look at the new rows.
  ASSERT_TRUE(spinUntil([&] { return editor.state().count(ProfileList::primarySkills) == 2; }));
  EXPECT_EQ(editor.state().count(ProfileList::dealBreakers), 0u) << "an unfilled blank row vanishes";
  EXPECT_EQ(editor.card(ProfileList::primarySkills, oldSkill), nullptr);
  EXPECT_FALSE(editor.focused()) << "the focused row is gone";
}

TEST_F(ProfileEditorTest, CardsShowTheRemoveButtonOnHoverAndRemoveOneRow) {
  auto profile = makeProfile();
  profile->setCareerGoals({"One", "Two", "Three"});
  profile->setUpdatedAt(instant::now() + std::chrono::seconds(1));
  ProfileDetail editor(*model);
  showEditor(editor);
  const auto ids = editor.state().ids(ProfileList::careerGoals);
  ASSERT_EQ(ids.size(), 3u);

  auto* card = editor.card(ProfileList::careerGoals, ids[1]);
  EXPECT_FALSE(card->showsRemoveButton());
  // Sets the hover state directly, so the test does not depend on where the mouse pointer is.
  card->setHovered(true);
  EXPECT_TRUE(card->showsRemoveButton());
  EXPECT_EQ(card->removeButton()->toolTip(), "Remove");
  // Puts the caret in the third row while the second is removed, so a focus that follows the row's
  // position instead of its id would be noticed.
  editor.setFocused(ProfileFieldKey::entry(ids[2], 0));
  card->removeButton()->click();
  EXPECT_EQ(profile->careerGoals(), (Lines{"One", "Three"}));
  // The remaining rows keep their ids: a removal takes out one row and does not load the list
  // again, which is also why the focus can stay.
  EXPECT_EQ(editor.state().ids(ProfileList::careerGoals), (std::vector<UUID>{ids[0], ids[2]}));
  EXPECT_EQ(editor.focused(), ProfileFieldKey::entry(ids[2], 0)) << "a removal moves no focus";
}

TEST_F(ProfileEditorTest, LevelMenuReplacesTheTypedLevel) {
  auto profile = makeProfile();
  ProfileDetail editor(*model);
  const UUID language = editor.state().ids(ProfileList::languages)[0];
  auto* level = static_cast<QLineEdit*>(editor.field(ProfileFieldKey::entry(language, 1)));
  // A level is free text, so anything may follow what was there; the menu only offers common ones.
  type(level, " or so");
  EXPECT_EQ(profile->languages(), (Lines{"English: C1 or so"}));

  auto menus = editor.card(ProfileList::languages, language)->findChildren<ProfileEditorBlocks::LevelMenu*>();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->toolTip(), "Pick a level");
  menus[0]->pick(4);
  // Picking replaces the whole text, " or so" included, and the line below shows that the choice
  // is stored like typing.
  EXPECT_EQ(level->text(), "Basic");
  EXPECT_EQ(profile->languages(), (Lines{"English: Basic"}));
}

TEST_F(ProfileEditorTest, SkillChipsSizeToTheirText) {
  makeProfile();
  ProfileDetail editor(*model);
  editor.add(ProfileList::secondarySkills);
  const UUID id = editor.state().ids(ProfileList::secondarySkills)[0];
  auto* field = static_cast<QLineEdit*>(editor.field(ProfileFieldKey::entry(id, 0)));
  const int empty = field->width();
  // An empty chip is as wide as its placeholder "Skill", but at least 24 pixels, plus 6: a
  // placeholder measuring 30 gives 36, one measuring 20 gives 30.
  EXPECT_EQ(empty, std::max(24, field->fontMetrics().horizontalAdvance("Skill")) + 6);
  type(field, "Distributed systems");
  EXPECT_GT(field->width(), empty);
  // The width must also shrink again, back to that of the placeholder.
  field->setText("");
  EXPECT_EQ(field->width(), empty);
}

// A 120-character skill from an agent's draft: at the detail column's widths the editor keeps
// to its column, so the Name and Headline fields, the Level and Dates columns all show.
TEST_F(ProfileEditorTest, ALongSkillKeepsEveryFieldInsideTheColumn) {
  std::string skill = "Designing and operating large distributed stream processing systems";
  while (skill.size() < 120) skill += " at scale";
  // The text starts at 67 characters and grows by 9 at a time, past the mark to 121, so one
  // character is cut off to make it exactly 120.
  skill.resize(120);
  auto profile = makeProfile();
  profile->setHeadline("Data scientist");
  profile->setPrimarySkills({"Python", skill});
  profile->setExperienceLines({"Engineer, Acme (2019 to 2021)"});
  model->mainContext().save();
  ProfileDetail editor(*model);
  // One editor goes through all six combinations, so each layout also has to recover from the
  // width and colours before it.
  for (const int width : {420, 560, 760}) {
    for (const char* appearance : {"light", "dark"}) {
      SCOPED_TRACE(std::to_string(width) + " " + appearance);
      Snapshot::setAppearance(appearance);
      editor.resize(width, 700);
      editor.show();
      // A resize can set off further layout events, so several rounds are run before anything is
      // measured.
      for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
      const std::string beyond = beyondViewport(*editor.scrollArea());
      EXPECT_TRUE(beyond.empty()) << beyond;
      const auto problems = Legibility::check(editor);
      EXPECT_TRUE(problems.empty()) << Legibility::report(problems);
    }
  }
  const UUID id = editor.state().ids(ProfileList::primarySkills)[1];
  auto* field = static_cast<QLineEdit*>(editor.field(ProfileFieldKey::entry(id, 0)));
  EXPECT_EQ(field->text().toStdString(), skill);
  // A chip that has to stay inside the column may cut the text off, so the tooltip carries it in
  // full.
  EXPECT_EQ(field->toolTip().toStdString(), skill);
  Snapshot::setAppearance("light");
}

TEST_F(ProfileEditorTest, AddingADocumentScrollsToTheDocumentsPanel) {
  auto profile = makeProfile();
  std::vector<std::string> many;
  // Forty goals make the page much taller than the 400 pixels given to it below, so there is
  // something to scroll.
  for (int i = 0; i < 40; ++i) many.push_back("Goal " + std::to_string(i));
  profile->setCareerGoals(many);
  profile->setUpdatedAt(instant::now() + std::chrono::seconds(1));
  ProfileDetail editor(*model);
  editor.resize(700, 400);
  editor.show();
  QApplication::processEvents();
  QScrollBar* bar = editor.scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  // Makes sure the page really is far from the top; otherwise the scroll checked below could pass
  // without moving.
  ASSERT_GT(bar->value(), 100);

  model->setPendingProfileDocuments({ProfileSource{UUID(), "cv.pdf", "Text"}});
  // The scroll is animated, so the bar is watched until it arrives, for at most three seconds.
  ASSERT_TRUE(spinUntil([&] { return bar->value() == editor.scrollTarget(); }, std::chrono::seconds(3)));
  EXPECT_LE(editor.scrollTarget(), 20);
  // The eased scroll can reach its target a frame early; its last frame must not land
  // after the move below.
  ASSERT_TRUE(spinUntil([&] { return editor.findChildren<QPropertyAnimation*>().isEmpty(); }));

  bar->setValue(bar->maximum());
  // Remembers where the bar actually came to rest, to compare it after the documents are taken
  // away.
  const int bottom = bar->value();
  model->setPendingProfileDocuments({});
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), bottom) << "removing a document does not scroll";

  TemporaryFolder shots;
  // Drawing the whole page into a picture and saving it shows that it can still be rendered after
  // the scrolling.
  EXPECT_TRUE(editor.grab().save(QString::fromStdString((shots / "editor.png").string())));
}

}  // namespace
}  // namespace korvani::testing

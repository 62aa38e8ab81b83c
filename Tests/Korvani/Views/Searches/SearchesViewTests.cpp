/*
 * Tests the page of saved searches on a store: the text and order rules behind it, the list with
 * its empty and unreadable states, the edit form, and the run history beside it. The list and the
 * form meet in the app model, through its selection and its main context, and a save made there or
 * in another context reaches open views later, as a notice. Tests therefore save first and then
 * settle or spin until the view has caught up. The fixtures build on one another: helpers that
 * fill the store, then an opened form, then the MCP service through which an assistant edits the
 * same search.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextCursor>

#include <QApplication>
#include <thread>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Support/AppModelFixture.h"
#include "Support/FocusMarks.h"
#include "Support/MCPToolCall.h"
#include "Support/UnreadableTable.h"
#include "Support/UserZone.h"
#include "Korvani/Services/Runs/DailyScheduler.h"
#include "Korvani/Services/MCP/MCPAppSource.h"
#include "Korvani/Views/Common/ChangedMeanwhileNote.h"
#include "Korvani/Views/Common/RefusalNote.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Searches/SearchesView.h"

namespace korvani {
namespace {

using testing::spinUntil;

// Gives each place a new id. The form tells places apart by that id, so a test that wants to
// change a place copies the one it has.
SearchPlace place(std::string name, std::optional<double> latitude, std::optional<double> longitude,
                  std::int64_t radiusKm) {
  return SearchPlace{UUID(), std::move(name), latitude, longitude, radiusKm};
}

// ---- rules ----

TEST(SearchRulesTest, TermsAreSplitAtEveryLineBreakTrimmedAndKeptInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  };
  // Line breaks include the vertical tab, the form feed and the Unicode separators, and "\r\n"
  // leaves no empty entry between its two characters. The spaces trimmed include the no-break and
  // the ideographic one. Repeated terms and double spaces inside a term stay as they are.
  const std::vector<Case> cases{
      {"Data engineer\n\n  Analyst  ", {"Data engineer", "Analyst"}},
      {"", {}},
      {" \t \n\r\n", {}},
      {"A\r\nB\rC\vD\fE", {"A", "B", "C", "D", "E"}},
      {"A\u0085B\u2028C\u2029D", {"A", "B", "C", "D"}},
      {"\u00a0\u2003Data\u3000", {"Data"}},
      {"Analyst\nAnalyst", {"Analyst", "Analyst"}},
      {"Data  engineer", {"Data  engineer"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchRules::normalizedTerms(c.text), c.terms) << c.text;
  // The way back joins with one plain line break, so blank lines and outer spaces lost in
  // splitting do not return.
  EXPECT_EQ(SearchRules::termText({"A", "B"}), "A\nB");
}

TEST(SearchRulesTest, APortalIsOffBeforeItNeedsInstallingBeforeItIsReady) {
  // One portal is taken through the states by changing a single flag at a time, so each answer can
  // be put down to that flag.
  Portal portal;
  portal.name = "x";
  portal.isEnabled = false;
  portal.needsInstall = true;
  EXPECT_EQ(SearchRules::portalState(portal), "off") << "off wins over needs install";
  portal.isEnabled = true;
  EXPECT_EQ(SearchRules::portalState(portal), "needs install");
  portal.needsInstall = false;
  EXPECT_EQ(SearchRules::portalState(portal), "ready");
}

// A place without coordinates says that it is searched by its name, also when it was given a
// radius (an assistant may write one): there is nothing to measure it from.
TEST(SearchRulesTest, RadiusShowsOnlyWithBothCoordinates) {
  EXPECT_EQ(SearchRules::radiusText(place("Lyon", 45.7, 4.8, 25)), "25 km");
  EXPECT_EQ(SearchRules::radiusText(place("Lyon", std::nullopt, std::nullopt, 25)), "by name, no radius");
  // One coordinate without the other counts as none, so a half-filled place is also searched by
  // its name.
  EXPECT_EQ(SearchRules::radiusText(place("Lyon", 45.7, std::nullopt, 25)), "by name, no radius");
  EXPECT_EQ(SearchRules::radiusText(place("Lyon", std::nullopt, std::nullopt, 0)), "by name, no radius");
  // With both coordinates but radius 0 the text differs from the one for a place searched by name:
  // the spot is known, there is just no limit around it.
  EXPECT_EQ(SearchRules::radiusText(place("Lyon", 45.7, 4.8, 0)), "no radius");
  EXPECT_EQ(SearchRules::placeHelp(place("Lyon", 45.7, 4.8, 25)), "Change Lyon or its radius");
}

// The target is a gap in the list as it was before the move: moving row 0 to 3 puts "a" before
// "d", which gives b, c, a, d.
TEST(SearchRulesTest, MovingRowsFollowsTheListMoveRule) {
  const std::vector<std::string> items{"a", "b", "c", "d"};
  EXPECT_EQ(SearchRules::moved(items, {0}, 3), (std::vector<std::string>{"b", "c", "a", "d"}));
  EXPECT_EQ(SearchRules::moved(items, {0}, 4), (std::vector<std::string>{"b", "c", "d", "a"}));
  EXPECT_EQ(SearchRules::moved(items, {3}, 0), (std::vector<std::string>{"d", "a", "b", "c"}));
  // The gaps just before and just after a row both leave it where it is, so targets 1 and 2 change
  // nothing for row 1.
  EXPECT_EQ(SearchRules::moved(items, {1}, 1), items);
  EXPECT_EQ(SearchRules::moved(items, {1}, 2), items);
  // Rows moved together keep their order among themselves: "a" and "c" end up side by side behind
  // "b" and "d".
  EXPECT_EQ(SearchRules::moved(items, {0, 2}, 4), (std::vector<std::string>{"b", "d", "a", "c"}));
}

// ---- views on a store ----

class SearchesViewTest : public testing::AppModelFixture {
 protected:
  // The creation time is a parameter because the list sorts by it; two searches made in one test
  // can be put in either order.
  std::shared_ptr<SearchQuery> addSearch(const std::string& title, std::vector<std::string> terms,
                                         Instant createdAt = instant::now()) {
    auto search = std::make_shared<SearchQuery>(title, std::move(terms), "");
    search->setCreatedAt(createdAt);
    model->mainContext().insert(search);
    // Saved at once, so that the search has its lasting id and other contexts on the same store
    // can find it.
    model->mainContext().save();
    return search;
  }

  // The suggested titles decide whether the list offers to create a search from the CV, and the
  // location becomes that search's place.
  void addProfile(std::vector<std::string> titles, std::string location) {
    auto profile = std::make_shared<Profile>();
    profile->setSuggestedTitles(std::move(titles));
    profile->setLocation(std::move(location));
    model->mainContext().insert(profile);
    model->mainContext().save();
  }

  // Reads the empty state without a check, so the list must be showing one. The order of the
  // buttons counts in the comparisons.
  std::vector<QString> actions(SearchesList& list) {
    std::vector<QString> titles;
    for (auto* button : list.emptyState()->findChildren<QPushButton*>()) titles.push_back(button->text());
    return titles;
  }

  // Returns null when no button has that title; like the helper above, it needs a list that shows
  // its empty state.
  QPushButton* action(SearchesList& list, const QString& title) {
    for (auto* button : list.emptyState()->findChildren<QPushButton*>()) {
      if (button->text() == title) return button;
    }
    return nullptr;
  }
};

TEST_F(SearchesViewTest, EmptyStateOffersCreateFromCVOnlyWithSuggestedTitles) {
  {
    // Each list lives in a block of its own, so the second is built after the profile was saved
    // and reads it from the start.
    SearchesList list(*model);
    ASSERT_NE(list.emptyState(), nullptr);
    EXPECT_EQ(list.emptyState()->title(), "No Searches");
    EXPECT_EQ(actions(list), std::vector<QString>{"New Search"});
  }
  // A profile with a location but no suggested titles is not enough to build a search from.
  addProfile({}, "Lyon");
  {
    SearchesList list(*model);
    EXPECT_EQ(actions(list), std::vector<QString>{"New Search"});
  }
}

// A keyboard user on "Create from My CV" keeps it while the profile is saved again with the
// same suggestions (a build in the background, an assistant's edit).
TEST_F(SearchesViewTest, TheEmptyStateKeepsAFocusedButtonThroughAProfileSave) {
  addProfile({"Data engineer"}, "Lyon");
  SearchesList list(*model);
  list.show();
  QApplication::setActiveWindow(&list);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&list));
  // A QPointer turns null when the button is destroyed, so an empty state built anew shows up
  // below as a failed check and not as a dangling pointer.
  QPointer<QPushButton> create = action(list, "Create from My CV");
  ASSERT_TRUE(create);
  create->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(create->hasFocus());

  auto profile = model->mainContext().fetch<Profile>().front();
  // Changes a part of the profile that the empty state does not show, so there is no reason to
  // replace its buttons.
  profile->setName("Ada");
  model->mainContext().save();
  // Lets the notice of the save reach the list before the focus is looked at again.
  ASSERT_TRUE(testing::settle());
  EXPECT_TRUE(create && create->hasFocus()) << "the button went or lost the focus";
  ASSERT_TRUE(QApplication::focusWidget());
  // Sent to whatever has the focus now, as a real key would be, so a button that only looks
  // focused does not pass.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(list.queries().size(), 1u) << "Space made no search";
  EXPECT_EQ(list.queries().front()->title(), "From my CV");
}

// A store that cannot be read is said in the list's place, never drawn as a store without
// searches (whose "Create from My CV" would make the user's searches again). New Search says
// beside it why it added none, and Try Again shows what the store holds once it answers.
TEST_F(SearchesViewTest, AStoreThatCannotBeReadIsSaidInTheListsPlace) {
  // The list depends on two tables: the searches themselves, and the profile, which is needed to
  // know what the empty state may offer.
  struct Case {
    const char* table;
    bool withSearch;
  };
  for (const Case c : {Case{"SearchQuery", true}, Case{"Profile", false}}) {
    SCOPED_TRACE(std::string("without the table ") + c.table);
    // Starts the second case on a fresh store by running the fixture's own steps again, so nothing
    // from the first case is listed.
    TearDown();
    SetUp();
    addProfile({"Data engineer"}, "Lyon");
    if (c.withSearch) addSearch("Data", {"Analyst"});
    // Must stand before the list is built, so that the list's very first read is the one that
    // fails. The object holds the table unreadable until it is reset.
    auto unreadable = std::make_unique<testing::UnreadableTable>(container->path().string(), c.table);
    SearchesList list(*model);
    ASSERT_NE(list.unreadState(), nullptr) << "the failed read is not said";
    EXPECT_EQ(list.unreadState()->title(), SearchesList::unreadTitle);
    const auto* said = list.unreadState()->findChild<QLabel*>("unavailable-description");
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->text().startsWith("The store could not")) << said->text().toStdString();
    EXPECT_EQ(list.emptyState(), nullptr) << "drawn as a store without searches";
    // The rows are empty here too, which is why the unread state has to be checked apart from the
    // number of rows.
    EXPECT_TRUE(list.rows().empty());

    // The refusal stays hidden until the user asks for something: the failed read alone must not
    // bring it up.
    EXPECT_TRUE(list.newSearchRefusal()->isHidden());
    list.newSearchButton()->click();
    EXPECT_FALSE(list.newSearchRefusal()->isHidden()) << "New Search did nothing visible";
    EXPECT_TRUE(list.newSearchRefusal()->text().startsWith("The store could not"));

    // The table is readable again from here on, but the page still shows the failed read until the
    // button asks for another.
    unreadable.reset();
    QPushButton* again = nullptr;
    for (auto* button : list.unreadState()->findChildren<QPushButton*>()) {
      if (button->text() == "Try Again") again = button;
    }
    ASSERT_NE(again, nullptr);
    again->click();
    EXPECT_EQ(list.unreadState(), nullptr);
    if (c.withSearch) {
      EXPECT_EQ(list.rows().size(), 1u);
    } else {
      ASSERT_NE(list.emptyState(), nullptr);
      // With the profile readable again, the suggestion is back among the actions, which shows
      // that the second read covered the profile too.
      EXPECT_EQ(actions(list), (std::vector<QString>{"Create from My CV", "New Search"}));
    }
  }
}

TEST_F(SearchesViewTest, CreateFromCVMakesOneSelectedSearchFromTheProfile) {
  addProfile({"Data engineer", "Analyst"}, "Lyon");
  SearchesList list(*model);
  EXPECT_EQ(actions(list), (std::vector<QString>{"Create from My CV", "New Search"}));

  // The lookup returns a button that exists, as the comparison before this has shown.
  action(list, "Create from My CV")->click();
  ASSERT_EQ(list.queries().size(), 1u);
  const auto& search = list.queries().front();
  EXPECT_EQ(search->title(), "From my CV");
  EXPECT_EQ(search->terms(), (std::vector<std::string>{"Data engineer", "Analyst"}));
  ASSERT_EQ(search->places().size(), 1u);
  EXPECT_EQ(search->places()[0].name, "Lyon");
  // The profile gives a bare location, so the place has a name, no coordinates and radius 0: it is
  // searched by its name.
  EXPECT_EQ(search->places()[0].radiusKm, 0);
  EXPECT_FALSE(search->places()[0].latitude);
  EXPECT_EQ(model->selection(), search->persistentModelID());
  // An id given out before the save would be replaced by the lasting one, and the selection would
  // then point at nothing.
  EXPECT_FALSE(search->persistentModelID().isTemporary()) << "the selection must survive the autosave";
  EXPECT_EQ(list.emptyState(), nullptr);
  ASSERT_EQ(list.rows().size(), 1u);
  EXPECT_TRUE(list.rows()[0]->isSelected());
}

TEST_F(SearchesViewTest, CreateFromCVWithoutLocationAddsNoPlace) {
  addProfile({"Analyst"}, "");
  SearchesList list(*model);
  // Called directly, with the titles the button would pass, since the missing location is the
  // point here.
  list.createFromCV({"Analyst"});
  ASSERT_EQ(list.queries().size(), 1u);
  // An empty location must not turn into a place with an empty name.
  EXPECT_TRUE(list.queries()[0]->places().empty());
}

TEST_F(SearchesViewTest, RowsAreOldestFirstWithTitleOffAndSubtitle) {
  const auto now = instant::now();
  auto lyon = addSearch("", {"Data engineer", "Analyst"}, now);
  lyon->setPlaces({place("Lyon", 45.76, 4.84, 30)});
  // Inserted second but dated a day earlier, so the order of the rows shows that the creation time
  // counts and not the order of insertion.
  auto older = addSearch("Older", {}, now - std::chrono::hours(24));
  older->setIsEnabled(false);
  model->mainContext().save();

  SearchesList list(*model);
  auto rows = list.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->title(), "Older");
  EXPECT_TRUE(rows[0]->showsOff());
  // A search with an empty title still gets a name in the list; the stored title is not touched by
  // that.
  EXPECT_EQ(rows[1]->title(), "Untitled Search");
  EXPECT_FALSE(rows[1]->showsOff());
  // The parts are the titles joined by commas, the place, its radius and the reach back. The 14
  // days are the default, as the test sets none.
  EXPECT_EQ(rows[1]->subtitle().toStdString(), "Data engineer, Analyst \u00b7 Lyon \u00b7 30 km \u00b7 last 14 days");
}

TEST_F(SearchesViewTest, DeletingKeepsTheSelectionAndTheFormShowsNoSelection) {
  auto search = addSearch("Data", {"Analyst"});
  model->setSelection(search->persistentModelID());
  SearchesList list(*model);
  // List and form are built on the same model, so the deletion made in one has to reach the other
  // through the store.
  SearchDetail detail(*model, [] { return std::vector<Portal>{}; });
  EXPECT_FALSE(detail.showsNoSelection());

  list.rows()[0]->triggerDelete();
  EXPECT_TRUE(list.queries().empty());
  // The list leaves the selection alone, so it still names a search that is gone. Telling that
  // case apart is left to the form.
  EXPECT_EQ(model->selection(), search->persistentModelID());
  // The deletion becomes a notice only with the save; the form is then given time to react to it.
  model->mainContext().save();
  ASSERT_TRUE(spinUntil([&] { return detail.showsNoSelection(); }));
}

TEST_F(SearchesViewTest, OnceQuittingBeganTheListChangesNothing) {
  addProfile({"Analyst"}, "Lyon");
  auto search = addSearch("Data", {"Analyst"});
  SearchesList list(*model);
  // From here the app accepts no new operation, as during quitting. The list was built before, so
  // its buttons are still there to be used.
  coordinator().closeAdmission();

  list.rows()[0]->triggerDelete();
  list.createFromCV({"Analyst"});
  EXPECT_EQ(list.queries().size(), 1u);
  // Deleting a row and creating from the CV are dropped without a word, while the New Search
  // button below reports why it did nothing.
  EXPECT_TRUE(model->lastError().empty());
  list.newSearchButton()->click();
  EXPECT_EQ(model->lastError(), "Korvani is shutting down and cannot start another operation.");
  // Asks the store and not the list, so a search that was added but not shown would be found too.
  EXPECT_EQ(model->mainContext().fetch<SearchQuery>().size(), 1u);
}

TEST_F(SearchesViewTest, NewSearchIsListedAndSelected) {
  prepareSetup();
  SearchesList list(*model);
  // The prepared setup already holds one search, so the new one has to be told from it.
  ASSERT_EQ(list.rows().size(), 1u);
  list.newSearchButton()->click();
  ASSERT_EQ(list.rows().size(), 2u);
  // The newest search stands last, because the rows go from oldest to newest.
  EXPECT_EQ(list.rows()[1]->title(), "New Search");
  EXPECT_TRUE(list.rows()[1]->isSelected());
}

// ---- the form ----

class SearchFormTest : public SearchesViewTest {
 protected:
  std::unique_ptr<SearchDetail> openForm(const std::shared_ptr<SearchQuery>& search,
                                         std::vector<Portal> portals = {}) {
    // The selection is set before the form is built, so the form loads the search as it opens. The
    // form is not shown yet: tests that need focus or visible widgets call show() themselves.
    model->setSelection(search->persistentModelID());
    // The list of portals is copied into the provider, so it stays valid however often the form
    // asks for it.
    return std::make_unique<SearchDetail>(*model, [portals] { return portals; });
  }

  // The text under the places, which changes with whether the search has any.
  static std::string footer(SearchDetail& detail) { return detail.locationsSection()->footer().toStdString(); }
};

TEST_F(SearchFormTest, NoSelectionOrAPostingShowsNoSelection) {
  SearchDetail detail(*model, [] { return std::vector<Portal>{}; });
  EXPECT_TRUE(detail.showsNoSelection());
  EXPECT_FALSE(detail.runHistoryButton()->isEnabled());

  auto job = addWaitingJob("Analyst");
  // Turned on before a posting is selected, so the test shows that the run history stays away even
  // when it is asked for.
  model->setShowingSearchRuns(true);
  model->setSelection(job->persistentModelID());
  // The selection holds an id, but of another kind of record, so the form must not try to load it
  // as a search.
  EXPECT_TRUE(detail.showsNoSelection());
  EXPECT_FALSE(detail.runHistoryButton()->isEnabled());
  EXPECT_EQ(detail.runsPanel(), nullptr);
}

// A selected search the store cannot read is said in the form's place, never drawn as no
// selection; and a read that fails after a save made elsewhere is not taken for the search
// being deleted: the form stays, with what the user typed in it.
TEST_F(SearchFormTest, ASearchTheStoreCannotReadIsSaidAndAFailedReadIsNoDeletion) {
  auto first = addSearch("Data", {"Analyst"});
  auto second = addSearch("Other", {"Engineer"});
  auto detail = openForm(first);
  ASSERT_FALSE(detail->showsNoSelection());
  {
    // A second context on the same container stands for another part of the app. Its save is what
    // makes the open form read the search again.
    ModelContext elsewhere(*container);
    elsewhere.model<SearchQuery>(first->persistentModelID())->setTitle("Renamed");
    elsewhere.save();
  }
  {
    // Hidden after that save and before its notice is handled, so that the reading again is the
    // step that fails.
    testing::UnreadableTable unreadable(container->path().string(), "SearchQuery");
    ASSERT_TRUE(testing::settle());  // the save's notice reaches the form
    EXPECT_FALSE(detail->showsNoSelection()) << "a failed read was taken for a deletion";
    // Still the same object, so edits made in the form keep going to the search it had.
    EXPECT_EQ(detail->query(), first);

    // A search the form has not loaded before: there is nothing to keep on showing, so the failed
    // read gets a page of its own.
    model->setSelection(second->persistentModelID());
    EXPECT_FALSE(detail->showsNoSelection()) << "drawn as no selection";
    ASSERT_NE(detail->unreadPage(), nullptr);
    EXPECT_EQ(detail->unreadPage()->title(), SearchDetail::unreadTitle);
    const auto* said = detail->unreadPage()->findChild<QLabel*>("unavailable-description");
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->text().startsWith("The store could not")) << said->text().toStdString();
  }
  // The table came back with the end of the block above, so choosing a search again is enough to
  // leave the unread page.
  model->setSelection(first->persistentModelID());
  EXPECT_EQ(detail->query(), first);
  EXPECT_EQ(detail->unreadPage(), nullptr);
}

TEST_F(SearchFormTest, TheBackgroundFollowsALightDarkSwitch) {
  QPalette light = QApplication::palette();
  light.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
  light.setColor(QPalette::WindowText, Qt::black);
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::WindowText, Qt::white);
  // The window around the form switches, as the desktop's palette reaches it.
  QWidget window;
  window.setPalette(light);
  // The window owns the form and deletes it, and the form inherits the window's palette, which is
  // how the switch reaches it.
  auto* detail = new SearchDetail(*model, [] { return std::vector<Portal>{}; }, {}, &window);
  // The form does not take over the window's colour but derives its own from it: a window of
  // 0xEEEEEE gives 0xFAFAFA, and one of 0x202020 gives 0x0A0A0A.
  EXPECT_EQ(detail->palette().color(QPalette::Window).rgb(), QColor(0xFAFAFA).rgb());
  window.setPalette(dark);
  EXPECT_EQ(detail->palette().color(QPalette::Window).rgb(), QColor(0x0A0A0A).rgb());
  // The switch back shows that the colour is worked out from the window each time and not from the
  // form's own last colour, which could drift.
  window.setPalette(light);
  EXPECT_EQ(detail->palette().color(QPalette::Window).rgb(), QColor(0xFAFAFA).rgb());
}

TEST_F(SearchFormTest, TypedTermsAreStoredNormalisedWhileTheTextStaysAsTyped) {
  auto search = addSearch("Data", {"Old"});
  auto detail = openForm(search);
  EXPECT_EQ(detail->termsField()->toPlainText(), "Old");

  detail->termsField()->setPlainText("Data engineer\n\n  Analyst  ");
  // Written on the change of text itself, without a save or leaving the field.
  EXPECT_EQ(search->terms(), (std::vector<std::string>{"Data engineer", "Analyst"}));
  // If the normalised terms were put back into the field, the blank line and the spaces would
  // vanish under the user's cursor.
  EXPECT_EQ(detail->termText(), "Data engineer\n\n  Analyst  ");
}

TEST_F(SearchFormTest, AChangeSavedElsewhereIsShownAndTheNextKeystrokeKeepsIt) {
  auto search = addSearch("Data", {"Analyst"});
  auto detail = openForm(search);
  detail->show();
  auto* name = detail->findChild<QLineEdit*>("search-name");
  auto* age = detail->findChild<QSpinBox*>("search-age");
  auto* enabled = detail->findChild<QCheckBox*>("search-enabled");
  // Guards the three pointers together, since each is used below without a further check.
  ASSERT_TRUE(name && age && enabled);

  // An assistant changes the search over MCP: another context saves it.
  {
    // The change goes through a context of its own in an inner block, so the form learns of it
    // from the save alone.
    ModelContext other(*container);
    auto elsewhere = other.model<SearchQuery>(search->persistentModelID());
    elsewhere->setTerms({"Data engineer"});
    elsewhere->setTitle("Engineering");
    elsewhere->setMaxAgeDays(30);
    elsewhere->setIsEnabled(false);
    other.save();
  }
  // The notice arrives through the event loop, so the first check has to wait; the other fields
  // are filled by the same reload.
  ASSERT_TRUE(spinUntil([&] { return detail->termsField()->toPlainText() == "Data engineer"; }))
      << "the open form still shows " << detail->termsField()->toPlainText().toStdString();
  EXPECT_EQ(name->text(), "Engineering");
  EXPECT_EQ(age->value(), 30);
  EXPECT_FALSE(enabled->isChecked());

  // The user goes on typing: what was saved elsewhere is kept, not the form's old text.
  detail->termsField()->moveCursor(QTextCursor::End);
  // Return starts a new line at the end of the text that came from elsewhere, so the typing
  // becomes a second title and does not join the first.
  QTest::keyClick(detail->termsField(), Qt::Key_Return);
  QTest::keyClicks(detail->termsField(), "ML engineer");
  EXPECT_EQ(search->terms(), (std::vector<std::string>{"Data engineer", "ML engineer"}));
  // Typing in one field must not write the others back: old values in them would undo what was
  // saved elsewhere.
  EXPECT_EQ(search->title(), "Engineering");
  EXPECT_EQ(search->maxAgeDays(), 30);
}

// An assistant editing the search over MCP while the user's cursor is in the form: the
// app's own tool service, as a client's tools/call reaches it.
class SearchFormMCPTest : public SearchFormTest {
 protected:
  void SetUp() override {
    // The base goes first, because the source needs the model it builds, and the service needs the
    // source.
    SearchFormTest::SetUp();
    source = MCPAppSource::make(*model, outside.clients(), cities);
    service = MCPService::make(source);
  }

  void TearDown() override {
    // Requests still under way use the source and the model, so they are waited for before either
    // goes. The check covers a setup that stopped before the source was made.
    if (source) spinUntil([&] { return source->requestCount() == 0; });
    // Taken down in the opposite order of the setup: the service, its source, then the model in
    // the base.
    service.reset();
    source.reset();
    SearchFormTest::TearDown();
  }

  // update_search with `fields`, answered as the assistant is told.
  void updateSearch(const SearchQuery& search, json::Json fields) {
    // The id picks the search; the other fields are the ones to change, and what is not named
    // stays as it is.
    fields["uuid"] = search.uuid().string();
    const auto result = testing::callTool(*service, "update_search", std::move(fields));
    // Fails inside a helper, which would not stop the test by itself, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(result.isError.value_or(false)) << result.content.at(0).text;
  }

  // The form shown in an active window with the keyboard in the field named `objectName`.
  std::unique_ptr<SearchDetail> openWithCursorIn(const std::shared_ptr<SearchQuery>& search, const char* objectName,
                                                 QWidget*& field) {
    auto detail = openForm(search);
    detail->resize(700, 900);
    detail->show();
    QApplication::setActiveWindow(detail.get());
    // Handed back through the reference parameter, and null when no such field exists. The check
    // below is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    field = detail->findChild<QWidget*>(objectName);
    EXPECT_NE(field, nullptr) << objectName;
    if (!field) return detail;
    // A line edit selects all its text when it gets the focus by Tab, and the next key would
    // replace it. With the mouse as the reason the text stays unselected, so keys add to it.
    field->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(spinUntil([&] { return field->hasFocus(); })) << objectName << " never took the focus";
    return detail;
  }

  // Reads a field of any of the four kinds as text, so that the tables below can hold the expected
  // content as plain strings. A spin box gives its number and a check box "on" or "off".
  static std::string shown(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text().toStdString();
    if (auto* text = qobject_cast<QPlainTextEdit*>(field)) return text->toPlainText().toStdString();
    if (auto* stepper = qobject_cast<QSpinBox*>(field)) return std::to_string(stepper->value());
    if (auto* toggle = qobject_cast<QCheckBox*>(field)) return toggle->isChecked() ? "on" : "off";
    return "?";
  }

  // The search as one line: name | titles | reach back | limit | on.
  static std::string stored(const SearchQuery& search) {
    // For a search named "Data roles" with the one title "Analyst" and the defaults this gives
    // "Data roles | Analyst | 14 | 20 | on". One string shows at once when a field other than the
    // edited one was changed.
    std::string terms;
    for (const auto& term : search.terms()) terms += (terms.empty() ? "" : ", ") + term;
    return search.title() + " | " + terms + " | " + std::to_string(search.maxAgeDays()) + " | " +
           std::to_string(search.resultLimit()) + " | " + (search.isEnabled() ? "on" : "off");
  }

  // Does nothing for spin boxes and check boxes, so the loops can call it for every field.
  static void endOfText(QWidget* field) {
    if (auto* text = qobject_cast<QPlainTextEdit*>(field)) text->moveCursor(QTextCursor::End);
    if (auto* line = qobject_cast<QLineEdit*>(field)) line->end(false);
  }

  std::shared_ptr<GazetteerSearch> cities = std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{
      std::filesystem::path(KORVANI_SOURCE_DIR) / "Tests" / "Fixtures" / "cities-sample.tsv"});
  std::shared_ptr<MCPAppSource> source;
  std::shared_ptr<MCPService> service;
};

// The cursor rests in a field, nothing typed, while an assistant changes that field: the
// field shows the change at once, and the user's next key goes on from it, so the change
// the assistant was told it made is kept and the key added to it.
TEST_F(SearchFormMCPTest, AFieldNotTypedInShowsWhatAnAssistantSavedAndTheNextKeyGoesOnFromIt) {
  struct Case {
    // The field's object name, from which the name of its note is also formed by adding
    // "-changed".
    const char* field;
    json::Json change;
    std::string shownAfter;
    // The user's one next key or text, given as a function because a text field, a spin box and a
    // check box need different ones.
    std::function<void(QWidget*)> key;
    std::string storedAfter;
  };
  // The stored result differs from both the old value and the assistant's: 30 days become 31 with
  // Up, a limit of 35 becomes 40 as that field moves in fives, and an "off" set by the assistant
  // is turned on again by Space. In the titles the "s" lands on the last one, which gives "Data
  // engineers".
  const Case cases[] = {
      {"search-name", {{"title", "Platform roles"}}, "Platform roles",
       [](QWidget* w) { QTest::keyClicks(w, "!"); },
       "Platform roles! | Analyst, Data engineer, Statistician, BI developer | 14 | 20 | on"},
      {"search-terms", {{"terms", {"ML engineer", "Data engineer"}}}, "ML engineer\nData engineer",
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_S); },
       "Data roles | ML engineer, Data engineers | 14 | 20 | on"},
      {"search-age", {{"maxAgeDays", 30}}, "30", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Up); },
       "Data roles | Analyst, Data engineer, Statistician, BI developer | 31 | 20 | on"},
      {"search-limit", {{"resultLimit", 35}}, "35", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Up); },
       "Data roles | Analyst, Data engineer, Statistician, BI developer | 14 | 40 | on"},
      {"search-enabled", {{"isEnabled", false}}, "off", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Space); },
       "Data roles | Analyst, Data engineer, Statistician, BI developer | 14 | 20 | on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // A new search for each field, so that the unchanged parts of the stored line are the same in
    // all the cases.
    auto search = addSearch("Data roles", {"Analyst", "Data engineer", "Statistician", "BI developer"});
    QWidget* field = nullptr;
    auto detail = openWithCursorIn(search, c.field, field);
    ASSERT_NE(field, nullptr);
    // Set before the assistant's change, so the key goes in at the end only if the form keeps the
    // cursor there while it replaces the text.
    endOfText(field);

    ASSERT_NO_FATAL_FAILURE(updateSearch(*search, c.change));
    EXPECT_TRUE(spinUntil([&] { return shown(field) == c.shownAfter; }))
        << "the field in the user's hands still shows " << shown(field);
    // Replacing the field's content must not replace the field or take the keyboard from it, or
    // the next key would go elsewhere.
    ASSERT_TRUE(field->hasFocus()) << "the field lost the keyboard";

    c.key(field);
    // Looks at the search right after the key, with no waiting: the edit is written as it is made.
    EXPECT_EQ(stored(*search), c.storedAfter);
    // Not each of these fields must have such a note; where there is one, it has to be empty.
    if (auto* note = detail->findChild<ChangedMeanwhileNote*>(QString(c.field) + "-changed")) {
      EXPECT_EQ(note->text(), QString()) << "nothing was typed, so nothing is said";
    }
  }
}

// With typing in progress the typing stays when an assistant changes the same field, and the
// form says the search changed meanwhile; the next key lays only what the user typed over the
// assistant's change. Where both changed the same part, nothing is written until the user
// chooses.
TEST_F(SearchFormMCPTest, TypingInProgressStaysIsSaidAndGoesInBesideAChangeSavedMeanwhile) {
  // Holds the typing before the assistant's change and the key after it apart, since it is the
  // second one that brings the two versions together.
  struct Case {
    const char* what;
    const char* field;
    std::function<void(QWidget*)> typing;
    json::Json change;
    std::string shownMeanwhile;
    const char* said;
    std::function<void(QWidget*)> key;
    std::string storedAfter;
    // True when both sides changed the same part, so the form cannot lay one over the other and
    // has to ask.
    bool asks;
  };
  const auto type = [](const char* text) { return [text](QWidget* w) { QTest::keyClicks(w, text); }; };
  // In the first case the user added " senior" to "Data roles" while the name became "Platform
  // roles": the parts do not touch, and the result is "Platform roles senior!". In the third,
  // "senior" and "junior" both stand after "Data roles", so the stored name stays the assistant's
  // until the user decides.
  const Case cases[] = {
      {"a word typed at the end of the name, the name's start renamed", "search-name", type(" senior"),
       {{"title", "Platform roles"}}, "Data roles senior",
       "This search changed meanwhile: its name is now \u201cPlatform roles\u201d.", type("!"),
       "Platform roles senior! | Analyst | 14 | 20 | on", false},
      {"a title typed on a new line, the titles replaced", "search-terms",
       [](QWidget* w) {
         QTest::keyClick(w, Qt::Key_Return);
         QTest::keyClicks(w, "Lead");
       },
       {{"terms", {"Data engineer"}}}, "Analyst\nLead",
       "This search changed meanwhile: its job titles are now \u201cData engineer\u201d.", type("s"),
       "Data roles | Data engineer, Leads | 14 | 20 | on", false},
      {"both added to the end of the name", "search-name", type(" senior"), {{"title", "Data roles junior"}},
       "Data roles senior", "This search changed meanwhile: its name is now \u201cData roles junior\u201d.", type("!"),
       "Data roles junior | Analyst | 14 | 20 | on", true},
      {"a number typed in the reach back, the reach back changed", "search-age",
       [](QWidget* w) {
         // Takes the last digit off 14, which leaves 1. With the later "0" the field reads 10,
         // against the 30 the assistant saved, and a number cannot be merged from two versions.
         QTest::keyClick(w, Qt::Key_End);
         QTest::keyClick(w, Qt::Key_Backspace);
       },
       {{"maxAgeDays", 30}}, "1", "This search changed meanwhile: it now reaches back 30 days the first time.",
       type("0"), "Data roles | Analyst | 30 | 20 | on", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto search = addSearch("Data roles", {"Analyst"});
    QWidget* field = nullptr;
    auto detail = openWithCursorIn(search, c.field, field);
    ASSERT_NE(field, nullptr);
    endOfText(field);
    c.typing(field);
    auto* note = detail->findChild<ChangedMeanwhileNote*>(QString(c.field) + "-changed");
    // Unlike in the test before, the note must exist here, since each case expects it to say
    // something.
    ASSERT_NE(note, nullptr);

    ASSERT_NO_FATAL_FAILURE(updateSearch(*search, c.change));
    EXPECT_TRUE(spinUntil([&] { return !note->text().isEmpty(); })) << "nothing says the search changed";
    // Checked only after the note has appeared, for then the assistant's change has certainly
    // reached the form.
    EXPECT_EQ(shown(field), c.shownMeanwhile) << "the typing was replaced";
    // Compares only the beginning, so the note may go on with more words after the new value.
    EXPECT_TRUE(note->text().startsWith(c.said)) << note->text().toStdString();

    c.key(field);
    EXPECT_EQ(stored(*search), c.storedAfter);
    // Asks whether the button would be visible within the note, whatever the state of the widgets
    // around it.
    EXPECT_EQ(note->keepMineButton()->isVisibleTo(note), c.asks);
    if (!c.asks) {
      EXPECT_EQ(note->text(), QString()) << "the typing went in; nothing is left to say";
      continue;
    }
    // The user keeps what they typed: it is written as it stands.
    const std::string mine = shown(field);
    // Read just before this click, the field must still show the same afterwards: choosing one's
    // own text may not change it.
    note->keepMineButton()->click();
    EXPECT_EQ(note->text(), QString());
    EXPECT_EQ(shown(field), mine);
    // Searches the whole stored line for the typed text, which serves the name and the number
    // alike: "10" is found as the reach back.
    EXPECT_TRUE(stored(*search).find(mine) != std::string::npos) << stored(*search);
  }
}

// Asked, the user may take the saved value instead: the field shows it, and nothing of the
// typing is written.
TEST_F(SearchFormMCPTest, UseSavedShowsTheAssistantsChangeAndDropsTheTyping) {
  auto search = addSearch("Data roles", {"Analyst"});
  QWidget* field = nullptr;
  auto detail = openWithCursorIn(search, "search-name", field);
  ASSERT_NE(field, nullptr);
  endOfText(field);
  // Typed after the end of "Data roles", the same spot at which the assistant's version adds
  // "junior", so the two cannot be merged.
  QTest::keyClicks(field, " senior");
  ASSERT_NO_FATAL_FAILURE(updateSearch(*search, {{"title", "Data roles junior"}}));
  auto* note = detail->findChild<ChangedMeanwhileNote*>("search-name-changed");
  // The note has to be there before the focus moves, or leaving the field would settle the typing
  // against the old name.
  ASSERT_TRUE(spinUntil([&] { return !note->text().isEmpty(); }));
  // Leaving the field settles the typing as a keystroke would: here, by asking.
  detail->termsField()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spinUntil([&] { return note->useSavedButton()->isVisibleTo(note); })) << note->text().toStdString();
  // While the question is open, the stored name is the assistant's and the typing stands in the
  // field alone.
  EXPECT_EQ(search->title(), "Data roles junior");

  note->useSavedButton()->click();
  EXPECT_EQ(shown(field), "Data roles junior");
  EXPECT_EQ(note->text(), QString());
  // The saved value was in the store all along, so this choice changes the field and not the
  // search.
  EXPECT_EQ(search->title(), "Data roles junior");
}

// Looking at a search changes nothing of it: terms an assistant stored with spaces, an empty
// entry or a line break are shown as stored, and the search is not left edited (a run under
// way would take it for changed and keep its old window). Only a search kept from the single
// location days is written: its location becomes its one place. The user's first keystroke
// in the titles writes them normalised.
TEST_F(SearchFormTest, ShowingASearchWritesOnlyALegacyLocationToAdopt) {
  // A search as an earlier save left it, and whether merely opening the form should leave
  // something to be saved.
  struct Case {
    std::string name;
    std::vector<std::string> terms;
    std::vector<SearchPlace> places;
    std::string location;
    bool written;
  };
  // The third case has a location and a place as well: the place wins, and the old location stays
  // where it is, untouched. In the last one the title keeps its outer spaces although the search
  // is written, so only the location is dealt with.
  const std::vector<Case> cases{
      {"terms with spaces and a blank", {" Data engineer ", "", "Analyst"}, {}, "", false},
      {"a term holding a line break", {"Analyst\nML engineer"}, {place("Lyon", 45.76, 4.84, 25)}, "", false},
      {"places beside a legacy location", {"Analyst"}, {place("Lyon", 45.76, 4.84, 25)}, "Paris", false},
      {"only a legacy location", {" Analyst "}, {}, "Lyon", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto search = addSearch("Data", c.terms);
    search->setPlaces(c.places);
    search->setLocation(c.location);
    // Saved before the form opens, so that the context has no changes and what it reports below
    // comes from the form.
    model->mainContext().save();
    auto detail = openForm(search);
    detail->show();

    EXPECT_EQ(detail->termsField()->toPlainText().toStdString(), SearchRules::termText(c.terms));
    EXPECT_EQ(search->terms(), c.terms);
    // Shows that the form has really loaded the search, without which the unchanged values would
    // prove nothing.
    EXPECT_EQ(detail->loadedFor(), search->persistentModelID());
    EXPECT_EQ(model->mainContext().hasChanges(), c.written);
    if (c.written) {
      // The name moved and was not copied, so the next opening finds a place, no location, and
      // nothing left to adopt.
      EXPECT_TRUE(search->location().empty());
      EXPECT_EQ(detail->placeRows(), (std::vector<std::pair<QString, QString>>{{"Lyon", "by name, no radius"}}));
    } else {
      EXPECT_EQ(search->location(), c.location);
      EXPECT_EQ(search->places(), c.places);
    }

    detail->termsField()->moveCursor(QTextCursor::End);
    QTest::keyClicks(detail->termsField(), "s");
    // The expected value is worked out from the stored terms: " Data engineer ", an empty one and
    // "Analyst" become "Data engineer" and "Analysts" after the key.
    auto typed = SearchRules::normalizedTerms(SearchRules::termText(c.terms) + "s");
    EXPECT_EQ(search->terms(), typed) << "the user's edit is stored normalised";
    // Leaves the context without changes for the next round, whose first check depends on that.
    model->mainContext().save();
  }
}

TEST_F(SearchFormTest, PlacesAreReplacedWhereTheyStandOrAppendedAndTheFooterFollows) {
  auto search = addSearch("Data", {"Analyst"});
  auto lyon = place("Lyon", 45.76, 4.84, 25);
  auto paris = place("Paris", std::nullopt, std::nullopt, 40);
  search->setPlaces({lyon, paris});
  auto detail = openForm(search);
  EXPECT_EQ(detail->placeRows(),
            (std::vector<std::pair<QString, QString>>{{"Lyon", "25 km"}, {"Paris", "by name, no radius"}}));

  // The copy keeps its id, so saving it replaces Lyon in the first position with a radius of 50.
  // Berlin below has an id the search does not know and goes to the end.
  lyon.radiusKm = 50;
  detail->savePlace(lyon);
  auto berlin = place("Berlin", 52.5, 13.4, 10);
  detail->savePlace(berlin);
  EXPECT_EQ(SearchPlace::names(search->places()), (std::vector<std::string>{"Lyon", "Paris", "Berlin"}));
  EXPECT_EQ(search->places()[0].radiusKm, 50);

  // Moves the third row to the gap before the first, by the same rule as the list's move.
  detail->movePlaces({2}, 0);
  EXPECT_EQ(SearchPlace::names(search->places()), (std::vector<std::string>{"Berlin", "Lyon", "Paris"}));

  EXPECT_EQ(footer(*detail), SearchRules::locationsFooter(true));
  // Works with the copy held here, whose radius or position may no longer match the stored one.
  detail->removePlace(berlin);
  detail->removePlace(lyon);
  detail->removePlace(paris);
  EXPECT_TRUE(search->places().empty());
  // Taking away the last place widens the search to everywhere, so the footer must change in the
  // same step.
  EXPECT_EQ(footer(*detail),
            "A search with no location searches everywhere: each title once, in any location and with no radius. "
            "Add a city and choose how far from it to look.");
}

// The places list the form shows.
QListWidget* shownPlaces(const QWidget& form) {
  // There may be more than one list with this name while the form is redrawn, so the visible one
  // is taken. The form must be shown first, or the result is null.
  for (auto* list : form.findChildren<QListWidget*>("places")) {
    if (list->isVisible()) return list;
  }
  return nullptr;
}

// The places list keeps the keyboard focus and its current row while another field of the
// search is saved, and Return opens the current place, as a click does.
TEST_F(SearchFormTest, ThePlacesListKeepsTheKeyboardThroughASaveOfAnotherField) {
  auto search = addSearch("Data", {"Analyst"});
  auto lyon = place("Lyon", 45.76, 4.84, 25);
  auto paris = place("Paris", 48.86, 2.35, 40);
  search->setPlaces({lyon, paris});
  model->mainContext().save();
  auto detail = openForm(search);
  detail->show();
  QApplication::setActiveWindow(detail.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(detail.get()));
  // Looks the list up again at each use, because a save may replace it and a kept pointer would
  // then dangle.
  const auto places = [&] { return shownPlaces(*detail); };
  ASSERT_NE(places(), nullptr);
  places()->setFocus(Qt::TabFocusReason);
  // The second row, since a list that is built anew and starts at its first row would otherwise
  // pass.
  places()->setCurrentRow(1);
  ASSERT_TRUE(places()->hasFocus());

  // The name typed a moment ago is saved (the form's autosave does it a second later).
  search->setTitle("Data roles");
  model->mainContext().save();
  // Without this the checks would run before the form has seen the save, and would pass without
  // testing anything.
  ASSERT_TRUE(testing::settle());
  ASSERT_NE(places(), nullptr);
  EXPECT_TRUE(places()->hasFocus()) << "focus went to "
                                    << (QApplication::focusWidget()
                                            ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
  EXPECT_EQ(places()->currentRow(), 1);
  ASSERT_TRUE(QApplication::focusWidget());
  // Goes to the widget that has the focus, so the key opens a place only if the list really has
  // the keyboard.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // The form asks for the sheet through the model, which holds the place to edit; a new place
  // would have none.
  ASSERT_TRUE(model->placeSheet().has_value()) << "Return opened no place";
  ASSERT_TRUE(model->placeSheet()->place().has_value());
  EXPECT_EQ(model->placeSheet()->place()->name, "Paris");
  // Takes the request for the sheet back, so no sheet is left open when the form goes.
  model->setPlaceSheet(std::nullopt);
}

// Places saved in another order (as a drag or an assistant over MCP saves them) draw the list
// anew: the new list has the keyboard focus, with the same place current.
TEST_F(SearchFormTest, APlacesListDrawnAnewKeepsTheKeyboardAndItsCurrentPlace) {
  auto search = addSearch("Data", {"Analyst"});
  auto lyon = place("Lyon", 45.76, 4.84, 25);
  auto paris = place("Paris", 48.86, 2.35, 40);
  search->setPlaces({lyon, paris});
  model->mainContext().save();
  auto detail = openForm(search);
  detail->show();
  QApplication::setActiveWindow(detail.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(detail.get()));
  // Turns null when the old list is deleted, which is how the test below knows that it was
  // replaced.
  QPointer<QListWidget> before = shownPlaces(*detail);
  ASSERT_NE(before, nullptr);
  before->setFocus(Qt::TabFocusReason);
  // Paris stands in row 1 now and in row 0 after the change of order, so keeping the row number
  // alone would give Lyon.
  before->setCurrentRow(1);

  search->setPlaces({paris, lyon});
  model->mainContext().save();
  ASSERT_TRUE(testing::settle());
  QListWidget* after = shownPlaces(*detail);
  ASSERT_NE(after, nullptr);
  // Guards the meaning of the test: were the list merely refilled, the two checks below would say
  // nothing about a new one.
  ASSERT_TRUE(before.isNull()) << "the list was not drawn anew";
  EXPECT_TRUE(after->hasFocus()) << "focus went to " << testing::FocusMarks::focusedName();
  EXPECT_EQ(after->currentRow(), 0) << "Paris is no longer the current place";
}

TEST_F(SearchFormTest, OnceQuittingBeganNoEditReachesTheSearch) {
  auto search = addSearch("Data", {"Analyst"});
  auto lyon = place("Lyon", 45.76, 4.84, 25);
  auto paris = place("Paris", 48.85, 2.35, 25);
  search->setPlaces({lyon, paris});
  auto detail = openForm(search);
  // Closed after the form was opened, so the form itself is in working order and each of the edits
  // below is turned away on its own.
  coordinator().closeAdmission();

  detail->termsField()->setPlainText("Something else");
  detail->savePlace(place("Berlin", 52.5, 13.4, 10));
  detail->removePlace(lyon);
  detail->movePlaces({1}, 0);
  // Nothing needs to be waited for, because an accepted edit would be in the search at once.
  EXPECT_EQ(search->terms(), std::vector<std::string>{"Analyst"});
  EXPECT_EQ(SearchPlace::names(search->places()), (std::vector<std::string>{"Lyon", "Paris"}));

  // The sheet still opens, but disabled.
  model->setPlaceSheet(PlaceSheetTarget::newPlace());
  // The sheet is built as soon as the model asks for it, so it can be looked at straight away.
  ASSERT_NE(detail->placeSheet(), nullptr);
  EXPECT_FALSE(detail->placeSheet()->isEnabled());
  model->setPlaceSheet(std::nullopt);
}

TEST_F(SearchFormTest, ThePortalsSectionNamesEachPortalsState) {
  auto search = addSearch("Data", {"Analyst"});
  EXPECT_EQ(openForm(search)->portalRows().size(), 0u);
  {
    // The form is kept in a variable here, since the label looked up next belongs to it.
    auto detail = openForm(search);
    auto none = detail->portalsSection()->findChild<QLabel*>("no-portals");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "No portals are installed with this build.");
  }
  // Both switched off and not installed, so the row has to follow the rule that off comes first.
  Portal off;
  off.name = "city-jobs-search";
  off.isEnabled = false;
  off.needsInstall = true;
  // Its enabled flag is left alone, and the expected text shows that a portal counts as enabled by
  // default.
  Portal pending;
  pending.name = "jobindex";
  pending.needsInstall = true;
  Portal ready;
  ready.name = "job-search-tool-search";
  auto detail = openForm(search, {off, pending, ready});
  // The names are made from the portals' ids: the words "search" go, wherever they stand, and the
  // rest is capitalised. So "job-search-tool-search" becomes "Job Tool".
  EXPECT_EQ(detail->portalRows(), (std::vector<std::pair<QString, QString>>{
                                      {"City Jobs", "off"}, {"Jobindex", "needs install"}, {"Job Tool", "ready"}}));
}

// The line under the portals says which of them run the search: every ready one, only those
// an assistant gave it, or none, when it names none installed and so is never searched. A
// change saved elsewhere (an assistant's) moves it.
TEST_F(SearchFormTest, ThePortalsLineSaysWhichPortalsRunTheSearch) {
  Portal arbeitnow;
  arbeitnow.name = "arbeitnow-search";
  Portal remotive;
  remotive.name = "remotive-search";
  struct Case {
    std::vector<std::string> named;
    std::string line;
  };
  // One installed portal among those named is enough for the search to run, and the unknown one
  // beside it is then not mentioned. Only when none of them is installed does the line list the
  // names and say that no run searches it.
  const std::vector<Case> cases = {
      {{}, SearchRules::portalsNote},
      {{"remotive-search"}, "An assistant gave this search portals of its own: it runs only on Remotive."},
      // A portal named by its display name is the installed one, as a run reads it.
      {{"Arbeitnow", "stepstone"}, "An assistant gave this search portals of its own: it runs only on Arbeitnow."},
      {{"stepstone", "indeed"},
       "An assistant gave this search portals that are not installed (\u201cstepstone\u201d, \u201cindeed\u201d), "
       "so no run searches it. Ask it to give the search an installed portal, or none so that every ready portal "
       "runs it."},
  };
  auto search = addSearch("Data", {"Analyst"});
  // One form stays open through all the cases, so each line has to replace the one before it.
  auto detail = openForm(search, {arbeitnow, remotive});
  detail->show();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.named));
    {
      ModelContext other(*container);
      other.model<SearchQuery>(search->persistentModelID())->setPortals(c.named);
      other.save();
    }
    // First waits until the main context itself has the other context's change; only then can the
    // form be expected to show it.
    ASSERT_TRUE(spinUntil([&] { return search->portals() == c.named; }));
    auto* line = detail->portalsSection()->findChild<QLabel*>("portals-note");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(spinUntil([&] { return line->text().toStdString() == c.line; })) << line->text().toStdString();
    // A second form reads the search from the start, so the line built on opening and the one
    // updated in place cannot differ. The temporary form lives until the comparison is done.
    EXPECT_EQ(openForm(search, {arbeitnow, remotive})->portalsSection()->findChild<QLabel*>("portals-note")->text()
                  .toStdString(),
              c.line)
        << "as a form opened now shows it";
  }
}

// ---- run history ----

TEST_F(SearchFormTest, RunHistoryListsTheRunsThatCoveredTheSearchNewestFirst) {
  auto search = addSearch("Data", {"Analyst"});
  // The id of some other search. Its run must not be listed, which leaves three of the four runs.
  auto other = UUID();
  auto& context = model->mainContext();
  const auto now = instant::now();
  // Adds a run that began the given number of hours ago and, if finished, ended five minutes
  // later. The absent end is what makes a run count as still running.
  auto addRun = [&](std::chrono::hours ago, std::vector<SearchRunStat> stats, bool finished) {
    auto run = std::make_shared<ScrapeRun>();
    run->setStartedAt(now - ago);
    if (finished) run->setFinishedAt(now - ago + std::chrono::minutes(5));
    run->setSearchStats(std::move(stats));
    context.insert(run);
  };
  // The three numbers are found, new and scored, followed by the notes. The notes become further
  // lines of the row, after its time and its counters.
  addRun(std::chrono::hours(48), {{search->uuid(), "Data", 12, 3, 2, {"Portal A timed out", "Portal B refused"}}}, true);
  addRun(std::chrono::hours(24), {{other, "Other", 5, 5, 5, {}}}, true);
  addRun(std::chrono::hours(1), {{search->uuid(), "Data", 0, 0, 0, {}}}, true);
  addRun(std::chrono::hours(0), {{search->uuid(), "Data", 1, 1, 0, {}}}, false);
  context.save();

  model->setShowingSearchRuns(true);
  auto detail = openForm(search);
  ASSERT_NE(detail->runsPanel(), nullptr);
  EXPECT_FALSE(detail->inspector()->isHidden());
  // The panel reads in the background, so its rows can be relied on only once it says that it is
  // loaded.
  ASSERT_TRUE(spinUntil([&] { return detail->runsPanel()->isLoaded(); }));
  const auto texts = detail->runsPanel()->rowTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0][1], "running");
  // A run that found nothing shows one counter only, not three zeros.
  EXPECT_EQ(texts[1][1], "0 scored");
  // Time, counters and two notes, which makes four; the lines below index up to the last.
  ASSERT_EQ(texts[2].size(), 4u);
  EXPECT_EQ(texts[2][1].toStdString(), "12 found \u00b7 3 new \u00b7 2 scored");
  EXPECT_EQ(texts[2][2], "Portal A timed out");
  EXPECT_EQ(texts[2][3], "Portal B refused");
  EXPECT_EQ(texts[2][0].toStdString(), abbreviatedDateTime(now - std::chrono::hours(48)));

  // The running run's end, once saved, replaces "running" with its counters.
  auto runs = context.fetch<ScrapeRun>(FetchDescriptor<ScrapeRun>({}, {SortDescriptor("startedAt", SortOrder::reverse)}));
  // The newest run comes first in this order, and it is the one without an end.
  runs.front()->setFinishedAt(instant::now());
  context.save();
  ASSERT_TRUE(spinUntil([&] { return detail->runsPanel()->rowTexts()[0][1] != "running"; }));
  // The counters were in the store all the time and appear with the end. Nothing was scored, so
  // that part is left out.
  EXPECT_EQ(detail->runsPanel()->rowTexts()[0][1].toStdString(), "1 found \u00b7 1 new");

  // The panel was open, so the button closes it, and the choice goes into the model and not just
  // into the form.
  detail->runHistoryButton()->click();
  EXPECT_FALSE(model->isShowingSearchRuns());
  EXPECT_TRUE(detail->inspector()->isHidden());
}

TEST_F(SearchFormTest, ASearchNoRunCoveredShowsNoRunsYet) {
  auto search = addSearch("Data", {"Analyst"});
  SearchRunsPanel panel(*model, search->uuid());
  ASSERT_TRUE(spinUntil([&] { return panel.isLoaded(); }));
  // Loaded and empty together: before the read has ended there is no saying that a search has no
  // runs.
  EXPECT_TRUE(panel.showsEmptyState());
  EXPECT_TRUE(panel.entries().empty());
}

// A run history the store cannot read is said in its place, never drawn as an empty history
// (or as "No Runs Yet"); Try Again shows the runs once the store answers.
TEST_F(SearchFormTest, ARunHistoryTheStoreCannotReadIsSaidUntilItIsReadAgain) {
  auto search = addSearch("Data", {"Analyst"});
  auto run = std::make_shared<ScrapeRun>();
  run->setStartedAt(instant::now() - std::chrono::hours(1));
  run->setFinishedAt(instant::now());
  run->setSearchStats({{search->uuid(), "Data", 4, 2, 1, {}}});
  model->mainContext().insert(run);
  model->mainContext().save();

  // Set up before the panel is built, because the panel begins to read as soon as it exists.
  auto unreadable = std::make_unique<testing::UnreadableTable>(container->path().string(), "ScrapeRun");
  SearchRunsPanel panel(*model, search->uuid());
  ASSERT_TRUE(spinUntil([&] { return panel.unreadState() != nullptr; })) << "the failed read is not said";
  // A failed read does not count as loaded, so whoever waits for that alone would wait in vain.
  EXPECT_FALSE(panel.isLoaded());
  EXPECT_FALSE(panel.showsEmptyState()) << "drawn as No Runs Yet";
  // The page must be the one on top, not merely created: the panel keeps its pages in a stack.
  EXPECT_EQ(panel.findChild<QStackedWidget*>()->currentWidget(), panel.unreadState()) << "not shown";
  EXPECT_EQ(panel.unreadState()->title(), SearchRunsPanel::unreadTitle);
  const auto* said = panel.unreadState()->findChild<QLabel*>("unavailable-description");
  ASSERT_NE(said, nullptr);
  EXPECT_TRUE(said->text().startsWith("The store could not")) << said->text().toStdString();

  // Made readable before the click, since that click starts the only read expected here.
  unreadable.reset();
  QPushButton* again = nullptr;
  for (auto* button : panel.unreadState()->findChildren<QPushButton*>()) {
    if (button->text() == "Try Again") again = button;
  }
  ASSERT_NE(again, nullptr);
  again->click();
  // The second read runs in the background as well, so its result has to be waited for.
  ASSERT_TRUE(spinUntil([&] { return panel.isLoaded(); }));
  EXPECT_EQ(panel.unreadState(), nullptr);
  ASSERT_EQ(panel.rowTexts().size(), 1u);
  EXPECT_EQ(panel.rowTexts()[0][1].toStdString(), "4 found \u00b7 2 new \u00b7 1 scored");
}

// The machine moves to another zone while the history shows: the next check of the day reads
// the zone again, and each run's start time is written as that zone's clock shows it.
TEST_F(SearchFormTest, AfterAMoveToAnotherZoneRunTimesAreThatZones) {
  testing::UserZone user("Asia/Tokyo");
  auto search = addSearch("Data", {"Analyst"});
  // In Tokyo, nine hours ahead, this is 22:14 on the same day, and in New York, five hours behind
  // in early March, 08:14. The two texts must therefore differ.
  const Instant started = *instant::parseISO8601("2030-03-04T13:14:00Z");
  auto run = std::make_shared<ScrapeRun>();
  run->setStartedAt(started);
  run->setFinishedAt(started + std::chrono::minutes(5));
  run->setSearchStats({{search->uuid(), "Data", 4, 2, 1, {}}});
  model->mainContext().insert(run);
  model->mainContext().save();
  SearchRunsPanel panel(*model, search->uuid());
  ASSERT_TRUE(spinUntil([&] { return panel.isLoaded(); }));
  // Formatted while the zone is still Tokyo; the call depends on the zone set at the time and not
  // on the instant alone.
  const QString inTokyo = QString::fromStdString(abbreviatedDateTime(started));
  ASSERT_EQ(panel.rowTexts().at(0).at(0), inTokyo);

  ::setenv("TZ", "America/New_York", 1);
  DailyScheduler scheduler(*model);
  // Changing the variable is not enough by itself. This check is what reads the zone again and
  // lets the open history know.
  scheduler.checkNow();
  // Must come after the check, or the text would still be the old zone's and the wait below would
  // pass at once.
  const QString inNewYork = QString::fromStdString(abbreviatedDateTime(started));
  // If both zones gave the same text, the wait could not tell an updated row from an old one.
  ASSERT_NE(inNewYork, inTokyo);
  EXPECT_TRUE(spinUntil([&] { return panel.rowTexts().at(0).at(0) == inNewYork; }))
      << "still " << panel.rowTexts().at(0).at(0).toStdString();
}

TEST_F(SearchFormTest, RunsSavedWhileTheHistoryIsBeingReadAllShowUp) {
  auto search = addSearch("Data", {"Analyst"});
  auto& context = model->mainContext();
  // Built before any run exists, so all of the rows have to come through notices of later saves.
  SearchRunsPanel panel(*model, search->uuid());
  // Each save asks for a read, most of them while one is still running.
  const auto start = instant::now() - std::chrono::hours(30);
  for (int i = 0; i < 12; ++i) {
    auto run = std::make_shared<ScrapeRun>();
    run->setStartedAt(start + std::chrono::hours(i));
    run->setFinishedAt(start + std::chrono::hours(i) + std::chrono::minutes(1));
    // The loop's number serves as the number found, so that each row can be told from the others.
    run->setSearchStats({{search->uuid(), "Data", i, 0, 0, {}}});
    context.insert(run);
    context.save();
    // Lets notices through in rounds 0, 4 and 8 only, so that the saves in between pile up behind
    // a read that is under way.
    if (i % 4 == 0) QApplication::processEvents();
  }
  ASSERT_TRUE(spinUntil([&] { return panel.rowTexts().size() == 12u; }))
      << "rows shown: " << panel.rowTexts().size();
  // Newest first: the last run saved found 11.
  EXPECT_EQ(panel.rowTexts().front()[1].toStdString(), "11 found \u00b7 0 new");
  // The run of round 0 found nothing, and so shows the short form of the counters.
  EXPECT_EQ(panel.rowTexts().back()[1].toStdString(), "0 scored");

  // A save whose notice comes while a read runs that began before it: the read does not
  // hold it, so another read must follow. Many runs make the read last long enough.
  for (int i = 0; i < 3000; ++i) {
    auto run = std::make_shared<ScrapeRun>();
    // All of them lie before the first of the twelve, so the order of the rows shown does not
    // change.
    run->setStartedAt(start - std::chrono::hours(1 + i));
    // They belong to another search, so they make the read longer without adding a row.
    run->setSearchStats({{UUID(), "Other", 1, 1, 1, {"A note of some length about a portal."}}});
    context.insert(run);
  }
  context.save();
  // Waits for the background jobs as well, not only the rows, so that the read started below is
  // the only one running.
  ASSERT_TRUE(spinUntil([&] { return panel.rowTexts().size() == 12u && korvani::detail::jobsInFlight() == 0; }));
  // Limited to one and sorted newest first, so this is the run from round 11.
  auto newest = context.fetch<ScrapeRun>(FetchDescriptor<ScrapeRun>({}, {SortDescriptor("startedAt", SortOrder::reverse)}, 1));
  newest.front()->setSearchStats({{search->uuid(), "Data", 40, 0, 0, {}}});
  context.save();
  QApplication::processEvents();  // the notice: a read starts
  // Gives the read time to begin, so that the next save falls into it and not before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The value differs from the one saved a moment ago, so the row tells whether the later read
  // took place or the panel stopped at 40.
  newest.front()->setSearchStats({{search->uuid(), "Data", 41, 0, 0, {}}});
  context.save();
  ASSERT_TRUE(spinUntil([&] { return panel.rowTexts().front()[1].toStdString() == "41 found \u00b7 0 new"; },
                        std::chrono::seconds(5)))
      << panel.rowTexts().front()[1].toStdString();

  // A panel that goes while its read runs is left alone by the read's answer.
  auto gone = std::make_unique<SearchRunsPanel>(*model, search->uuid());
  // Destroyed straight after it was built, while its first read is still on its way.
  gone.reset();
  // The answer comes after the panel has gone. Waiting for the jobs to end makes sure that it
  // arrives within this test.
  ASSERT_TRUE(spinUntil([] { return korvani::detail::jobsInFlight().load() == 0; }));
}

// A long history is handed to the list a screenful at a time as it scrolls, so choosing a
// search measures a few rows, not a year of them; a new read keeps the rows handed out.
TEST(SearchRunsModelTest, RowsAreHandedOutAScreenfulAtATime) {
  // The newest line carries its own text, which marks the lists apart, and the others are named by
  // their position.
  auto lines = [](std::size_t count, const QString& newest) {
    std::vector<SearchRunLine> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({i == 0 ? newest : QString::number(i), "1 found", {}});
    return out;
  };
  SearchRunsModel model;
  model.setLines(lines(100, "a"));
  const int screenful = static_cast<int>(SearchRunsModel::rowsAtOnce);
  EXPECT_EQ(model.rowCount(), screenful);
  // The model holds the whole history from the beginning; only the number of rows it admits to the
  // view grows.
  EXPECT_EQ(model.lines().size(), 100u);
  std::vector<int> counts;
  while (model.canFetchMore({})) {
    model.fetchMore({});
    counts.push_back(model.rowCount());
  }
  // The first fetch doubles the rows and the second reaches the end, cut off at 100. That holds
  // for a screenful from 34 to 49, so a change of that size beyond these limits needs another
  // count here.
  EXPECT_EQ(counts, (std::vector<int>{2 * screenful, 100}));
  model.setLines(lines(101, "b"));
  // One more line than before, but still 100 rows: falling back to a screenful would throw away
  // the user's place in the list.
  EXPECT_EQ(model.rowCount(), 100);
  model.setLines(lines(3, "c"));
  // A shorter history limits the rows handed out, as none may point past the last line.
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_FALSE(model.canFetchMore({}));
}

TEST_F(SearchFormTest, RunHistoryRowsWrapLongNotesAndDrawEveryLineInsideTheirRow) {
  auto search = addSearch("Data", {"Analyst"});
  auto& context = model->mainContext();
  const std::string note =
      "The portal answered with an error page three times in a row, so this search got no postings from it "
      "today; the next daily run asks it again.";
  const auto now = instant::now();
  for (int i = 0; i < 2; ++i) {
    auto run = std::make_shared<ScrapeRun>();
    // Round 0 is the older run and has the note, so it is listed second, and the plain one comes
    // first.
    run->setStartedAt(now - std::chrono::hours(2 - i));
    run->setFinishedAt(now - std::chrono::hours(2 - i) + std::chrono::minutes(5));
    run->setSearchStats({{search->uuid(), "Data", 4, 2, 1, i == 0 ? std::vector<std::string>{note} : std::vector<std::string>{}}});
    context.insert(run);
  }
  context.save();

  SearchRunsPanel panel(*model, search->uuid());
  // Narrow on purpose, so that the note cannot fit on one line or two.
  panel.resize(260, 600);
  panel.show();
  ASSERT_TRUE(spinUntil([&] { return panel.isLoaded(); }));
  // Being loaded is not enough: the list lays its rows out later, and until then a row has no
  // height.
  ASSERT_TRUE(spinUntil([&] {
    QApplication::processEvents();
    return panel.listView()->visualRect(panel.listView()->model()->index(1, 0)).height() > 0;
  }));
  QListView* list = panel.listView();
  const QRect withNote = list->visualRect(list->model()->index(1, 0));  // the older run, listed second
  const QRect plain = list->visualRect(list->model()->index(0, 0));
  // The row with the note begins at or below the end of the one above it.
  EXPECT_GE(withNote.top(), plain.bottom()) << "rows overlap";

  const QImage image = list->viewport()->grab().toImage();
  // Taken near the lower right corner, beneath the two rows, where nothing is drawn. Every pixel
  // that differs from it counts as ink.
  const QRgb background = image.pixel(image.width() - 2, image.height() - 2);
  // The bands of text inside a row: runs of pixel lines holding ink, and the last inked line.
  auto bands = [&](const QRect& rect) {
    int count = 0;
    int lastInk = -1;
    bool inInk = false;
    // A band begins where a line of pixels with ink follows one without, so each line of text
    // counts once. Both limits of the image are kept, because a row may reach past the visible
    // part.
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
      bool ink = false;
      for (int x = rect.left(); x <= rect.right() && x < image.width() && !ink; ++x) ink = image.pixel(x, y) != background;
      if (ink && !inInk) ++count;
      if (ink) lastInk = y;
      inInk = ink;
    }
    return std::pair{count, lastInk};
  };
  const auto [plainBands, plainInk] = bands(plain);
  EXPECT_EQ(plainBands, 2) << "start time and counters";
  const auto [noteBands, noteInk] = bands(withNote);
  // Two bands as in the plain row, and at least three more for the note.
  EXPECT_GE(noteBands, 5) << "start time, counters and a note wrapped to three lines or more at this width";
  // Ink on the very last line of the row would mean that the text goes on below it and is cut.
  EXPECT_LT(noteInk, withNote.bottom()) << "the note's last line is cut by the row's height";
  // The row must have grown by more than three lines of the caption font, so the room comes from
  // the row's height and not from text drawn closer together.
  EXPECT_GT(withNote.height(), plain.height() + 3 * QFontMetrics(Theme::font(TextStyle::caption)).height());
}

TEST_F(SearchFormTest, TheSearchesPageRenders) {
  testing::TemporaryFolder shots;
  auto search = addSearch("Senior data roles", {"Data engineer", "Analyst"});
  search->setPlaces({place("Lyon", 45.76, 4.84, 30)});
  // Opens the run history as well, so the picture includes the panel beside the form.
  model->setShowingSearchRuns(true);
  model->setSelection(search->persistentModelID());
  QWidget page;
  auto* layout = new QHBoxLayout(&page);
  // The layout hands both views to the page, which deletes them with itself.
  layout->addWidget(new SearchesList(*model));
  // The stretch gives the spare width to the form, and the list keeps the width it asks for.
  layout->addWidget(new SearchDetail(*model, [] { return std::vector<Portal>{}; }), 1);
  page.resize(1100, 700);
  page.show();
  QApplication::processEvents();
  const QImage image = page.grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(QString::fromStdString((shots / "searches.png").string())));
}

}  // namespace
}  // namespace korvani

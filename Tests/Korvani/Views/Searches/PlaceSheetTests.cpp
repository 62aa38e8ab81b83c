/*
 * Drives the dialog that adds or edits a search location through its two steps, choosing a city
 * and setting a radius, and checks what it hands to its save callback. The fixture pairs the sheet
 * with a fake city search and an executor whose clock and queue the test moves by hand, so a
 * lookup runs in a fixed order: set the text, advance 300 ms, answer the stored completion, drain
 * the main queue. Two tests put a gazetteer behind the sheet instead and wait for its worker's
 * answer. Saved places collect in one vector of the fixture, which must be cleared before a test
 * looks for exactly one save in a further round.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/UI/AppStyle.h"
#include "Korvani/Views/Searches/PlaceSheet.h"
#include "Support/FocusMarks.h"
#include "Support/ManualMainExecutor.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::ManualMainExecutor;
using testing::TemporaryFolder;

// Keeps each query and its completion instead of answering, so a test decides when a lookup ends,
// with what result, or that it ends after the sheet is gone.
class FakeSearch final : public AddressSearch {
 public:
  void start(std::string query, Completion completion) override {
    queries.push_back(std::move(query));
    completions.push_back(std::move(completion));
  }
  // Entry i here belongs to completion i until a test clears the completions alone; after that
  // only the last completion is safe to pair with the last query.
  std::vector<std::string> queries;
  std::vector<Completion> completions;
};

// The name also goes into the address as its second part. Whether the address line begins with the
// name is what decides between one and two labels in a row: "Berlin" with "Berlin, Germany" needs
// one.
MapItem city(const std::string& name, const std::string& address, double latitude, double longitude) {
  return MapItem{name, MapAddress{address, name}, latitude, longitude};
}

// Each call makes a new id, so a place that is meant to be the same one must be copied, not built
// again.
SearchPlace place(std::string name, std::optional<double> latitude, std::optional<double> longitude,
                  std::int64_t radiusKm) {
  return SearchPlace{UUID(), std::move(name), latitude, longitude, radiusKm};
}

// Holds the sheet's collaborators outside the sheet, so a test can still reach the search, the
// executor and the saved places after the sheet has closed or been destroyed.
class PlaceSheetTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSearch> search = std::make_shared<FakeSearch>();
  std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
  // Filled by the sheet's save callback. An empty vector proves that nothing was handed on, and
  // open() does not empty it.
  std::vector<SearchPlace> saved;
  // Declared last so that it is destroyed first: its callback writes to the vector above through
  // the captured fixture.
  std::unique_ptr<PlaceSheet> sheet;

  // Builds and shows a sheet without blocking, as an exec() call would. The former sheet is
  // destroyed by the assignment, so widget pointers taken from it must be fetched again. With no
  // place to edit, the sheet is in its adding mode.
  PlaceSheet& open(std::optional<SearchPlace> editing = std::nullopt, std::vector<SearchPlace> existing = {}) {
    sheet = std::make_unique<PlaceSheet>(
        std::move(editing), std::move(existing), [this](const SearchPlace& place) { saved.push_back(place); }, search,
        main);
    sheet->show();
    QApplication::processEvents();
    return *sheet;
  }

  // The accessors look widgets up by object name on each call, so they follow the present sheet.
  // They return null when the name is missing, and most callers use the result unchecked.
  QLineEdit* field() const { return sheet->findChild<QLineEdit*>("place-search"); }
  QStackedWidget* results() const { return sheet->findChild<QStackedWidget*>("place-results"); }
  // The pages of the result area are told apart by their object names, so these names are part of
  // what the tests rely on.
  QString resultPage() const { return results()->currentWidget()->objectName(); }
  QListWidget* hitList() const { return sheet->findChild<QListWidget*>("hits"); }
  QSlider* slider() const { return sheet->findChild<QSlider*>("place-radius-slider"); }
  QString radiusShown() const { return sheet->findChild<QLabel*>("radius-value")->text(); }
  QString note() const { return sheet->findChild<QLabel*>("note")->text(); }
  // Finds the heading by its text, one of the two it may have. An empty string comes back when
  // neither label exists, which then fails the comparison in the test.
  QString title() const {
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
      if (label->text() == "Add a Location" || label->text() == "Edit Location") return label->text();
    }
    return {};
  }
  // Matches the full text and returns null when there is no such button; one test uses that null
  // to show that an adding sheet has no "Save".
  QPushButton* button(const QString& text) const {
    for (QPushButton* candidate : sheet->findChildren<QPushButton*>()) {
      if (candidate->text() == text) return candidate;
    }
    return nullptr;
  }
  // Qt counts a widget as visible only when its ancestors are shown too. False also comes back for
  // a name that does not exist, so a check for false needs a matching check for true elsewhere to
  // mean much.
  bool visible(const char* name) const {
    QWidget* widget = sheet->findChild<QWidget*>(name);
    return widget && widget->isVisible();
  }

  // Types into the city field, lets typing pause and answers the search.
  void findCities(const QString& text, std::vector<MapItem> items) {
    // Setting the text starts the lookup's pause; the query goes out only once 300 ms have passed
    // on the manual clock.
    field()->setText(text);
    main->advance(300ms);
    // In a helper this assertion leaves the helper alone, and the test goes on to its next line.
    ASSERT_FALSE(search->completions.empty());
    // The last completion belongs to the text just set, even when earlier rounds left theirs
    // behind. The null second argument goes with an answer that carries results.
    search->completions.back()(std::move(items), nullptr);
    // The answer reaches the sheet as a job on the main queue, so the rows are there only after
    // this.
    main->drain();
  }
  void pick(int row) {
    ASSERT_LT(row, hitList()->count());
    // A real click on the row, through the list's viewport.
    QWidget* viewport = hitList()->viewport();
    // The item's rectangle is in viewport coordinates, which is why the events go to the viewport
    // and not to the list itself.
    const QPointF at = hitList()->visualItemRect(hitList()->item(row)).center();
    const QPointF global = viewport->mapToGlobal(at);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &down);
    // On release the button is named as the cause but is no longer among the buttons held down, as
    // Qt reports a real release.
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &up);
    QApplication::processEvents();
  }
  void press(int key) {
    // The sheet remembers its focus widget even when its window is not active, so this works
    // without activating the window. A key the target ignores travels up to the dialog, where
    // Return reaches the default button and Escape rejects.
    QWidget* target = sheet->focusWidget() ? sheet->focusWidget() : sheet.get();
    // Sends the press without a release, which is enough for Return and Escape in a dialog; a
    // button's Space acts on the release and would do nothing here.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QApplication::processEvents();
  }
};

TEST_F(PlaceSheetTest, OpensToAddInTheSearchStep) {
  open();
  EXPECT_EQ(title(), "Add a Location");
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->width(), PlaceSheet::sheetWidth);
  EXPECT_TRUE(visible("place-search"));
  EXPECT_FALSE(visible("place-map"));
  EXPECT_EQ(field()->text(), "");
  EXPECT_EQ(field()->placeholderText(), QString::fromUtf8("Copenhagen, Berlin, Austin…"));
  EXPECT_EQ(sheet->focusWidget(), field());
  EXPECT_EQ(resultPage(), "search-for-a-city");
  EXPECT_FALSE(button("Add")->isEnabled());
  EXPECT_EQ(button("Save"), nullptr);
  // The button exists from the start and is merely hidden, unlike "Save", which is missing
  // altogether from a sheet that adds.
  EXPECT_FALSE(button("Change City")->isVisible());
}

// Walks through the pages of the result area in the order a user meets them: searching at once,
// hits after the answer, nothing found, and the prompt again.
TEST_F(PlaceSheetTest, ResultAreaFollowsTheLookup) {
  open();
  field()->setText("Be");
  // The page changes before the pause is over and before any query has gone out.
  EXPECT_EQ(resultPage(), "searching");
  main->advance(300ms);
  // Stops the test here if no query went out, since the next line indexes the first completion.
  ASSERT_EQ(search->queries, std::vector<std::string>{"Be"});
  search->completions[0]({city("Berlin", "Berlin, Germany", 52.52, 13.40), city("Tiergarten", "Berlin, Germany", 52.51, 13.36)},
                         nullptr);
  main->drain();
  EXPECT_EQ(resultPage(), "hits");
  ASSERT_EQ(hitList()->count(), 2);
  // The second row carries a detail line; the first does not repeat its name.
  EXPECT_EQ(hitList()->itemWidget(hitList()->item(0))->findChildren<QLabel*>().size(), 1);
  EXPECT_EQ(hitList()->itemWidget(hitList()->item(1))->findChildren<QLabel*>().size(), 2);

  field()->setText("Bezzz");
  main->advance(300ms);
  // The second lookup has its own completion, so index 1 answers "Bezzz" and not "Be".
  search->completions[1]({}, nullptr);
  main->drain();
  EXPECT_EQ(resultPage(), "found-nothing");
  bool named = false;
  for (QLabel* label : results()->currentWidget()->findChildren<QLabel*>()) {
    // Looks for the label by its text, because the message has to quote what was typed.
    named = named || label->text() == QString::fromUtf8("No Results for “Bezzz”");
  }
  EXPECT_TRUE(named);

  field()->setText("B");
  // One character is too short to look up: the prompt returns at once, without the clock moving.
  EXPECT_EQ(resultPage(), "search-for-a-city");
}

// Through the offline city search over real rows: a user who types the local name sees the
// big city first, named both ways, and the place is saved under the city's plain name.
TEST_F(PlaceSheetTest, TypingALocalNameFindsTheBigCityAndSavesItsPlainName) {
  // Lets go of the fake, so the search step cannot be answered by it; the sheet below gets a
  // gazetteer read from the fixture table.
  search = nullptr;
  sheet = std::make_unique<PlaceSheet>(
      std::nullopt, std::vector<SearchPlace>{}, [this](const SearchPlace& place) { saved.push_back(place); },
      std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{
          std::filesystem::path(KORVANI_SOURCE_DIR) / "Tests" / "Fixtures" / "cities-sample.tsv"}),
      main);
  sheet->show();
  QApplication::processEvents();

  field()->setText(QString::fromUtf8("München"));
  main->advance(300ms);
  // The worker's answer is a job posted to the main thread.
  while (sheet->lookup().isSearching() && main->waitForPosted()) main->drain();
  ASSERT_EQ(resultPage(), "hits");
  ASSERT_EQ(hitList()->count(), 2);
  // Gives the texts of a row's labels. A list with one entry therefore also proves that the row
  // has no detail line.
  const auto rowText = [this](int row) {
    QStringList texts;
    for (QLabel* label : hitList()->itemWidget(hitList()->item(row))->findChildren<QLabel*>()) texts << label->text();
    return texts;
  };
  EXPECT_EQ(rowText(0), QStringList{QString::fromUtf8("Munich (München), Bavaria, Germany")});
  EXPECT_EQ(rowText(1), QStringList{QString::fromUtf8("Münchenstein, Basel-Landschaft, Switzerland")});

  pick(0);
  ASSERT_TRUE(sheet->isRadiusStep());
  button("Add")->click();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Munich, Bavaria, Germany");
  // Compared exactly, because the coordinates are meant to pass from the table to the saved place
  // without any rounding.
  EXPECT_EQ(saved[0].latitude, 48.13743);
  EXPECT_EQ(saved[0].longitude, 11.57549);
}

// Regions and countries typed bare into the sheet, over the table setup builds: the area the
// name means comes first and is the current row, the towns of that name after it (in its own
// country too: the California in Maryland); picked, it is added by its name alone, without a
// radius.
TEST_F(PlaceSheetTest, ARegionOrCountryTypedBareIsOfferedFirstAndAddedByName) {
  std::optional<std::filesystem::path> file;
  for (const auto& location : Gazetteer::standardLocations()) {
    // There is no break, so the last of the standard locations that holds a file is the one used.
    if (std::filesystem::is_regular_file(location)) file = location;
  }
  ASSERT_TRUE(file) << "The city table is missing from " << Gazetteer::standardLocations().front()
                    << "; scripts/setup.sh builds it.";
  const auto table = std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{*file});
  ASSERT_NE(table->table(), nullptr);
  struct Case {
    // The text as typed, which may differ from the area's name in case: "kent" must still offer
    // "Kent".
    const char* typed;
    const char* area;
    bool towns;  // towns of that very name follow
  };
  for (const Case& c : std::vector<Case>{{"England", "England", true},
                                         {"Texas", "Texas", true},
                                         {"kent", "Kent", true},
                                         {"Armenia", "Armenia", true},
                                         {"Bavaria", "Bavaria", false},
                                         {"Peru", "Peru", true},
                                         {"California", "California", true},
                                         // A state a smaller town of its country took the name of.
                                         {"Wyoming", "Wyoming", true},
                                         // Regions by their own names, some with a village abroad.
                                         {"Sachsen", "Sachsen", false},
                                         {"Thüringen", "Thüringen", true},
                                         {"Tirol", "Tirol", true},
                                         {"Lombardia", "Lombardia", false},
                                         {"Andalucía", "Andalucía", true},
                                         // Counties held in parts, or under their own name only.
                                         {"Cheshire", "Cheshire", true},
                                         {"Rutland", "Rutland", true}}) {
    SCOPED_TRACE(c.typed);
    saved.clear();
    sheet = std::make_unique<PlaceSheet>(
        std::nullopt, std::vector<SearchPlace>{}, [this](const SearchPlace& place) { saved.push_back(place); }, table,
        main);
    sheet->show();
    // Needed for the hasFocus() checks below, since a widget has the focus only in the active
    // window.
    QApplication::setActiveWindow(sheet.get());
    QApplication::processEvents();
    // The literals hold UTF-8, so names such as "Thüringen" must be decoded as such.
    field()->setText(QString::fromUtf8(c.typed));
    main->advance(300ms);
    while (sheet->lookup().isSearching() && main->waitForPosted()) main->drain();
    ASSERT_EQ(resultPage(), "hits");
    ASSERT_GE(hitList()->count(), 1);
    const auto& hits = sheet->lookup().hits();
    EXPECT_EQ(hits.front().title, std::string(c.area) + " \u2014 searched by name");
    // A screen reader is given the same words as the row shows, including the remark that the area
    // is searched by name.
    EXPECT_EQ(hitList()->item(0)->data(Qt::AccessibleTextRole).toString().toStdString(), hits.front().title);
    EXPECT_EQ(hitList()->currentRow(), 0) << "the area is the current row";
    // Skips the area itself and asks whether some later hit has exactly that name. The comma ends
    // the name: "Peru," matches a town called Peru but not one whose name merely begins so.
    EXPECT_EQ(std::any_of(hits.begin() + 1, hits.end(), [&](const CityLookup::Hit& hit) {
                return hit.name.starts_with(std::string(c.area) + ",");
              }),
              c.towns);

    // Tab to the rows and Return picks the current one: the area, with nothing to set, and the
    // next Return adds it.
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Tab);
    ASSERT_TRUE(hitList()->hasFocus());
    QTest::keyClick(hitList(), Qt::Key_Return);
    // An area leads to a step of its own, apart from the radius step, with neither map nor slider.
    ASSERT_TRUE(sheet->isAreaStep());
    EXPECT_FALSE(sheet->isRadiusStep());
    EXPECT_TRUE(saved.empty()) << "picking is not adding";
    EXPECT_FALSE(visible("place-map"));
    EXPECT_FALSE(visible("place-radius"));
    EXPECT_EQ(note(), "Searched by its name, with no radius.");
    ASSERT_TRUE(button("Add")->isEnabled());
    // With nothing to set, the focus goes straight to "Add", so that the next Return is enough.
    EXPECT_EQ(sheet->focusWidget(), button("Add"));
    press(Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, c.area);
    // An area is stored without coordinates and with radius 0, the form in which a search takes a
    // place by its name.
    EXPECT_FALSE(saved[0].latitude);
    EXPECT_FALSE(saved[0].longitude);
    EXPECT_EQ(saved[0].radiusKm, 0);
  }
}

TEST_F(PlaceSheetTest, PickingACityLeadsToTheRadiusStepAndAddHandsItOn) {
  open();
  findCities("Berl", {city("Berlin", "Berlin, Germany", 52.52437, 13.41053)});
  pick(0);

  ASSERT_TRUE(sheet->isRadiusStep());
  EXPECT_TRUE(visible("place-map"));
  EXPECT_FALSE(visible("place-search"));
  EXPECT_TRUE(button("Change City")->isVisible());
  EXPECT_EQ(radiusShown(), "25 km");
  EXPECT_EQ(note(), "Postings further than 25 km from Berlin, Germany are left out.");
  ASSERT_TRUE(sheet->camera().region);
  EXPECT_DOUBLE_EQ(sheet->camera().region->latitude, 52.52437);
  // The view spans 2.6 times the radius: 25 km × 2.6 = 65 km, given in metres.
  EXPECT_DOUBLE_EQ(sheet->camera().region->latitudinalMeters, 65'000);
  EXPECT_DOUBLE_EQ(sheet->camera().region->longitudinalMeters, 65'000);
  ASSERT_TRUE(button("Add")->isEnabled());

  // Goes to the widget with the focus and from there to the default button, so it checks the
  // keyboard path to "Add" and not a direct click.
  press(Qt::Key_Return);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Berlin, Germany");
  EXPECT_EQ(saved[0].latitude, 52.52437);
  EXPECT_EQ(saved[0].longitude, 13.41053);
  EXPECT_EQ(saved[0].radiusKm, 25);
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  EXPECT_FALSE(sheet->isVisible());
}

// A keyboard user: Tab from the city field to the rows, Return or keypad Enter on one picks its
// city and nothing more; "Add" answers the next Return, from the radius the focus is on then.
TEST_F(PlaceSheetTest, ReturnOnARowPicksItsCityAndAddsNothingYet) {
  // The keypad's Enter is a key code of its own and comes with the keypad modifier, so it has to
  // be tried apart from Return.
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
                                       std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "keypad Enter");
    saved.clear();
    open();
    QApplication::setActiveWindow(sheet.get());
    findCities("Berl", {city("Berlin", "Berlin, Germany", 52.52437, 13.41053),
                        city("Berlingen", "Berlingen, Thurgau, Switzerland", 47.67, 8.97)});
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Tab);
    ASSERT_TRUE(hitList()->hasFocus());
    // Moves off the first row, so that the pick can be told from one that takes the first hit
    // regardless of the current row.
    hitList()->setCurrentRow(1);
    QTest::keyClick(hitList(), key, modifiers);
    ASSERT_TRUE(sheet->isRadiusStep());
    EXPECT_TRUE(saved.empty()) << "picking is not adding";
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(note(), "Postings further than 25 km from Berlingen, Thurgau, Switzerland are left out.");
    EXPECT_EQ(sheet->focusWidget(), slider());
    // Sent to the slider, which has no use for Return; the key goes on to the dialog and its
    // default button.
    press(Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Berlingen, Thurgau, Switzerland");
  }
}

TEST_F(PlaceSheetTest, EditingStartsFromThePlaceAndKeepsItsId) {
  // The stored radius, the text shown for it and the radius saved when the user touches nothing.
  struct Case {
    const char* label;
    std::int64_t stored;
    QString shown;
    std::int64_t savedKm;
  };
  // Without the slider the stored radius is kept as it is, also off the 5 km step or
  // beyond the slider's end; no radius starts at 25.
  for (const Case& c : {Case{"40 km", 40, "40 km", 40}, Case{"no radius", 0, "25 km", 25},
                        Case{"off the step", 7, "7 km", 7}, Case{"past the end", 300, "300 km", 300}}) {
    saved.clear();
    const SearchPlace edited = place("Austin, Texas, United States", 30.26715, -97.74306, c.stored);
    // The edited place is also in the list of existing ones, at the very same coordinates. That
    // "Save" stays enabled shows that a place is not held against itself.
    open(edited, {edited});
    EXPECT_EQ(title(), "Edit Location") << c.label;
    ASSERT_TRUE(sheet->isRadiusStep()) << c.label;
    EXPECT_EQ(radiusShown(), c.shown) << c.label;
    EXPECT_NE(sheet->focusWidget(), field()) << c.label;
    ASSERT_TRUE(button("Save")->isEnabled()) << c.label;
    button("Save")->click();
    ASSERT_EQ(saved.size(), 1u) << c.label;
    EXPECT_EQ(saved[0].id, edited.id) << c.label;
    EXPECT_EQ(saved[0].radiusKm, c.savedKm) << c.label;
  }

  // The camera spans 2.6 times the radius each way: 104 km for 40 km.
  const SearchPlace edited = place("Austin, Texas, United States", 30.26715, -97.74306, 40);
  open(edited, {edited});
  ASSERT_TRUE(sheet->camera().region);
  EXPECT_DOUBLE_EQ(sheet->camera().region->latitudinalMeters, 104'000);
  EXPECT_DOUBLE_EQ(sheet->camera().region->longitudinalMeters, 104'000);
  // The view is centred on the stored place without a lookup, since its coordinates are already
  // known.
  EXPECT_DOUBLE_EQ(sheet->camera().region->longitude, -97.74306);
}

TEST_F(PlaceSheetTest, EditingAPlaceWithoutCoordinatesNeedsACityFirst) {
  // A place known by name alone cannot have a radius, so the sheet opens in the search step
  // although it is editing.
  const SearchPlace legacy = place("Zurich", std::nullopt, std::nullopt, 0);
  const SearchPlace other = place("Basel, Switzerland", 47.56, 7.57, 20);
  open(legacy, {other, legacy});
  EXPECT_FALSE(sheet->isRadiusStep());
  EXPECT_TRUE(visible("place-search"));
  EXPECT_EQ(field()->text(), "");
  EXPECT_NE(sheet->focusWidget(), field());
  EXPECT_FALSE(button("Save")->isEnabled());
  // "Save" is disabled, so Return must neither save nor close the sheet.
  press(Qt::Key_Return);
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(sheet->isVisible());

  // Its own name does not count as a duplicate of itself.
  findCities("Zurich", {city("Zürich", "Zürich, Switzerland", 47.36667, 8.55)});
  pick(0);
  ASSERT_TRUE(button("Save")->isEnabled());
  button("Save")->click();
  ASSERT_EQ(saved.size(), 1u);
  // The name and coordinates are new, but the id stays, so the owner can replace the old entry in
  // place. The stored radius of 0 becomes the 25 km a place without a radius starts with.
  EXPECT_EQ(saved[0].id, legacy.id);
  EXPECT_EQ(saved[0].name, "Zürich, Switzerland");
  EXPECT_EQ(saved[0].radiusKm, 25);
}

TEST_F(PlaceSheetTest, APlaceAtTheSameSpotCannotBeAddedTwice) {
  struct Case {
    const char* label;
    SearchPlace other;
    bool duplicate;
  };
  // The picked city lies at 52.5244, 13.4105. The first place is 0.0034 and 0.0015 degrees away
  // and counts as the same spot; the second is 0.005 away in latitude and does not. A place
  // without coordinates is compared by its name, ignoring case.
  const std::vector<Case> cases = {
      {"within 0.005 degrees", place("Berlin Mitte", 52.5210, 13.4090, 10), true},
      {"0.005 degrees off in latitude", place("Pankow", 52.5294, 13.41053, 10), false},
      {"a name without coordinates, other case", place("BERLIN, GERMANY", std::nullopt, std::nullopt, 0), true},
      {"another name without coordinates", place("Potsdam", std::nullopt, std::nullopt, 0), false},
  };
  for (const Case& c : cases) {
    saved.clear();
    // Emptied so that the check in findCities speaks for this round; a completion left from the
    // round before would satisfy it.
    search->completions.clear();
    open(std::nullopt, {c.other});
    findCities("Berlin", {city("Berlin", "Berlin, Germany", 52.5244, 13.4105)});
    pick(0);
    ASSERT_TRUE(sheet->isRadiusStep()) << c.label;
    EXPECT_EQ(button("Add")->isEnabled(), !c.duplicate) << c.label;
    EXPECT_EQ(sheet->findChild<QLabel*>("note-warning")->isVisible(), c.duplicate) << c.label;
    if (c.duplicate) {
      // The warning names the place already in the search, "Berlin Mitte", and not the city just
      // picked.
      EXPECT_EQ(note(), QString("This search already looks in %1.").arg(QString::fromStdString(c.other.name)))
          << c.label;
      press(Qt::Key_Return);
      EXPECT_TRUE(saved.empty()) << c.label;
    } else {
      EXPECT_EQ(note(), "Postings further than 25 km from Berlin, Germany are left out.") << c.label;
    }
  }
}

TEST_F(PlaceSheetTest, TheSliderSnapsToFiveKilometres) {
  // The slider counts in tenths, so tick 374 is 37.4 km, which goes down to 35, and tick 375 is
  // 37.5 km, which goes up to 40.
  struct Case {
    int ticks;  // tenths of a kilometre
    double radius;
  };
  for (const Case& c : {Case{374, 35}, Case{375, 40}, Case{50, 5}, Case{2000, 200}, Case{1224, 120}, Case{1226, 125}}) {
    saved.clear();
    search->completions.clear();
    open();
    findCities("Oslo", {city("Oslo", "Oslo, Norway", 59.91273, 10.74609)});
    pick(0);
    slider()->setValue(c.ticks);
    EXPECT_EQ(sheet->radius(), c.radius) << c.ticks;
    EXPECT_EQ(radiusShown(), QString("%1 km").arg(c.radius)) << c.ticks;
    // The handle moves too: set to 374, the slider reads 350 afterwards, so handle, label and
    // camera agree on one radius.
    EXPECT_EQ(slider()->value(), static_cast<int>(c.radius * 10)) << c.ticks;
    // For 35 km this is 35 × 1000 × 2.6 = 91,000 metres, so the map zooms with each step of the
    // slider.
    EXPECT_DOUBLE_EQ(sheet->camera().region->latitudinalMeters, c.radius * 1000 * 2.6) << c.ticks;
    EXPECT_EQ(note(), QString("Postings further than %1 km from Oslo, Norway are left out.").arg(c.radius));
    button("Add")->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].radiusKm, static_cast<std::int64_t>(c.radius)) << c.ticks;
  }
  EXPECT_EQ(PlaceSheet::snappedRadius(37.4), 35);
  EXPECT_EQ(PlaceSheet::snappedRadius(37.5), 40);
  // Half a step goes up, so 2.5 gives 5 and not a radius of 0, which would mean no radius.
  EXPECT_EQ(PlaceSheet::snappedRadius(2.5), 5);
}

TEST_F(PlaceSheetTest, ChangeCityGoesBackAndKeepsTheRadius) {
  open();
  findCities("Lyon", {city("Lyon", "Lyon, France", 45.74846, 4.84671)});
  pick(0);
  // 600 ticks are 60 km, away from the starting 25, so that a radius kept can be told from one set
  // afresh.
  slider()->setValue(600);
  button("Change City")->click();

  EXPECT_FALSE(sheet->isRadiusStep());
  // The old city is dropped along with the step, so "Add" cannot hand on Lyon while the user looks
  // for another.
  EXPECT_FALSE(sheet->chosen());
  EXPECT_TRUE(visible("place-search"));
  EXPECT_EQ(field()->text(), "");
  EXPECT_EQ(sheet->focusWidget(), field());
  EXPECT_EQ(resultPage(), "search-for-a-city");
  EXPECT_FALSE(button("Add")->isEnabled());
  EXPECT_FALSE(button("Change City")->isVisible());

  findCities("Lille", {city("Lille", "Lille, France", 50.63297, 3.05858)});
  pick(0);
  EXPECT_EQ(radiusShown(), "60 km");
  button("Add")->click();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Lille, France");
  EXPECT_EQ(saved[0].radiusKm, 60);
}

TEST_F(PlaceSheetTest, CancelAndEscapeHandNothingOn) {
  for (bool escape : {false, true}) {
    saved.clear();
    search->completions.clear();
    open();
    findCities("Rome", {city("Rome", "Rome, Italy", 41.89193, 12.51133)});
    pick(0);
    if (escape) {
      press(Qt::Key_Escape);
    } else {
      button("Cancel")->click();
    }
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // This is the check that the sheet closed at all: a dialog's result is already the rejected
    // value before it is finished.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(saved.empty());
  }
}

TEST_F(PlaceSheetTest, ClosingWhileASearchIsOutIsHarmless) {
  open();
  field()->setText("Madr");
  main->advance(300ms);
  ASSERT_EQ(search->completions.size(), 1u);
  // The service may answer long after the user has gone, so the answer is kept apart from the
  // sheet's own life.
  auto completion = search->completions[0];
  sheet.reset();
  completion({city("Madrid", "Madrid, Spain", 40.4165, -3.70256)}, nullptr);
  // Runs whatever the late answer posted. The test passes by getting through this line without
  // touching the destroyed sheet.
  main->drain();
  SUCCEED();
}

TEST_F(PlaceSheetTest, FollowsTheSwitchToDark) {
  open();
  findCities("Graz", {city("Graz", "Graz, Austria", 47.06667, 15.45)});
  pick(0);
  // The same label is looked at throughout: it has to change its colour while it is shown, not
  // when a sheet is built anew.
  auto* value = sheet->findChild<QLabel*>("radius-value");
  EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor(0x4F6857));

  const QPalette original = QApplication::palette();
  QPalette dark = original;
  dark.setColor(QPalette::Window, QColor(0x1E1E1E));
  dark.setColor(QPalette::WindowText, QColor(0xF0F0F0));
  dark.setColor(QPalette::Base, QColor(0x141414));
  dark.setColor(QPalette::Text, QColor(0xF0F0F0));
  QApplication::setPalette(dark);
  QApplication::processEvents();
  EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor(0xA6B9AB));
  // The application palette belongs to the whole process, so it is put back for the tests that
  // follow; this also checks the switch back to light.
  QApplication::setPalette(original);
  QApplication::processEvents();
  EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor(0x4F6857));
}

// A keyboard user sees where Tab has taken them in both steps, "Add" among them, in both
// appearances: the style draws the default button as if it had the focus, focused or not.
TEST_F(PlaceSheetTest, EveryTabStopShowsTheFocusInBothSteps) {
  AppStyle::install();  // drawn in the app's own style
  for (const char* appearance : {"light", "dark"}) {
    SCOPED_TRACE(appearance);
    Snapshot::setAppearance(appearance);
    open();
    QApplication::setActiveWindow(sheet.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    findCities("Co", {city("Copenhagen", "Copenhagen, Denmark", 55.67594, 12.56553),
                      city("Cologne", "Cologne, Minnesota, United States", 44.77163, -93.78164)});
    // Both steps are checked on one sheet, so the search step must come first: picking a row
    // leaves it.
    for (const char* step : {"search", "radius"}) {
      SCOPED_TRACE(step);
      if (std::string(step) == "radius") pick(0);
      testing::FocusMarks::expectEveryStopMarked(*sheet);
    }
  }
  Snapshot::setAppearance("light");
}

TEST_F(PlaceSheetTest, RendersBothSteps) {
  TemporaryFolder folder;
  open();
  const QImage emptyStep = sheet->grab().toImage();
  ASSERT_FALSE(emptyStep.isNull());
  findCities("Co", {city("Copenhagen", "Copenhagen, Denmark", 55.67594, 12.56553),
                    city("Cologne", "Cologne, Minnesota, United States", 44.77163, -93.78164)});
  const QImage searchStep = sheet->grab().toImage();
  ASSERT_FALSE(searchStep.isNull());
  // A grabbed image counts device pixels, so at a ratio of 2 it is twice the sheet's width.
  EXPECT_EQ(searchStep.width(), static_cast<int>(PlaceSheet::sheetWidth * searchStep.devicePixelRatio()));
  ASSERT_TRUE(searchStep.save(QString::fromStdString((folder / "search.png").string())));

  pick(0);
  slider()->setValue(400);
  const QImage radiusStep = sheet->grab().toImage();
  ASSERT_FALSE(radiusStep.isNull());
  ASSERT_TRUE(radiusStep.save(QString::fromStdString((folder / "radius.png").string())));
  // A rough lower bound in bytes, which an empty file would miss.
  EXPECT_GT(std::filesystem::file_size(folder / "radius.png"), 1000u);

  // The circle is drawn to scale: 40 km around the marker in a view 104 km across.
  auto* map = sheet->findChild<PlaceMapView*>("place-map");
  ASSERT_NE(map, nullptr);
  // Projecting the city itself must give the middle of the map, within half a pixel.
  const QPointF centre = map->project(55.67594, 12.56553);
  EXPECT_NEAR(centre.x(), map->width() / 2.0, 0.5);
  EXPECT_NEAR(centre.y(), map->height() / 2.0, 0.5);
  // The scale is in pixels per metre, so the left side is the circle's radius on screen. With 40
  // km in 104 km it must be the shorter side divided by 2.6.
  EXPECT_NEAR(40'000 * map->scale(), std::min(map->width(), map->height()) / 2.6, 0.5);

  // Copies of the pictures are kept only when this variable names a folder; the ones saved above
  // go to the temporary folder.
  if (const char* keep = std::getenv("KORVANI_KEEP_SCREENSHOTS")) {
    emptyStep.save(QString(keep) + "/place-empty.png");
    searchStep.save(QString(keep) + "/place-search.png");
    radiusStep.save(QString(keep) + "/place-radius.png");
  }
}

}  // namespace
}  // namespace korvani

/*
 * Checks the rules that turn filter options into display text, then the popover that edits a match
 * filter. The rule tests call static functions on plain values and need no widgets. The popover
 * tests share a fixture whose binding reads and writes one filter and counts the writes. A control
 * is operated and the filter is inspected, or the filter is changed directly and sync() brings the
 * controls up to date.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "Korvani/Views/Matches/MatchFilters.h"
#include "Support/MatchViewsFixture.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

// A trailing "-search" is dropped, the remaining hyphens become spaces and each word is
// capitalised with the rest in lower case: "city-jobs-search" gives "City Jobs". A name that is
// only the suffix leaves an empty label.
TEST(MatchFilterRulesTest, OptionLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"west-coast", "West Coast"}, {"board-search", "Board"}, {"city-jobs-search", "City Jobs"},
      {"ZURICH", "Zurich"},         {"-search", ""},           {"aarhus", "Aarhus"}};
  for (const auto& [raw, label] : cases) EXPECT_EQ(MatchFilterRules::optionLabel(raw), label) << raw;
}

// Chosen names are first matched against the offered ones. None left gives the all-text, one gives
// its label, and two or more give a count, so "aarhus" with "gone" counts as one and reads
// "Aarhus".
TEST(MatchFilterRulesTest, ChooserSummaryCountsOnlyOfferedChoices) {
  const std::vector<std::string> offered = {"aarhus", "copenhagen", "odense"};
  const std::string all = "Every Place";
  EXPECT_EQ(MatchFilterRules::summary({}, offered, all), "Every Place");
  EXPECT_EQ(MatchFilterRules::summary({"copenhagen"}, offered, all), "Copenhagen");
  EXPECT_EQ(MatchFilterRules::summary({"aarhus", "odense"}, offered, all), "2 Chosen");
  EXPECT_EQ(MatchFilterRules::summary({"aarhus", "gone"}, offered, all), "Aarhus");
  // Only names no longer offered: the all-text, although the filter still narrows.
  EXPECT_EQ(MatchFilterRules::summary({"gone"}, offered, all), "Every Place");
  // Choosing every offered name is still a count, not the all-text, which stands for no choice at
  // all.
  EXPECT_EQ(MatchFilterRules::summary({"aarhus", "copenhagen", "odense"}, offered, all), "3 Chosen");
}

TEST(MatchFilterRulesTest, StepTitles) {
  std::vector<std::string> ages;
  // Looping over the steps themselves pins their number and order along with the titles; adding a
  // step fails here until its title is listed.
  for (auto step : MatchFilter::ageSteps) ages.push_back(MatchFilterRules::ageTitle(step));
  EXPECT_EQ(ages, (std::vector<std::string>{"Any Time", "Today", "Last 7 Days", "Last 30 Days"}));
  std::vector<std::string> scores;
  for (auto step : MatchFilter::scoreSteps) scores.push_back(MatchFilterRules::scoreTitle(step));
  EXPECT_EQ(scores, (std::vector<std::string>{"Any", "70 and Up", "80 and Up", "90 and Up"}));
  EXPECT_FALSE(MatchFilterRules::showsChooser({"one"}));
  EXPECT_TRUE(MatchFilterRules::showsChooser({"one", "two"}));
}

// The popover bound to a plain value, as the toolbar binds it to the app state.
class MatchFilterPopoverTest : public ::testing::Test {
 protected:
  // The defaults offer two places but one portal, so a test gets a place chooser and no portal
  // chooser unless it passes its own lists. The binding captures the fixture, so the popover must
  // not outlive it.
  std::unique_ptr<MatchFilterPopover> make(std::vector<std::string> places = {"aarhus", "west-coast"},
                                           std::vector<std::string> portals = {"board-search"}) {
    return std::make_unique<MatchFilterPopover>(
        ValueBinding<MatchFilter>{[this] { return filter; },
                                  [this](MatchFilter value) {
                                    filter = std::move(value);
                                    // Counts each call of the setter, even one that stores an
                                    // equal filter, so a needless write shows up.
                                    ++writes;
                                  }},
        std::move(places), std::move(portals));
  }
  MatchFilter filter;
  int writes = 0;
};

TEST_F(MatchFilterPopoverTest, RowsPresentByOfferedNames) {
  auto popover = make();
  EXPECT_EQ(popover->rowLabels(), (std::vector<QString>{"Sort By", "Order", "Score", "Found", "Place", "Gate Failures",
                                                        "Closed Postings", "Unreachable Postings"}));
  ASSERT_NE(popover->placeChooser(), nullptr);
  EXPECT_EQ(popover->placeChooser()->text(), "Every Place");
  // One portal leaves nothing to choose between, which is also why the labels above hold no portal
  // row.
  EXPECT_EQ(popover->portalChooser(), nullptr);
  EXPECT_EQ(popover->gateToggle()->toolTip(), "Include postings a location or language gate ruled out");
  EXPECT_EQ(writes, 0);  // showing the form writes nothing
}

TEST_F(MatchFilterPopoverTest, EveryControlWritesItsFieldAtOnce) {
  auto popover = make();
  // Switching the sort keeps the order; only the order labels change.
  popover->orderPicker()->setCurrentIndex(0);
  EXPECT_EQ(popover->orderPicker()->currentText(), "Highest First");
  popover->sortPicker()->setCurrentIndex(popover->sortPicker()->findText("Company"));
  EXPECT_EQ(filter.sort, MatchFilter::Sort::company);
  EXPECT_FALSE(filter.isAscending);
  // Index 0 stays the descending order whatever the sort, so for a text sort it reads "Z to A".
  EXPECT_EQ(popover->orderPicker()->itemText(0), "Z to A");
  EXPECT_EQ(popover->orderPicker()->itemText(1), "A to Z");
  popover->orderPicker()->setCurrentIndex(1);
  EXPECT_TRUE(filter.isAscending);

  popover->scorePicker()->setCurrentIndex(popover->scorePicker()->findText("80 and Up"));
  EXPECT_EQ(filter.minimumScore, 80);
  popover->foundPicker()->setCurrentIndex(popover->foundPicker()->findText("Last 7 Days"));
  EXPECT_EQ(filter.foundWithinDays, 7);
  // The gate toggle starts off and the closed toggle on; setting each to its opposite matters,
  // since a check box signals only a real change.
  popover->gateToggle()->setChecked(true);
  popover->closedToggle()->setChecked(false);
  popover->unreachableToggle()->setChecked(false);
  EXPECT_TRUE(filter.showsGateFailures);
  EXPECT_FALSE(filter.showsClosed);
  EXPECT_FALSE(filter.showsUnreachable);

  // The place menu inserts and removes raw names; "Every Place" empties the set.
  QMenu* menu = popover->placeChooser()->menu();
  // The menu is never opened here, so the signal is sent by hand before its actions are read.
  emit menu->aboutToShow();
  auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 4);  // every place, divider, two places
  EXPECT_EQ(actions[3]->text(), "West Coast");
  actions[3]->setChecked(true);
  actions[2]->setChecked(true);
  EXPECT_EQ(filter.places, (std::set<std::string>{"aarhus", "west-coast"}));
  EXPECT_EQ(popover->placeChooser()->text(), "2 Chosen");
  // trigger() acts as a user's click does, where setChecked() would only change the check mark.
  actions[0]->trigger();
  EXPECT_TRUE(filter.places.empty());
}

TEST_F(MatchFilterPopoverTest, ScrapedNamesShowTheirAmpersands) {
  // Two names in each list, so that both choosers exist.
  auto popover = make({"tom&jerry", "r&d-park"}, {"r&d-search", "a&b-search"});
  for (QToolButton* chooser : {popover->placeChooser(), popover->portalChooser()}) {
    ASSERT_NE(chooser, nullptr);
    QMenu* menu = chooser->menu();
    emit menu->aboutToShow();
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    // A lone "&" in a title would vanish into a mnemonic; "&&" shows one "&".
    for (QAction* item : {actions[2], actions[3]}) {
      // With no icon text set, Qt derives it from the text with mnemonics stripped: "a&&b" gives
      // "a&b", while "a&b" would give "ab" and fail.
      EXPECT_TRUE(item->iconText().contains('&')) << item->text().toStdString();
      EXPECT_EQ(item->text(), QString(item->iconText()).replace("&", "&&"));
    }
    actions[2]->setChecked(true);
    // A tool button reads mnemonics too, so its text keeps the doubled form.
    EXPECT_EQ(chooser->text(), actions[2]->text());
  }
}

TEST_F(MatchFilterPopoverTest, ResetFiltersFollowsTheDefaultFilter) {
  auto popover = make();
  auto* reset = popover->resetButton();
  EXPECT_FALSE(reset->isEnabled());
  const auto muted = Brand::muted.resolve(reset);
  EXPECT_EQ(reset->palette().color(QPalette::Disabled, QPalette::ButtonText), muted);

  // Only the order changed: already a narrowed filter as far as reset is concerned.
  popover->orderPicker()->setCurrentIndex(1);
  EXPECT_TRUE(reset->isEnabled());
  EXPECT_EQ(reset->palette().color(QPalette::Active, QPalette::ButtonText), Palette::accentText.resolve(reset));

  // Set behind the popover's back, with a place it does not offer: reset has to clear that as
  // well, though no menu item stands for it.
  filter.places = {"gone"};
  filter.minimumScore = 90;
  popover->sync();
  reset->click();
  // Comparing the whole filter also catches a field that has no check of its own below.
  EXPECT_EQ(filter, MatchFilter());
  EXPECT_FALSE(reset->isEnabled());
  EXPECT_EQ(popover->sortPicker()->currentText(), "Score");
  EXPECT_EQ(popover->orderPicker()->currentText(), "Highest First");
  EXPECT_EQ(popover->scorePicker()->currentText(), "Any");
  EXPECT_EQ(popover->foundPicker()->currentText(), "Any Time");
  EXPECT_TRUE(popover->closedToggle()->isChecked());
  EXPECT_FALSE(popover->gateToggle()->isChecked());
}

TEST_F(MatchFilterPopoverTest, ShowsAChangeMadeElsewhereAndRenders) {
  auto popover = make({"aarhus", "odense"}, {"board-search", "city-jobs-search"});
  filter.portals = {"city-jobs-search"};
  filter.foundWithinDays = 30;
  popover->sync();
  EXPECT_EQ(popover->portalChooser()->text(), "City Jobs");
  EXPECT_EQ(popover->foundPicker()->currentText(), "Last 30 Days");
  // sync() moves the pickers in code; were their change signals passed on to the binding, this
  // count would rise.
  EXPECT_EQ(writes, 0);

  testing::TemporaryFolder shots;
  // The popover is never shown, so it is given its preferred size before being grabbed.
  popover->adjustSize();
  const auto path = shots / "match-filters.png";
  ASSERT_TRUE(popover->grab().save(QString::fromStdString(path.string())));
  // Reading the file back proves it holds a decodable image, not merely that saving reported
  // success.
  EXPECT_FALSE(QImage(QString::fromStdString(path.string())).isNull());
}

}  // namespace
}  // namespace korvani

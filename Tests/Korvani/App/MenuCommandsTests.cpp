#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <memory>
#include <string>
#include <vector>

#include "Support/AppModelFixture.h"
#include "Korvani/App/Menus.h"
#include "Korvani/Services/Updates/UpdateChecker.h"

namespace korvani {
namespace {

using testing::Gate;
using testing::spinUntil;

class FakeUpdater final : public Updater {
 public:
  bool canCheckForUpdates() const override { return *canCheck; }
  void checkForUpdates() override { ++*checks; }
  bool automaticallyChecksForUpdates() const override { return true; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  std::optional<Instant> lastUpdateCheckDate() const override { return std::nullopt; }

  std::shared_ptr<bool> canCheck = std::make_shared<bool>(true);
  std::shared_ptr<int> checks = std::make_shared<int>(0);
};

class MenuCommandsTest : public testing::AppModelFixture {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    updates = std::make_unique<UpdateChecker>(AppVersion{"1.0", 1}, [this](UpdaterDelegate&) {
      auto updater = std::make_unique<FakeUpdater>();
      updaterCanCheck = updater->canCheck;
      updaterChecks = updater->checks;
      return updater;
    });
    bar = std::make_unique<QMenuBar>();
    menus = std::make_unique<Menus>(bar.get(), *model, *updates);
  }

  void TearDown() override {
    menus.reset();
    bar.reset();
    updates.reset();
    AppModelFixture::TearDown();
  }

  // The "Jobs" items by title, in menu order (the submenu by its title).
  std::vector<std::string> jobsTitles() const {
    std::vector<std::string> titles;
    for (auto* action : menus->jobsMenu()->actions()) {
      if (!action->isSeparator()) titles.push_back(action->text().toStdString());
    }
    return titles;
  }

  std::vector<QAction*> jobsItems() const {
    return {menus->runTodaysScrape(), menus->scoreWaitingPostings(), menus->setUpAgents(), menus->filterMatches(),
            menus->sortMenu()->menuAction(), menus->runHistory(), menus->gateFailures(), menus->matchesPage(),
            menus->searchesPage(), menus->profilePage()};
  }

  std::unique_ptr<UpdateChecker> updates;
  std::unique_ptr<QMenuBar> bar;
  std::unique_ptr<Menus> menus;
  std::shared_ptr<bool> updaterCanCheck;
  std::shared_ptr<int> updaterChecks;
};

TEST_F(MenuCommandsTest, TheMenusHoldTheirItemsInOrderWithTheirKeys) {
  EXPECT_EQ(jobsTitles(), (std::vector<std::string>{"Run Today's Scrape", "Score Waiting Postings",
                                                     "No Outdated Matches", "Set Up Agents...", "Filter Matches...",
                                                     "Sort Matches By", "Show Run History", "Show Gate Failures",
                                                     "Clear Match Filters", "Matches", "Searches", "Profile"}));
  struct Key {
    QAction* action;
    QKeySequence key;
  };
  const std::vector<Key> keys = {
      {menus->checkForUpdates(), QKeySequence(Qt::CTRL | Qt::Key_U)},
      {menus->newSearch(), QKeySequence(Qt::CTRL | Qt::Key_N)},
      {menus->runTodaysScrape(), QKeySequence(Qt::CTRL | Qt::Key_R)},
      {menus->scoreWaitingPostings(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      {menus->outdatedScore(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R)},
      {menus->setUpAgents(), QKeySequence(Qt::CTRL | Qt::Key_L)},
      {menus->filterMatches(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F)},
      {menus->runHistory(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H)},
      {menus->gateFailures(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G)},
      {menus->clearMatchFilters(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K)},
      {menus->matchesPage(), QKeySequence()},
  };
  for (const auto& k : keys) EXPECT_EQ(k.action->shortcut(), k.key) << k.action->text().toStdString();
  EXPECT_EQ(menus->checkForUpdates()->text(), "Check for Updates...");
  EXPECT_EQ(menus->newSearch()->text(), "New Search");
}

TEST_F(MenuCommandsTest, RunCommandsGoDarkWhileBusyAndEverythingButTheUpdaterWhileQuitting) {
  for (auto* item : jobsItems()) EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
  EXPECT_TRUE(menus->newSearch()->isEnabled());
  EXPECT_FALSE(menus->outdatedScore()->isEnabled()) << "the stand-in has nothing to rescore";
  EXPECT_FALSE(menus->checkForUpdates()->isEnabled()) << "no updater yet";

  // Busy: a profile build holds the coordinator.
  Gate gate;
  auto started = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive);
  EXPECT_FALSE(menus->runTodaysScrape()->isEnabled());
  EXPECT_FALSE(menus->scoreWaitingPostings()->isEnabled());
  for (auto* item : {menus->setUpAgents(), menus->filterMatches(), menus->sortMenu()->menuAction(),
                     menus->runHistory(), menus->gateFailures(), menus->matchesPage(), menus->profilePage()}) {
    EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
  }
  gate.open();
  finish(started.handle);
  EXPECT_TRUE(menus->runTodaysScrape()->isEnabled());

  // The updater decides its command alone, quitting or not.
  updates->startUpdater();
  EXPECT_TRUE(menus->checkForUpdates()->isEnabled());
  menus->checkForUpdates()->trigger();
  EXPECT_EQ(*updaterChecks, 1);

  coordinator().closeAdmission();
  EXPECT_FALSE(menus->jobsMenu()->menuAction()->isEnabled());
  for (auto* item : jobsItems()) EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
  EXPECT_FALSE(menus->newSearch()->isEnabled());
  EXPECT_FALSE(menus->clearMatchFilters()->isEnabled());
  EXPECT_TRUE(menus->checkForUpdates()->isEnabled());
  *updaterCanCheck = false;
  menus->refresh();
  EXPECT_FALSE(menus->checkForUpdates()->isEnabled());
}

TEST_F(MenuCommandsTest, ClearMatchFiltersFollowsTheFilterAndTheSearchText) {
  EXPECT_FALSE(menus->clearMatchFilters()->isEnabled());
  model->setMatchSearch("a");
  EXPECT_TRUE(menus->clearMatchFilters()->isEnabled());
  model->setMatchSearch("");
  EXPECT_FALSE(menus->clearMatchFilters()->isEnabled());

  auto filter = model->matchFilter();
  filter.minimumScore = 80;
  filter.places = {"Copenhagen"};
  model->setMatchFilter(filter);
  model->setMatchSearch("python");
  ASSERT_TRUE(menus->clearMatchFilters()->isEnabled());
  menus->clearMatchFilters()->trigger();
  EXPECT_EQ(model->matchFilter(), MatchFilter{});
  EXPECT_EQ(model->matchSearch(), "");
  EXPECT_FALSE(menus->clearMatchFilters()->isEnabled());
}

TEST_F(MenuCommandsTest, SortAndOrderPickersFollowAndWriteTheFilter) {
  const auto& sorts = menus->sortActions();
  ASSERT_EQ(sorts.size(), 5u);
  std::vector<std::string> titles;
  for (auto* a : sorts) titles.push_back(a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Score", "Last Found", "Deadline", "Company", "Location"}));
  EXPECT_TRUE(sorts[0]->isChecked());

  struct Order {
    MatchFilter::Sort sort;
    const char* descending;
    const char* ascending;
  };
  const std::vector<Order> orders = {
      {MatchFilter::Sort::score, "Highest First", "Lowest First"},
      {MatchFilter::Sort::found, "Newest First", "Oldest First"},
      {MatchFilter::Sort::deadline, "Latest First", "Soonest First"},
      {MatchFilter::Sort::company, "Z to A", "A to Z"},
      {MatchFilter::Sort::location, "Z to A", "A to Z"},
  };
  for (std::size_t i = 0; i < orders.size(); ++i) {
    sorts[i]->trigger();
    EXPECT_EQ(model->matchFilter().sort, orders[i].sort);
    EXPECT_TRUE(sorts[i]->isChecked());
    EXPECT_EQ(menus->descending()->text().toStdString(), orders[i].descending);
    EXPECT_EQ(menus->ascending()->text().toStdString(), orders[i].ascending);
  }

  menus->ascending()->trigger();
  EXPECT_TRUE(model->matchFilter().isAscending);
  EXPECT_TRUE(menus->ascending()->isChecked());
  EXPECT_FALSE(menus->descending()->isChecked());
  // The filter is saved with every change.
  EXPECT_EQ(defaults->string(AppModel::matchFilterKey), model->matchFilter().stored());

  EXPECT_FALSE(menus->gateFailures()->isChecked());
  menus->gateFailures()->trigger();
  EXPECT_TRUE(model->matchFilter().showsGateFailures);
  EXPECT_TRUE(menus->gateFailures()->isChecked());
}

TEST_F(MenuCommandsTest, PageAndSheetCommandsSetTheAppState) {
  model->setSidebar(SidebarItem::profile);
  menus->filterMatches()->trigger();
  EXPECT_EQ(model->sidebar(), SidebarItem::matches);
  EXPECT_TRUE(model->isShowingMatchFilters());

  EXPECT_EQ(menus->runHistory()->text(), "Show Run History");
  menus->runHistory()->trigger();
  EXPECT_EQ(model->sidebar(), SidebarItem::searches);
  EXPECT_TRUE(model->isShowingSearchRuns());
  EXPECT_EQ(menus->runHistory()->text(), "Hide Run History");
  model->setSidebar(SidebarItem::matches);
  menus->runHistory()->trigger();
  EXPECT_EQ(model->sidebar(), SidebarItem::searches);
  EXPECT_FALSE(model->isShowingSearchRuns());

  menus->profilePage()->trigger();
  EXPECT_EQ(model->sidebar(), SidebarItem::profile);
  menus->matchesPage()->trigger();
  EXPECT_EQ(model->sidebar(), SidebarItem::matches);
  menus->searchesPage()->trigger();
  EXPECT_EQ(model->sidebar(), SidebarItem::searches);

  model->setSetupStep(SetupStep::search);
  menus->setUpAgents()->trigger();
  EXPECT_TRUE(model->isShowingSetup());
  EXPECT_EQ(model->setupStep(), SetupStep::search) << "the sheet opens at the step the app state holds";
}

TEST_F(MenuCommandsTest, RunTodaysScrapeOpensSetupOrStartsAFirstRunWithItsProgress) {
  menus->runTodaysScrape()->trigger();
  EXPECT_TRUE(model->isShowingSetup()) << "setup is not complete";
  EXPECT_FALSE(coordinator().active());
  model->setShowingSetup(false);

  prepareSetup();
  menus->runTodaysScrape()->trigger();
  ASSERT_TRUE(coordinator().active());
  EXPECT_EQ(coordinator().active()->kind, RunCoordinator::Kind::daily);
  EXPECT_TRUE(model->isShowingProgress()) << "no posting was stored: the first run";
  EXPECT_FALSE(menus->runTodaysScrape()->isEnabled());
  auto first = coordinator().active();
  finish(first);

  // With postings stored the run is no longer the first.
  model->setShowingProgress(false);
  ASSERT_GT(model->mainContext().fetchCount<Job>(), 0);
  menus->runTodaysScrape()->trigger();
  ASSERT_TRUE(coordinator().active());
  EXPECT_FALSE(model->isShowingProgress());
  auto second = coordinator().active();
  finish(second);
}

TEST_F(MenuCommandsTest, TheOutdatedScoreCommandTakesTheStandInsPlace) {
  auto* outdated = new QAction("Score 3 Outdated Matches", menus.get());
  outdated->setEnabled(true);
  menus->setOutdatedScoreAction(outdated);
  EXPECT_EQ(menus->outdatedScore(), outdated);
  auto titles = jobsTitles();
  ASSERT_GE(titles.size(), 4u);
  EXPECT_EQ(titles[2], "Score 3 Outdated Matches");
  EXPECT_EQ(titles[3], "Set Up Agents...");
  EXPECT_TRUE(outdated->isEnabled()) << "the command keeps its own enabling";

  coordinator().closeAdmission();
  EXPECT_FALSE(outdated->isEnabled());
}

}  // namespace
}  // namespace korvani

/*
 * Checks that the menu commands and the app state follow each other. Triggering an action changes
 * the model, starts a run or asks the updater, and changes of the model, the coordinator or the
 * updater come back as enabled, checked or renamed actions. Tests that press keys build a second
 * Menus on a real window, because a shortcut needs an active window and a focused widget. The
 * fixture's updater exists only after startUpdater(), so the update command stays disabled until
 * then.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Support/AppModelFixture.h"
#include "Support/UnreadableTable.h"
#include "Korvani/App/App.h"
#include "Korvani/App/Menus.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Services/Updates/UpdateChecker.h"

namespace korvani {
namespace {

using testing::Gate;
using testing::spinUntil;

// UpdateChecker takes ownership of its updater, so the answer and the count sit behind shared
// pointers. The fixture keeps copies of them and can switch canCheck or read checks after the
// object was handed over.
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
    // The factory is only stored here and runs with startUpdater(). Until a test calls that,
    // updaterCanCheck and updaterChecks are null and must not be dereferenced.
    updates = std::make_unique<UpdateChecker>(AppVersion{"1.0", 1}, [this](UpdaterDelegate&) {
      auto updater = std::make_unique<FakeUpdater>();
      updaterCanCheck = updater->canCheck;
      updaterChecks = updater->checks;
      return updater;
    });
    bar = std::make_unique<QMenuBar>();
    menus = std::make_unique<Menus>(bar.get(), *model, *updates);
  }

  // Taken down in the reverse order of SetUp: menus was built on the bar, the model and updates,
  // so it goes first and the base's model last.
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

  // The items that are enabled on a new model while nothing runs. outdatedScore() and
  // clearMatchFilters() are left out, since they wait for something to rescore or to clear, so
  // these are 10 of the 12 titles in the menu.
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
  // An empty QKeySequence stands for an action without a shortcut, so the last row fails if the
  // Matches page gets one.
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
  // No refresh() is called here or after the build ends, so the menus must follow the coordinator
  // by themselves.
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
  // Each QAction has its own enabled flag, so the items are asked one by one and not only the menu
  // that holds them.
  for (auto* item : jobsItems()) EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
  EXPECT_FALSE(menus->newSearch()->isEnabled());
  EXPECT_FALSE(menus->clearMatchFilters()->isEnabled());
  EXPECT_TRUE(menus->checkForUpdates()->isEnabled());
  *updaterCanCheck = false;
  // The flag was changed behind the checker's back, with no signal to the menus, so they are told
  // to read it again.
  menus->refresh();
  EXPECT_FALSE(menus->checkForUpdates()->isEnabled());
}

TEST_F(MenuCommandsTest, ClearMatchFiltersFollowsTheFilterAndTheSearchText) {
  EXPECT_FALSE(menus->clearMatchFilters()->isEnabled());
  // Search text alone is enough to enable the command, with the filter still at its defaults, and
  // emptying it disables the command again.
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
  // One trigger has to reset both the filter and the search text. If either stayed, the command
  // would remain enabled.
  menus->clearMatchFilters()->trigger();
  EXPECT_EQ(model->matchFilter(), MatchFilter{});
  EXPECT_EQ(model->matchSearch(), "");
  EXPECT_FALSE(menus->clearMatchFilters()->isEnabled());
}

TEST_F(MenuCommandsTest, SortAndOrderPickersFollowAndWriteTheFilter) {
  const auto& sorts = menus->sortActions();
  // sorts[i] is paired with orders[i] below, so the count must match and both lists must be in the
  // same order. ASSERT stops the test before an index could run past the end.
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
  // The direction items are renamed with each sort: going from Score to Last Found turns "Highest
  // First" into "Newest First", and both still stand for descending.
  for (std::size_t i = 0; i < orders.size(); ++i) {
    sorts[i]->trigger();
    EXPECT_EQ(model->matchFilter().sort, orders[i].sort);
    EXPECT_TRUE(sorts[i]->isChecked());
    EXPECT_EQ(menus->descending()->text().toStdString(), orders[i].descending);
    EXPECT_EQ(menus->ascending()->text().toStdString(), orders[i].ascending);
  }

  // The loop ended on Location, so this is the item that now reads "A to Z". The two directions
  // exclude each other.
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
  // The history is showing, but the user is on Matches. The command goes by the flag and not by
  // the page: it hides the history and still moves to Searches.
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
  // Without a stored posting the next run would count as a first run too, and would open its
  // progress again.
  ASSERT_GT(model->mainContext().fetchCount<Job>(), 0);
  menus->runTodaysScrape()->trigger();
  ASSERT_TRUE(coordinator().active());
  EXPECT_FALSE(model->isShowingProgress());
  auto second = coordinator().active();
  finish(second);
}

// On a store that cannot be read, Run Today's Scrape and New Search, given from another
// page, show the page of their button with the store's sentence beside it, rather than doing
// nothing visible. The next time the command gets through, the sentence goes.
TEST_F(MenuCommandsTest, OnAnUnreadableStoreACommandShowsItsPageWithWhyBesideItsButton) {
  // Setup is complete, so a refusal below comes from the unreadable table and not from missing
  // setup.
  prepareSetup();
  using Command = AppModel::UserCommand;
  struct Case {
    const char* name;
    QAction* action;
    SidebarItem givenOn;
    SidebarItem page;
    Command command;
  };
  const Case cases[] = {
      {"Run Today's Scrape", menus->runTodaysScrape(), SidebarItem::profile, SidebarItem::matches, Command::run},
      {"New Search", menus->newSearch(), SidebarItem::matches, SidebarItem::searches, Command::newSearch},
  };
  // Each command is tried with each table, four cases in all, since neither may get by when just
  // one of them is readable.
  for (const char* table : {"Profile", "SearchQuery"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " without the table " + table);
      model->setSidebar(c.givenOn);
      {
        // Unreadable only for the trigger itself. The store can be read again before the checks,
        // so the sentence must have been kept in the model.
        testing::UnreadableTable unreadable(container->path().string(), table);
        c.action->trigger();
      }
      EXPECT_EQ(model->sidebar(), c.page);
      ASSERT_TRUE(model->refusal());
      EXPECT_EQ(model->refusal()->command, c.command);
      EXPECT_NE(model->refusal()->sentence.find("The store could not"), std::string::npos) << model->refusal()->sentence;
      EXPECT_EQ(coordinator().active(), nullptr);
    }
  }
  // prepareSetup() left one search, and the New Search attempts above must not have added to it.
  EXPECT_EQ(model->mainContext().fetch<SearchQuery>().size(), 1u) << "a search was added";

  menus->newSearch()->trigger();
  EXPECT_EQ(model->mainContext().fetch<SearchQuery>().size(), 2u);
  EXPECT_FALSE(model->refusal()) << "New Search got through, and its sentence stayed";
  // New Search has just cleared the sentence, so one is put in by hand for the run to clear.
  model->noteRefusal(Command::run, "The store could not read.");
  menus->runTodaysScrape()->trigger();
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_FALSE(model->refusal()) << "the run started, and the sentence why it did not stayed";
  finishActive();
}

TEST_F(MenuCommandsTest, TheOutdatedScoreCommandTakesTheStandInsPlace) {
  auto* outdated = new QAction("Score 3 Outdated Matches", menus.get());
  outdated->setEnabled(true);
  // Replaces the disabled "No Outdated Matches" in its place, third in the menu, with the item
  // after it unmoved.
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

// A line edit as the X11 key scheme of a desktop session makes it: it claims Ctrl+U
// ("delete the whole line") and the other keys it edits with before any shortcut sees them.
class DesktopLineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // Qt sends ShortcutOverride to the focused widget before it looks for a shortcut. Accepting it
  // claims the key, which then arrives as an ordinary key press, and no shortcut fires. Here that
  // happens for each key with Ctrl held, Ctrl+Alt included, so the menu keys work only if they are
  // taken before the field can claim them.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->modifiers() & Qt::ControlModifier) {
        event->accept();
        return true;
      }
    }
    return QLineEdit::event(event);
  }
};

TEST_F(MenuCommandsTest, MenuShortcutsFireWhicheverWidgetHasFocus) {
  QMainWindow window;
  auto* field = new DesktopLineEdit(&window);
  window.setCentralWidget(field);
  Menus windowMenus(window.menuBar(), *model, *updates);
  updates->startUpdater();
  windowMenus.refresh();
  window.show();
  window.activateWindow();
  // Shortcuts depend on the active window and its focused widget, so without this wait the presses
  // below would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  field->setText("typed");
  // The cursor is at the end of the five letters, so a Ctrl+U taken by the field would have text
  // to delete.
  field->setCursorPosition(5);

  struct Case {
    const char* name;
    QAction* action;
    QKeyCombination keys;
  };
  const std::vector<Case> cases = {
      {"Check for Updates (a line edit's own Ctrl+U)", windowMenus.checkForUpdates(), Qt::CTRL | Qt::Key_U},
      {"New Search", windowMenus.newSearch(), Qt::CTRL | Qt::Key_N},
      {"Filter Matches", windowMenus.filterMatches(), Qt::CTRL | Qt::ALT | Qt::Key_F},
      {"Toggle Sidebar", windowMenus.toggleSidebar(), Qt::CTRL | Qt::ALT | Qt::Key_S},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.action->isEnabled());
    ASSERT_TRUE(field->hasFocus());
    QSignalSpy fired(c.action, &QAction::triggered);
    QTest::keyClick(field, c.keys.key(), c.keys.keyboardModifiers());
    EXPECT_EQ(fired.count(), 1);
    // The command may have moved the focus, and the next round asserts that the field has it.
    field->setFocus();
  }
  EXPECT_EQ(*updaterChecks, 1);
  EXPECT_EQ(field->text(), "typed") << "the field took the key for itself";
}

TEST_F(MenuCommandsTest, AppWideKeysFireFromEveryWindowOfTheApp) {
  QMainWindow window;
  int settingsOpened = 0;
  int quits = 0;
  // Quit and Settings reach the app through these hooks, so the test can count them without ending
  // its own process.
  Menus::Hooks hooks;
  hooks.openSettings = [&] { ++settingsOpened; };
  hooks.quit = [&] { ++quits; };
  Menus windowMenus(window.menuBar(), *model, *updates, std::move(hooks));
  updates->startUpdater();
  windowMenus.refresh();
  window.show();

  // Another window of the app (a sheet, Settings) with a field that claims Ctrl keys.
  QWidget other;
  auto* field = new DesktopLineEdit(&other);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  field->setFocus();
  field->setText("typed");

  struct Case {
    const char* name;
    QAction* action;
    QKeyCombination keys;
  };
  const std::vector<Case> cases = {
      {"Quit", windowMenus.quit(), Qt::CTRL | Qt::Key_Q},
      {"Settings", windowMenus.settings(), Qt::CTRL | Qt::Key_Comma},
      {"Check for Updates", windowMenus.checkForUpdates(), Qt::CTRL | Qt::Key_U},
      {"New Search", windowMenus.newSearch(), Qt::CTRL | Qt::Key_N},
      {"Set Up Agents", windowMenus.setUpAgents(), Qt::CTRL | Qt::Key_L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.action->isEnabled());
    // Done anew in each round, since a command may have brought another window to the front.
    other.activateWindow();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QSignalSpy fired(c.action, &QAction::triggered);
    QTest::keyClick(field, c.keys.key(), c.keys.keyboardModifiers());
    EXPECT_EQ(fired.count(), 1);
  }
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(*updaterChecks, 1);
  EXPECT_EQ(field->text(), "typed") << "the field took a key for itself";
}

TEST_F(MenuCommandsTest, ToggleToolbarAsksTheWorkspaceToToggleItsToolbar) {
  // The action answers with a signal, so the test needs no workspace or toolbar to see that it was
  // asked.
  QSignalSpy asked(menus.get(), &Menus::toolbarToggleRequested);
  menus->toggleToolbar()->trigger();
  EXPECT_EQ(asked.count(), 1);
}

TEST_F(MenuCommandsTest, HelpTextsNameTheKeysThatAreBound) {
  // The text is built from the shortcut that is bound now, so a changed key fails here until the
  // help is changed too. Run Today's Scrape is on Ctrl+R, and its help must hold that key in
  // brackets.
  auto keys = [](QAction* action) { return action->shortcut().toString(QKeySequence::NativeText).toStdString(); };
  const std::vector<std::pair<std::string, QAction*>> cases = {
      {MatchListRules::filterHelp, menus->filterMatches()},
      {MatchListRules::runHelp, menus->runTodaysScrape()},
  };
  for (const auto& [help, action] : cases) {
    EXPECT_NE(help.find("(" + keys(action) + ")"), std::string::npos) << help << " / " << keys(action);
    for (const char* macName : {"Command", "Option"}) EXPECT_EQ(help.find(macName), std::string::npos) << help;
  }
}

TEST_F(MenuCommandsTest, TheUpdateAnswerShowsFeedTextAsPlainText) {
  // QLabel's automatic format would take text like this for markup and show a bold word and a
  // link, so the dialog has to ask for plain text.
  const std::string hostile = "<b>9.9</b> <a href=\"https://evil.example\">get it</a>";
  struct Case {
    const char* name;
    std::function<void()> answer;
  };
  // Text from the feed reaches the dialog as a version or as an error, and both ways are tried.
  // The failed case starts a check first, so that the abort answers one that was asked for.
  const std::vector<Case> cases = {
      {"a found version", [&] {
         Release release;
         release.version = hostile;
         release.build = 99;
         updates->relay().didFindValidUpdate(release);
       }},
      {"a failed check", [&] {
         updates->startUpdater();
         updates->checkForUpdates();
         updates->relay().didAbortWithError(hostile);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    std::unique_ptr<QMessageBox> box(makeUpdateCheckReport(nullptr, *updates));
    ASSERT_TRUE(box);
    // Guards against passing on nothing: if no label held the text, the loop would check none.
    bool shown = false;
    for (auto* label : box->findChildren<QLabel*>()) {
      // text() gives back the raw string in either format, so finding "<b>" does not tell how it
      // is shown; textFormat() does.
      if (!label->text().contains("<b>")) continue;
      shown = true;
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_TRUE(shown) << "the feed's text is not in the dialog";
  }
}

}  // namespace
}  // namespace korvani

#pragma once

// The main window's menu commands: the application menu (About, "Check for Updates...",
// Settings, Quit), "New Search" in the File menu, the View menu's sidebar and toolbar
// switches, and the "Jobs" menu with every run command, the match list's filter and sort
// commands and the page switches. Each command acts on the app state or the update
// checker; enabling is recomputed whenever what it depends on changes, so a disabled
// command's shortcut does nothing either. The keys of the application menu, "New Search"
// and the run commands work from every window of the app (the setup sheet, Settings); those
// that act on the main window's content work in the main window.

#include <QObject>
#include <QPointer>

#ifndef Q_MOC_RUN
#include <functional>
#include <vector>
#endif

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;

namespace korvani {

class AppModel;
class UpdateChecker;

class Menus : public QObject {
  Q_OBJECT

 public:
  // What the menus reach outside the app state; each may be empty.
  struct Hooks {
    std::function<void()> openSettings;
    std::function<void()> showAbout;
    std::function<void()> quit;  // AppDelegate::requestQuit() when empty
  };

  Menus(QMenuBar* bar, AppModel& model, UpdateChecker& updates, Hooks hooks = {}, QObject* parent = nullptr);

  // Puts the outdated-score command (made by the match views with its own live title and
  // enabling) in its place after "Score Waiting Postings"; it replaces the stand-in.
  void setOutdatedScoreAction(QAction* action);
  // Recomputes every title, check mark and enabled state.
  void refresh();

  QMenu* applicationMenu() const { return applicationMenu_; }
  QMenu* fileMenu() const { return fileMenu_; }
  QMenu* viewMenu() const { return viewMenu_; }
  QMenu* jobsMenu() const { return jobsMenu_; }
  QMenu* sortMenu() const { return sortMenu_; }

  QAction* about() const { return about_; }
  QAction* checkForUpdates() const { return checkForUpdates_; }
  QAction* settings() const { return settings_; }
  QAction* quit() const { return quit_; }
  QAction* newSearch() const { return newSearch_; }
  QAction* toggleSidebar() const { return toggleSidebar_; }
  QAction* toggleToolbar() const { return toggleToolbar_; }
  QAction* runTodaysScrape() const { return runTodaysScrape_; }
  QAction* scoreWaitingPostings() const { return scoreWaitingPostings_; }
  QAction* outdatedScore() const { return outdatedScore_; }
  QAction* setUpAgents() const { return setUpAgents_; }
  QAction* filterMatches() const { return filterMatches_; }
  QAction* runHistory() const { return runHistory_; }
  QAction* gateFailures() const { return gateFailures_; }
  QAction* clearMatchFilters() const { return clearMatchFilters_; }
  QAction* matchesPage() const { return matchesPage_; }
  QAction* searchesPage() const { return searchesPage_; }
  QAction* profilePage() const { return profilePage_; }
  // One per sort key, in the sort's declaration order.
  const std::vector<QAction*>& sortActions() const { return sortActions_; }
  QAction* descending() const { return descending_; }
  QAction* ascending() const { return ascending_; }

  // Run today's scrape: a first run when no posting is stored (or counting fails), with the
  // active agent and its stored model; the app state refuses, opens setup or starts it.
  static void runTodaysScrape(AppModel& model);

 signals:
  // The View menu's sidebar switch; the main window's workspace answers it.
  void sidebarToggleRequested();
  // The View menu's toolbar switch; the workspace shows or hides its toolbar row.
  void toolbarToggleRequested();

 private:
  void build(QMenuBar* bar);
  void connectSignals();

  AppModel& model_;
  UpdateChecker& updates_;
  Hooks hooks_;

  QPointer<QMenuBar> bar_;
  QMenu* applicationMenu_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QMenu* viewMenu_ = nullptr;
  QMenu* jobsMenu_ = nullptr;
  QMenu* sortMenu_ = nullptr;

  QAction* about_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  QAction* settings_ = nullptr;
  QAction* quit_ = nullptr;
  QAction* newSearch_ = nullptr;
  QAction* toggleSidebar_ = nullptr;
  QAction* toggleToolbar_ = nullptr;
  QAction* runTodaysScrape_ = nullptr;
  QAction* scoreWaitingPostings_ = nullptr;
  QPointer<QAction> outdatedScore_;
  bool ownsOutdatedScore_ = true;
  QAction* setUpAgents_ = nullptr;
  QAction* filterMatches_ = nullptr;
  QAction* runHistory_ = nullptr;
  QAction* gateFailures_ = nullptr;
  QAction* clearMatchFilters_ = nullptr;
  QAction* matchesPage_ = nullptr;
  QAction* searchesPage_ = nullptr;
  QAction* profilePage_ = nullptr;
  std::vector<QAction*> sortActions_;
  QAction* descending_ = nullptr;
  QAction* ascending_ = nullptr;
  QActionGroup* sortGroup_ = nullptr;
  QActionGroup* orderGroup_ = nullptr;
};

}  // namespace korvani

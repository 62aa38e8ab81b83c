#pragma once

// The main window's content: the three-column workspace (sidebar with the pages Matches,
// Searches and Profile and the status foot; the page's list; the chosen item), the
// start-up task that runs when the content is shown, and the two sheets over the window
// (first-run setup and run progress), which follow the app state's flags.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Korvani/App/SidebarStatus.h"
#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#endif

class QLabel;
class QSplitter;
class QVBoxLayout;

namespace korvani {

class PageLabel;
class SelectableRow;

// ---- start-up ----

namespace StartupTask {

// What the task reads of the process and calls beyond the app state. Tests give their own.
struct Hooks {
  std::vector<std::string> arguments;
  bool storeOverridden = false;
  // The stored "setupComplete" setting (a missing value reads false).
  std::function<bool()> setupComplete;
  // Looks for an agent's installs (storing the first one's path when needed).
  std::function<QCoro::Task<>(AgentEngine engine)> discover;
  // Has the login shell's search path learned off the GUI thread, so the lookup of the
  // installed agents after it never waits for the shell there. Empty: not awaited.
  std::function<QCoro::Task<>()> learnSearchPath;
  // The launch hooks, in the order they are called; each returns at once unless its own
  // mode was asked for. An empty hook is skipped.
  std::function<void(AppModel&)> seedData;
  std::function<void(AppModel&)> selfTest;
  std::function<void(AppModel&)> headlessScrape;
  std::function<void(AppModel&, std::function<void()> openSettings)> snapshot;
  // Opens the settings window; handed to the screenshot tour.
  std::function<void()> openSettings;

  // The running process: its arguments, APP_STORE, the standard settings, the search path
  // and agent discovery on a worker thread, and the four launch modes. `stop` ends the
  // discovery's child programs at once.
  static Hooks process(std::stop_token stop = {});
};

// An argument equal to `literal` (a longer argument that holds it does not count).
bool hasArgument(const std::vector<std::string>& arguments, const std::string& literal);

// The start-up sequence: close interrupted runs, find the installed agents, discover each
// agent's install, run the launch hooks, open setup when it is not complete, then check the
// chosen agent and score waiting postings. It ends early once the app begins to quit or
// when `owner` goes away.
QCoro::Task<> run(AppModel& model, Hooks hooks, QPointer<QObject> owner);

}  // namespace StartupTask

// ---- workspace ----

// How the pages' columns and the setup sheet's content are made.
struct WorkspacePages {
  using Factory = std::function<QWidget*(AppModel& model, QWidget* parent)>;
  Factory searchesList;
  Factory searchDetail;
  Factory profileSummary;
  Factory profileDetail;
  Factory setupView;

  // The app's own views.
  static WorkspacePages standard();
};

// The three columns: sidebar, the page's list, the chosen item.
class WorkspaceView : public QWidget {
  Q_OBJECT
 public:
  explicit WorkspaceView(AppModel& model, WorkspacePages pages = WorkspacePages::standard(), QWidget* parent = nullptr);

  // The page the columns show: the Matches page when no page is chosen.
  static SidebarItem shownPage(const std::optional<SidebarItem>& sidebar);
  // Content column widths (minimum, ideal) for a page.
  static std::pair<int, int> contentWidths(SidebarItem page);

  QWidget* sidebar() const { return sidebar_; }
  QWidget* contentColumn() const { return content_; }
  QWidget* detailColumn() const { return detail_; }
  SidebarStatus* status() const { return status_; }
  QSplitter* splitter() const { return splitter_; }
  // The sidebar rows in page order, and whether each has the current-page look.
  std::vector<SelectableRow*> pageRows() const { return rows_; }
  std::vector<PageLabel*> pageLabels() const { return labels_; }
  SidebarItem builtPage() const { return builtPage_; }
  // Hides the sidebar column, or shows it again with the width it had.
  void toggleSidebar();
  bool isSidebarShown() const { return !sidebar_->isHidden(); }
  // Hides the page's toolbar row (the match list's search, filter and run controls), or
  // shows it again; the choice holds for the pages built later too.
  void toggleToolbar();
  bool isToolbarShown() const { return toolbarShown_; }

 private:
  void pageChanged();
  void updateRows();
  void build(SidebarItem page);
  void applyToolbar();

  AppModel& model_;
  WorkspacePages pages_;
  QSplitter* splitter_;
  QWidget* sidebar_;
  SidebarStatus* status_;
  std::vector<SelectableRow*> rows_;
  std::vector<PageLabel*> labels_;
  QPointer<QWidget> content_;
  QPointer<QWidget> detail_;
  SidebarItem builtPage_ = SidebarItem::matches;
  bool built_ = false;
  bool toolbarShown_ = true;
};

// ---- the window's content ----

// The setup view's own sheet presenter.
std::function<QObject*(AppModel& model, QWidget* window)> standardSetupPresenter();

struct ContentViewOptions {
  WorkspacePages pages = WorkspacePages::standard();
  // Presents the first-run setup sheet over the window while AppModel::isShowingSetup is
  // true (the setup view's own presenter). None: a sheet made here from pages.setupView.
  std::function<QObject*(AppModel& model, QWidget* window)> setupPresenter = standardSetupPresenter();
  // The start-up task's surroundings; none: StartupTask::Hooks::process().
  std::optional<StartupTask::Hooks> hooks;
  // Opens the settings window (handed to the screenshot tour).
  std::function<void()> openSettings;
};

class ContentView : public QWidget {
  Q_OBJECT
 public:
  using Options = ContentViewOptions;

  explicit ContentView(AppModel& model, Options options = {}, QWidget* parent = nullptr);
  ~ContentView() override;

  WorkspaceView* workspace() const { return workspace_; }
  void toggleSidebar() { workspace_->toggleSidebar(); }
  void toggleToolbar() { workspace_->toggleToolbar(); }
  QDialog* setupSheet() const { return setupSheet_; }
  QDialog* progressSheet() const { return progressSheet_; }
  // The progress sheet's content, when the sheet shows and a progress exists.
  QWidget* progressContent() const { return progressContent_; }
  QWidget* setupContent() const { return setupContent_; }
  // Runs the start-up task now (done once on the first showing); false while one runs.
  bool startStartupTask();
  // Calls `then` on the GUI thread once the page shown has its first rows: when the match
  // list's first read is done (rows or an error) and the detail of the posting it selects
  // has been read, each drawn, at once on another page, and at most
  // `firstRowsGrace` later whatever the read does; never once the app has begun to quit
  // by then. The work that starts with the app waits for it: on a machine with few
  // processors its threads (libcurl being loaded, the login shell, counts of the store)
  // would otherwise take them from the list's first read.
  void afterFirstRows(std::function<void()> then);
  // A read of a million postings takes about a second.
  static constexpr std::chrono::milliseconds firstRowsGrace{1000};
  bool isStartupTaskRunning() const { return *startupRunning_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void syncSetupSheet();
  void syncProgressSheet();
  void updateSetupEnabled();

  AppModel& model_;
  Options options_;
  WorkspaceView* workspace_;
  QPointer<QObject> setupPresenter_;
  QPointer<QDialog> setupSheet_;
  QPointer<QWidget> setupContent_;
  QPointer<QDialog> progressSheet_;
  QPointer<QWidget> progressContent_;
  std::shared_ptr<ScrapeProgress> shownProgress_;
  std::shared_ptr<bool> startupRunning_ = std::make_shared<bool>(false);
  std::stop_source startupStop_;
};

}  // namespace korvani

#pragma once

// The program entry: builds, once and in a fixed order, the objects that live for the
// whole process (the application delegate, the update checker, the store container, the
// app state, the daily scheduler, the MCP data source and the MCP listener), then the two
// windows (main and settings) with their menus. When the main window's content first
// appears, the start tasks switch on the MCP listener (when the "mcpEnabled" setting is
// on), the updater and the daily scheduler, and read the installation's settings.

#include <QObject>
#include <QPointer>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "Korvani/App/InstanceLock.h"
#endif

class QMessageBox;
class QVBoxLayout;

namespace korvani {

class AppDelegate;
class AppModel;
class MatchReaderObserver;
class DailyScheduler;
class MainWindow;
class MCPAppSource;
class MCPListener;
class Menus;
class ModelContainer;
class SerialExecutor;
class UpdateChecker;

// The answer to an update check the user started, as a dialog to open (none while no
// answer is there). The version and the error come from the feed and show as plain text.
QMessageBox* makeUpdateCheckReport(QWidget* parent, const UpdateChecker& updates);

// The settings window: its content is disabled from the moment the app begins to quit,
// and the window's size follows its content.
class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  SettingsWindow(AppModel& model, QWidget* parent = nullptr);

  // Puts `content` into the window (taking ownership; the previous content is deleted).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  QWidget* contentArea() const { return contentArea_; }

 private:
  void updateEnabled();

  AppModel& model_;
  QWidget* contentArea_;
  QVBoxLayout* contentLayout_;
  QPointer<QWidget> content_;
};

class KorvaniApp : public QObject {
  Q_OBJECT
 public:
  // The MCP port comes from mcp::endpointPort() (29981 unless a test moves it).
  static constexpr const char* mcpEnabledKey = "mcpEnabled";

  // Builds everything; a store that cannot be chosen or opened ends the process here,
  // before any window exists. Needs the QApplication and the standard settings store.
  // `readerObserver` follows the match reader (benchmarks).
  explicit KorvaniApp(std::shared_ptr<MatchReaderObserver> readerObserver = nullptr);
  ~KorvaniApp() override;

  // Shows the main window and runs the event loop; returns the exit status. A headless
  // mode ("--scrape", "--selftest") shows no window: its start tasks run at once.
  int exec();

  AppDelegate& delegate() const { return *delegate_; }
  UpdateChecker& updates() const { return *updates_; }
  AppModel& model() const { return *model_; }
  DailyScheduler& scheduler() const { return *scheduler_; }
  MCPListener& listener() const { return *listener_; }
  MainWindow& mainWindow() const { return *window_; }
  Menus& menus() const { return *menus_; }

  // Opens (or brings forward) the settings window.
  void openSettings();
  // Brings the main window forward, also out of minimised (a second launch asked for it).
  void raiseMainWindow();

  // Start task A: the MCP listener, when the "mcpEnabled" setting is on.
  void startListenerIfEnabled();
  // Start task B: the installation's settings and the removal of old codex sessions (on the
  // start worker, skipped once the quit has begun), the updater (unless the store is
  // overridden) and the daily scheduler.
  void startUpdaterAndScheduler();

 private:
  // Takes the store's instance lock, or ends the process: a windowed launch whose store is
  // held by a window raises it and ends with status 0; any other held store ends with
  // SecondLaunch::busyStatus after one line on standard error.
  void claimStore();
  void buildWindows();
  // The start tasks of a headless mode, which never draws the first frame they wait for.
  void startWithoutWindows();
  // Ends the event loop with `code` once the start-up task has stopped: it may still wait
  // for the login shell, and it stops as soon as the shell answers, the app quitting.
  void exitAfterStartupTask(int code);
  // Ends the start-up work still under way (the login shell, the start worker's jobs not
  // begun yet, a sheet's read of the city table): the app is quitting.
  void stopStartWork();
  void showAbout();
  void reportUpdateCheck();

  // Declared in construction order; destroyed in reverse, so whatever holds another
  // object goes before it.
  // Held until everything else, the store included, has gone.
  std::optional<InstanceLock> storeLock_;
  // Start work that need not hold up the GUI thread (it uses none of the members below);
  // destroyed last, after finishing what it was given.
  std::unique_ptr<SerialExecutor> startWorker_;
  std::stop_source startWork_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<UpdateChecker> updates_;
  std::shared_ptr<ModelContainer> container_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<DailyScheduler> scheduler_;
  std::shared_ptr<MCPAppSource> source_;
  std::unique_ptr<MCPListener> listener_;
  std::unique_ptr<MainWindow> window_;
  QPointer<SettingsWindow> settings_;
  Menus* menus_ = nullptr;
  bool userCheckPending_ = false;
  bool windowless_ = false;
};

}  // namespace korvani

#include "Korvani/App/App.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <variant>

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "KorvaniKit/MCP/MCPEndpoint.h"
#include "Korvani/AppState/AppModel.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/App/ContentView.h"
#include "Korvani/App/HeadlessLaunch.h"
#include "Korvani/App/MainWindow.h"
#include "Korvani/App/Menus.h"
#include "Korvani/App/StoreOpening.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Agents/AgentTraces.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Services/Runs/DailyScheduler.h"
#include "Korvani/Services/MCP/MCPAppSource.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Korvani/Store/Store.h"
#include "Korvani/UI/Grid.h"
#include "Korvani/UI/ExternalURL.h"
#include "Korvani/UI/FirstFrameExecutor.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Splash.h"
#include "Korvani/UI/AppStyle.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Matches/OutdatedScoreMenuItem.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/InstallInfo.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

// ---- SettingsWindow ----

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent) : QWidget(parent, Qt::Window), model_(model) {
  setObjectName("settings");
  setWindowTitle("Settings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The window is exactly as large as its content asks.
  column->setSizeConstraint(QLayout::SetFixedSize);
  contentArea_ = new QWidget(this);
  contentLayout_ = new QVBoxLayout(contentArea_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(contentArea_);
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, &SettingsWindow::updateEnabled);
  updateEnabled();
}

void SettingsWindow::setContent(QWidget* content) { replaceContent(contentLayout_, contentArea_, content_, content); }

void SettingsWindow::updateEnabled() {
  contentArea_->setEnabled(model_.runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running);
}

// ---- KorvaniApp ----

KorvaniApp::KorvaniApp(std::shared_ptr<MatchReaderObserver> readerObserver) {
  std::vector<std::string> arguments;
  for (const auto& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
  windowless_ = HeadlessLaunch::isHeadlessMode(arguments);
  // Before any widget exists, so none is polished twice.
  AppStyle::install();
  AppDelegate::Environment environment;
  environment.terminate = [this](int code) { exitAfterStartupTask(code); };
  delegate_ = std::make_unique<AppDelegate>(std::move(environment));
  updates_ = std::make_unique<UpdateChecker>(AppVersion::current());
  claimStore();
  container_ = StoreOpening::open(Store::LaunchEnvironment::process(), StoreOpening::Outlet::live());
  // A refused or unopenable store was said; start-up ends before any window exists.
  if (!container_) std::exit(1);
  // The match views' reader answers through the first-frame executor, so rows read by the
  // first frame are drawn in it.
  model_ = std::make_unique<AppModel>(container_, FirstFrameExecutor::shared(), std::move(readerObserver));
  AppDelegate::storeModel = model_.get();
  scheduler_ = std::make_unique<DailyScheduler>(*model_);
  source_ = MCPAppSource::make(*model_, model_->liveClients());

  MCPListener::Options options;
  options.version = AppVersion::current().name;
  AppModel* model = model_.get();
  options.admitsWork = [model] { return model->runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running; };
  std::weak_ptr<MCPAppSource> source = source_;
  options.drainRequests = [source](std::function<void()> done) {
    if (auto alive = source.lock()) {
      alive->drainRequests(std::move(done));
    } else {
      done();
    }
  };
  listener_ = std::make_unique<MCPListener>(source_, mcp::endpointPort(), std::move(options));
  AppDelegate::scheduler = scheduler_.get();
  AppDelegate::listener = listener_.get();
  // The quit begins: the start-up work still under way stops rather than being waited for.
  connect(&model_->runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] {
    if (model_->runCoordinator().lifecycle() != RunCoordinator::Lifecycle::running) stopStartWork();
  });

  buildWindows();
}

void KorvaniApp::stopStartWork() {
  Shell::stopLoginShell();
  startWork_.request_stop();
  // A sheet's read of the city table (the setup sheet's Where field, a place sheet): it ends
  // while the quit sequence runs. The shared search exists from the start (the runs' place
  // lookup holds it).
  GazetteerSearch::shared()->stop();
}

KorvaniApp::~KorvaniApp() {
  if (settings_) delete settings_.data();
  window_.reset();
  AppDelegate::listener = nullptr;
  AppDelegate::scheduler = nullptr;
  AppDelegate::storeModel = nullptr;
}

void KorvaniApp::claimStore() {
  const auto environment = Store::LaunchEnvironment::process();
  Store::Choice choice;
  try {
    choice = Store::choose(environment);
  } catch (const Store::Failure&) {
    return;  // opening the store says it and ends the process
  }
  // Without its folder the store cannot be opened either, which opening it says.
  const auto folder = choice.file.has_parent_path() ? choice.file.parent_path() : std::filesystem::path(".");
  std::error_code missing;
  if (!std::filesystem::is_directory(folder, missing)) return;
  const auto mode = HeadlessLaunch::isHeadlessMode(environment.arguments) ? InstanceLock::Mode::headless
                                                                          : InstanceLock::Mode::window;
  // Someone who started the app from the desktop never sees standard error.
  auto tell = [mode](const std::string& line) {
    std::cerr << line << '\n' << std::flush;
    if (mode == InstanceLock::Mode::window && QGuiApplication::platformName() != "offscreen") {
      QMessageBox::information(nullptr, "Korvani", QString::fromStdString(line));
    }
  };
  std::variant<InstanceLock, InstanceLock::Holder> claimed = InstanceLock::Holder{};
  try {
    claimed = InstanceLock::claim(choice.file, mode);
  } catch (const InstanceLock::Failure& failure) {
    tell(failure.what());
    std::exit(1);
  }
  if (auto* lock = std::get_if<InstanceLock>(&claimed)) {
    storeLock_.emplace(std::move(*lock));
    return;
  }
  const auto holder = std::get<InstanceLock::Holder>(claimed);
  if (mode == InstanceLock::Mode::window && holder.mode == InstanceLock::Mode::window && holder.pid > 0 &&
      ::kill(holder.pid, SIGUSR1) == 0) {
    std::exit(SecondLaunch::raisedStatus);
  }
  tell(SecondLaunch::busyLine(choice.file, holder));
  std::exit(SecondLaunch::busyStatus);
}

void KorvaniApp::raiseMainWindow() {
  if (!window_) return;
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void KorvaniApp::exitAfterStartupTask(int code) {
  // The start-up task may be waiting for a slow login shell: stop it instead of waiting
  // out its limit.
  stopStartWork();
  const auto* content = window_ ? qobject_cast<const ContentView*>(window_->content()) : nullptr;
  if (!content || !content->isStartupTaskRunning()) {
    QCoreApplication::exit(code);
    return;
  }
  QTimer::singleShot(10, QCoreApplication::instance(), [this, code] { exitAfterStartupTask(code); });
}

void KorvaniApp::buildWindows() {
  // Before any window shows, so every marked widget is found as it first appears (only
  // while the layout probes are on).
  GridProbes::installAutomaticMarks();
  window_ = std::make_unique<MainWindow>(*model_);
  ContentView::Options content;
  content.openSettings = [this] { openSettings(); };
  auto* view = new ContentView(*model_, std::move(content));
  window_->setContent(view);
  Theme::themed(window_.get());
  if (!windowless_) launchSplash(window_.get());
  // The layout grid over the whole content, banner included; only with APP_GRID "1".
  GridOverlay::installIfEnabled(window_->centralWidget());

  Menus::Hooks hooks;
  hooks.openSettings = [this] { openSettings(); };
  hooks.showAbout = [this] { showAbout(); };
  menus_ = new Menus(window_->menuBar(), *model_, *updates_, std::move(hooks), window_.get());
  auto* outdated = new OutdatedScoreMenuItem(*model_, menus_, OutdatedScoreMenuItem::FirstCount::atFirstRecount);
  menus_->setOutdatedScoreAction(outdated);
  QPointer<ContentView> shown(view);
  connect(menus_, &Menus::sidebarToggleRequested, this, [shown] {
    if (shown) shown->toggleSidebar();
  });
  connect(menus_, &Menus::toolbarToggleRequested, this, [shown] {
    if (shown) shown->toggleToolbar();
  });

  // The start tasks, once the first frame is drawn and the list's first rows are in; none
  // waits for another.
  connect(window_.get(), &MainWindow::contentAppeared, this, &KorvaniApp::startListenerIfEnabled);
  connect(window_.get(), &MainWindow::contentAppeared, this, &KorvaniApp::startUpdaterAndScheduler);
  connect(window_.get(), &MainWindow::contentAppeared, outdated, &OutdatedScoreMenuItem::recount);
  connect(updates_.get(), &UpdateChecker::stateChanged, this, &KorvaniApp::reportUpdateCheck);
}

int KorvaniApp::exec() {
  if (windowless_) {
    QTimer::singleShot(0, this, [this] { startWithoutWindows(); });
  } else {
    delegate_->applicationDidFinishLaunching(window_.get());
  }
  return QApplication::exec();
}

void KorvaniApp::startWithoutWindows() {
  // Nobody is at a screen: showing and raising windows would only have the window system
  // (or the offscreen platform) write its complaints between the mode's own lines.
  if (auto* content = qobject_cast<ContentView*>(window_->content())) content->startStartupTask();
  emit window_->contentAppeared();
}

void KorvaniApp::startListenerIfEnabled() {
  if (UserDefaults::standard().boolean(mcpEnabledKey).value_or(false)) listener_->start();
}

void KorvaniApp::startUpdaterAndScheduler() {
  // Read at start, so a broken settings file is reported now rather than at the first
  // update check; on a worker, because checking its address opens libcurl, which takes
  // the GUI thread a tenth of a second on a busy machine.
  if (!startWorker_) startWorker_ = std::make_unique<SerialExecutor>("korvani.start");
  startWorker_->submit([stop = startWork_.get_token()] {
    if (!stop.stop_requested()) InstallInfo::current();
  });
  // The prompts earlier codex calls kept on disk go (calls now keep none), and what killed
  // calls left in the agents' homes (codex's copies of their environment, claude's folders).
  startWorker_->submit([stop = startWork_.get_token()] { AgentRunner::removeCodexSessions(stop); });
  startWorker_->submit([stop = startWork_.get_token()] { AgentTraces::sweep(stop); });
  updates_->startUpdater();
  scheduler_->start();
}

void KorvaniApp::openSettings() {
  if (!settings_) {
    // A window of its own that closes with the main window.
    settings_ = new SettingsWindow(*model_, window_.get());
    settings_->setContent(new SettingsView(*model_, *listener_, *updates_));
    Theme::themed(settings_);
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

void KorvaniApp::showAbout() {
  QMessageBox::about(window_.get(), "About Korvani",
                     QString::fromStdString("Korvani " + AppVersion::current().description()));
}

// The updater's answer to a check the user started, shown once; the updater's own daily
// checks only change the state that the settings show.
void KorvaniApp::reportUpdateCheck() {
  const auto& state = updates_->state();
  if (state.kind() == UpdateChecker::State::Kind::checking) {
    userCheckPending_ = true;
    return;
  }
  if (!userCheckPending_) return;
  userCheckPending_ = false;

  auto* box = makeUpdateCheckReport(window_.get(), *updates_);
  if (box) box->open();
}

QMessageBox* makeUpdateCheckReport(QWidget* parent, const UpdateChecker& updates) {
  const auto& state = updates.state();
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle("Check for Updates");
  switch (state.kind()) {
    case UpdateChecker::State::Kind::available: {
      box->setText(QString::fromStdString("Korvani " + state.text() + " is available."));
      box->setInformativeText(QString::fromStdString("You have " + updates.versionName() + "."));
      const auto& release = updates.availableRelease();
      const QUrl address = release ? QUrl(QString::fromStdString(release->url)) : QUrl();
      if (address.isValid() && (address.scheme() == "https" || address.scheme() == "http")) {
        auto* download = box->addButton("Download", QMessageBox::AcceptRole);
        QObject::connect(download, &QPushButton::clicked, box, [address] { ExternalURL::open(address); });
      }
      box->addButton(QMessageBox::Close);
      break;
    }
    case UpdateChecker::State::Kind::upToDate:
      box->setText("Korvani is up to date.");
      box->setInformativeText(QString::fromStdString("You have " + updates.versionName() + "."));
      box->addButton(QMessageBox::Ok);
      break;
    case UpdateChecker::State::Kind::failed:
      box->setIcon(QMessageBox::Warning);
      box->setText("The update check failed.");
      box->setInformativeText(QString::fromStdString(state.text()));
      box->addButton(QMessageBox::Ok);
      break;
    default:
      delete box;
      return nullptr;
  }
  // The version and the error come from the feed: plain text, never markup or links.
  PlainText::keepLiteral(*box);
  return box;
}

}  // namespace korvani

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "Korvani/App/App.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/App/ContentView.h"
#include "Korvani/App/Menus.h"
#include "Korvani/App/RaiseRequests.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/App/MainWindow.h"
#include "Korvani/Services/Runs/DailyScheduler.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "KorvaniKit/Runtime/QuitAttempt.h"
#include "Support/AppModelFixture.h"
#include "Support/ManualMainExecutor.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::ManualMainExecutor;
using testing::spinUntil;
using Lifecycle = RunCoordinator::Lifecycle;

constexpr const char* timeoutText =
    "Shutdown took longer than 10 seconds. Quit was cancelled; editing remains disabled while shutdown continues. "
    "Retry Quit when ready.";

// The quit sequence on a temporary store. The barrier's deadline runs on a manual main
// executor whose clock the test moves; the coordinator's shutdown runs on the Qt loop.
class AppTerminationTest : public testing::AppModelFixture {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    AppTermination::reset();
    makeDelegate({"Korvani"});
    AppDelegate::storeModel = model.get();
  }

  void TearDown() override {
    AppDelegate::storeModel = nullptr;
    AppDelegate::scheduler = nullptr;
    AppDelegate::listener = nullptr;
    delegate.reset();
    listener.reset();
    scheduler.reset();
    AppTermination::reset();
    AppModelFixture::TearDown();
  }

  void makeDelegate(std::vector<std::string> arguments) {
    AppDelegate::Environment environment;
    environment.executor = executor;
    environment.clock = [executor = executor] { return executor->now().time_since_epoch(); };
    environment.arguments = std::move(arguments);
    environment.terminate = [this](int code) { terminations.push_back(code); };
    environment.abandon = [this](int code) { abandoned.push_back(code); };
    delegate = std::make_unique<AppDelegate>(environment);
  }

  // The writers the quit must stop: a started daily timer and an MCP listener. With
  // `holdRequests`, MCP requests stay in flight until the test releases them, so the
  // shutdown waits.
  void installWriters(bool holdRequests = false) {
    DailyScheduler::Environment environment;
    environment.executor = executor;
    environment.arguments = std::vector<std::string>{"Korvani"};
    scheduler = std::make_unique<DailyScheduler>(*model, environment);
    scheduler->start();
    ASSERT_TRUE(scheduler->isStarted());
    MCPListener::Options options;
    if (holdRequests) {
      options.drainRequests = [this](std::function<void()> done) { releaseRequests = std::move(done); };
    }
    listener = std::make_unique<MCPListener>(nullptr, 0, std::move(options));
    AppDelegate::scheduler = scheduler.get();
    AppDelegate::listener = listener.get();
  }

  // Lets the shutdown (Qt loop) and the barrier (manual executor, clock standing still)
  // run until the quit attempt has answered.
  bool settle() {
    return spinUntil(
        [&] {
          executor->drain();
          return !delegate->isQuitPending();
        },
        5s);
  }

  // Lets the Qt loop run for a while without moving the barrier's clock.
  void spinFor(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    spinUntil([&] {
      executor->drain();
      return std::chrono::steady_clock::now() >= until;
    });
  }

  std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<DailyScheduler> scheduler;
  std::unique_ptr<MCPListener> listener;
  std::vector<int> terminations;
  // Ends that did not wait for the shutdown.
  std::vector<int> abandoned;
  std::function<void()> releaseRequests;
};

TEST_F(AppTerminationTest, QuittingDuringTheStartUpAgentCheckStopsTheAgentAtOnce) {
  // The agent hangs, as one waiting on a network would, for longer than the check's limit.
  const auto agent = folder / "fake-claude";
  const auto pids = folder / "agent.pids";
  std::ofstream(agent) << "#!/bin/sh\necho \"$$\" >> '" << pids.string() << "'\nsleep 600 &\nwait\n";
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);

  auto check = model->verifyActiveAgentIfNeeded();
  ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(pids) && std::filesystem::file_size(pids) > 0; }, 10s))
      << "the agent check never started the agent";
  pid_t group = 0;
  std::ifstream(pids) >> group;

  delegate->terminate();
  ASSERT_TRUE(settle());
  EXPECT_EQ(terminations, std::vector<int>{0});
  // The check ends with the quit, not two minutes later, and its agent is gone.
  EXPECT_TRUE(spinUntil([&] { return check.isReady(); }, 5s)) << "the agent check outlived the quit";
  EXPECT_TRUE(spinUntil([&] { return ::kill(-group, 0) != 0; }, 5s)) << "the agent's process group outlived the quit";
  EXPECT_EQ(model->lastError(), "") << "a stopped check is no failed check";
  EXPECT_EQ(model->verifiedAgentConfiguration(), "");
}

TEST_F(AppTerminationTest, QuittingWithNothingRunningSavesTheEditsAndEndsWithoutABanner) {
  installWriters();
  auto profile = model->profile();
  profile->setName("Edited just before quitting");
  ASSERT_TRUE(model->mainContext().hasChanges());

  delegate->terminate();
  EXPECT_TRUE(delegate->isQuitPending());
  // Admission closed and the writers stopped at once.
  EXPECT_NE(coordinator().lifecycle(), Lifecycle::running);
  EXPECT_FALSE(scheduler->isStarted());
  EXPECT_TRUE(listener->permanentlyClosed());

  ASSERT_TRUE(settle());
  EXPECT_EQ(terminations, std::vector<int>{0});
  EXPECT_TRUE(delegate->isTerminating());
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::quiesced);
  EXPECT_FALSE(model->mainContext().hasChanges());
  EXPECT_EQ(model->shutdownMessage(), "");
  EXPECT_EQ(model->lastError(), "");
}

// A job a view runs off the GUI thread (writing a client's configuration, a portal install)
// is asked to stop when the quit begins, and the app ends only once it has.
TEST_F(AppTerminationTest, TheQuitStopsAViewsJobOffTheGUIThreadAndWaitsForIt) {
  QObject page;
  std::atomic<bool> stopSeen{false};
  std::promise<void> finish;
  auto finished = finish.get_future().share();
  bool handedBack = false;
  offMainThread(
      &page, "test-quit-job",
      [&stopSeen, finished](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [] { return false; });
        stopSeen = true;
        finished.wait();  // a job that needs a moment more after the stop
      },
      [&handedBack] { handedBack = true; });

  delegate->terminate();
  ASSERT_TRUE(spinUntil([&] { return stopSeen.load(); }, 10s)) << "the quit did not ask the job to stop";
  ASSERT_TRUE(spinUntil([&] {
    executor->drain();
    return coordinator().lifecycle() == Lifecycle::quiesced;
  }));
  executor->drain();
  EXPECT_TRUE(delegate->isQuitPending()) << "the quit was answered while the job still ran";
  EXPECT_TRUE(terminations.empty());

  finish.set_value();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(handedBack);
  EXPECT_EQ(terminations, std::vector<int>{0});
}

TEST_F(AppTerminationTest, AFailedShutdownKeepsTheAppOpenWithItsReasonAndRetryQuitTriesAgain) {
  installWriters();
  MainWindow window(*model);
  int attempts = 0;
  coordinator().beforeFinalSave = [&] {
    if (++attempts == 1) throw std::runtime_error("The disk is full.");
  };
  model->profile()->setName("Unsaved");

  delegate->terminate();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(terminations.empty());
  EXPECT_FALSE(delegate->isTerminating());
  EXPECT_EQ(model->shutdownMessage(),
            "Quit cancelled: The disk is full. Editing remains disabled. Retry Quit to try saving again.");
  EXPECT_EQ(model->lastError(), "The disk is full.");
  // A cancelled quit never reopens admission or the listener.
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::shuttingDown);
  EXPECT_TRUE(model->isBusy());
  EXPECT_TRUE(listener->permanentlyClosed());
  listener->start();
  EXPECT_EQ(listener->state().kind(), MCPListener::State::Kind::stopped);

  // The window: content disabled, the banner with the reason and a usable "Retry Quit".
  EXPECT_FALSE(window.contentArea()->isEnabled());
  EXPECT_FALSE(window.banner()->isHidden());
  EXPECT_EQ(window.banner()->messageLabel()->text().toStdString(), model->shutdownMessage());
  EXPECT_TRUE(window.banner()->retryButton()->isEnabled());

  // Retry Quit goes through the application's quit request; this time the save succeeds.
  window.banner()->retryButton()->click();
  ASSERT_TRUE(spinUntil([&] {
    executor->drain();
    return !terminations.empty();
  }, 5s));
  EXPECT_EQ(terminations, std::vector<int>{0});
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(coordinator().lifecycle(), Lifecycle::quiesced);
  EXPECT_FALSE(model->mainContext().hasChanges());
}

TEST_F(AppTerminationTest, AShutdownLongerThanTenSecondsCancelsTheQuitAndARetryAfterItEndedQuitsAtOnce) {
  installWriters(true);

  delegate->terminate();
  spinFor(100ms);
  // A second quit request while the first waits adds nothing.
  delegate->terminate();
  EXPECT_TRUE(delegate->isQuitPending());

  executor->advance(9'999ms);
  spinFor(50ms);
  EXPECT_TRUE(delegate->isQuitPending()) << "answered before the deadline";
  executor->advance(1ms);
  EXPECT_FALSE(delegate->isQuitPending());
  EXPECT_TRUE(terminations.empty());
  EXPECT_EQ(model->shutdownMessage(), timeoutText);
  EXPECT_EQ(model->lastError(), timeoutText);

  // The shutdown goes on; once it has finished, Retry Quit reuses it and quits at once.
  ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(releaseRequests); }));
  releaseRequests();
  ASSERT_TRUE(spinUntil([&] { return coordinator().lifecycle() == Lifecycle::quiesced; }));
  EXPECT_TRUE(terminations.empty()) << "the late success must not end the app by itself";
  delegate->terminate();
  ASSERT_TRUE(settle());
  EXPECT_EQ(terminations, std::vector<int>{0});
}

TEST_F(AppTerminationTest, TheDeveloperModesEndWithTheirRecordedCode) {
  struct Case {
    std::vector<std::string> arguments;
    int recorded;
    int expected;
  };
  const std::vector<Case> cases = {
      {{"Korvani", "--selftest"}, 1, 1},
      {{"Korvani", "--scrape", "--real"}, 1, 1},
      {{"Korvani", "--selftest"}, 0, 0},
      {{"Korvani"}, 1, 0},  // a normal launch always ends with 0
      {{"Korvani", "--scraper"}, 1, 0},
  };
  for (const auto& c : cases) {
    makeDelegate(c.arguments);
    AppTermination::setExitCode(c.recorded);
    EXPECT_EQ(delegate->applicationWillTerminate(), c.expected) << c.arguments.back();
  }

  makeDelegate({"Korvani", "--selftest"});
  terminations.clear();
  AppTermination::finish(1);
  ASSERT_TRUE(spinUntil([&] {
    executor->drain();
    return !terminations.empty();
  }, 5s));
  EXPECT_EQ(terminations, std::vector<int>{1});
}

TEST_F(AppTerminationTest, AHeadlessModeWhoseQuitFailsEndsWithStatusOneAndSaysWhy) {
  for (const char* mode : {"--scrape", "--selftest"}) {
    SCOPED_TRACE(mode);
    makeDelegate({"Korvani", mode});
    AppDelegate::storeModel = model.get();
    terminations.clear();
    coordinator().beforeFinalSave = [] { throw std::runtime_error("The disk is full."); };
    model->profile()->setName("Unsaved");

    ::testing::internal::CaptureStderr();
    delegate->terminate();
    const bool ended = spinUntil([&] {
      executor->drain();
      return !terminations.empty();
    }, 5s);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "a headless quit that failed left the process running";
    EXPECT_EQ(terminations, std::vector<int>{1});
    EXPECT_NE(errors.find("Quit cancelled: The disk is full."), std::string::npos) << errors;
  }
}

TEST_F(AppTerminationTest, ASignalEndsAnUnfinishedDeveloperModeWithStatusOne) {
  struct Case {
    std::vector<std::string> arguments;
    int expected;
  };
  for (const auto& c : std::vector<Case>{{{"Korvani", "--scrape"}, 1}, {{"Korvani"}, 0}}) {
    SCOPED_TRACE(c.arguments.back());
    AppTermination::reset();
    makeDelegate(c.arguments);
    terminations.clear();
    ::testing::internal::CaptureStderr();
    AppTermination::interrupt(SIGTERM);
    const bool ended = spinUntil([&] {
      executor->drain();
      return !terminations.empty();
    }, 5s);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(terminations, std::vector<int>{c.expected});
    if (c.expected == 1) {
      EXPECT_NE(errors.find("SIGTERM"), std::string::npos) << errors;
    }
  }
}

// A signal (the session ending, a service manager) ends the app even when its saves fail:
// nobody may be there to press "Retry Quit". The saves are tried once, and what they missed
// is said on standard error. So too after a quit the user asked for had failed.
TEST_F(AppTerminationTest, ASignalEndsTheAppOnceItsSavesWereTriedAndSaysWhatWasNotSaved) {
  for (const bool quitFailedBefore : {false, true}) {
    SCOPED_TRACE(quitFailedBefore ? "after a failed quit" : "the first quit");
    if (quitFailedBefore) {
      // Another app, on a store of its own.
      TearDown();
      SetUp();
      terminations.clear();
    }
    int attempts = 0;
    coordinator().beforeFinalSave = [&] {
      ++attempts;
      throw std::runtime_error("The disk is full.");
    };
    model->profile()->setName("Unsaved " + std::to_string(quitFailedBefore));
    if (quitFailedBefore) {
      delegate->terminate();
      ASSERT_TRUE(settle());
      ASSERT_TRUE(terminations.empty());
      ASSERT_FALSE(model->shutdownMessage().empty()) << "the banner";
    }
    const int before = attempts;

    ::testing::internal::CaptureStderr();
    AppTermination::interrupt(SIGTERM);
    const bool ended = spinUntil([&] {
      executor->drain();
      return !terminations.empty();
    }, 5s);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "the app stayed open after SIGTERM";
    EXPECT_EQ(terminations, std::vector<int>{1});
    EXPECT_EQ(attempts, before + 1) << "the saves are tried once for the signal";
    EXPECT_NE(errors.find("Korvani ended on SIGTERM without saving everything: The disk is full."), std::string::npos)
        << errors;
    EXPECT_TRUE(abandoned.empty());
  }
}

// A quit that waits on work that does not end (here MCP requests in flight) is not waited for
// after a signal beyond a few seconds; the window's edits get their save first.
TEST_F(AppTerminationTest, ASignalEndsTheAppWithinSecondsWhenItsQuitIsStuck) {
  installWriters(true);
  model->profile()->setName("Saved at the end");

  ::testing::internal::CaptureStderr();
  AppTermination::interrupt(SIGTERM);
  spinFor(100ms);
  ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(releaseRequests); })) << "the quit is not waiting";
  executor->advance(3'999ms);
  spinFor(50ms);
  EXPECT_TRUE(abandoned.empty()) << "ended before its grace";
  executor->advance(1ms);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(abandoned, std::vector<int>{1});
  EXPECT_TRUE(terminations.empty());
  EXPECT_NE(errors.find("Korvani ended on SIGTERM before its quit had finished"), std::string::npos) << errors;
  ModelContext fresh(*container);
  EXPECT_EQ(fresh.fetch<Profile>().front()->name(), "Saved at the end");
  // (In the app the process has ended here; the test lets the shutdown finish before it goes.)
  releaseRequests();
  ASSERT_TRUE(spinUntil([&] {
    executor->drain();
    return coordinator().lifecycle() == Lifecycle::quiesced && !delegate->isQuitPending();
  }));
}

TEST_F(AppTerminationTest, FinishEndsAnOpenSheetBeforeQuitting) {
  MainWindow window(*model);
  window.show();
  auto* sheet = new QDialog(&window);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
  ASSERT_TRUE(sheet->isVisible());

  AppTermination::finish(0);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Rejected);
  ASSERT_TRUE(spinUntil([&] {
    executor->drain();
    return !terminations.empty();
  }, 5s));
}

TEST_F(AppTerminationTest, ClosingTheMainWindowStartsTheQuitAndTheWindowStaysUntilItIsApproved) {
  MainWindow window(*model);
  window.show();
  EXPECT_TRUE(window.banner()->isHidden()) << "no empty bar without a message";
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(spinUntil([&] {
    executor->drain();
    return !terminations.empty();
  }, 5s));
  EXPECT_TRUE(delegate->isTerminating());
  EXPECT_TRUE(window.close());
}

TEST_F(AppTerminationTest, WithoutAnAppStateTheQuitProceedsAtOnce) {
  AppDelegate::storeModel = nullptr;
  EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::now);
  delegate->terminate();
  EXPECT_EQ(terminations, std::vector<int>{0});
}

// The whole program runs on a temporary store named by APP_STORE, with settings in memory.
struct TemporaryStore {
  TemporaryStore() {
    setenv("APP_STORE", store.c_str(), 1);
    UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
  }
  ~TemporaryStore() { unsetenv("APP_STORE"); }
  testing::TemporaryFolder folder;
  const std::filesystem::path store = folder / "app.store";
};

// The whole program on a temporary store: it builds, shows its window, runs its start tasks
// and ends with status 0 through the quit sequence, its edits saved.
TEST(KorvaniAppLifecycle, TheAppStartsShowsItsWindowAndQuitsThroughTheQuitSequence) {
  TemporaryStore temporary;
  const auto& store = temporary.store;
  {
    KorvaniApp app;
    EXPECT_EQ(AppDelegate::storeModel.data(), &app.model());
    EXPECT_EQ(AppDelegate::listener.data(), &app.listener());
    app.model().profile()->setName("Saved on the way out");

    bool appeared = false;
    QObject::connect(&app.mainWindow(), &MainWindow::contentAppeared, [&] {
      appeared = true;
      // After the start tasks of the same moment: nothing was started on a test store.
      QTimer::singleShot(0, &app, [] { AppDelegate::requestQuit(); });
    });
    QTimer::singleShot(std::chrono::seconds(10), &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(appeared);
    // Started with the first frame, it may still wait for the login shell as the quit ends:
    // the event loop ends after it, so it is never left waiting when the process ends.
    const auto* content = qobject_cast<const ContentView*>(app.mainWindow().content());
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->isStartupTaskRunning()) << "the event loop ended while the start-up task waited";
    EXPECT_EQ(app.mainWindow().windowTitle(), "Korvani");
    EXPECT_FALSE(app.updates().hasController());
    EXPECT_FALSE(app.scheduler().isStarted());
    EXPECT_EQ(app.listener().state().kind(), MCPListener::State::Kind::stopped);
    EXPECT_TRUE(app.listener().permanentlyClosed());
    EXPECT_EQ(app.model().runCoordinator().lifecycle(), RunCoordinator::Lifecycle::quiesced);
  }
  EXPECT_EQ(AppDelegate::storeModel.data(), nullptr);
  auto reopened = openModelContainer(store);
  auto profiles = reopened->mainContext().fetch<Profile>();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]->name(), "Saved on the way out");
}

// The first-run setup sheet leaves the menu bar usable: Quit and Settings can be chosen
// while it is up, and Quit ends the sheet and the app; the workspace under it takes no input.
TEST(KorvaniAppLifecycle, TheSetupSheetLeavesQuitAndSettingsInReach) {
  TemporaryStore temporary;
  {
    KorvaniApp app;
    QPointer<SetupView> sheet;
    bool checked = false;
    QObject::connect(&app.mainWindow(), &MainWindow::contentAppeared, [&] {
      QTimer::singleShot(0, &app, [&] {
        app.model().setShowingSetup(true);
        for (auto* widget : QApplication::topLevelWidgets()) {
          if (auto* found = qobject_cast<SetupView*>(widget)) sheet = found;
        }
        checked = true;
        EXPECT_TRUE(sheet && sheet->isVisible()) << "the setup sheet is not shown";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal sheet blocks the menu bar";
        EXPECT_TRUE(app.menus().quit()->isEnabled());
        EXPECT_TRUE(app.menus().settings()->isEnabled());
        auto* content = qobject_cast<ContentView*>(app.mainWindow().content());
        EXPECT_TRUE(content && !content->workspace()->isEnabled()) << "the content under the sheet takes input";
        app.menus().quit()->trigger();
      });
    });
    QTimer::singleShot(std::chrono::seconds(10), &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(!sheet || !sheet->isVisible()) << "the quit left the setup sheet open";
  }
}

// The keys of the application menu work from the setup sheet (which a new user cannot
// dismiss) and from the Settings window, not only from the main window.
TEST(KorvaniAppLifecycle, MenuKeysWorkFromTheSetupSheetAndTheSettingsWindow) {
  TemporaryStore temporary;
  {
    KorvaniApp app;
    QPointer<SettingsWindow> settings;
    bool reachedSettings = false;
    // The focused widget of a window once it is the active window (a window of the app
    // counts as active for the platform while its main window is, so it is made active here).
    auto focusIn = [](QWidget* window) -> QWidget* {
      window->activateWindow();
      QApplication::setActiveWindow(window);
      if (QApplication::activeWindow() != window) return nullptr;
      QWidget* focus = window->focusWidget();
      if (!focus) {
        window->setFocus();
        focus = window;
      }
      return focus;
    };
    QObject::connect(&app.mainWindow(), &MainWindow::contentAppeared, [&] {
      QTimer::singleShot(0, &app, [&] {
        app.model().setShowingSetup(true);
        QPointer<SetupView> sheet;
        for (auto* widget : QApplication::topLevelWidgets()) {
          if (auto* found = qobject_cast<SetupView*>(widget)) sheet = found;
        }
        ASSERT_TRUE(sheet && sheet->isVisible()) << "the setup sheet is not shown";
        QWidget* target = focusIn(sheet->window());
        ASSERT_NE(target, nullptr) << "the setup sheet never became the active window";
        QTest::keyClick(target, Qt::Key_Comma, Qt::ControlModifier);
        for (auto* widget : QApplication::topLevelWidgets()) {
          if (auto* found = qobject_cast<SettingsWindow*>(widget)) settings = found;
        }
        ASSERT_TRUE(settings && settings->isVisible()) << "Ctrl+, in the setup sheet opened no Settings window";
        target = focusIn(settings);
        ASSERT_NE(target, nullptr) << "the Settings window never became the active window";
        reachedSettings = true;
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
      });
    });
    QTimer::singleShot(std::chrono::seconds(10), &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0) << "Ctrl+Q in the Settings window did not quit";
    EXPECT_TRUE(reachedSettings);
  }
}

// A second launch on the same store asks this one, by SIGUSR1, to bring its window back.
TEST(KorvaniAppLifecycle, ARaiseRequestBringsTheMinimisedWindowBack) {
  TemporaryStore temporary;
  RaiseRequests raise;
  {
    KorvaniApp app;
    QObject::connect(&raise, &RaiseRequests::requested, &app, &KorvaniApp::raiseMainWindow);
    auto& window = app.mainWindow();
    window.show();
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    ::kill(::getpid(), SIGUSR1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (window.isMinimized() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_FALSE(window.isMinimized()) << "the window stayed minimised";
    EXPECT_TRUE(window.isVisible());
    // Quit as the app does, so nothing is left running when it goes.
    QTimer::singleShot(0, &app, [] { AppDelegate::requestQuit(); });
    QTimer::singleShot(std::chrono::seconds(10), &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
  }
}

}  // namespace
}  // namespace korvani

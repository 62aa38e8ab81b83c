#include "Korvani/AppState/AppTermination.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <iostream>
#include <utility>

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Runs/DailyScheduler.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "KorvaniKit/Runtime/ChildGroups.h"

namespace korvani {

QPointer<AppModel> AppDelegate::storeModel;
QPointer<DailyScheduler> AppDelegate::scheduler;
QPointer<MCPListener> AppDelegate::listener;

namespace {

QPointer<AppDelegate>& currentDelegate() {
  static QPointer<AppDelegate> delegate;
  return delegate;
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "An unknown error ended the shutdown.";
  }
}

bool isTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuitAttempt::Timeout&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The drain step of the shutdown: the listener's own shutdown, which also waits for the
// data source's requests in flight. A plain function, so nothing it needs lives in a
// temporary of the caller.
QCoro::Task<> drainListener(QPointer<MCPListener> mcp) {
  if (!mcp) co_return;
  auto stopping = mcp->shutdown();
  co_await stopping;
}

std::vector<std::string> processArguments() {
  std::vector<std::string> out;
  if (!QCoreApplication::instance()) return out;
  for (const auto& argument : QCoreApplication::arguments()) out.push_back(argument.toStdString());
  return out;
}

std::atomic<std::int32_t> recordedExitCode{0};
std::atomic<bool> finishRequested{false};
std::atomic<int> receivedSignal{0};

// Ends every sheet, modal or not (the setup sheet leaves the menu bar usable), and every
// modal dialog, so none holds up the quit.
void endSheets() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  for (auto* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog || !dialog->isVisible()) continue;
    if (dialog->windowModality() != Qt::NonModal || dialog->windowType() == Qt::Sheet) dialog->done(QDialog::Rejected);
  }
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(Environment{}, parent) {}

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  if (!environment_.executor) environment_.executor = std::make_shared<QtMainExecutor>();
  if (!environment_.clock) environment_.clock = &QuitAttempt::continuousNow;
  if (!environment_.terminate) environment_.terminate = [](int code) { QCoreApplication::exit(code); };
  if (!environment_.abandon) {
    environment_.abandon = [](int code) {
      std::cerr << std::flush;
      ChildGroups::signalAll(SIGKILL);
      ::_exit(code);
    };
  }
  currentDelegate() = this;
}

AppDelegate::~AppDelegate() = default;

AppDelegate* AppDelegate::shared() { return currentDelegate().data(); }

void AppDelegate::applicationDidFinishLaunching(QWidget* window) {
  if (!window) return;
  window->show();
  window->raise();
  window->activateWindow();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
  QPointer<AppModel> model = storeModel;
  if (!model) return TerminateReply::now;
  // The attempt under way decides; its reply settles this request too.
  if (quitAttempt_) return TerminateReply::later;

  QPointer<MCPListener> mcp = listener;
  QPointer<DailyScheduler> timerOwner = scheduler;
  auto stopWriters = [timerOwner, mcp] {
    if (timerOwner && timerOwner->isStarted()) timerOwner->stop();
    if (mcp && !mcp->permanentlyClosed()) mcp->closePermanently();
  };
  std::function<QCoro::Task<>()> drain = [mcp] { return drainListener(mcp); };
  // The start-up agent check is no writer, but its agent may run for two minutes: it ends
  // with the quit rather than keeping the process after the window has gone. So do the
  // jobs the views run off the GUI thread (an agent test, a portal install, a client's
  // configuration being written), which the barrier then waits for.
  model->stopAgentCheck();
  detail::stopBackgroundJobs();
  // Closes admission, stops the writers, and gives back the shutdown still running (or
  // already finished) from an earlier attempt, or a new one.
  auto task = model->runCoordinator().shutdown(stopWriters, std::move(drain));

  QPointer<AppDelegate> self(this);
  auto barrier = [task](QuitAttempt::Done done) {
    task->whenFinished([done = std::move(done)](std::exception_ptr error) {
      if (error) {
        done(error);
        return;
      }
      detail::afterBackgroundJobs([done] { done(nullptr); });
    });
  };
  auto answer = [self, model](std::exception_ptr result) {
    if (self) self->reply(std::move(result), model);
  };
  quitAttempt_ = QuitAttempt::arm(*environment_.executor, std::move(barrier), environment_.timeout,
                                  std::move(answer), environment_.clock);
  return TerminateReply::later;
}

void AppDelegate::reply(std::exception_ptr result, QPointer<AppModel> model) {
  quitAttempt_.reset();
  if (!result) {
    proceed();
    return;
  }
  const auto text = describe(result);
  std::string message = text;
  if (model) {
    model->setLastError(text);
    // The coordinator's own "Quit cancelled: …" message stays; a time-out always shows.
    if (isTimeout(result) || model->shutdownMessage().empty()) model->setShutdownMessage(text);
    message = model->shutdownMessage();
  }
  // Without a window to show the banner in, a cancelled quit would leave the process
  // running for ever: it ends with status 1 and the reason.
  if (isHeadless()) {
    std::cerr << "Korvani could not quit cleanly: " << message << '\n' << std::flush;
    proceed(1);
    return;
  }
  // Nobody may be there to press "Retry Quit" after a signal (a session that ends, a
  // service manager): the saves were tried, and the process ends saying what they missed.
  if (const int signal = AppTermination::interruptingSignal(); signal != 0) {
    std::cerr << "Korvani ended on " << signalName(signal) << " without saving everything: " << text << '\n'
              << std::flush;
    proceed(1);
  }
}

void AppDelegate::signalGraceEnded() {
  if (terminating_) return;
  const int signal = AppTermination::interruptingSignal();
  std::string unsaved = "work still under way was stopped without saving its last results.";
  // The shutdown is still waiting for that work; the edits made in the windows get their
  // save now, the only one they will get.
  if (QPointer<AppModel> model = storeModel; model) {
    try {
      if (model->mainContext().hasChanges()) model->mainContext().save();
    } catch (const std::exception& failure) {
      unsaved += " Edits made in the window were not saved either: " + std::string(failure.what());
    }
  }
  std::cerr << "Korvani ended on " << signalName(signal) << " before its quit had finished: " << unsaved << '\n'
            << std::flush;
  terminating_ = true;
  environment_.abandon(1);
}

void AppDelegate::proceed() { proceed(applicationWillTerminate()); }

void AppDelegate::proceed(int code) {
  terminating_ = true;
  // A sheet that is not modal (setup) would otherwise outlive the approved quit.
  endSheets();
  emit willTerminate();
  environment_.terminate(code);
}

bool AppDelegate::isHeadless() const {
  const auto arguments = environment_.arguments ? *environment_.arguments : processArguments();
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument == "--selftest" || argument == "--scrape";
  });
}

int AppDelegate::applicationWillTerminate() const {
  // A window mode that finished with a status of its own (the screenshot tour) ends with it.
  if (!isHeadless()) return AppTermination::hasFinished() ? AppTermination::exitCode() : 0;
  if (const int signal = AppTermination::interruptingSignal(); signal != 0 && !AppTermination::hasFinished()) {
    std::cerr << "Korvani stopped on " << signalName(signal) << " before the developer mode finished.\n" << std::flush;
    return 1;
  }
  return AppTermination::exitCode();
}

void AppDelegate::terminate() {
  if (terminating_) return;
  if (AppTermination::interruptingSignal() != 0 && !signalGrace_.isValid()) {
    // Also when a quit the user asked for is already waiting on its barrier.
    QPointer<AppDelegate> self(this);
    signalGrace_ = environment_.executor->postAfter(environment_.signalGrace, [self] {
      if (self) self->signalGraceEnded();
    });
  }
  if (applicationShouldTerminate() == TerminateReply::now) proceed();
}

void AppDelegate::requestQuit() {
  auto* application = QCoreApplication::instance();
  if (!application) return;
  QMetaObject::invokeMethod(
      application,
      [] {
        if (auto* delegate = AppDelegate::shared()) {
          delegate->terminate();
        } else {
          QCoreApplication::quit();
        }
      },
      Qt::QueuedConnection);
}

namespace AppTermination {

std::int32_t exitCode() { return recordedExitCode.load(); }

void setExitCode(std::int32_t code) { recordedExitCode.store(code); }

void finish(std::int32_t code) {
  setExitCode(code);
  finishRequested = true;
  endSheets();
  AppDelegate::requestQuit();
}

bool hasFinished() { return finishRequested.load(); }

void interrupt(int signal) {
  int none = 0;
  receivedSignal.compare_exchange_strong(none, signal);
  endSheets();
  AppDelegate::requestQuit();
}

int interruptingSignal() { return receivedSignal.load(); }

void reset() {
  recordedExitCode = 0;
  finishRequested = false;
  receivedSignal = 0;
}

}  // namespace AppTermination

}  // namespace korvani

/*
 * Decides whether the app may quit, and carries out the exit. A request enters through
 * terminate(): without a live model the app exits at once, otherwise a quit attempt waits, up to a
 * time limit, for the run coordinator's shutdown task. The attempt's answer comes back through
 * reply(), which either exits or puts the error on the model and leaves the app running. The
 * recorded exit code takes a separate path: finish() stores it and queues a quit request, and the
 * exit step reads it back.
 */
#include "Korvani/App/AppTermination.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QWidget>

#include "Korvani/App/AppModel.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Runs/DailyScheduler.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "Korvani/Services/Runs/RunCoordinator.h"

namespace korvani {

// Guarded pointers that own nothing: each reads null once its object is destroyed, and a null
// model means there is nothing to wait for.
QPointer<AppModel> AppDelegate::storeModel;
QPointer<DailyScheduler> AppDelegate::scheduler;
QPointer<MCPListener> AppDelegate::listener;

namespace {

// Holds the delegate constructed last. It turns null when that delegate dies, and requestQuit()
// then quits the application directly.
QPointer<AppDelegate>& currentDelegate() {
  static QPointer<AppDelegate> delegate;
  return delegate;
}

// Rethrowing is how the stored exception's type is recovered. The pointer must not be null, which
// reply() checks first.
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

}  // namespace

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(Environment{}, parent) {}

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  // Fills only what the caller left empty, so one part can be replaced alone.
  if (!environment_.executor) environment_.executor = std::make_shared<QtMainExecutor>();
  if (!environment_.clock) environment_.clock = &QuitAttempt::continuousNow;
  if (!environment_.terminate) environment_.terminate = [](int code) { QCoreApplication::exit(code); };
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
  // Either object may be gone when the coordinator calls this, hence the guarded copies.
  QPointer<DailyScheduler> timerOwner = scheduler;
  auto stopWriters = [timerOwner, mcp] {
    if (timerOwner && timerOwner->isStarted()) timerOwner->stop();
    if (mcp && !mcp->permanentlyClosed()) mcp->closePermanently();
  };
  std::function<QCoro::Task<>()> drain = [mcp] { return drainListener(mcp); };
  // Closes admission, stops the writers, and gives back the shutdown still running (or
  // already finished) from an earlier attempt, or a new one.
  auto task = model->runCoordinator().shutdown(stopWriters, std::move(drain));

  // The answer below captures a raw `this`; once this token has expired, a late result is dropped.
  std::weak_ptr<bool> alive = alive_;
  auto barrier = [task](QuitAttempt::Done done) { task->whenFinished(std::move(done)); };
  auto answer = [this, alive, model](std::exception_ptr result) {
    if (!alive.lock()) return;
    reply(std::move(result), model);
  };
  quitAttempt_ = QuitAttempt::arm(*environment_.executor, std::move(barrier), environment_.timeout,
                                  std::move(answer), environment_.clock);
  return TerminateReply::later;
}

void AppDelegate::reply(std::exception_ptr result, QPointer<AppModel> model) {
  // Cleared first, so that after a failed quit the next request starts a new attempt instead of
  // being told to wait for this one.
  quitAttempt_.reset();
  if (!result) {
    proceed();
    return;
  }
  const auto text = describe(result);
  if (model) {
    model->setLastError(text);
    // The coordinator's own "Quit cancelled: …" message stays; a time-out always shows.
    if (isTimeout(result) || model->shutdownMessage().empty()) model->setShutdownMessage(text);
  }
}

void AppDelegate::proceed() {
  // Set before the signal, so a slot that calls terminate() again returns at once.
  terminating_ = true;
  emit willTerminate();
  environment_.terminate(applicationWillTerminate());
}

// The recorded code counts only in the two command-line modes: after finish(3), a launch with
// --scrape exits with 3, a plain launch with 0.
int AppDelegate::applicationWillTerminate() const {
  const auto arguments = environment_.arguments ? *environment_.arguments : processArguments();
  const bool recordsCode = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument == "--selftest" || argument == "--scrape";
  });
  return recordsCode ? AppTermination::exitCode() : 0;
}

void AppDelegate::terminate() {
  if (terminating_) return;
  // On `later` nothing more happens here; reply() finishes the job.
  if (applicationShouldTerminate() == TerminateReply::now) proceed();
}

void AppDelegate::requestQuit() {
  auto* application = QCoreApplication::instance();
  if (!application) return;
  // Queued even on the GUI thread, so the caller returns first, and the delegate is looked up when
  // the call runs.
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
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (auto* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      // done() ends the nested event loop of a dialog opened with exec(), so the code waiting
      // there can return; non-modal dialogs stay open.
      if (dialog && dialog->isVisible() && dialog->windowModality() != Qt::NonModal) dialog->done(QDialog::Rejected);
    }
  }
  AppDelegate::requestQuit();
}

}  // namespace AppTermination

}  // namespace korvani

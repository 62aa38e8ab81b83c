#pragma once

// Quitting without losing data. Every quit - the Quit command, closing the main window, the
// desktop session asking the application to quit, "Retry Quit", a developer mode that has
// finished - goes through AppDelegate: it closes admission of new work, stops the writers
// (the daily timer, the MCP listener) and the jobs started by offMainThread, and waits for
// the run coordinator's shutdown (the operation ends, MCP requests drain, the main store
// context is saved) and then for those jobs, under a 10-second barrier. Only then does the
// application end. When the shutdown fails or takes too long the app stays open with
// editing disabled, and the quit banner shows why and offers "Retry Quit". A quit asked for
// by a signal (the session ending, a service manager, kill) always ends the process within
// a few seconds: once the shutdown has tried its saves, or when it is still not done after
// `signalGrace`, what could not be saved is said on standard error and the status is 1.

#include <QObject>
#include <QPointer>

#ifndef Q_MOC_RUN
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KorvaniKit/Runtime/MainExecutor.h"
#include "KorvaniKit/Runtime/QuitAttempt.h"
#endif

class QWidget;

namespace korvani {

class AppModel;
class DailyScheduler;
class MCPListener;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  enum class TerminateReply { now, later };

  // What the delegate reads of its surroundings; tests give a manual executor and clock.
  struct Environment {
    std::shared_ptr<MainExecutor> executor;              // the Qt event loop when none
    QuitAttempt::ContinuousClock clock;                  // the boot-time clock when none
    std::optional<std::vector<std::string>> arguments;   // the process's when none
    // Ends the application's event loop with the status; QCoreApplication::exit when none.
    std::function<void(int)> terminate;
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // How long a quit asked for by a signal may take before the process ends anyway.
    std::chrono::milliseconds signalGrace = std::chrono::seconds(4);
    // Ends the process at once with the status while work is still under way, taking the
    // children's process groups with it; the default never returns.
    std::function<void(int)> abandon;
  };

  // Filled in by the program entry; the quit sequence reaches the long-lived objects only
  // through these, and they never keep them alive.
  static QPointer<AppModel> storeModel;
  static QPointer<DailyScheduler> scheduler;
  static QPointer<MCPListener> listener;

  explicit AppDelegate(QObject* parent = nullptr);
  explicit AppDelegate(Environment environment, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The delegate requestQuit() talks to: the most recently made one still alive.
  static AppDelegate* shared();

  // Brings the main window to the front once the application has launched.
  void applicationDidFinishLaunching(QWidget* window);
  // Closing the main window is a quit.
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
  // The quit admission: now when there is no app state left, otherwise later, once the
  // barrier has answered. Never refuses outright.
  TerminateReply applicationShouldTerminate();
  // The exit status of the ending process: the recorded developer-mode code for
  // "--selftest" and "--scrape", else 0. A developer mode ended by a signal before it
  // finished ends with 1, and says why on standard error.
  int applicationWillTerminate() const;

  // Asks the application to quit, on the main thread's next turn (also inside a menu's or
  // a dialog's own event loop); returns at once.
  static void requestQuit();
  // The quit request itself, on the main thread.
  void terminate();

  // The quit was approved: the windows may close and the event loop is ending.
  bool isTerminating() const { return terminating_; }
  // A quit attempt is waiting for its barrier.
  bool isQuitPending() const { return quitAttempt_ != nullptr; }

 signals:
  // The quit was approved; emitted just before the event loop is asked to end.
  void willTerminate();

 private:
  void reply(std::exception_ptr result, QPointer<AppModel> model);
  // A quit asked for by a signal has not ended after its grace: the edits are saved once
  // more, if they can be, and the process ends.
  void signalGraceEnded();
  void proceed();
  void proceed(int code);
  // "--selftest" or "--scrape": nobody is there to press "Retry Quit".
  bool isHeadless() const;

  Environment environment_;
  std::shared_ptr<QuitAttempt> quitAttempt_;
  bool terminating_ = false;
  DelayedJob signalGrace_;
};

// How the developer modes end the program with a status of their own.
namespace AppTermination {

// The exit status a developer mode asked for; 0 until one does.
std::int32_t exitCode();
void setExitCode(std::int32_t code);

// Records the code, ends every open sheet (window-modal dialog) so none holds up the
// quit, then asks the application to quit through the quit sequence.
void finish(std::int32_t code);
// Whether a developer mode has asked to end with finish().
bool hasFinished();

// A quit asked for by a signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT): recorded, every open sheet ends, and the
// application quits through the quit sequence.
void interrupt(int signal);
// The signal that asked the app to quit, 0 when none did.
int interruptingSignal();

// Back to the state of a fresh process (tests).
void reset();

}  // namespace AppTermination

}  // namespace korvani

#pragma once

// Starts today's daily run by itself, once a day from the configured hour, and between
// daily runs retries the scoring of postings that still wait. It does no work of its own:
// it decides, then calls the app state's run commands like any menu command would.
// Main thread only; it stays idle in the developer modes (a store named by APP_STORE,
// "--selftest", "--scrape"). Its hour and day are those of the zone the machine is in at each
// check, which it reads again then and when the machine resumes from sleep.

#include <QObject>

class QSocketNotifier;

#ifndef Q_MOC_RUN
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Runtime/MainExecutor.h"
#endif

namespace korvani {

class RunHost;
namespace platform {
class ClockJumps;
}

class DailyScheduler : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds checkInterval{300};
  static constexpr std::chrono::seconds backlogSpacing{3600};
  static constexpr const char* runDailyKey = "runDaily";
  static constexpr const char* runHourKey = "runHour";
  static constexpr bool defaultRunDaily = true;
  static constexpr std::int64_t defaultRunHour = 8;

  // What the scheduler reads of its surroundings; tests put in a manual main executor,
  // a fixed clock and their own argument list.
  struct Environment {
    std::shared_ptr<MainExecutor> executor;    // the Qt event loop when none
    std::function<Instant()> now;              // the system clock when none
    std::optional<std::vector<std::string>> arguments;  // the process's when none
  };

  explicit DailyScheduler(RunHost& model, Environment environment = {}, QObject* parent = nullptr);
  ~DailyScheduler() override;

  // Checks at once and then every 300 seconds, and at once when the wall clock jumps (the
  // machine resumed from sleep, or its clock was set); does nothing while quitting or in a
  // developer mode.
  void start();
  // One decision.
  void checkNow();
  // Stops the repeating check for good (the quit handler calls it).
  void stop();

  bool isStarted() const { return timer_.isValid(); }

 private:
  void retryBacklog();
  void scheduleNextCheck();
  void watchClockJumps();
  bool runDaily() const;
  std::int64_t runHour() const;
  AgentEngine engine() const;
  Instant now() const;

  RunHost& model_;
  Environment environment_;
  DelayedJob timer_;
  Instant lastBacklogAttempt_;
  std::unique_ptr<platform::ClockJumps> clockJumps_;
  QSocketNotifier* clockJumpNotice_ = nullptr;
};

}  // namespace korvani

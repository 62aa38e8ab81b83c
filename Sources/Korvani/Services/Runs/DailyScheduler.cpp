/*
 * Decides when the daily run starts and when waiting postings are scored again, and leaves the
 * work itself to the RunHost. A launch check, a repeating timer and a clock-jump notifier all lead
 * to checkNow(), which either starts a run or hands over to retryBacklog(). A valid timer_ marks
 * the scheduler as started: the timer callback and the notifier both test it before they act, and
 * stop() clears it.
 */
#include "Korvani/Services/Runs/DailyScheduler.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/RunHost.h"
#include "Korvani/Store/Store.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Runs/ScrapeService.h"
#include "KorvaniKit/Foundation/LocalClock.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Platform/ClockJumps.h"

namespace korvani {

namespace {

std::vector<std::string> processArguments() {
  std::vector<std::string> out;
  if (!QCoreApplication::instance()) return out;
  for (const auto& argument : QCoreApplication::arguments()) out.push_back(argument.toStdString());
  return out;
}

}  // namespace

DailyScheduler::DailyScheduler(RunHost& model, Environment environment, QObject* parent)
    : QObject(parent), model_(model), environment_(std::move(environment)) {
  if (!environment_.executor) environment_.executor = std::make_shared<QtMainExecutor>();
  // Counting from construction makes the first unpaused backlog retry wait a full backlogSpacing
  // rather than fire at launch.
  lastBacklogAttempt_ = now();
}

DailyScheduler::~DailyScheduler() {
  timer_.cancel();
  // The notifier has no parent, so it is deleted by hand, and before clockJumps_, whose descriptor
  // it watches, is destroyed as a member.
  delete clockJumpNotice_;
}

Instant DailyScheduler::now() const { return environment_.now ? environment_.now() : instant::now(); }

bool DailyScheduler::runDaily() const {
  // Only a stored Boolean counts; anything else is the default.
  auto value = UserDefaults::standard().value(runDailyKey);
  if (value) {
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
  }
  return defaultRunDaily;
}

// Only a stored integer counts; a value of another type gives the default, 8.
std::int64_t DailyScheduler::runHour() const {
  auto value = UserDefaults::standard().value(runHourKey);
  if (value) {
    if (const auto* hour = std::get_if<std::int64_t>(&*value)) return *hour;
  }
  return defaultRunHour;
}

AgentEngine DailyScheduler::engine() const { return AgentEngine::active(); }

void DailyScheduler::start() {
  if (model_.runCoordinator().lifecycle() != RunCoordinator::Lifecycle::running) return;
  if (Store::isOverridden()) return;
  auto arguments = environment_.arguments ? *environment_.arguments : processArguments();
  for (const auto& argument : arguments) {
    if (argument == "--selftest" || argument == "--scrape") return;
  }
  checkNow();
  scheduleNextCheck();
  watchClockJumps();
}

void DailyScheduler::watchClockJumps() {
  // A laptop that slept through the night (and maybe flew east) checks as it wakes, not up to
  // five minutes later.
  try {
    clockJumps_ = std::make_unique<platform::ClockJumps>();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Korvani will check for today's run every five minutes only: %s\n", error.what());
    return;
  }
  clockJumpNotice_ = new QSocketNotifier(clockJumps_->descriptor(), QSocketNotifier::Read);
  connect(clockJumpNotice_, &QSocketNotifier::activated, this, [this] {
    if (clockJumps_ && clockJumps_->takeJump() && timer_.isValid()) checkNow();
  });
}

void DailyScheduler::scheduleNextCheck() {
  // The job can outlive the scheduler, so it holds a QPointer, which turns null when the object is
  // destroyed.
  QPointer<DailyScheduler> self(this);
  timer_ = environment_.executor->postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(checkInterval),
                                            [self] {
                                              if (!self || !self->timer_.isValid()) return;
                                              // Each job fires once, so the next is booked first;
                                              // a stop() during the check then cancels that new
                                              // job too.
                                              self->scheduleNextCheck();
                                              self->checkNow();
                                            });
}

void DailyScheduler::stop() {
  timer_.cancel();
  // An empty job makes isValid() false, which isStarted() and the callbacks rely on.
  timer_ = DelayedJob();
  delete std::exchange(clockJumpNotice_, nullptr);
  clockJumps_.reset();
}

void DailyScheduler::checkNow() {
  // The machine may have moved to another zone since the last check (a traveller's laptop):
  // its hour and day are the ones that count, here and in every date the app shows.
  if (localclock::followSystemZone()) model_.followZoneChange();
  if (!model_.isSetupComplete()) return;
  if (model_.isBusy()) return;

  auto current = now();
  const auto today = localclock::dayOf(current);
  // A daily run counts by its start time alone, whatever its outcome, so one that failed today is
  // not started again.
  bool ranToday = false;
  try {
    auto runs = model_.mainContext().fetch<ScrapeRun>();
    ranToday = std::any_of(runs.begin(), runs.end(), [&](const std::shared_ptr<ScrapeRun>& run) {
      return run->kind() == "daily" && today.contains(run->startedAt());
    });
  } catch (...) {
    // An unreadable run history counts as no run today.
  }
  // With hour 8, a check at 07:59 sees hour 7 and only retries the backlog; one at 08:00, or at
  // 20:00 after a late wake, goes on to the run.
  if (ranToday || !runDaily() || localclock::hourOf(current) < runHour()) {
    retryBacklog();
    return;
  }
  if (!model_.setupFacts().hasRunnableSearch) return;
  auto chosen = engine();
  ScrapeService service(model_, model_.liveClients());
  model_.startRun(service, chosen, chosen.storedModel(), false);
}

void DailyScheduler::retryBacklog() {
  auto current = now();
  const auto& pause = model_.scoringResumesAt();
  if (!pause) {
    // After an attempt at 10:00, the check at 10:55 (3300 s) does nothing and one at 11:00 (3600
    // s) tries again.
    if (current - lastBacklogAttempt_ >= backlogSpacing) {
      lastBacklogAttempt_ = current;
      model_.scoreBacklog(false);
    }
    return;
  }
  // A pause that has ended overrides the hourly spacing: with a pause until 10:20, the first check
  // from 10:20 on retries, even if the last attempt was at 10:00.
  if (current >= *pause) {
    lastBacklogAttempt_ = current;
    model_.scoreBacklog(true);
  }
}

}  // namespace korvani

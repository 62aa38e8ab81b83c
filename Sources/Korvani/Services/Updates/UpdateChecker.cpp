/*
 * Looks for a newer release in a feed, by timer and on request, and turns the answer into a state
 * that views can watch. FeedUpdater posts a delayed job, makes the blocking request in the
 * background and posts the outcome back to its executor, where finish() records it, plans the next
 * check and tells the delegate. That delegate is UpdateChecker's Relay, which passes the news on
 * as Qt signals. The date of the last answered check is kept in the user defaults, while failures
 * live only in memory, so after a restart the stored date alone decides when to check.
 */
#include "Korvani/Services/Updates/UpdateChecker.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <variant>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/Store.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

namespace {

// Sends every request to one fixed feed address instead of the composed one, so an
// overriding feed is read unchanged with the client's own status and notice rules.
class FixedAddressSession final : public HTTPSession {
 public:
  FixedAddressSession(HTTPSession& inner, std::string address) : inner_(inner), address_(std::move(address)) {}

  HTTPResponse get(const HTTPRequest& request, std::stop_token stop) override {
    HTTPRequest fixed = request;
    fixed.url = address_;
    return inner_.get(fixed, stop);
  }

 private:
  // Borrowed, so the inner session must outlive this object; the job in check() holds a shared
  // pointer to it for that time.
  HTTPSession& inner_;
  std::string address_;
};

}  // namespace

// ---- FeedUpdater ----

struct FeedUpdater::Outcome {
  struct Found {
    Release release;
  };
  struct NotFound {};
  struct Failed {
    std::string description;
  };
  struct Stopped {};
  // A default-made value holds an empty Found, so check() assigns the real outcome before it posts
  // one.
  std::variant<Found, NotFound, Failed, Stopped> value;
};

FeedUpdater::FeedUpdater(AppVersion version, UpdaterDelegate& delegate, Environment environment)
    : version_(std::move(version)), delegate_(delegate), environment_(std::move(environment)) {
  if (!environment_.executor) environment_.executor = std::make_shared<QtMainExecutor>();
  if (!environment_.session) environment_.session = std::make_shared<CurlHTTPSession>();
  if (!environment_.now) environment_.now = [] { return instant::now(); };
  if (!environment_.background) {
    worker_ = std::make_unique<SerialExecutor>("korvani.updates");
    environment_.background = [worker = worker_.get()](std::function<void()> job) { worker->submit(std::move(job)); };
  }
  // Comes last because it already uses the executor, the clock and the defaults filled in above.
  schedule();
}

FeedUpdater::~FeedUpdater() {
  scheduled_.cancel();
  // A check in flight ends at once; its report is dropped (alive_ goes with this object).
  stop_.request_stop();
  // The stop request comes first, so a check still running on the worker can end early instead of
  // holding up this step.
  worker_.reset();
}

UserDefaults& FeedUpdater::defaults() const {
  return environment_.defaults ? *environment_.defaults : UserDefaults::standard();
}

bool FeedUpdater::automaticallyChecksForUpdates() const {
  return defaults().boolean(automaticChecksKey).value_or(true);
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool enabled) {
  defaults().set(automaticChecksKey, UserDefaults::Value(enabled));
  schedule();
}

std::optional<Instant> FeedUpdater::lastUpdateCheckDate() const {
  auto seconds = defaults().number(lastCheckKey);
  if (!seconds) return std::nullopt;
  return instant::fromSecondsSince1970(*seconds);
}

// Doubles the first delay once for each failure after the first: 1 failure gives 15 minutes, 2
// give 30, 7 give 960, and 8 would give 1920 but are cut to the 1440 of a day. The loop ends once
// a day is reached, so a long row of failures cannot overflow the delay.
std::chrono::milliseconds FeedUpdater::retryDelay(int failures) {
  std::chrono::milliseconds delay = firstRetry;
  for (int i = 1; i < failures && delay < checkInterval; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, checkInterval);
}

void FeedUpdater::schedule() {
  // Dropping the old job first keeps at most one automatic check pending, however often this is
  // called.
  scheduled_.cancel();
  scheduled_ = DelayedJob();
  // With a check in flight nothing is planned here; finish() calls schedule() again when it ends.
  if (!automaticallyChecksForUpdates() || inFlight_) return;
  // A failure outranks the stored date. One failure 5 minutes ago leaves 10 minutes to wait; with
  // no failure, a last check 30 hours ago is 6 hours overdue, which the clamp turns into no wait.
  const auto now = environment_.now();
  const auto last = lastUpdateCheckDate();
  // A failed check (offline at start, say) is tried again soon, not a day later.
  const auto due = lastFailure_ ? lastFailure_->at + retryDelay(failuresInARow_) : last ? *last + checkInterval : now;
  // A last check in the future (the clock was set back) waits one interval, not longer.
  const auto delay = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(due - now),
                                std::chrono::milliseconds::zero(),
                                std::chrono::duration_cast<std::chrono::milliseconds>(checkInterval));
  // The job holds a bare `this`, which is good only while alive_ exists, so it tests the weak
  // pointer before touching the updater.
  std::weak_ptr<bool> alive = alive_;
  scheduled_ = environment_.executor->postAfter(delay, [this, alive] {
    if (alive.lock()) check();
  });
}

void FeedUpdater::checkForUpdates() { check(); }

void FeedUpdater::check() {
  if (inFlight_) return;
  inFlight_ = true;
  // A check on request takes the place of the pending automatic one.
  scheduled_.cancel();
  scheduled_ = DelayedJob();

  // All that the background job needs is copied here, on the main thread, because the job may
  // still be running when the updater is gone. It only passes `this` along to the posted report.
  auto feed = delegate_.feedAddress();
  auto session = environment_.session;
  auto executor = environment_.executor;
  auto stop = stop_.get_token();
  const auto build = version_.build;
  std::weak_ptr<bool> alive = alive_;
  environment_.background([this, alive, feed, session, executor, stop, build] {
    Outcome outcome;
    try {
      std::optional<Release> release;
      if (feed) {
        FixedAddressSession fixed(*session, *feed);
        release = UpdateService::latest(build, channel, fixed, stop);
      } else {
        release = UpdateService::latest(build, channel, *session, stop);
      }
      // A fixed feed may offer the running build or an older one: that is no update.
      if (release && release->build > build) {
        outcome.value = Outcome::Found{std::move(*release)};
      } else {
        // Reached without a release as well as with one that is not newer: build 41 offered to a
        // running build 41 ends here.
        outcome.value = Outcome::NotFound{};
      }
    } catch (const CancellationError&) {
      // Caught ahead of std::exception, so a stopped check is not counted as a failure.
      outcome.value = Outcome::Stopped{};
    } catch (const std::exception& error) {
      outcome.value = Outcome::Failed{error.what()};
    }
    executor->post([this, alive, outcome = std::move(outcome)] {
      if (alive.lock()) finish(outcome);
    });
  });
}

void FeedUpdater::finish(const Outcome& outcome) {
  // Cleared before schedule() below, which plans nothing while the flag is set.
  inFlight_ = false;
  if (std::holds_alternative<Outcome::Stopped>(outcome.value)) return;
  // Only a check that got the feed's answer is a look at it.
  if (const auto* failed = std::get_if<Outcome::Failed>(&outcome.value)) {
    // The stored date stays as it is, so lastUpdateCheckDate() still tells of the last answered
    // check.
    lastFailure_ = CheckFailure{environment_.now(), failed->description};
    ++failuresInARow_;
  } else {
    lastFailure_.reset();
    failuresInARow_ = 0;
    defaults().set(lastCheckKey, UserDefaults::Value(instant::secondsSince1970(environment_.now())));
  }
  // Needs the failure count and the date set above to work out the due time. The delegate is told
  // after that, so it finds the updater ready for another check.
  schedule();
  if (const auto* found = std::get_if<Outcome::Found>(&outcome.value)) {
    delegate_.didFindValidUpdate(found->release);
  } else if (const auto* failed = std::get_if<Outcome::Failed>(&outcome.value)) {
    delegate_.didAbortWithError(failed->description);
  } else {
    delegate_.didNotFindUpdate();
  }
}

// ---- UpdateChecker ----

std::optional<std::string> UpdateChecker::Relay::feedAddress() {
  if (!owner) return std::nullopt;
  return UpdateChecker::feedOverride();
}

void UpdateChecker::Relay::didFindValidUpdate(const Release& release) {
  if (!owner) return;
  // Stored before the state changes, so a slot on stateChanged() already reads the matching
  // release.
  owner->availableRelease_ = release;
  owner->setState(State::available(release.version));
  emit owner->checkEnded();
}

void UpdateChecker::Relay::didNotFindUpdate() {
  if (!owner) return;
  owner->setState(State::upToDate());
  emit owner->checkEnded();
}

void UpdateChecker::Relay::didAbortWithError(const std::string& description) {
  if (!owner) return;
  // Only the check the user is waiting for shows its failure as the result; the updater's
  // own checks leave the result alone and show as the last failure (lastFailure()).
  if (owner->state_.kind() == State::Kind::checking) owner->setState(State::failed(description));
  emit owner->checkEnded();
}

UpdateChecker::UpdateChecker(AppVersion version, ControllerFactory factory, QObject* parent)
    : QObject(parent), version_(std::move(version)), factory_(std::move(factory)), relay_(std::make_unique<Relay>()) {
  relay_->owner = this;
  if (!factory_) {
    // Captures its own copy of the version, so the factory does not depend on this checker's
    // members.
    factory_ = [version = version_](UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
      return std::make_unique<FeedUpdater>(version, delegate);
    };
  }
}

// The updater holds the relay by reference, so it goes while the relay still exists.
UpdateChecker::~UpdateChecker() { controller_.reset(); }

void UpdateChecker::startUpdater() {
  if (Store::isOverridden()) return;
  if (controller_) return;
  controller_ = factory_(*relay_);
  emit controllerChanged();
}

bool UpdateChecker::canCheck() const { return controller_ && controller_->canCheckForUpdates(); }

void UpdateChecker::checkForUpdates() {
  if (!canCheck()) return;
  // Set before the updater is asked: the relay shows a failure only in the checking state, and an
  // updater that answered at once would otherwise have its result overwritten.
  setState(State::checking());
  controller_->checkForUpdates();
}

bool UpdateChecker::automaticChecks() const { return controller_ ? controller_->automaticallyChecksForUpdates() : true; }

void UpdateChecker::setAutomaticChecks(bool enabled) {
  if (controller_) controller_->setAutomaticallyChecksForUpdates(enabled);
}

std::optional<Instant> UpdateChecker::lastChecked() const {
  return controller_ ? controller_->lastUpdateCheckDate() : std::nullopt;
}

std::optional<CheckFailure> UpdateChecker::lastFailure() const {
  return controller_ ? controller_->lastFailure() : std::nullopt;
}

std::optional<std::string> UpdateChecker::feedOverride() {
  const char* value = std::getenv("KORVANI_FEED");
  if (!value || !*value || !Backend::isURL(value)) return std::nullopt;
  return std::string(value);
}

void UpdateChecker::setState(State state) {
  // An equal state sends no signal. A second up-to-date result in a row is therefore noticed only
  // through checkEnded().
  if (state == state_) return;
  state_ = std::move(state);
  emit stateChanged();
}

}  // namespace korvani

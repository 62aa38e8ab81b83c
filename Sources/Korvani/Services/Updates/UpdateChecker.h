#pragma once

// Software updates: a small updater of our own over the release feed, and UpdateChecker,
// the one observable object the menus and the settings read.
//
// The updater checks the feed by itself once a day while automatic checks are on, and on
// the user's request; it remembers the date of its last check that reached the feed, and
// why the checks since then failed. What it finds reaches the checker through the updater's
// delegate, on the main thread.

#include <QObject>
#include <QPointer>

#ifndef Q_MOC_RUN
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Runtime/MainExecutor.h"
#include "KorvaniKit/Foundation/Update.h"
#endif

namespace korvani {

class SerialExecutor;
class UserDefaults;

// What an updater reports back, on the main thread.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // A feed address to use in place of the built-in one; none keeps the built-in one.
  virtual std::optional<std::string> feedAddress() = 0;
  virtual void didFindValidUpdate(const Release& release) = 0;
  virtual void didNotFindUpdate() = 0;
  // A check ended with an error (not when it was stopped).
  virtual void didAbortWithError(const std::string& description) = 0;
};

// A check that did not get an answer from the release feed: when it ended, and why.
struct CheckFailure {
  Instant at;
  std::string reason;
  friend bool operator==(const CheckFailure&, const CheckFailure&) = default;
};

// The updater as UpdateChecker drives it. Main thread only.
class Updater {
 public:
  virtual ~Updater() = default;
  // No check is in flight.
  virtual bool canCheckForUpdates() const = 0;
  // A check on the user's behalf; does nothing while one is in flight.
  virtual void checkForUpdates() = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
  // The last check that got the feed's answer; a failed one is no look at the feed.
  virtual std::optional<Instant> lastUpdateCheckDate() const = 0;
  // The last check, when it failed after that one; none once a check gets an answer.
  virtual std::optional<CheckFailure> lastFailure() const { return std::nullopt; }
};

// The updater over the release feed: started at once, it checks when a day has passed
// since the last check (at once when there was none) and then every day, while automatic
// checks are on. A check that fails is tried again sooner: 15 minutes later, then twice as
// long after each failure in a row, a day at most. A check runs off the main thread and can
// be stopped by destroying the updater. A release counts as an update only when its build is
// newer than the running one.
class FeedUpdater final : public Updater {
 public:
  static constexpr std::chrono::hours checkInterval{24};
  static constexpr std::chrono::minutes firstRetry{15};
  static constexpr const char* channel = "stable";
  static constexpr const char* automaticChecksKey = "updates.automaticChecks";
  static constexpr const char* lastCheckKey = "updates.lastCheck";

  struct Environment {
    std::shared_ptr<MainExecutor> executor;       // the Qt event loop when none
    std::shared_ptr<HTTPSession> session;         // libcurl when none
    std::function<Instant()> now;                 // the system clock when none
    // Runs one blocking check off the main thread; a worker thread of the updater's own
    // when none. Tests may run it inline.
    std::function<void(std::function<void()>)> background;
    std::shared_ptr<UserDefaults> defaults;       // UserDefaults::standard() when none
  };

  FeedUpdater(AppVersion version, UpdaterDelegate& delegate, Environment environment = {});
  ~FeedUpdater() override;

  bool canCheckForUpdates() const override { return !inFlight_; }
  void checkForUpdates() override;
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool enabled) override;
  std::optional<Instant> lastUpdateCheckDate() const override;
  std::optional<CheckFailure> lastFailure() const override { return lastFailure_; }

  // How long after the last of `failures` failed checks in a row the next one is tried.
  static std::chrono::milliseconds retryDelay(int failures);

  // When the next automatic check is due, if one is scheduled.
  bool hasScheduledCheck() const { return scheduled_.isValid() && !scheduled_.isCancelled(); }

 private:
  struct Outcome;

  void schedule();
  void check();
  void finish(const Outcome& outcome);
  UserDefaults& defaults() const;

  AppVersion version_;
  UpdaterDelegate& delegate_;
  Environment environment_;
  std::unique_ptr<SerialExecutor> worker_;
  std::stop_source stop_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool inFlight_ = false;
  DelayedJob scheduled_;
  std::optional<CheckFailure> lastFailure_;
  int failuresInARow_ = 0;
};

class UpdateChecker : public QObject {
  Q_OBJECT

 public:
  // The outcome of the check the user started (or of the updater's own reports).
  class State {
   public:
    enum class Kind { available, failed, idle, checking, upToDate };

    static State available(std::string version) { return State(Kind::available, std::move(version)); }
    static State failed(std::string description) { return State(Kind::failed, std::move(description)); }
    static State idle() { return State(Kind::idle, {}); }
    static State checking() { return State(Kind::checking, {}); }
    static State upToDate() { return State(Kind::upToDate, {}); }

    Kind kind() const { return kind_; }
    // The found version (available) or the error's description (failed); empty otherwise.
    const std::string& text() const { return text_; }

    friend bool operator==(const State&, const State&) = default;

   private:
    State(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
  };

  // The updater's delegate; it points back at its checker without keeping it alive.
  class Relay final : public UpdaterDelegate {
   public:
    std::optional<std::string> feedAddress() override;
    void didFindValidUpdate(const Release& release) override;
    void didNotFindUpdate() override;
    void didAbortWithError(const std::string& description) override;

   private:
    friend class UpdateChecker;
    QPointer<UpdateChecker> owner;
  };

  // Makes the controller's updater, started at once, with `delegate` as its delegate.
  using ControllerFactory = std::function<std::unique_ptr<Updater>(UpdaterDelegate& delegate)>;

  // No controller yet; `factory` defaults to a FeedUpdater for `version`.
  explicit UpdateChecker(AppVersion version, ControllerFactory factory = {}, QObject* parent = nullptr);
  ~UpdateChecker() override;

  // Creates the controller once, unless a substitute store is in use (APP_STORE).
  void startUpdater();
  bool hasController() const { return controller_ != nullptr; }

  // A controller exists and its updater can check now.
  bool canCheck() const;
  // When canCheck: the state becomes checking and the updater checks on the user's behalf.
  void checkForUpdates();
  // The updater's automatic-checks flag; true without a controller, where writes are ignored.
  bool automaticChecks() const;
  void setAutomaticChecks(bool enabled);
  // The updater's last check that got the feed's answer; none without a controller or
  // before any.
  std::optional<Instant> lastChecked() const;
  // The last check, when it failed after that one (the updater's own included).
  std::optional<CheckFailure> lastFailure() const;
  std::string versionName() const { return version_.name; }

  const State& state() const { return state_; }
  // The release behind an `available` state.
  const std::optional<Release>& availableRelease() const { return availableRelease_; }

  Relay& relay() { return *relay_; }

  // KORVANI_FEED when it is set, not empty and an absolute URL, unchanged; read afresh on
  // every access.
  static std::optional<std::string> feedOverride();

 signals:
  void stateChanged();
  void controllerChanged();
  // A check ended, the updater's own included: the last look or the last failure moved.
  void checkEnded();

 private:
  void setState(State state);

  State state_ = State::idle();
  AppVersion version_;
  ControllerFactory factory_;
  std::unique_ptr<Relay> relay_;
  std::optional<Release> availableRelease_;
  // Declared last: destroyed first, so a check in flight stops before the relay goes.
  std::unique_ptr<Updater> controller_;
};

}  // namespace korvani

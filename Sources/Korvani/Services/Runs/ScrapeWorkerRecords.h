#pragma once

// What a run worker hands back for one operation: its outcome, its diagnostic counts and
// the pipeline's one error type. Kept apart from the worker so that the batch committer,
// which keeps two copies of an outcome, can use them without the worker itself.

#include <chrono>
#include <functional>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani::scrapeworker {

// The result of one operation. Every operation starts from the empty outcome (the
// default value).
struct Outcome {
  enum class Completion { completed, cancelled, failed };

  Completion completion = Completion::completed;
  std::int64_t found = 0;
  std::int64_t stored = 0;
  std::int64_t scored = 0;
  // Copied into the run record; nothing raises it.
  std::int64_t deferred = 0;
  std::vector<std::string> healthLines;
  // For the user, in the order they arose.
  std::vector<std::string> errors;
  std::map<UUID, SearchRunStat> searches;
  // A daily run's portal searches (a term in a place on a portal) and how many of them
  // answered; one that failed, was rate-limited or was skipped did not. Only the headless
  // mode's verdict reads them: a day on which every search answered with nothing is quiet.
  std::int64_t searchTasks = 0;
  std::int64_t answeredTasks = 0;

  // Adds a note to the search's statistics unless it is already there; a search without
  // statistics gets none.
  void note(const std::string& text, const UUID& search);

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string rawValue(Outcome::Completion completion);

// The empty outcome of an operation that was stopped before it did anything.
Outcome cancelledOutcome();

// Diagnostic counts of one operation.
struct Metrics {
  std::int64_t saves = 0;
  std::int64_t publications = 0;
  bool didWorkOnMainThread = false;
  bool initializationOnMainThread = false;
  std::int64_t mainThreadSaves = 0;

  friend bool operator==(const Metrics&, const Metrics&) = default;
};

// A store failure or a refused operation; what() is the message, shown unchanged.
class PersistenceFailure : public std::exception {
 public:
  explicit PersistenceFailure(std::string message) : message(std::move(message)) {}
  std::string message;
  const char* what() const noexcept override { return message.c_str(); }
};

// The text a user reads for an error that ended or interrupted a step: the error's own
// sentence, or, for an agent reply that could not be read, the agent runner's sentence
// for that (the decoder's own text is meant for logs).
std::string describe(const std::exception_ptr& error);

// The clocks and the waiting of a run, behind one interface so tests need not wait for
// real time.
class RunClock {
 public:
  // A monotonic reading that keeps counting while the computer sleeps.
  using ContinuousInstant = std::chrono::steady_clock::time_point;

  virtual ~RunClock() = default;
  virtual ContinuousInstant continuousNow() const = 0;
  // The wall-clock time (dates written into records, pause times).
  virtual Instant date() const = 0;
  // Waits `duration` on the continuous clock. Returns false at once when `stop` is
  // requested before the time is up.
  virtual bool sleep(std::chrono::nanoseconds duration, std::stop_token stop) const = 0;

  // CLOCK_BOOTTIME, the system time and a condition-variable wait.
  static std::shared_ptr<const RunClock> system();
};

// Waits until `now` (a clock that keeps counting while the computer sleeps) has moved on
// by `duration`. The thread itself can only wait on a clock that stops during a suspend,
// so it waits in slices of at most `slice` and reads `now` after each: a suspend in the
// middle shortens the wait by its length. Returns false at once when `stop` is requested.
bool sleepOnContinuousClock(const std::function<std::chrono::nanoseconds()>& now, std::chrono::nanoseconds duration,
                            std::stop_token stop, std::chrono::nanoseconds slice = std::chrono::seconds(1));

// Whether the calling thread is the app's main (GUI) thread; false without an app.
bool isMainThread();

}  // namespace korvani::scrapeworker

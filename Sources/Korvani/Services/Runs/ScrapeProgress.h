#pragma once

// The progress of the one operation the app runs at a time: a plain value the run worker
// keeps and sends to the main thread (ScrapeProgressState), the main-thread object the
// views observe (ScrapeProgress) and the lap timer the worker measures units of work with.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Runtime/RunCancellation.h"

namespace korvani {

struct ScrapeProgressState {
  enum class PhaseState { pending, active, done, failed };

  struct Phase {
    std::string id;  // "search", "read" or "score"
    std::string title;
    PhaseState state = PhaseState::pending;
    std::optional<double> fraction;  // 0…1; none until the first advance after begin
    std::optional<double> eta;       // seconds of work left; none when unknown

    friend bool operator==(const Phase&, const Phase&) = default;
  };

  // Durations above this many seconds are not typical units of work (a sleep, a stall).
  static constexpr double maximumSample = 240;
  static constexpr std::size_t sampleLimit = 8;

  static std::vector<Phase> defaultPhases();

  std::vector<Phase> phases = defaultPhases();
  std::optional<int> found;
  std::optional<int> stored;
  std::optional<int> scored;
  std::optional<int> strongFits;
  std::optional<int> toScore;
  std::string detail;
  bool isFinished = false;
  bool isCancelled = false;
  std::optional<std::string> stoppedReason;
  bool isFirstRun = false;
  bool isForeground = true;
  Instant startedAt = instant::now();
  std::map<std::string, std::vector<double>> samples;  // per phase id, oldest first

  void begin(const std::string& phase);
  void record(const std::string& phase, double seconds);
  std::optional<double> pace(const std::string& phase) const;
  void advance(const std::string& phase, int done, int total);
  void finish(const std::string& phase);
  // Ends `phase` failed with `message` as the stop reason. The phases after it were never
  // reached with anything to do: they end failed too, so none is ticked as done.
  void fail(const std::string& phase, const std::string& message);
  void cancel();
  void finishAll();
  std::optional<Phase> activePhase() const;
  const Phase* phase(const std::string& id) const;

  // The time-left text shown next to a phase: "about 5 s", "about 12 min", "about 1 h 30 min".
  static std::string describe(double seconds);

  // The lines of a stop reason, one a line, with a line met more than once given once, where
  // it first stood, and followed by how many searches met it: "Arbeitnow: could not reach
  // the board (12 searches)".
  static std::string mergedLines(const std::vector<std::string>& lines);

  friend bool operator==(const ScrapeProgressState&, const ScrapeProgressState&) = default;

 private:
  Phase* findPhase(const std::string& id);
};

// Measures one unit of work at a time on a monotonic clock that stops while the computer
// sleeps, so a suspended laptop does not turn into one giant sample.
struct WorkClock {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();

  // Seconds since the last lap (or the start); restarts the clock.
  double lap();
};

// The progress the views show for the current (or last) operation. Main thread only.
// It keeps the operation's cancellation so that a stop the user asked for stays visible,
// whatever the worker sends afterwards.
class ScrapeProgress : public QObject {
  Q_OBJECT

 public:
  explicit ScrapeProgress(std::shared_ptr<RunCancellation> cancellation, QObject* parent = nullptr);

  const ScrapeProgressState& state() const { return state_; }
  void setState(ScrapeProgressState state);
  const std::shared_ptr<RunCancellation>& cancellation() const { return cancellation_; }

  // Shows a snapshot from the worker; once stopped, every later snapshot shows as stopped.
  void applySnapshot(ScrapeProgressState snapshot);
  // Shows the state as stopping once its run was asked to stop, before the worker reports.
  void showStopping();
  void fail(const std::string& phase, const std::string& message);
  void finishAll();
  // Conveniences for demonstration progress.
  void setPhases(std::vector<ScrapeProgressState::Phase> phases);
  void setDetail(std::string detail);

 signals:
  void stateChanged();

 private:
  ScrapeProgressState state_;
  std::shared_ptr<RunCancellation> cancellation_;
};

}  // namespace korvani

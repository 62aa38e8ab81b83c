/*
 * Holds the progress of a run as a plain state value and wraps it in a QObject that emits
 * stateChanged after each change. A phase is begun, fed with sample times, advanced and finished;
 * finishAll() closes the run. Once a state is cancelled, finish() no longer changes it and
 * finishAll() only adds the closing text. applySnapshot() carries a stop over into incoming
 * states, so an older snapshot cannot make a stopped run look active again.
 */
#include "Korvani/Services/Runs/ScrapeProgress.h"

#include <algorithm>
#include <cmath>

namespace korvani {

namespace {

// Halves away from zero, as the time-left texts round.
long long roundHalfAway(double value) { return static_cast<long long>(std::llround(value)); }

}  // namespace

std::vector<ScrapeProgressState::Phase> ScrapeProgressState::defaultPhases() {
  return {
      Phase{"search", "Search the job portals", PhaseState::pending, std::nullopt, std::nullopt},
      Phase{"read", "Read the new postings", PhaseState::pending, std::nullopt, std::nullopt},
      Phase{"score", "Score them against your profile", PhaseState::pending, std::nullopt, std::nullopt},
  };
}

ScrapeProgressState::Phase* ScrapeProgressState::findPhase(const std::string& id) {
  for (auto& p : phases) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const ScrapeProgressState::Phase* ScrapeProgressState::phase(const std::string& id) const {
  for (const auto& p : phases) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Begins a phase afresh and marks every earlier one done, so the list never shows work behind the
// active phase. An unknown id changes nothing.
void ScrapeProgressState::begin(const std::string& id) {
  auto it = std::find_if(phases.begin(), phases.end(), [&](const Phase& p) { return p.id == id; });
  if (it == phases.end()) return;
  for (auto before = phases.begin(); before != it; ++before) {
    if (before->state != PhaseState::done) before->state = PhaseState::done;
  }
  it->state = PhaseState::active;
  it->fraction.reset();
  it->eta.reset();
  // Times from an earlier pass over this phase would distort the new estimate.
  samples.erase(id);
}

void ScrapeProgressState::record(const std::string& id, double seconds) {
  // NaN fails both comparisons, so it is dropped with the out-of-range values.
  if (!(seconds >= 0 && seconds <= maximumSample)) return;
  auto& list = samples[id];
  list.push_back(seconds);
  // Drops the oldest entries from the front, so the pace follows the latest work. This relies on
  // the list staying in order of arrival.
  if (list.size() > sampleLimit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(sampleLimit));
}

// The median, so that one slow item does not upset the estimate: 2, 4 and 30 give 4, and 2, 4, 6
// and 30 give 5. It sorts a copy because record() needs the original order.
std::optional<double> ScrapeProgressState::pace(const std::string& id) const {
  auto it = samples.find(id);
  if (it == samples.end() || it->second.empty()) return std::nullopt;
  auto sorted = it->second;
  std::sort(sorted.begin(), sorted.end());
  auto n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// With 3 of 10 done and a pace of 4 seconds the fraction is 0.3 and the time left 7 × 4 = 28
// seconds. Without samples, or with nothing left to do, there is no estimate. A total below 1 is
// ignored, which also avoids dividing by zero.
void ScrapeProgressState::advance(const std::string& id, int done, int total) {
  if (total < 1) return;
  auto* p = findPhase(id);
  if (!p) return;
  p->fraction = std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
  auto perUnit = pace(id);
  if (!perUnit || done >= total) {
    p->eta.reset();
  } else {
    p->eta = static_cast<double>(total - done) * *perUnit;
  }
}

void ScrapeProgressState::finish(const std::string& id) {
  auto* p = findPhase(id);
  // After a stop the phase that cancel() marked failed must not turn done again.
  if (!p || isCancelled) return;
  p->state = PhaseState::done;
  p->fraction = 1.0;
  p->eta.reset();
}

void ScrapeProgressState::fail(const std::string& id, const std::string& message) {
  // Kept even when the id is unknown, because finishAll() shows it as the closing detail.
  stoppedReason = message;
  auto it = std::find_if(phases.begin(), phases.end(), [&](const Phase& p) { return p.id == id; });
  if (it == phases.end()) return;
  it->state = PhaseState::failed;
  it->eta.reset();
  // Later phases cannot run after this one, so they are failed as well. The failed phase itself
  // keeps its fraction and shows how far it came.
  for (auto later = std::next(it); later != phases.end(); ++later) {
    later->state = PhaseState::failed;
    later->fraction.reset();
    later->eta.reset();
  }
}

// Marks one phase as the place where the run stopped: the active one or, between two phases, the
// last one done. Pending phases stay pending. Only the first call has an effect.
void ScrapeProgressState::cancel() {
  if (isCancelled) return;
  isCancelled = true;
  detail = "Stopping\u2026";
  for (auto& p : phases) {
    if (p.state == PhaseState::active) {
      p.state = PhaseState::failed;
      return;
    }
  }
  // A run that had already ended keeps its finished phases; applySnapshot() clears the flag
  // beforehand to get past this line.
  if (isFinished) return;
  for (auto it = phases.rbegin(); it != phases.rend(); ++it) {
    if (it->state == PhaseState::done) {
      it->state = PhaseState::failed;
      return;
    }
  }
}

void ScrapeProgressState::finishAll() {
  if (isCancelled) {
    isFinished = true;
    detail = "Stopped. Saved jobs and scores are preserved.";
    return;
  }
  for (auto& p : phases) {
    // Phases that never began become done too; only failed ones keep their mark.
    if (p.state != PhaseState::failed) p.state = PhaseState::done;
  }
  isFinished = true;
  detail = stoppedReason.value_or("");
}

std::optional<ScrapeProgressState::Phase> ScrapeProgressState::activePhase() const {
  for (const auto& p : phases) {
    if (p.state == PhaseState::active) return p;
  }
  return std::nullopt;
}

// Short times never go below 5 seconds, so 2 gives "about 5 s". From 45 seconds on it counts in
// minutes, and from 90 minutes on in hours and quarters.
std::string ScrapeProgressState::describe(double seconds) {
  if (seconds < 45) {
    auto n = std::max<long long>(roundHalfAway(seconds), 5);
    return "about " + std::to_string(n) + " s";
  }
  auto minutes = roundHalfAway(seconds / 60);
  if (minutes <= 89) {
    return "about " + std::to_string(std::max<long long>(minutes, 1)) + " min";
  }
  auto hours = minutes / 60;
  // 100 minutes leave 40 over the hour, which round to three quarters: "about 1 h 45 min". 115
  // minutes leave 55, which round to four quarters, so the hour goes up and the text is "about 2
  // h".
  auto quarters = roundHalfAway(static_cast<double>(minutes % 60) / 15);
  auto rest = quarters * 15;
  if (rest == 0) return "about " + std::to_string(hours) + " h";
  if (rest == 60) return "about " + std::to_string(hours + 1) + " h";
  return "about " + std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

// Equal lines become one, in the order they first appeared. "No reply." given twice becomes "No
// reply (2 searches)."; a line given once stays as it is.
std::string ScrapeProgressState::mergedLines(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, int>> counted;
  for (const auto& line : lines) {
    auto same = std::find_if(counted.begin(), counted.end(), [&](const auto& entry) { return entry.first == line; });
    if (same == counted.end()) {
      counted.emplace_back(line, 1);
    } else {
      ++same->second;
    }
  }
  std::string merged;
  for (const auto& [line, count] : counted) {
    if (!merged.empty()) merged += "\n";
    if (count == 1) {
      merged += line;
      continue;
    }
    // The count goes inside the sentence's full stop.
    const bool stop = line.ends_with('.');
    merged += stop ? line.substr(0, line.size() - 1) : line;
    merged += " (" + std::to_string(count) + " searches)";
    if (stop) merged += ".";
  }
  return merged;
}

double WorkClock::lap() {
  auto now = Clock::now();
  double seconds = std::chrono::duration<double>(now - last).count();
  // Uses the same reading that ended this lap, so no time is lost or counted twice between laps.
  last = now;
  return seconds;
}

ScrapeProgress::ScrapeProgress(std::shared_ptr<RunCancellation> cancellation, QObject* parent)
    : QObject(parent), cancellation_(std::move(cancellation)) {}

void ScrapeProgress::setState(ScrapeProgressState state) {
  state_ = std::move(state);
  emit stateChanged();
}

void ScrapeProgress::applySnapshot(ScrapeProgressState snapshot) {
  // A stop counts when it is already shown or when it has only been requested, so a snapshot made
  // before the request is corrected as well.
  bool stopped = state_.isCancelled || (cancellation_ && cancellation_->isCancelled());
  if (stopped) {
    bool wasFinished = snapshot.isFinished;
    // Clearing the end flag first lets cancel() mark the last finished phase failed when
    // none is active; finishAll() then restores the end with the stopped text.
    snapshot.isFinished = false;
    // Does nothing if the snapshot was cancelled before it came in; its phases then stay as they
    // were marked.
    snapshot.cancel();
    if (wasFinished) snapshot.finishAll();
  }
  setState(std::move(snapshot));
}

// Puts the current state through applySnapshot() so a requested stop shows without waiting for the
// next snapshot. Once the stop is shown, further calls do nothing and emit no signal.
void ScrapeProgress::showStopping() {
  if (!state_.isCancelled && cancellation_ && cancellation_->isCancelled()) applySnapshot(state_);
}

void ScrapeProgress::fail(const std::string& phase, const std::string& message) {
  state_.fail(phase, message);
  emit stateChanged();
}

void ScrapeProgress::finishAll() {
  state_.finishAll();
  emit stateChanged();
}

void ScrapeProgress::setPhases(std::vector<ScrapeProgressState::Phase> phases) {
  // Replaces the phases alone; the detail, the samples and the cancelled and finished flags stay.
  state_.phases = std::move(phases);
  emit stateChanged();
}

void ScrapeProgress::setDetail(std::string detail) {
  state_.detail = std::move(detail);
  emit stateChanged();
}

}  // namespace korvani

/*
 * Supplies the small shared parts of a run: upkeep and naming of an outcome, the sentence shown
 * for an error, the real clock and a test for the GUI thread. The system clock's sleep hands its
 * own boot-time reading to sleepOnContinuousClock, which accepts any other reading just as well.
 * One stateless clock object serves every caller of RunClock::system().
 */
#include "Korvani/Services/Runs/ScrapeWorkerRecords.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QThread>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "KorvaniKit/Rules/AgentOutput.h"

namespace korvani::scrapeworker {

void Outcome::note(const std::string& text, const UUID& search) {
  auto entry = searches.find(search);
  if (entry == searches.end()) return;
  auto& notes = entry->second.notes;
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
}

std::string rawValue(Outcome::Completion completion) {
  switch (completion) {
    case Outcome::Completion::completed: return "completed";
    case Outcome::Completion::cancelled: return "cancelled";
    case Outcome::Completion::failed: return "failed";
  }
  return "";
}

Outcome cancelledOutcome() {
  Outcome outcome;
  outcome.completion = Outcome::Completion::cancelled;
  return outcome;
}

std::string describe(const std::exception_ptr& error) {
  try {
    // The type behind an exception_ptr shows up by rethrowing it; the pointer must not be null.
    std::rethrow_exception(error);
  } catch (const AgentOutput::Failure&) {
    return AgentRunner::unreadableReplyText;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "The operation could not be completed.";
  }
}

namespace {

class SystemRunClock final : public RunClock {
 public:
  ContinuousInstant continuousNow() const override {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return ContinuousInstant(std::chrono::duration_cast<ContinuousInstant::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
  }

  Instant date() const override { return instant::now(); }

  bool sleep(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    return sleepOnContinuousClock([this] { return continuousNow().time_since_epoch(); }, duration, std::move(stop));
  }
};

}  // namespace

bool sleepOnContinuousClock(const std::function<std::chrono::nanoseconds()>& now, std::chrono::nanoseconds duration,
                            std::stop_token stop, std::chrono::nanoseconds slice) {
  if (stop.stop_requested()) return false;
  // Fixed once, so the time left comes from the clock and not from summed slices: 2.5 s in slices
  // of 1 s waits about 1, 1 and 0.5 s, and a 10 s suspend in the first slice ends the wait after
  // that slice.
  const auto deadline = now() + duration;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  for (auto left = duration; left > std::chrono::nanoseconds::zero(); left = deadline - now()) {
    // The predicate is constantly false, so a spurious wakeup does not end a slice and wait_for
    // returns false after a stop too; the second test is what leaves the loop.
    if (wake.wait_for(lock, stop, std::min(left, slice), [] { return false; }) || stop.stop_requested()) break;
  }
  return !stop.stop_requested();
}

std::shared_ptr<const RunClock> RunClock::system() {
  static const auto clock = std::make_shared<const SystemRunClock>();
  return clock;
}

bool isMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace korvani::scrapeworker

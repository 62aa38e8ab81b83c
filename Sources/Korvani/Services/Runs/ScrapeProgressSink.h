#pragma once

// The two channels from the run worker (on its ingestion executor) back to the main
// thread. Both are plain values whose function may be called from any thread: the call
// hops onto the main thread, applies its effect there and only then returns, so the
// worker's reports arrive in the order it sent them. Called on the main thread itself,
// they apply at once. The main event loop must be running for a call from another thread
// to return.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Korvani/Services/Runs/RunInput.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

struct ScrapeProgressSink {
  // The worker set out its first progress state of the operation.
  struct Started {
    ScrapeProgressState state;
  };
  // A new snapshot of the worker's progress.
  struct Progress {
    ScrapeProgressState state;
  };
  // A failure text for the error line; with ifEmpty only for an empty line.
  struct Error {
    std::string message;
    bool ifEmpty = false;
  };
  // Scoring pauses until that date; none clears the pause.
  struct ScoringResumes {
    std::optional<Instant> date;
  };

  using Event = std::variant<Started, Progress, Error, ScoringResumes>;

  // Delivers one event and returns once it has been applied (or dropped) on the main thread.
  std::function<void(const Event&)> send = [](const Event&) {};
};

struct SearchHistorySink {
  // Writes the run's coverage into the saved searches on the main thread; returns whether
  // it saved; throws what SearchHistory::reconcile throws.
  std::function<bool(const std::vector<SearchInput>&, const SearchHistory::Coverage&)> reconcile =
      [](const std::vector<SearchInput>&, const SearchHistory::Coverage&) { return false; };
};

}  // namespace korvani

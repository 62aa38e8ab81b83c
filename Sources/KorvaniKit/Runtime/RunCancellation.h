#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

#include "KorvaniKit/Runtime/Cancellation.h"

namespace korvani {

// The stop-and-commit switchboard of one admitted run, shared (by shared_ptr) between the
// coordinator, the run worker and its tasks. It answers two separate questions:
// - isCancelled(): the user asked to stop; the run winds down but may still save what it
//   has produced;
// - acceptsResults(): results may still be committed; once revoked, nothing more may be
//   written, stop or no stop.
// Every commit runs inside an acceptance section, which holds the object's one recursive
// lock; revokeResults() takes the same lock, so a revocation waits for the commit in
// progress and no section can start after it. Each flag moves one way only.
class RunCancellation {
 public:
  // An open acceptance section: the lock stays held until end() or destruction. It must
  // end on the thread that began it, with no suspension in between, and should hold
  // only the commit itself (it blocks every other call on the object meanwhile).
  class [[nodiscard]] Acceptance {
   public:
    Acceptance(Acceptance&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Acceptance& operator=(Acceptance&&) = delete;
    Acceptance(const Acceptance&) = delete;
    ~Acceptance() { end(); }

    void end() {
      if (owner_) std::exchange(owner_, nullptr)->lock_.unlock();
    }

   private:
    friend class RunCancellation;
    explicit Acceptance(RunCancellation* owner) : owner_(owner) {}
    RunCancellation* owner_;
  };

  RunCancellation() = default;
  RunCancellation(const RunCancellation&) = delete;
  RunCancellation& operator=(const RunCancellation&) = delete;

  // A stop request: true while the run has not finished (now or already requested), false
  // once it has, in which case nothing changes.
  bool request();
  bool isCancelled() const;
  bool acceptsResults() const;

  // Opens an acceptance section, or throws CancellationError (lock released) once results
  // have been revoked.
  Acceptance beginAcceptance();

  // Runs `body` inside an acceptance section and returns its result; its errors pass
  // through. Throws CancellationError without running it once results have been revoked.
  template <typename Body>
  auto accepting(Body&& body) -> std::invoke_result_t<Body&> {
    Acceptance section = beginAcceptance();
    return body();
  }

  // Stops all further commits: waits for a section in progress, clears the flag, runs
  // `body`, and only then lets anyone else in. When it returns, every later
  // beginAcceptance() or accepting() throws.
  void revokeResults() {
    revokeResults([] {});
  }
  template <typename Body>
  void revokeResults(Body&& body) {
    std::lock_guard lock(lock_);
    acceptingResults_ = false;
    body();
  }

  // Marks the run ended, which closes the window for stop requests; returns whether a
  // stop had been requested.
  bool finish();

 private:
  mutable std::recursive_mutex lock_;
  bool acceptingResults_ = true;
  bool cancelled_ = false;
  bool finished_ = false;
};

}  // namespace korvani

#pragma once

#include <exception>
#include <stop_token>

namespace korvani {

// The one error that means "stopped". Callers treat it as a stop, never as a fault to
// report to the user.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was stopped."; }
};

// Throws CancellationError when a stop was requested.
inline void checkCancellation(const std::stop_token& token) {
  if (token.stop_requested()) throw CancellationError();
}

// Whether a caught failure is a stop; no failure is none.
inline bool isCancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace korvani

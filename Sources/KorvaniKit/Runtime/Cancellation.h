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

}  // namespace korvani

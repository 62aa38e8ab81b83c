#pragma once

#include "KorvaniKit/Foundation/FileDescriptor.h"

namespace korvani::platform {

// Tells when the wall clock jumps: set by hand or by time synchronisation, or the machine
// resuming from sleep, which the kernel reports the same way. A timer on the wall clock,
// armed far ahead, that the kernel cancels at each such jump (TFD_TIMER_CANCEL_ON_SET).
class ClockJumps {
 public:
  // Throws std::system_error when the kernel offers no such timer.
  ClockJumps();

  // Becomes readable at a jump; watch it with the event loop.
  int descriptor() const { return timer_.get(); }
  // Once the descriptor is readable: whether the clock jumped since the last call. The timer
  // is then armed again for the next jump.
  bool takeJump();

 private:
  void arm();
  FileDescriptor timer_;
};

}  // namespace korvani::platform

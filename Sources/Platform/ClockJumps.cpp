#include "Platform/ClockJumps.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace korvani::platform {

ClockJumps::ClockJumps()
    : timer_(FileDescriptor::checked(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC),
                                     "Could not create the clock's timer")) {
  arm();
}

void ClockJumps::arm() {
  // Far beyond any date the clock will show: the timer only ever ends by being cancelled.
  itimerspec far{};
  far.it_value.tv_sec = static_cast<time_t>(1) << 40;
  if (::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "Could not arm the clock's timer");
  }
}

bool ClockJumps::takeJump() {
  std::uint64_t expirations = 0;
  if (::read(timer_.get(), &expirations, sizeof expirations) >= 0 || errno != ECANCELED) return false;
  arm();
  return true;
}

}  // namespace korvani::platform

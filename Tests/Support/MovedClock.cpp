// Preloaded (LD_PRELOAD) into a program a test runs, so that its wall clock reads
// KORVANI_MOVED_CLOCK seconds later (negative: earlier) than the machine's. With
// KORVANI_MOVED_CLOCK_FOR set, only a program whose executable has that file name (or that
// name and an extension) is moved, a portal tool run by bun say, and every other one keeps
// the machine's time. Monotonic clocks and file times are left alone. See
// Support/MovedClock.h.

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

long long shiftSeconds() {
  static const long long shift = [] {
    const char* value = std::getenv("KORVANI_MOVED_CLOCK");
    if (!value) return 0LL;
    if (const char* only = std::getenv("KORVANI_MOVED_CLOCK_FOR"); only && *only) {
      char path[4096];
      const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
      if (length <= 0) return 0LL;
      path[length] = '\0';
      const char* slash = std::strrchr(path, '/');
      const char* name = slash ? slash + 1 : path;
      // "bun" is also "bun.exe", as npm's bun names its program.
      const std::size_t wanted = std::strlen(only);
      if (std::strncmp(name, only, wanted) != 0 || (name[wanted] != '\0' && name[wanted] != '.')) return 0LL;
    }
    return std::atoll(value);
  }();
  return shift;
}

using ClockGetTime = int (*)(clockid_t, timespec*);

ClockGetTime realClockGetTime() {
  static const auto real = reinterpret_cast<ClockGetTime>(::dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, timespec* value) noexcept {
  const int status = realClockGetTime()(clock, value);
  if (status == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    value->tv_sec += shiftSeconds();
  }
  return status;
}

int gettimeofday(struct timeval* value, void*) noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  value->tv_sec = now.tv_sec;
  value->tv_usec = now.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* value) noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (value) *value = now.tv_sec;
  return now.tv_sec;
}

}  // extern "C"

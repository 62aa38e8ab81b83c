#pragma once

// Moves the wall clock of the programs a test starts through an AppProcess, and of what
// they start in turn (the portal tools on bun): Support/MovedClock.cpp, built as the
// library KORVANI_MOVED_CLOCK names and preloaded into them. Monotonic clocks and file
// times stay the machine's.

#include <chrono>
#include <string>

#include "Support/AppProcess.h"

namespace korvani::testing {

// Every program `app` starts from now on reads its wall clock `by` later than the machine's
// (earlier when negative); with `only`, just the programs of that name ("bun"), the others
// keep the machine's time.
inline void moveClock(AppProcess& app, std::chrono::seconds by, const std::string& only = "") {
  app.variables["LD_PRELOAD"] = KORVANI_MOVED_CLOCK;
  app.variables["KORVANI_MOVED_CLOCK"] = std::to_string(by.count());
  if (only.empty()) {
    app.variables.erase("KORVANI_MOVED_CLOCK_FOR");
  } else {
    app.variables["KORVANI_MOVED_CLOCK_FOR"] = only;
  }
  // Under AddressSanitizer the preloaded library comes before the sanitizer's runtime,
  // which the runtime allows when told.
  auto& asan = app.variables["ASAN_OPTIONS"];
  if (asan.find("verify_asan_link_order") == std::string::npos) {
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  }
}

// Programs started from now on read the machine's time again.
inline void restoreClock(AppProcess& app) {
  for (const char* name : {"LD_PRELOAD", "KORVANI_MOVED_CLOCK", "KORVANI_MOVED_CLOCK_FOR"}) app.variables.erase(name);
}

}  // namespace korvani::testing

#pragma once

// Opening the launch's store at start-up, and saying why it could not be: on standard error
// always, and a store that cannot be opened also in a box when the launch opens a window,
// since someone who started the app from the desktop never sees standard error. Main
// thread, before any window exists.

#include <functional>
#include <memory>
#include <string>

#include "Korvani/Store/Store.h"

namespace korvani::StoreOpening {

// Where the failure is said.
struct Outlet {
  std::function<void(const std::string& line)> standardError;
  std::function<void(const std::string& line)> box;

  // Standard error, and a critical box over no window unless Qt runs offscreen.
  static Outlet live();
};

// The store Store::makeContainer chooses and opens, or none once the failure was said.
std::shared_ptr<ModelContainer> open(const Store::LaunchEnvironment& environment, const Outlet& outlet);

}  // namespace korvani::StoreOpening

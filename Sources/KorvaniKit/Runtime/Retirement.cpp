#include "KorvaniKit/Runtime/Retirement.h"

#include <future>
#include <memory>
#include <utility>

#include "KorvaniKit/Runtime/WorkQueue.h"

namespace korvani {

namespace {

WorkQueue& retirements() {
  // Destroyed with the program's other static objects: it finishes its frees and joins.
  static WorkQueue queue("korvani-retire");
  return queue;
}

}  // namespace

void retireLater(std::function<void()> release) {
  auto held = std::make_shared<std::function<void()>>(std::move(release));
  if (!retirements().submit([held] { (*held)(); })) {
    // The program is ending and the queue has stopped: the caller frees it itself.
    (*held)();
  }
}

void waitForRetirements() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  if (!retirements().submit([reached] { reached->set_value(); })) return;
  done.wait();
}

}  // namespace korvani

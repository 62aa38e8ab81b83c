#include "KorvaniKit/Runtime/Retirement.h"

#include <future>
#include <memory>
#include <utility>

#include "KorvaniKit/Runtime/Threads.h"
#include "KorvaniKit/Runtime/WorkQueue.h"

namespace korvani {

namespace {

WorkQueue& retirements() {
  // Never destroyed, so a free handed over while the program's static objects go still
  // finds it; stopped with them, once its frees are done.
  static WorkQueue* const queue = new WorkQueue("korvani-retire");
  static const struct Stop {
    ~Stop() { queue->stop(); }
  } stop;
  return *queue;
}

}  // namespace

void retireLater(std::function<void()> release) {
  auto held = std::make_shared<std::function<void()>>(std::move(release));
  if (!retirements().submit([held] { (*held)(); })) {
    // The program is ending and the retirement thread has gone. The free may be the join of
    // the calling thread itself, so it runs on a thread that ends with the process.
    startThread("korvani-retire", [held] { (*held)(); }).detach();
  }
}

void waitForRetirements() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  if (!retirements().submit([reached] { reached->set_value(); })) return;
  done.wait();
}

}  // namespace korvani

#include "KorvaniKit/Runtime/Retirement.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
    // the calling thread itself, and a thread started now would still run while the process
    // tears its libraries down; what it would free goes with the process, so it is kept unrun
    // where it stays reachable.
    static std::mutex mutex;
    static auto* const kept = new std::vector<std::shared_ptr<std::function<void()>>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(held));
  }
}

void waitForRetirements() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  if (!retirements().submit([reached] { reached->set_value(); })) return;
  done.wait();
}

}  // namespace korvani

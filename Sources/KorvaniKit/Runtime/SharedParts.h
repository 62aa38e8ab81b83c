#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "KorvaniKit/Runtime/Threads.h"

namespace korvani {

// Runs the parts of one job on the calling thread and on one helper thread of its own, so a
// job another thread waits for uses two processors where there are two. The caller takes
// parts from the first on and the helper from the last back, each part runs once, and the
// caller never waits for the helper to wake: parts the helper has not taken by then are the
// caller's. It waits only for a part the helper is running. One job at a time.
class SharedParts {
 public:
  // `onStart` runs first on the helper (its scheduling, for example).
  explicit SharedParts(ThreadName name, std::function<void()> onStart = {});
  ~SharedParts();
  SharedParts(const SharedParts&) = delete;
  SharedParts& operator=(const SharedParts&) = delete;

  // Calls `part(i)` once for each i below `parts` and returns once every call returned.
  // `part` must not throw.
  void run(std::size_t parts, const std::function<void(std::size_t)>& part);

  // Parts the helper ran since it was made.
  std::size_t partsHelped() const;

 private:
  void help(const std::stop_token& stop);

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable partDone_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t front_ = 0;  // the caller's next part
  std::size_t back_ = 0;   // past the helper's next part
  bool helping_ = false;   // the helper runs a part
  std::size_t helped_ = 0;
  std::function<void()> onStart_;
  // Last, so it stops before what it uses goes.
  std::jthread helper_;
};

}  // namespace korvani

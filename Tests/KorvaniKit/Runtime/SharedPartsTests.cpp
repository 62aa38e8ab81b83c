#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "KorvaniKit/Runtime/SharedParts.h"

using namespace korvani;

namespace {

TEST(SharedParts, RunsEveryPartOnceJobAfterJob) {
  SharedParts shared("test-parts");
  for (std::size_t parts : {0, 1, 2, 3, 8, 33}) {
    std::vector<std::atomic<int>> runs(parts);
    shared.run(parts, [&](std::size_t part) { ++runs[part]; });
    for (std::size_t i = 0; i < parts; ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i << " of " << parts;
  }
}

TEST(SharedParts, TheCallerRunsWhatTheHelperHasNotTaken) {
  // The helper is kept from starting: the caller runs every part itself instead of waiting.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  SharedParts shared("test-parts", [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
  });
  std::vector<int> runs(8, 0);
  shared.run(runs.size(), [&](std::size_t part) { ++runs[part]; });
  EXPECT_EQ(runs, std::vector<int>(8, 1));
  EXPECT_EQ(shared.partsHelped(), 0u);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
}

TEST(SharedParts, TheHelperTakesPartsFromTheEndWhileTheCallerWorksAndTheCallerWaitsForThem) {
  // The caller's first part lasts until the helper has begun the last one; the helper's part
  // then lasts until the caller has run out of parts, so the caller must wait for it.
  std::mutex mutex;
  std::condition_variable changed;
  bool lastBegun = false;
  std::atomic<int> callerParts = 0;
  bool lastDone = false;
  SharedParts shared("test-parts");
  const std::size_t parts = 4;
  shared.run(parts, [&](std::size_t part) {
    std::unique_lock lock(mutex);
    if (part == parts - 1) {
      lastBegun = true;
      changed.notify_all();
      changed.wait(lock, [&] { return callerParts == static_cast<int>(parts - 1); });
      lastDone = true;
      return;
    }
    if (part == 0) changed.wait(lock, [&] { return lastBegun; });
    ++callerParts;
    changed.notify_all();
  });
  std::lock_guard lock(mutex);
  EXPECT_TRUE(lastDone) << "run returned before the helper's part ended";
  EXPECT_EQ(shared.partsHelped(), 1u);
}

}  // namespace

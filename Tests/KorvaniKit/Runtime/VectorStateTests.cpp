#include "KorvaniKit/Runtime/VectorState.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "Support/VectorRegisters.h"

using namespace korvani;
using korvani::testing::upperVectorHalvesInUse;
using korvani::testing::useUpperVectorHalves;

namespace {

TEST(VectorState, ClearingLeavesTheUpperHalvesUnused) {
  ASSERT_TRUE(upperVectorHalvesInUse().has_value()) << "this processor cannot report its vector register use";
  useUpperVectorHalves();
  ASSERT_EQ(upperVectorHalvesInUse(), true) << "the fixture did not leave the upper halves in use";
  clearUpperVectorState();
  EXPECT_EQ(upperVectorHalvesInUse(), false);
}

// A thread starts with its creator's registers: an executor made on a thread that left its
// upper halves in use runs its jobs with them cleared all the same.
TEST(VectorState, AnExecutorsJobsRunWithTheUpperHalvesUnusedWhateverItsCreatorLeft) {
  ASSERT_TRUE(upperVectorHalvesInUse().has_value()) << "this processor cannot report its vector register use";
  std::optional<bool> inherited;
  std::optional<bool> inJob;
  std::optional<bool> inLaterJob;
  std::thread([&] {
    useUpperVectorHalves();
    std::thread([&] { inherited = upperVectorHalvesInUse(); }).join();
    SerialExecutor executor("test.vectors");
    inJob = executor.run([] { return upperVectorHalvesInUse(); }).get();
    // A job that leaves them in use does not slow the next one.
    executor.run([] { useUpperVectorHalves(); return 0; }).get();
    inLaterJob = executor.run([] { return upperVectorHalvesInUse(); }).get();
  }).join();
  ASSERT_EQ(inherited, true) << "a new thread did not start with its creator's registers here";
  EXPECT_EQ(inJob, false);
  EXPECT_EQ(inLaterJob, false);
}

}  // namespace

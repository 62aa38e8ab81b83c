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

// An executor's jobs run with the upper halves unused, whatever the thread that made it left
// (on some kernels a new thread starts with a copy of its creator's registers, on others
// with them cleared) and whatever the job before left.
TEST(VectorState, AnExecutorsJobsRunWithTheUpperHalvesUnusedWhateverItsCreatorLeft) {
  ASSERT_TRUE(upperVectorHalvesInUse().has_value()) << "this processor cannot report its vector register use";
  std::optional<bool> inJob;
  std::optional<bool> inLaterJob;
  std::thread([&] {
    useUpperVectorHalves();
    SerialExecutor executor("test.vectors");
    inJob = executor.run([] { return upperVectorHalvesInUse(); }).get();
    // A job that leaves them in use does not slow the next one.
    executor.run([] { useUpperVectorHalves(); return 0; }).get();
    inLaterJob = executor.run([] { return upperVectorHalvesInUse(); }).get();
  }).join();
  EXPECT_EQ(inJob, false);
  EXPECT_EQ(inLaterJob, false);
}

}  // namespace

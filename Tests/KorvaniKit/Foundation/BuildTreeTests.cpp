#include "KorvaniKit/Foundation/BuildTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaniKit/Foundation/BuildInfo.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

TEST(BuildTree, OnlyProgramsInsideTheBuildFolderGetTheCheckoutsTools) {
  const fs::path tree = KORVANI_BUILD_DIR;
  struct Case {
    fs::path program;
    bool inside;
  };
  const std::vector<Case> cases = {
      {tree / "Korvani", true},
      {tree / "Tests" / "SomeTests", true},
      {tree / "Tests" / ".." / "Korvani", true},
      {tree, false},
      // A sibling whose name merely starts like the build folder's.
      {fs::path(tree.string() + "-install") / "bin" / "Korvani", false},
      {tree.parent_path() / "Korvani", false},
      {"/usr/bin/Korvani", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildTree::contains(c.program), c.inside) << c.program;
    EXPECT_EQ(BuildTree::toolsFolder(c.program).has_value(), c.inside) << c.program;
  }
  // This test program runs from the build tree.
  EXPECT_EQ(BuildTree::toolsFolder(), fs::path(KORVANI_TOOLS_DIR));
}

}  // namespace
}  // namespace korvani

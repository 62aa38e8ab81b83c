#include "KorvaniKit/Foundation/Sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvani {
namespace {

TEST(Sentences, JoiningNeverDoublesOrDropsAFullStop) {
  struct Case {
    std::string first;
    std::string joined;
  };
  const std::vector<Case> cases{
      {"database is locked.", "database is locked. Next."},
      {"database is locked", "database is locked. Next."},
      {"database is locked.  \n", "database is locked. Next."},
      {"Are you sure?", "Are you sure? Next."},
      {"Stop!", "Stop! Next."},
      {"Waiting\u2026", "Waiting\u2026 Next."},
      {"", "Next."},
  };
  for (const auto& c : cases) EXPECT_EQ(sentences::joined(c.first, "Next."), c.joined) << c.first;
  EXPECT_EQ(sentences::ended("v1.2"), "v1.2.");
  EXPECT_EQ(sentences::ended(""), "");
}

}  // namespace
}  // namespace korvani

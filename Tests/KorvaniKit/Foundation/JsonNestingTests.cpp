#include <gtest/gtest.h>

#include <string>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Rules/AgentOutput.h"

namespace korvani::json {
namespace {

std::string nested(std::size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(JsonNestingTests, DepthCountsArraysAndObjectsOutsideStrings) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {R"(["[[[[", "]]]"])", 1},
      {R"(["\"[[", {"k\\":"[["}])", 2},
      {R"(["\\", [[]]])", 3},  // an escaped backslash does not escape the closing quote
      {"]]]][[", 2},           // stray closers never go below zero
  };
  for (const auto& c : cases) EXPECT_EQ(nestingDepth(c.text, 100), c.depth) << c.text;
  // Counting stops just past the bound, however deep the text goes.
  EXPECT_EQ(nestingDepth(nested(1'000'000), 64), 65u);
}

TEST(JsonNestingTests, BoundedParsesRefuseDeeperThanTheBound) {
  EXPECT_EQ(parseBounded(nested(maximumNesting)).size(), 1u);
  EXPECT_TRUE(tryParseBounded(nested(maximumNesting)).has_value());
  EXPECT_FALSE(tryParseBounded(nested(maximumNesting + 1)).has_value());
  EXPECT_FALSE(tryParseBounded(nested(200'000)).has_value());
  try {
    parseBounded(nested(200'000));
    FAIL() << "a value nested 200,000 deep was parsed";
  } catch (const DecodingError& error) {
    EXPECT_STREQ(error.what(), "The data nests deeper than 64 levels.");
  }
  // Still a plain syntax error when shallow.
  EXPECT_THROW(parseBounded("[1,"), DecodingError);
}

// Every reader of outside JSON goes through the bound: an agent reply or a release feed
// nested without end fails as bad data instead of ending the process.
TEST(JsonNestingTests, OutsideReadersFailOnDeepNestingInsteadOfCrashing) {
  // A complete reply but for one extra member nested far too deep.
  const std::string reply = R"({"technical":1,"experience":2,"behavioral":3,"career":4,"locationVerdict":"",)"
                            R"("languageGate":"","strengths":[],"gaps":[])";
  EXPECT_NO_THROW(AgentOutput::decode<ScoreReply>(reply + "}"));
  EXPECT_THROW(AgentOutput::decode<ScoreReply>(reply + R"(,"extra":)" + nested(100'000) + "}"), AgentOutput::Failure);
}

}  // namespace
}  // namespace korvani::json

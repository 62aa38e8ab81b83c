#include "KorvaniKit/Foundation/JsonShape.h"

#include <gtest/gtest.h>

#include <string>

namespace korvani::json {
namespace {

TEST(JsonShapeTests, JudgesDepthWidthAndTopLevelMembersWithoutBuilding) {
  const ShapeLimits limits{3, 3, 12, 2};
  const struct {
    std::string text;
    ShapeVerdict verdict;
  } cases[] = {
      {R"({"a":1,"b":2,"c":3})", ShapeVerdict::fits},
      {R"({"a":1,"b":2,"c":3,"d":4})", ShapeVerdict::tooWide},
      {R"({"a":[1,2,3,4,5,6],"b":{"c":1}})", ShapeVerdict::fits},  // a list's length is no object's width
      {R"({"a":{"b":1,"c":2,"d":3,"e":4}})", ShapeVerdict::tooWide},
      {R"({"a":"x,y,z,w","b":"\",\",\","})", ShapeVerdict::fits},  // commas and escaped quotes in strings
      {R"([[[1]]])", ShapeVerdict::fits},
      {R"([[[[1]]]])", ShapeVerdict::tooDeep},
      {R"({"a":"[[[[[["})", ShapeVerdict::fits},
      {R"([1,2])", ShapeVerdict::fits},
      {R"([1,2,3])", ShapeVerdict::tooManyTopLevelMembers},
      {R"([[1,2,3],[4,5,6]])", ShapeVerdict::fits},  // members of inner lists are not the batch's
      {R"({"a":1,"b":2})", ShapeVerdict::fits},      // an object on top is no batch
      {"", ShapeVerdict::fits},
      // Values in all: each list and object, and each member after a comma.
      {R"({"a":[1,2,3],"b":[4,5]})", ShapeVerdict::fits},
      {R"({"a":[1,2,3,4,5,6,7,8,9,10,11,12,13,14]})", ShapeVerdict::tooManyValues},
      {R"({"a":[[],[],[],[],[],[],[],[]]})", ShapeVerdict::tooManyValues},
  };
  for (const auto& c : cases) EXPECT_EQ(measureShape(c.text, limits), c.verdict) << c.text;
}

}  // namespace
}  // namespace korvani::json

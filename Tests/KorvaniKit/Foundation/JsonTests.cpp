#include <gtest/gtest.h>

#include "KorvaniKit/Foundation/Json.h"

using namespace korvani::json;

namespace {

struct Place {
  std::string name;
  int radius;
  std::optional<double> latitude;
  std::vector<std::string> tags;

  static Place decode(const Json& j) {
    return Place{required<std::string>(j, "name"), required<int>(j, "radius"), optional<double>(j, "latitude"),
                 required<std::vector<std::string>>(j, "tags")};
  }
};

std::string decodeError(const char* text) {
  try {
    (void)decodeValue<Place>(parse(text), "");
  } catch (const DecodingError& e) {
    return e.what();
  }
  return "";
}

TEST(Json, DecodesRecordsStrictly) {
  const Place p = decodeValue<Place>(parse(R"({"name":"Aarhus","radius":25,"latitude":null,"tags":[],"extra":1})"), "");
  EXPECT_EQ(p.name, "Aarhus");
  EXPECT_EQ(p.radius, 25);
  EXPECT_FALSE(p.latitude.has_value());  // null optional is absent; unknown key ignored

  // A whole number written with a fraction part still reads as an integer.
  EXPECT_EQ(decodeValue<Place>(parse(R"({"name":"x","radius":3.0,"tags":["a"]})"), "").radius, 3);

  const struct {
    const char* json;
    const char* fragment;
  } failures[] = {
      {R"({"radius":1,"tags":[]})", "“name”"},
      {R"({"name":5,"radius":1,"tags":[]})", "to be a string"},
      {R"({"name":"x","radius":"1","tags":[]})", "to be an integer"},
      {R"({"name":"x","radius":1.5,"tags":[]})", "fractional number"},
      {R"({"name":"x","radius":1e12,"tags":[]})", "integer"},
      {R"({"name":"x","radius":1,"tags":[1]})", "tags[0]"},
      {R"({"name":"x","radius":1,"latitude":"n","tags":[]})", "latitude"},
      {R"([1,2])", "JSON object"},
  };
  for (const auto& f : failures) {
    const std::string message = decodeError(f.json);
    EXPECT_NE(message.find(f.fragment), std::string::npos) << f.json << " gave: " << message;
  }
}

TEST(Json, ParsingAndOptionalEncoding) {
  EXPECT_THROW(parse("{not json"), DecodingError);
  EXPECT_FALSE(tryParse("").has_value());
  EXPECT_TRUE(tryParse("[]").has_value());

  OrderedJson out = OrderedJson::object();
  putOptional(out, "absent", std::optional<int>());
  putOptional(out, "present", std::optional<std::string>("v"));
  EXPECT_EQ(out.dump(), R"({"present":"v"})");
}

}  // namespace

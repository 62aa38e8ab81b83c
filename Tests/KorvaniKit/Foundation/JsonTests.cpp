#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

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
      // Whole numbers out of range are said to be so, however they are written.
      {R"({"name":"x","radius":1e12,"tags":[]})",
       "Expected the value of “radius” to be an integer in range but found a whole number out of range instead."},
      {R"({"name":"x","radius":9223372036854775808.0,"tags":[]})", "found a whole number out of range"},
      {R"({"name":"x","radius":-3000000000,"tags":[]})", "found a whole number out of range"},
      {R"({"name":"x","radius":18446744073709551615,"tags":[]})", "found a whole number out of range"},
      {R"({"name":"x","radius":1,"tags":[1]})", "tags[0]"},
      {R"({"name":"x","radius":1,"latitude":"n","tags":[]})", "latitude"},
      {R"([1,2])", "JSON object"},
  };
  for (const auto& f : failures) {
    const std::string message = decodeError(f.json);
    EXPECT_NE(message.find(f.fragment), std::string::npos) << f.json << " gave: " << message;
  }
}

// A number written with a fraction part decodes as an integer only when the integer type
// holds it exactly; the double nearest INT64_MAX is 2^63, one past the range.
TEST(Json, WholeNumbersWithAFractionPartDecodeOnlyInsideTheIntegerRange) {
  using Decode = std::function<std::optional<long double>(const Json&)>;
  const auto as = [](auto type) -> Decode {
    using T = decltype(type);
    return [](const Json& value) -> std::optional<long double> {
      try {
        return static_cast<long double>(decodeValue<T>(value, "count"));
      } catch (const DecodingError&) {
        return std::nullopt;
      }
    };
  };
  const struct {
    const char* type;
    Decode decode;
    const char* json;
    std::optional<long double> expected;
  } cases[] = {
      {"int64", as(std::int64_t{}), "9223372036854775807", 9223372036854775807.0L},
      {"int64", as(std::int64_t{}), "9223372036854775808", std::nullopt},
      {"int64", as(std::int64_t{}), "9223372036854775808.0", std::nullopt},
      {"int64", as(std::int64_t{}), "9.223372036854775807e18", std::nullopt},
      {"int64", as(std::int64_t{}), "9223372036854774784.0", 9223372036854774784.0L},
      {"int64", as(std::int64_t{}), "-9223372036854775808.0", -9223372036854775808.0L},
      {"int64", as(std::int64_t{}), "-9223372036854777856.0", std::nullopt},
      {"uint64", as(std::uint64_t{}), "18446744073709551616.0", std::nullopt},
      {"uint64", as(std::uint64_t{}), "18446744073709549568.0", 18446744073709549568.0L},
      {"uint64", as(std::uint64_t{}), "-1.0", std::nullopt},
      {"int32", as(std::int32_t{}), "2147483647.0", 2147483647.0L},
      {"int32", as(std::int32_t{}), "2147483648.0", std::nullopt},
      {"int8", as(std::int8_t{}), "127.0", 127.0L},
      {"int8", as(std::int8_t{}), "128.0", std::nullopt},
      {"int8", as(std::int8_t{}), "-128.0", -128.0L},
      {"int8", as(std::int8_t{}), "-129.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.decode(parse(c.json)), c.expected) << c.type << " from " << c.json;
  }
}

// Numbers beyond a double are unreadable data: the promised DecodingError, never the
// parser's own exception.
TEST(Json, NumbersBeyondADoubleFailAsDecodingErrors) {
  for (const char* text : {"1e400", "-1e400", R"({"count": 1e400})", "[1, 2, 1.5e999]"}) {
    try {
      (void)parse(text);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const DecodingError& error) {
      EXPECT_STREQ(error.what(), "The data holds a number too large to read.") << text;
    } catch (const std::exception& error) {
      ADD_FAILURE() << text << " threw another error: " << error.what();
    }
    EXPECT_FALSE(tryParse(text).has_value()) << text;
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

// A program that cuts a string inside an emoji writes half of its surrogate pair, and one
// that passes bytes on may write some that are not UTF-8: only that character is lost.
TEST(Json, BrokenCharactersAreReadAsReplacementCharacters) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {R"(["Data Scientist \ud83d"])", "Data Scientist \uFFFD"},
      {R"(["\ude00 at the start"])", "\uFFFD at the start"},
      {R"(["\uD83D\uDE00 whole"])", "\U0001F600 whole"},
      {R"(["\ud83d\ud83d\ude00"])", "\uFFFD\U0001F600"},
      {R"(["\ud83d\u0041"])", "\uFFFDA"},
      {"[\"caf\xC3 au lait\"]", "caf\uFFFD au lait"},
      // Escapes that are not of a surrogate stay as written: an escaped backslash before "u",
      // an escaped quote, a character.
      {R"(["\\ud83d \" \u00e9"])", "\\ud83d \" \u00E9"},
  };
  for (const auto& c : cases) {
    const auto value = parse(replacingBrokenCharacters(c.text));
    EXPECT_EQ(value.at(0).get<std::string>(), c.value) << c.text;
  }
  // What is not JSON stays so.
  EXPECT_THROW(parse(replacingBrokenCharacters(R"(["\ud83d)")), DecodingError);
  EXPECT_THROW(parse(replacingBrokenCharacters(R"(["\u12"])")), DecodingError);
}

}  // namespace

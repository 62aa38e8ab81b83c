/*
 * Checks how a version name and build number are read from loosely typed key-value information,
 * and how the service address is picked between the KORVANI_API environment variable and the
 * built-in URL. The cases sit in tables whose name or value is printed when one fails. The address
 * test changes the environment of the whole process, so it runs in a fixture that removes the
 * variable afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/BuildInfo.h"

namespace korvani {
namespace {

// std::any keeps the type it is given: info("2.0", "5") holds C strings, the cases with
// std::string hold strings, and the reader has to accept both.
AppVersion::Info info(std::any name, std::any build) {
  return AppVersion::Info{{"CFBundleShortVersionString", std::move(name)}, {"CFBundleVersion", std::move(build)}};
}

// A build counts only if the whole text is an integer that fits 64 signed bits: "27b" gives 0, not
// 27. An unreadable build leaves the name as it was.
TEST(BackendTests, VersionFromInformation) {
  struct Case {
    const char* name;
    std::optional<AppVersion::Info> info;
    AppVersion expected;
  };
  const Case cases[] = {
      {"no information", std::nullopt, {"0", 0}},
      {"empty information", AppVersion::Info{}, {"0", 0}},
      {"plain", info(std::string("1.4.2"), std::string("27")), {"1.4.2", 27}},
      {"plus sign", info(std::string("1.4.2"), std::string("+27")), {"1.4.2", 27}},
      {"minus sign", info(std::string("1.4.2"), std::string("-3")), {"1.4.2", -3}},
      {"letters after digits", info(std::string("1"), std::string("27b")), {"1", 0}},
      {"leading space", info(std::string("1"), std::string(" 27")), {"1", 0}},
      {"fraction", info(std::string("1"), std::string("1.0")), {"1", 0}},
      {"lone sign", info(std::string("1"), std::string("-")), {"1", 0}},
      {"empty build", info(std::string("1"), std::string("")), {"1", 0}},
      {"largest build", info(std::string("1"), std::string("9223372036854775807")), {"1", INT64_MAX}},
      {"smallest build", info(std::string("1"), std::string("-9223372036854775808")), {"1", INT64_MIN}},
      {"beyond 64 bits", info(std::string("1"), std::string("9223372036854775808")), {"1", 0}},
      {"numbers are not text", info(1.5, 27), {"0", 0}},
      {"text as C string", info("2.0", "5"), {"2.0", 5}},
      {"empty version stays empty", info(std::string(""), std::string("1")), {"", 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppVersion::fromInfo(c.info), c.expected) << c.name;
  }
}

TEST(BackendTests, DescriptionAndCurrent) {
  EXPECT_EQ((AppVersion{"1.4.2", 27}.description()), "1.4.2 (27)");
  EXPECT_EQ((AppVersion{"0", -3}.description()), "0 (-3)");

  // Held by reference, since a copy would have its own address and the last check compares
  // addresses.
  const AppVersion& first = AppVersion::current();
  EXPECT_EQ(first.name, KORVANI_VERSION);
  EXPECT_EQ(first.build, std::stoll(KORVANI_BUILD_NUMBER));
  EXPECT_EQ(&AppVersion::current(), &first);  // worked out once
}

class BaseURLTests : public ::testing::Test {
 protected:
  // Runs after a failed check too, so the last value set does not reach later tests in this
  // process.
  void TearDown() override { unsetenv("KORVANI_API"); }
};

TEST_F(BaseURLTests, EnvironmentWinsOnlyWithAUsableAddress) {
  // The shell that starts the tests may have set the variable already.
  unsetenv("KORVANI_API");
  EXPECT_EQ(Backend::baseURL(), Backend::builtInURL);
  EXPECT_TRUE(Backend::isURL(Backend::builtInURL));

  struct Case {
    const char* value;
    bool used;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api", true},
      {"https://staging.example", true},
      {"", false},
      {"not a url", false},
      {"://missing-scheme", false},
      {"/relative/path", false},
      {"http://", false},
  };
  for (const auto& c : cases) {
    setenv("KORVANI_API", c.value, 1);
    // The variable changes between calls, so this holds only if baseURL reads it anew and keeps no
    // earlier answer.
    EXPECT_EQ(Backend::baseURL(), c.used ? std::string(c.value) : std::string(Backend::builtInURL)) << c.value;
  }
}

}  // namespace
}  // namespace korvani

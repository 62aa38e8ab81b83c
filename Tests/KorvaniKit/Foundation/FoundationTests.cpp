/*
 * Checks four small building blocks by their visible results: identifiers, digests, points in time
 * and stored settings. Most checks compare exact text or go from value to text and back, so a
 * change in letter case, rounding or number of digits fails here. The tests share no state; the
 * settings test works on a store in memory.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "KorvaniKit/Foundation/Digest.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/UUID.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

using namespace korvani;

namespace {

// With groups of 8, 4, 4, 4 and 12 digits, index 14 (8+1+4+1) starts the third group and holds the
// version, and index 19 starts the fourth, where the variant bits allow only 8, 9, A or B.
TEST(UUID, FreshVersionFourWrittenUpperCaseAndReadInEitherCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const UUID id;
    const std::string text = id.string();
    // Fatal, because the lines below index into the text.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    seen.insert(text);
    EXPECT_EQ(UUID::parse(text), id);
  }
  // A repeated identifier would be swallowed by the set and leave fewer than 100.
  EXPECT_EQ(seen.size(), 100u);
  const auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                          "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"}) {
    EXPECT_FALSE(UUID::parse(bad)) << bad;
  }
}

TEST(Digest, KnownVectors) {
  EXPECT_EQ(digest::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Instant, ISO8601FormsRoundTrip) {
  // A quarter of a second is exact in binary, so the comparisons for equality below are not upset
  // by rounding.
  const Instant t = instant::fromSecondsSince1970(1'765'632'730.25);  // 2025-12-13T13:32:10.250Z
  EXPECT_EQ(instant::iso8601(t), "2025-12-13T13:32:10Z");
  EXPECT_EQ(instant::iso8601Fractional(t), "2025-12-13T13:32:10.250Z");
  EXPECT_EQ(instant::parseISO8601("2025-12-13T13:32:10.250Z"), t);
  EXPECT_EQ(instant::parseISO8601("2025-12-13T15:32:10.25+02:00"), t);
  EXPECT_EQ(instant::parseISO8601("2025-12-13T08:02:10.25-0530"), t);
  EXPECT_EQ(instant::iso8601(instant::fromSecondsSince1970(-1)), "1969-12-31T23:59:59Z");
  // Both ends of the range are written as they are (the first day once overflowed on the
  // way to its time of day).
  const Instant first{Instant::duration{std::numeric_limits<Instant::rep>::min()}};
  const Instant last{Instant::duration{std::numeric_limits<Instant::rep>::max()}};
  // Fractions are cut towards the past, not rounded: the first instant ends in .145224192 and the
  // last in .854775807.
  EXPECT_EQ(instant::iso8601Fractional(first), "1677-09-21T00:12:43.145Z");
  EXPECT_EQ(instant::iso8601Fractional(last), "2262-04-11T23:47:16.854Z");
  EXPECT_EQ(instant::iso8601(first + std::chrono::hours(24)), "1677-09-22T00:12:43Z");
  // Dates beyond the 64-bit nanosecond range must not wrap around to another date.
  EXPECT_FALSE(instant::parseISO8601("0999-01-01T00:00:00Z"));
  EXPECT_FALSE(instant::parseISO8601("9999-12-31T00:00:00Z"));
  EXPECT_FALSE(instant::isRepresentable(-30'000'000'000.0));
  // 64 bits of nanoseconds reach about 9.22 billion seconds either side of 1970. Seconds beyond
  // that must still sort outside the range instead of wrapping round to the other side.
  EXPECT_LT(instant::fromSecondsSince1970(-30'000'000'000.0), instant::fromSecondsSince1970(-9'000'000'000.0));
  EXPECT_GT(instant::fromSecondsSince1970(1e300), instant::fromSecondsSince1970(9'000'000'000.0));
  for (const char* bad : {"", "2025-12-13", "2025-12-13T13:32:10", "2025-02-30T00:00:00Z", "2025-12-13T13:32:10Zjunk",
                          "2025-12-13 13:32:10Z"}) {
    EXPECT_FALSE(instant::parseISO8601(bad)) << bad;
  }
}

TEST(UserDefaults, KeepsMissingApartFromEmptyAndConvertsLikeASettingsStore) {
  InMemoryUserDefaults defaults;
  EXPECT_FALSE(defaults.string("agentModel.claude"));
  // A string literal converts to bool more readily than to std::string; the next check would fail
  // if the setter had stored true instead of text.
  defaults.set("agentModel.claude", "");
  EXPECT_EQ(defaults.string("agentModel.claude"), "");
  defaults.set("runHour", 7);
  EXPECT_EQ(defaults.integer("runHour"), 7);
  EXPECT_EQ(defaults.string("runHour"), "7");
  defaults.set("runDaily", true);
  // The stored type is kept: true stays a bool even though it can also be read as the integer 1.
  EXPECT_TRUE(std::holds_alternative<bool>(*defaults.value("runDaily")));
  EXPECT_EQ(defaults.boolean("runDaily"), true);
  EXPECT_EQ(defaults.integer("runDaily"), 1);
  defaults.set("flag", "YES");
  EXPECT_EQ(defaults.boolean("flag"), true);
  defaults.set("flag", "maybe");
  EXPECT_FALSE(defaults.boolean("flag"));
  defaults.remove("runHour");
  EXPECT_FALSE(defaults.contains("runHour"));
}

}  // namespace

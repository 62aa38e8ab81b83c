/*
 * Checks the path from four dimension scores to a verdict on fit: the weights give an overall
 * score, and that score picks a named band. `ScoreBreakdown` carries the scores with two
 * pass/fail/flag verdicts, which can veto a match but do not enter the number. The last tests
 * follow the same data through JSON and back. Several tests walk `allDimensions` by index beside
 * an array of their own, so its order is part of what is fixed here.
 */
#include "KorvaniKit/Rules/Scoring.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvani {
namespace {

using Scoring::Dimension;
using Scoring::Verdict;

TEST(ScoringTables, DimensionsCarryTheirNamesTitlesAndWeightsInOrder) {
  struct Row {
    Dimension dimension;
    const char* raw;
    const char* title;
    double weight;
  };
  const Row rows[] = {
      {Dimension::technical, "technical", "Technical Skills", 0.30},
      {Dimension::experience, "experience", "Experience Match", 0.25},
      {Dimension::behavioral, "behavioral", "Behavioral Fit", 0.15},
      {Dimension::career, "career", "Career Alignment", 0.30},
  };
  // Stops the test on a mismatch, because the loop below uses the row index on `allDimensions`.
  ASSERT_EQ(Scoring::allDimensions.size(), std::size(rows));
  double total = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].raw);
    EXPECT_EQ(Scoring::allDimensions[i], rows[i].dimension);
    EXPECT_EQ(Scoring::rawValue(rows[i].dimension), rows[i].raw);
    EXPECT_EQ(Scoring::fromRaw<Dimension>(rows[i].raw), rows[i].dimension);
    EXPECT_EQ(Scoring::title(rows[i].dimension), rows[i].title);
    EXPECT_DOUBLE_EQ(Scoring::weight(rows[i].dimension), rows[i].weight);
    EXPECT_DOUBLE_EQ(Scoring::weights().at(rows[i].dimension), rows[i].weight);
    total += rows[i].weight;
  }
  EXPECT_EQ(Scoring::weights().size(), 4u);
  // The weights add up to 1, so a full set of scores needs no rescaling; only a partial set is
  // divided by the weights present.
  EXPECT_DOUBLE_EQ(total, 1.0);
}

TEST(ScoringTables, RawValuesReadExactlyAndCaseSensitively) {
  EXPECT_EQ(Scoring::rawValue(Verdict::pass), "PASS");
  EXPECT_EQ(Scoring::rawValue(Verdict::fail), "FAIL");
  EXPECT_EQ(Scoring::rawValue(Verdict::flag), "FLAG");
  EXPECT_EQ((std::array{Verdict::pass, Verdict::fail, Verdict::flag}), Scoring::allVerdicts);
  EXPECT_EQ(Scoring::fromRaw<Verdict>("FLAG"), Verdict::flag);
  // Nothing is trimmed, case-folded or matched by prefix: a near miss gives an empty result, not
  // the closest verdict.
  for (const char* text : {"pass", "Fail", " FAIL", "FAIL.", "", "PASSED"}) {
    EXPECT_FALSE(Scoring::fromRaw<Verdict>(text)) << text;
  }
  for (const char* text : {"Technical", "technical ", "", "overall"}) {
    EXPECT_FALSE(Scoring::fromRaw<Dimension>(text)) << text;
  }
}

TEST(ScoringTables, BandsRunFromStrongToPoor) {
  const auto& bands = Scoring::bands();
  ASSERT_EQ(bands.size(), 5u);
  // Each number is the lowest score of its band, in falling order. The last is 0, so a score
  // clamped to 0 to 100 falls into one of them.
  const std::pair<int, const char*> expected[] = {
      {75, "Strong Fit"}, {60, "Good Fit"}, {45, "Moderate Fit"}, {30, "Weak Fit"}, {0, "Poor Fit"}};
  for (std::size_t i = 0; i < bands.size(); ++i) {
    EXPECT_EQ(bands[i].threshold, expected[i].first);
    EXPECT_EQ(bands[i].name, expected[i].second);
  }
}

TEST(ScoringOverall, WeighsClampsReweightsAndRoundsHalvesAwayFromZero) {
  struct Case {
    const char* name;
    // May leave dimensions out. The weighted sum is then divided by the weights present, and an
    // empty map, which has no weight to divide by, gives 0.
    std::map<Dimension, int> scores;
    int overall;
  };
  // The first full row is 80 x 0.30 + 70 x 0.25 + 65 x 0.15 + 60 x 0.30 = 69.25. In the clamping
  // row 150 counts as 100 and -20 as 0, so 30 / 0.55 = 54.55 gives 55; without clamping it would
  // be 40 / 0.55, about 73.
  const Case cases[] = {
      {"empty map", {}, 0},
      {"69.25 rounds down",
       {{Dimension::technical, 80}, {Dimension::experience, 70}, {Dimension::behavioral, 65}, {Dimension::career, 60}},
       69},
      {"75.5 rounds up",
       {{Dimension::technical, 90}, {Dimension::experience, 80}, {Dimension::behavioral, 70}, {Dimension::career, 60}},
       76},
      {"mean of two equal weights is 60.5", {{Dimension::technical, 60}, {Dimension::career, 61}}, 61},
      {"out-of-range values clamp (54.55)", {{Dimension::technical, 150}, {Dimension::experience, -20}}, 55},
      {"one dimension is its own score", {{Dimension::behavioral, 45}}, 45},
      {"all perfect", {{Dimension::technical, 100}, {Dimension::experience, 100}, {Dimension::behavioral, 100},
                       {Dimension::career, 100}}, 100},
      {"all far above range", {{Dimension::technical, 1000}, {Dimension::career, 9999}}, 100},
      {"all below range", {{Dimension::experience, -1}, {Dimension::behavioral, -500}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scoring::overall(c.scores), c.overall) << c.name;
  }
}

TEST(ScoringOverall, ExactHalvesRoundUp) {
  // Weighted sums that land exactly on a half; in floating point several fell a hair short.
  struct Case {
    int technical, experience, behavioral, career;
    int overall;
    const char* band;
  };
  const Case cases[] = {
      {57, 61, 87, 97, 75, "Strong Fit"},    // 74.5
      {77, 73, 15, 3, 45, "Moderate Fit"},   // 44.5
      {56, 72, 12, 43, 50, "Moderate Fit"},  // 49.5
      {72, 86, 62, 7, 55, "Moderate Fit"},   // 54.5
      {0, 2, 0, 0, 1, "Poor Fit"},           // 0.5
      {60, 60, 60, 59, 60, "Good Fit"},      // 59.7, no half: as before
  };
  for (const auto& c : cases) {
    const std::map<Dimension, int> scores{{Dimension::technical, c.technical},
                                          {Dimension::experience, c.experience},
                                          {Dimension::behavioral, c.behavioral},
                                          {Dimension::career, c.career}};
    SCOPED_TRACE(std::to_string(c.technical) + "/" + std::to_string(c.experience) + "/" +
                 std::to_string(c.behavioral) + "/" + std::to_string(c.career));
    EXPECT_EQ(Scoring::overall(scores), c.overall);
    // The band is taken from the rounded score, so a half can decide it: 74.5 becomes 75 and
    // "Strong Fit", where 74 would be "Good Fit".
    EXPECT_EQ(Scoring::band(Scoring::overall(scores)), c.band);
  }
}

TEST(ScoringOverall, EveryScoreSetOnAHalfRoundsAsExactArithmeticDoes) {
  // Only a set whose weighted mean is exactly a half can round the wrong way, so every such
  // set of every combination of dimensions is checked against whole-number arithmetic: the
  // weights in hundredths, the mean q + r / total, a half or more rounding up.
  const std::array<int, 4> hundredths{30, 25, 15, 30};
  std::map<Dimension, int> scores;
  std::int64_t checked = 0;
  std::int64_t wrong = 0;
  // Bit i of the mask stands for dimension i, so 1 to 15 covers each non-empty combination. Mask 0
  // is left out because its total weight of 0 would be a division by zero below.
  for (unsigned mask = 1; mask < 16; ++mask) {
    std::vector<std::size_t> present;
    scores.clear();
    for (std::size_t i = 0; i < 4; ++i) {
      if (mask & (1u << i)) {
        present.push_back(i);
        // Puts in only the keys of this combination; the inner loop then overwrites values and
        // never adds a dimension.
        scores[Scoring::allDimensions[i]] = 0;
      }
    }
    std::int64_t total = 0;
    for (const auto i : present) total += hundredths[i];
    std::array<int, 4> values{};
    // Every value combination of the present dimensions, as a counter in base 101.
    while (true) {
      std::int64_t sum = 0;
      for (const auto i : present) sum += hundredths[i] * values[i];
      // The remainder is half of the total only when the mean ends in exactly .5. Technical 60 and
      // career 61 give sum 3630 and total 60: the quotient is 60, the remainder 30, and the
      // expected score 61. An odd total, such as 55, can never match.
      if (2 * (sum % total) == total) {
        for (const auto i : present) scores[Scoring::allDimensions[i]] = values[i];
        const std::int64_t expected = sum / total + 1;
        ++checked;
        // The increment runs only on a mismatch, so every wrong set is counted but just the first
        // five are printed.
        if (Scoring::overall(scores) != expected && ++wrong <= 5) {
          ADD_FAILURE() << "scores " << values[0] << "/" << values[1] << "/" << values[2] << "/" << values[3]
                        << " of mask " << mask << " give " << Scoring::overall(scores) << ", not " << expected;
        }
      }
      // Adds one to the lowest digit; a digit that passes 100 goes back to 0 and carries into the
      // next, so 100, 4 becomes 0, 5. When the carry runs past the last present dimension, all
      // combinations have been seen.
      std::size_t digit = 0;
      while (digit < present.size() && ++values[present[digit]] > 100) values[present[digit++]] = 0;
      if (digit == present.size()) break;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << checked << " sets on a half";
  // Guards against an empty success: if the filter for halves matched nothing, `wrong` would be 0
  // as well. The full mask alone has 101^4, about 104 million, combinations, and about one in
  // twenty lands on a half.
  EXPECT_GT(checked, 5'000'000);
}

TEST(ScoringBand, ThresholdsAreInclusiveAndScoresClamp) {
  // Each threshold is tried together with the score just below it, such as 29 and 30, so an
  // off-by-one in the comparison shows. The last two rows lie outside 0 to 100 and take the band
  // of the nearer end.
  const std::pair<int, const char*> cases[] = {
      {0, "Poor Fit"},       {29, "Poor Fit"},     {30, "Weak Fit"},  {44, "Weak Fit"},   {45, "Moderate Fit"},
      {59, "Moderate Fit"},  {60, "Good Fit"},     {74, "Good Fit"},  {75, "Strong Fit"}, {100, "Strong Fit"},
      {250, "Strong Fit"},   {-5, "Poor Fit"},
  };
  for (const auto& [score, name] : cases) {
    EXPECT_EQ(Scoring::band(score), name) << score;
  }
}

// The values are matched to fields by position, so reordering the struct's fields would silently
// swap scores or verdicts. The four scores weigh to 69.25, which is where the 69 and "Good Fit"
// expected below come from.
ScoreBreakdown sampleBreakdown() {
  return ScoreBreakdown{80, 70, 65, 60, Verdict::pass, Verdict::flag, "German C1 required", {"SQL"}, {"No Go"}};
}

TEST(ScoreBreakdownTest, DerivedValuesFollowTheFieldsAndOnlyAFailVetoes) {
  struct Case {
    Verdict location;
    Verdict language;
    bool vetoed;
  };
  const Case cases[] = {
      {Verdict::pass, Verdict::pass, false}, {Verdict::flag, Verdict::flag, false},
      {Verdict::fail, Verdict::pass, true},  {Verdict::pass, Verdict::fail, true},
      {Verdict::fail, Verdict::flag, true},
  };
  for (const auto& c : cases) {
    auto breakdown = sampleBreakdown();
    breakdown.locationVerdict = c.location;
    breakdown.languageGate = c.language;
    SCOPED_TRACE(std::string(Scoring::rawValue(c.location)) + "/" + std::string(Scoring::rawValue(c.language)));
    EXPECT_EQ(breakdown.isVetoed(), c.vetoed);
    // A veto never touches the score or its band.
    EXPECT_EQ(breakdown.overall(), 69);
    EXPECT_EQ(breakdown.band(), "Good Fit");
  }
  const auto dims = sampleBreakdown().dimensions();
  EXPECT_EQ(dims, (std::map<Dimension, int>{{Dimension::technical, 80}, {Dimension::experience, 70},
                                            {Dimension::behavioral, 65}, {Dimension::career, 60}}));
}

TEST(ScoreBreakdownTest, OmittedNoteIsAbsentAndFieldsTakePartInEquality) {
  // The first empty braces stand for the note and make it absent, which is not the same as an
  // empty string; the other two are empty lists.
  ScoreBreakdown plain{1, 2, 3, 4, Verdict::pass, Verdict::pass, {}, {}, {}};
  EXPECT_FALSE(plain.languageNote.has_value());
  auto other = plain;
  EXPECT_EQ(plain, other);
  other.gaps.push_back("x");
  EXPECT_NE(plain, other);
}

TEST(ScoreBreakdownJson, EncodesFieldNamesOnlyAndRoundTrips) {
  const auto breakdown = sampleBreakdown();
  const auto encoded = breakdown.encode();
  // Compared as JSON values, so key order and line breaks do not matter, but an additional key
  // would fail. Derived values such as the overall score, band and veto must therefore stay out of
  // the encoding.
  EXPECT_EQ(encoded, json::parse(R"({"technical":80,"experience":70,"behavioral":65,"career":60,
      "locationVerdict":"PASS","languageGate":"FLAG","languageNote":"German C1 required",
      "strengths":["SQL"],"gaps":["No Go"]})"));
  EXPECT_EQ(ScoreBreakdown::decode(encoded), breakdown);

  auto noNote = breakdown;
  noNote.languageNote.reset();
  // An absent note drops the key altogether instead of writing null.
  EXPECT_FALSE(noNote.encode().contains("languageNote"));
  EXPECT_EQ(ScoreBreakdown::decode(noNote.encode()), noNote);
}

TEST(ScoreBreakdownJson, DecodingIsStrict) {
  // Strictness concerns the known fields: the unknown key "extra" is ignored, and the missing note
  // is allowed.
  const std::string valid = R"({"technical":1,"experience":2,"behavioral":3,"career":4,
      "locationVerdict":"FAIL","languageGate":"PASS","strengths":[],"gaps":["a"],"extra":true})";
  const auto decoded = ScoreBreakdown::decode(json::parse(valid));
  EXPECT_EQ(decoded.locationVerdict, Verdict::fail);
  EXPECT_FALSE(decoded.languageNote);
  EXPECT_EQ(decoded.gaps, std::vector<std::string>{"a"});

  auto nullNote = json::parse(valid);
  // For the note, null means the same as a missing key. For a list it is an error, as the "null
  // list" row below shows.
  nullNote["languageNote"] = nullptr;
  EXPECT_FALSE(ScoreBreakdown::decode(nullNote).languageNote);

  struct Bad {
    const char* name;
    std::function<void(json::Json&)> change;
    // The field name the error message has to contain, so that a failure points at the faulty
    // field.
    const char* mentions;
  };
  const Bad cases[] = {
      {"lower-case verdict", [](json::Json& j) { j["locationVerdict"] = "pass"; }, "locationVerdict"},
      {"unknown verdict", [](json::Json& j) { j["languageGate"] = "MAYBE"; }, "languageGate"},
      {"missing gaps", [](json::Json& j) { j.erase("gaps"); }, "gaps"},
      {"missing career", [](json::Json& j) { j.erase("career"); }, "career"},
      {"score as string", [](json::Json& j) { j["technical"] = "80"; }, "technical"},
      {"fractional score", [](json::Json& j) { j["experience"] = 70.5; }, "experience"},
      {"note of wrong type", [](json::Json& j) { j["languageNote"] = 3; }, "languageNote"},
      {"null list", [](json::Json& j) { j["strengths"] = nullptr; }, "strengths"},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each row, so a document has exactly one defect and the error can only come
    // from that.
    auto value = json::parse(valid);
    c.change(value);
    try {
      ScoreBreakdown::decode(value);
      // Reached only if `decode` did not throw. An exception of another type is not caught below
      // and fails the test too.
      ADD_FAILURE() << c.name << " decoded";
    } catch (const json::DecodingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << c.name << ": " << error.what();
    }
  }
  EXPECT_THROW(ScoreBreakdown::decode(json::parse("[1,2]")), json::DecodingError);
}

TEST(ScoringJson, EnumerationsTravelAsTheirRawValues) {
  json::Json value = Verdict::flag;
  EXPECT_EQ(value, "FLAG");
  value = Dimension::behavioral;
  EXPECT_EQ(value, "behavioral");
  EXPECT_EQ(json::Json("career").get<Dimension>(), Dimension::career);
  // Unlike `fromRaw`, which answers an unknown text with an empty result, reading an enumeration
  // from JSON throws.
  EXPECT_THROW(json::Json("Career").get<Dimension>(), json::DecodingError);
  EXPECT_THROW(json::Json("flag").get<Verdict>(), json::DecodingError);
}

}  // namespace
}  // namespace korvani

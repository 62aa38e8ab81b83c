/*
 * Turns the four dimension scores of a verdict into one overall number and a band name, and reads
 * and writes verdicts as JSON. The integer weights in hundredths() feed both the public weight
 * table and the overall score, so the two cannot drift apart. A breakdown gathers its fields into
 * a map, passes it to Scoring::overall and looks the result up in the band table. The gates stay
 * out of that arithmetic and count only for the veto. Decoding throws on an unknown verdict word
 * instead of choosing a default.
 */
#include "KorvaniKit/Rules/Scoring.h"

#include <algorithm>
#include <cstdint>

namespace korvani {
namespace Scoring {

std::string_view rawValue(Dimension dimension) {
  switch (dimension) {
    case Dimension::technical: return "technical";
    case Dimension::experience: return "experience";
    case Dimension::behavioral: return "behavioral";
    case Dimension::career: return "career";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it gives an empty
  // view.
  return {};
}

std::string_view rawValue(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::flag: return "FLAG";
  }
  return {};
}

template <>
std::optional<Dimension> fromRaw<Dimension>(std::string_view raw) {
  // Searches the enumerators through rawValue, so each spelling is written once. A new dimension
  // must also join allDimensions, or its word is never recognised here and overall() passes it
  // over.
  for (const auto dimension : allDimensions) {
    if (rawValue(dimension) == raw) return dimension;
  }
  return std::nullopt;
}

template <>
std::optional<Verdict> fromRaw<Verdict>(std::string_view raw) {
  for (const auto verdict : allVerdicts) {
    if (rawValue(verdict) == raw) return verdict;
  }
  return std::nullopt;
}

std::string_view title(Dimension dimension) {
  switch (dimension) {
    case Dimension::technical: return "Technical Skills";
    case Dimension::experience: return "Experience Match";
    case Dimension::behavioral: return "Behavioral Fit";
    case Dimension::career: return "Career Alignment";
  }
  return {};
}

namespace {

// The weights in whole hundredths: the overall score is worked out in integers from these.
int hundredths(Dimension dimension) {
  switch (dimension) {
    case Dimension::technical: return 30;
    case Dimension::experience: return 25;
    case Dimension::behavioral: return 15;
    case Dimension::career: return 30;
  }
  return 0;
}

}  // namespace

const std::map<Dimension, double>& weights() {
  // Built once, on the first call; the language makes that initialisation thread-safe, and the
  // table is const afterwards.
  static const std::map<Dimension, double> table = [] {
    std::map<Dimension, double> made;
    for (const auto dimension : allDimensions) made[dimension] = hundredths(dimension) / 100.0;
    return made;
  }();
  return table;
}

double weight(Dimension dimension) {
  const auto& table = weights();
  const auto it = table.find(dimension);
  return it == table.end() ? 0.0 : it->second;
}

const std::vector<Band>& bands() {
  static const std::vector<Band> table{
      {75, "Strong Fit"}, {60, "Good Fit"}, {45, "Moderate Fit"}, {30, "Weak Fit"}, {0, "Poor Fit"},
  };
  return table;
}

int overall(const std::map<Dimension, int>& scores) {
  // In integers, weights as hundredths: in floating point 0.3 * 57 + ... lands a hair under
  // 74.5 and an exact half would round down.
  std::int64_t sum = 0;
  std::int64_t total = 0;
  for (const auto dimension : allDimensions) {
    const auto it = scores.find(dimension);
    // A missing dimension adds to neither the sum nor the total, so it is left out rather than
    // counted as 0. With only technical 80 and career 71, sum is 4530 and total 60: 75.5, returned
    // as (9060 + 60) / 120 = 76.
    if (it == scores.end()) continue;
    const std::int64_t w = hundredths(dimension);
    sum += w * std::clamp(it->second, 0, 100);
    total += w;
  }
  // No known dimension was present; this also keeps the division below from dividing by zero.
  if (total <= 0) return 0;
  // sum / total rounded half up, which for these non-negative values is half away from zero.
  return static_cast<int>((2 * sum + total) / (2 * total));
}

std::string band(int score) {
  const int clamped = std::clamp(score, 0, 100);
  // The first threshold reached wins, so the table must stay in descending order: 74 passes over
  // 75 and stops at 60, "Good Fit".
  for (const auto& entry : bands()) {
    if (entry.threshold <= clamped) return entry.name;
  }
  return bands().back().name;
}

void to_json(json::Json& out, Dimension dimension) { out = std::string(rawValue(dimension)); }

void from_json(const json::Json& in, Dimension& dimension) {
  const auto raw = json::decodeValue<std::string>(in, "");
  const auto parsed = fromRaw<Dimension>(raw);
  // Thrown before the assignment, so an unknown word leaves the caller's value as it was.
  if (!parsed) throw json::DecodingError("“" + raw + "” is not a score dimension.");
  dimension = *parsed;
}

void to_json(json::Json& out, Verdict verdict) { out = std::string(rawValue(verdict)); }

void from_json(const json::Json& in, Verdict& verdict) {
  const auto raw = json::decodeValue<std::string>(in, "");
  const auto parsed = fromRaw<Verdict>(raw);
  if (!parsed) throw json::DecodingError("“" + raw + "” is not a gate verdict (PASS, FAIL or FLAG).");
  verdict = *parsed;
}

}  // namespace Scoring

namespace {

// Reads the word as a plain string and parses it here, so the error can name the key as well as
// the wrong word.
Scoring::Verdict requiredVerdict(const json::Json& object, std::string_view key) {
  const auto raw = json::required<std::string>(object, key);
  const auto verdict = Scoring::fromRaw<Scoring::Verdict>(raw);
  if (!verdict) {
    throw json::DecodingError("Expected the value of “" + std::string(key) +
                              "” to be PASS, FAIL or FLAG but found “" + raw + "” instead.");
  }
  return *verdict;
}

}  // namespace

std::map<Scoring::Dimension, int> ScoreBreakdown::dimensions() const {
  return {
      {Scoring::Dimension::technical, technical},
      {Scoring::Dimension::experience, experience},
      {Scoring::Dimension::behavioral, behavioral},
      {Scoring::Dimension::career, career},
  };
}

int ScoreBreakdown::overall() const { return Scoring::overall(dimensions()); }

// The band follows the rounded score, not the exact average: 74.5 becomes 75 and so "Strong Fit".
std::string ScoreBreakdown::band() const { return Scoring::band(overall()); }

bool ScoreBreakdown::isVetoed() const {
  return locationVerdict == Scoring::Verdict::fail || languageGate == Scoring::Verdict::fail;
}

json::Json ScoreBreakdown::encode() const {
  json::Json out = json::Json::object();
  out["technical"] = technical;
  out["experience"] = experience;
  out["behavioral"] = behavioral;
  out["career"] = career;
  out["locationVerdict"] = std::string(Scoring::rawValue(locationVerdict));
  out["languageGate"] = std::string(Scoring::rawValue(languageGate));
  json::putOptional(out, "languageNote", languageNote);
  out["strengths"] = strengths;
  out["gaps"] = gaps;
  return out;
}

ScoreBreakdown ScoreBreakdown::decode(const json::Json& value) {
  json::requireObject(value, "a score breakdown");
  ScoreBreakdown out;
  // No range check is made on the scores here: a 130 would stay 130 in the field and in encode(),
  // and count as 100 only inside Scoring::overall.
  out.technical = json::required<int>(value, "technical");
  out.experience = json::required<int>(value, "experience");
  out.behavioral = json::required<int>(value, "behavioral");
  out.career = json::required<int>(value, "career");
  out.locationVerdict = requiredVerdict(value, "locationVerdict");
  out.languageGate = requiredVerdict(value, "languageGate");
  out.languageNote = json::optional<std::string>(value, "languageNote");
  out.strengths = json::required<std::vector<std::string>>(value, "strengths");
  out.gaps = json::required<std::vector<std::string>>(value, "gaps");
  return out;
}

}  // namespace korvani

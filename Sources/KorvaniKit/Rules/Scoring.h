#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"

namespace korvani {

// The rules that turn one agent verdict into the numbers the app shows and sorts by:
// four fit dimensions, one weighted overall score, its band, and two veto gates.
// Constant tables and pure functions only; callable from any thread.
namespace Scoring {

enum class Dimension { technical, experience, behavioral, career };

// Outcome of the location and the language gate. The raw value is the upper-case word.
enum class Verdict { pass, fail, flag };

inline constexpr std::array<Dimension, 4> allDimensions{Dimension::technical, Dimension::experience,
                                                        Dimension::behavioral, Dimension::career};
inline constexpr std::array<Verdict, 3> allVerdicts{Verdict::pass, Verdict::fail, Verdict::flag};

std::string_view rawValue(Dimension dimension);
std::string_view rawValue(Verdict verdict);

// Exact, case-sensitive reading of a raw value ("pass" is not a verdict).
template <typename E>
std::optional<E> fromRaw(std::string_view raw);
template <>
std::optional<Dimension> fromRaw<Dimension>(std::string_view raw);
template <>
std::optional<Verdict> fromRaw<Verdict>(std::string_view raw);

// Display name of a dimension ("Technical Skills").
std::string_view title(Dimension dimension);
// The dimension's weight from `weights()`; 0 for a dimension the table lacks.
double weight(Dimension dimension);

// The four weights; they add up to 1.
const std::map<Dimension, double>& weights();

struct Band {
  int threshold;
  std::string name;
};
// From the highest threshold down; the last threshold is 0.
const std::vector<Band>& bands();

// Weighted overall score of whatever dimensions the map holds, each clamped to 0...100,
// re-weighted over the dimensions present and rounded half away from zero; 0 when empty.
int overall(const std::map<Dimension, int>& scores);

// Band name of a score (clamped to 0...100 first).
std::string band(int score);

}  // namespace Scoring

// One complete agent verdict on a posting.
struct ScoreBreakdown {
  int technical = 0;
  int experience = 0;
  int behavioral = 0;
  int career = 0;
  Scoring::Verdict locationVerdict = Scoring::Verdict::pass;
  Scoring::Verdict languageGate = Scoring::Verdict::pass;
  std::optional<std::string> languageNote;
  std::vector<std::string> strengths;
  std::vector<std::string> gaps;

  std::map<Scoring::Dimension, int> dimensions() const;
  int overall() const;
  std::string band() const;
  // A failed gate vetoes the posting; a flag never does. The overall score is unaffected.
  bool isVetoed() const;

  // Keys are the field names; `languageNote` is left out when absent. Derived values are
  // never written. Decoding requires every key but `languageNote` and exact verdict words.
  json::Json encode() const;
  static ScoreBreakdown decode(const json::Json& value);

  bool operator==(const ScoreBreakdown&) const = default;
};

namespace Scoring {
// JSON form of the enumerations: their raw value as a string.
void to_json(json::Json& out, Dimension dimension);
void from_json(const json::Json& in, Dimension& dimension);
void to_json(json::Json& out, Verdict verdict);
void from_json(const json::Json& in, Verdict& verdict);
}  // namespace Scoring

}  // namespace korvani

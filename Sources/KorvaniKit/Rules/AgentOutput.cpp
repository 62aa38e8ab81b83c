#include "KorvaniKit/Rules/AgentOutput.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {
namespace AgentOutput {

namespace {

constexpr std::size_t kQuotedCharacters = 300;

std::string messageFor(Failure::Kind kind, const std::string& carried) {
  switch (kind) {
    case Failure::Kind::noJSONFound:
      return "The model returned no JSON object. It said: " + unicode::graphemePrefix(carried, kQuotedCharacters);
    case Failure::Kind::decodingFailed:
      return "The model's JSON did not match what was asked for: " + carried;
  }
  return {};
}

// Byte offsets of the grapheme cluster boundaries of UTF-8 text, measured in the original
// bytes (so invalid sequences cannot shift the positions we cut at).
std::vector<std::size_t> clusterBoundaries(std::string_view text) {
  std::vector<std::size_t> bounds;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status) && iterator) {
    iterator->setText(utext, status);
  }
  if (U_FAILURE(status) || !iterator) {
    // Without a break iterator, fall back to bytes: every structural character is ASCII.
    utext_close(utext);
    bounds.reserve(text.size() + 1);
    for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
    return bounds;
  }
  for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) {
    bounds.push_back(static_cast<std::size_t>(at));
  }
  iterator.reset();
  utext_close(utext);
  return bounds;
}

}  // namespace

Failure::Failure(Kind kind, std::string carried)
    : kind_(kind), carried_(std::move(carried)), message_(messageFor(kind_, carried_)) {}

Failure Failure::noJSONFound(std::string text) { return Failure(Kind::noJSONFound, std::move(text)); }

Failure Failure::decodingFailed(std::string description) {
  return Failure(Kind::decodingFailed, std::move(description));
}

std::optional<std::string> firstJSONObject(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto bounds = clusterBoundaries(text);

  int depth = 0;
  std::size_t start = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::size_t begin = bounds[i];
    const std::size_t length = bounds[i + 1] - begin;
    // A character of more than one byte is never one of the structural ASCII characters.
    const char c = length == 1 ? text[begin] : '\0';
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      if (depth == 0) start = begin;
      ++depth;
    } else if (c == '}') {
      if (depth <= 0) continue;  // a stray closing brace before any object
      if (depth == 1) return std::string(text.substr(start, begin + 1 - start));
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace AgentOutput

namespace {

// A letter, a digit or a combining mark: what a word is made of.
bool isWordCharacter(char32_t c) {
  const auto codePoint = static_cast<UChar32>(c);
  return u_isalnum(codePoint) || (U_GET_GC_MASK(codePoint) & U_GC_M_MASK) != 0;
}

// Agents add reasons and punctuation ("FAIL - on-site in Munich only", "Flag: German C1"), so
// a verdict is its leading word, in any case. A text that starts with no such word is a flag,
// never a pass: an unread veto must not show the posting as a fit.
Scoring::Verdict lenientVerdict(const std::string& text) {
  const std::u32string chars = unicode::toUTF32(text);
  std::size_t begin = 0;
  while (begin < chars.size() && unicode::isWhitespace(chars[begin])) ++begin;
  std::size_t end = begin;
  while (end < chars.size() && isWordCharacter(chars[end])) ++end;
  std::string word;
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = chars[i];
    if (c > 0x7F) return Scoring::Verdict::flag;  // no verdict word has such a letter
    word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  if (word == "FAIL") return Scoring::Verdict::fail;
  if (word == "PASS") return Scoring::Verdict::pass;
  return Scoring::Verdict::flag;
}

std::vector<std::string> firstThree(const std::vector<std::string>& items) {
  if (items.size() <= 3) return items;
  return {items.begin(), items.begin() + 3};
}

}  // namespace

ScoreBreakdown ScoreReply::breakdown() const {
  ScoreBreakdown out;
  out.technical = technical;
  out.experience = experience;
  out.behavioral = behavioral;
  out.career = career;
  out.locationVerdict = lenientVerdict(locationVerdict);
  out.languageGate = lenientVerdict(languageGate);
  if (languageNote && !languageNote->empty()) out.languageNote = languageNote;
  out.strengths = firstThree(strengths);
  out.gaps = firstThree(gaps);
  return out;
}

json::Json ScoreReply::encode() const {
  json::Json out = json::Json::object();
  out["technical"] = technical;
  out["experience"] = experience;
  out["behavioral"] = behavioral;
  out["career"] = career;
  out["locationVerdict"] = locationVerdict;
  out["languageGate"] = languageGate;
  json::putOptional(out, "languageNote", languageNote);
  out["strengths"] = strengths;
  out["gaps"] = gaps;
  json::putOptional(out, "deadline", deadline);
  return out;
}

ScoreReply ScoreReply::decode(const json::Json& value) {
  json::requireObject(value, "the score reply");
  ScoreReply out;
  out.technical = json::required<int>(value, "technical");
  out.experience = json::required<int>(value, "experience");
  out.behavioral = json::required<int>(value, "behavioral");
  out.career = json::required<int>(value, "career");
  out.locationVerdict = json::required<std::string>(value, "locationVerdict");
  out.languageGate = json::required<std::string>(value, "languageGate");
  out.languageNote = json::optional<std::string>(value, "languageNote");
  out.strengths = json::required<std::vector<std::string>>(value, "strengths");
  out.gaps = json::required<std::vector<std::string>>(value, "gaps");
  out.deadline = json::optional<std::string>(value, "deadline");
  return out;
}

}  // namespace korvani

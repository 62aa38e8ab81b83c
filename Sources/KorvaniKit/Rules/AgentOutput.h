#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Rules/ControlCharacters.h"
#include "KorvaniKit/Rules/Scoring.h"

namespace korvani {

// Agents answer in free text even when asked for JSON only: prose, a code fence or a second
// object may surround the answer. This finds the first complete top-level object and decodes it.
namespace AgentOutput {

class Failure : public std::exception {
 public:
  enum class Kind { noJSONFound, decodingFailed };

  // Carries the agent's whole text, unchanged.
  static Failure noJSONFound(std::string text);
  // Carries the JSON decoder's description of what went wrong.
  static Failure decodingFailed(std::string description);

  Kind kind() const noexcept { return kind_; }
  // The carried text (never cut; only the message quotes a prefix of it).
  const std::string& carried() const noexcept { return carried_; }
  // The sentence for the user.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const Failure& other) const { return kind_ == other.kind_ && carried_ == other.carried_; }

 private:
  Failure(Kind kind, std::string carried);

  Kind kind_;
  std::string carried_;
  std::string message_;
};

// The first complete top-level JSON object in the text, from its opening brace through the
// matching closing brace, or nothing. Walks user-perceived characters, so a brace, quote or
// backslash followed by a combining mark is an ordinary character; braces inside strings
// do not count.
std::optional<std::string> firstJSONObject(std::string_view text);

// Finds the object and decodes it as T (a type with `static T decode(const json::Json&)`,
// or json::Json itself). Throws Failure.
template <typename T>
T decode(std::string_view text);

}  // namespace AgentOutput

// The scoring agent's answer as the scoring prompt asks for it. The verdicts stay free text
// so that any wording decodes; `breakdown()` reads them.
struct ScoreReply {
  int technical = 0;
  int experience = 0;
  int behavioral = 0;
  int career = 0;
  std::string locationVerdict;
  std::string languageGate;
  std::optional<std::string> languageNote;
  std::vector<std::string> strengths;
  std::vector<std::string> gaps;
  // Meant as "YYYY-MM-DD"; not part of the breakdown, the caller storing the score reads it.
  std::optional<std::string> deadline;

  // A verdict is read by its leading word after white space, in any case, whatever follows
  // ("FAIL.", "fail - on-site only"): FAIL, FLAG or PASS; any other text is a flag, never a
  // pass. An empty note becomes absent; the bullet lists keep their first three entries.
  // Never fails.
  ScoreBreakdown breakdown() const;

  json::Json encode() const;
  static ScoreReply decode(const json::Json& value);

  bool operator==(const ScoreReply&) const = default;
};

// ---- implementation ----

namespace AgentOutput {
template <typename T>
T decode(std::string_view text) {
  const auto object = firstJSONObject(text);
  if (!object) throw Failure::noJSONFound(std::string(text));
  try {
    // Control characters in an agent's strings would reach the store and, later, prompts.
    return json::decodeValue<T>(jsonWithoutControlCharacters(json::parseBounded(*object)), "");
  } catch (const json::DecodingError& error) {
    throw Failure::decodingFailed(error.what());
  } catch (const json::Json::exception& error) {
    // A record decoder that reads through nlohmann directly reports its own way.
    throw Failure::decodingFailed(error.what());
  }
}
}  // namespace AgentOutput

}  // namespace korvani

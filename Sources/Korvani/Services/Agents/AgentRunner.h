#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"

namespace korvani {

// One of the two AI agent command lines the app drives, and the one reader of their
// per-engine settings. Nothing is cached: every member reads the user defaults (or the
// file system) again, so a change made in the settings is seen at the next read.
class AgentEngine {
 public:
  enum class Kind { claude, codex };

  static const AgentEngine claude;
  static const AgentEngine codex;

  constexpr AgentEngine(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit on purpose
  constexpr Kind kind() const noexcept { return kind_; }

  // claude, codex, in the order the views list them.
  static const std::vector<AgentEngine>& allCases();

  // "claude" / "codex": also the bare program name.
  std::string rawValue() const;
  // Exact and case-sensitive; nothing for any other text.
  static std::optional<AgentEngine> fromRaw(std::string_view raw);
  std::string id() const { return rawValue(); }

  // A single JSON text holding the raw value; any other value is a DecodingError.
  static AgentEngine decode(const json::Json& value);
  json::Json encode() const { return rawValue(); }

  // The engine chosen in the settings ("agentEngine"); claude unless it reads "codex".
  static AgentEngine active();

  // The settings keys.
  static constexpr const char* engineKey = "agentEngine";
  std::string modelKey() const { return "agentModel." + rawValue(); }
  std::string effortKey() const { return "agentEffort." + rawValue(); }
  std::string pathKey() const { return "agentPath." + rawValue(); }

  // The model to use. An empty stored model means "no model option" for claude; codex
  // always needs one and falls back to its default.
  std::string storedModel() const;
  // The reasoning effort to use; "medium" when never chosen, empty when cleared.
  std::string storedEffort() const;
  // The executable path chosen by the user or the discovery; empty when none.
  std::string storedPath() const;
  // What to run: the stored path while it names an executable file, else the bare name.
  std::string executable() const;
  // The default model the agent's own configuration names (codex only).
  std::optional<std::string> configuredDefault() const;
  // The model a codex configuration's text sets: the first "model" line's value, unquoted.
  static std::optional<std::string> modelInConfiguration(std::string_view text);

  std::string defaultModel() const;
  const std::vector<std::string>& suggestedModels() const;
  // The name every user-visible text uses; also stored as a score's engine.
  std::string displayName() const;
  // The vendor's page of paid plans.
  std::string subscriptionURL() const;

  // What the effort picker offers; the runner passes any stored text unchecked.
  static const std::vector<std::string>& effortLevels();

  friend constexpr bool operator==(AgentEngine, AgentEngine) = default;

 private:
  Kind kind_;
};

inline constexpr AgentEngine AgentEngine::claude{AgentEngine::Kind::claude};
inline constexpr AgentEngine AgentEngine::codex{AgentEngine::Kind::codex};

// Line and blank handling shared by the agent readers: the line breaks are LF, CR, CRLF,
// VT, FF, NEL, LS and PS; "blanks" are white space other than line breaks.
namespace agenttext {
// The lines of the text, empty lines dropped (a line of blanks is not empty).
std::vector<std::string> lines(std::string_view text);
std::string trimmedBlanks(std::string_view text);
// The first `count` user-perceived characters.
std::string prefix(std::string_view text, std::size_t count);
// Case-insensitive containment (full Unicode lower-casing of both sides).
bool containsIgnoringCase(std::string_view text, std::string_view needle);
// A regular file (after links) that this user may execute.
bool isExecutableFile(const std::string& path);
}  // namespace agenttext

// One configured call of an agent command line: sends one prompt and turns what the
// program printed into the reply text or a classified Failure. A plain value; callers
// build it with all six fields.
struct AgentEngineOrder {
  bool operator()(AgentEngine a, AgentEngine b) const { return a.kind() < b.kind(); }
};
using AgentEngineSet = std::set<AgentEngine, AgentEngineOrder>;

struct AgentRunner {
  AgentEngine engine = AgentEngine::claude;
  // Passed on unchanged; empty means no model option.
  std::string model;
  // Empty means the engine's stored effort.
  std::string effort;
  int timeoutSeconds = 180;
  // The program to run instead of the engine's executable.
  std::optional<std::string> executableOverride;
  // When present, the effort to use with no fallback at all (empty included).
  std::optional<std::string> effortOverride;

  class Failure;

  // A usage-limit finding in an agent's text.
  struct RateLimitFinding {
    std::string detail;
    std::optional<Instant> retryAt;
    bool operator==(const RateLimitFinding&) const = default;
  };

  // The reply of a test prompt when the agent answered as asked / not as asked.
  static constexpr const char* connectedText = "Connected.";
  static constexpr const char* notAsAskedText = "Replied, but not as asked.";
  // What the user reads wherever an agent's reply cannot be read as the JSON asked for.
  static constexpr const char* unreadableReplyText = "The agent answered, but its reply could not be read.";
  static constexpr const char* testPrompt = R"(Reply with exactly this JSON and nothing else: {"ok":true})";

  // Blocking: meant for a worker thread. Sends the prompt and returns the reply text.
  // A stop ends the child and throws CancellationError. Throws Failure for the agent's
  // own failures and passes Shell's failures (not found, timed out) and the process
  // runner's errors through unchanged.
  std::string complete(const std::string& prompt, std::stop_token stop = {}) const;

  // Blocking. Sends the fixed test prompt; connectedText or notAsAskedText. A reply
  // without the asked-for JSON throws AgentOutput's failure.
  std::string testConnection(std::stop_token stop = {}) const;

  // The effort that goes on the command line; empty means no effort option.
  std::string effectiveEffort() const;
  std::string programName() const;
  // The arguments of a call; the prompt itself goes to the child's standard input.
  std::vector<std::string> claudeArguments() const;
  std::vector<std::string> codexArguments() const;

  // The app's own codex home ("Korvani/codex-home" under application support), where every
  // codex call runs, with a key in the environment as with a sign-in: a folder only this user
  // may enter, brought back to its fixed configuration, with a link to the user's sign-in file
  // while there is one. Throws Failure::failed when the folder cannot be made so; codex never
  // falls back to a home of the user's. Errors of the configuration and the link are ignored.
  static std::string codexHome();
  static constexpr const char* codexHomeConfiguration =
      "# Written by Korvani. Scoring needs one completion, not the user's tools.\n";

  // The app's own codex home's path, made or not.
  static std::filesystem::path codexHomeFolder();
  // The user's own codex home: the one an inherited CODEX_HOME names, else ".codex" in the
  // home folder. The app's calls only link to its sign-in file and write nothing there.
  static std::filesystem::path userCodexHome();
  // Removes the prompts earlier codex calls kept in the app's own codex home: the session
  // files and codex's thread databases (each call now runs ephemeral and keeps none). The
  // configuration, the sign-in link and whatever else codex keeps there stay; the user's own
  // codex home is never touched. Blocking, one file at a time until `stop` is requested.
  static void removeCodexSessions(std::stop_token stop = {});

  // Where each call gets a fresh, empty working folder of its own ("Korvani/agent-work"
  // under application support, 0700); the call's folder is removed after it.
  static std::filesystem::path workFolderRoot();
  // The call folders' names begin with this, then their maker's LeftoverFolders tag.
  static constexpr std::string_view callFolderPrefix = "call-";
  // Removes the call folders and the process runner's output folders that an earlier
  // process of this user left when it was killed; the ones of running processes stay.
  static void removeLeftoverFolders();

  // Throws the failure the user reads when codex, run in the app's own home with
  // `environment` (what the child gets), would have no credentials: no API key among the
  // variables and no sign-in file in the user's codex home. codex exec without credentials
  // retries its connection until the time limit.
  static void requireCodexCredentials(const std::map<std::string, std::string>& environment);

  static std::optional<RateLimitFinding> rateLimit(std::string_view text);
  // The value of the first `"message":"` member, escapes not decoded; nothing when empty.
  static std::optional<std::string> apiMessage(std::string_view text);
  // The rest of the first line that begins with "ERROR:", trimmed, at most 300 characters.
  static std::optional<std::string> errorLine(std::string_view text);
  // The first non-empty line, or "no output"; at most 300 characters.
  static std::string firstLine(std::string_view text);

  // The output readers: the reply text, or a thrown Failure.
  static std::string readClaude(int exitCode, const std::string& standardOutput,
                                const std::string& standardError);
  // `prompt`, when given, is what codex echoes into its output; it is not read.
  static std::string readCodex(int exitCode, const std::string& standardOutput, const std::string& standardError,
                               const std::string& prompt = "");
};

// The runner's failures; what() is the sentence the user reads.
class AgentRunner::Failure : public std::exception {
 public:
  enum class Kind { notInstalled, authenticationFailed, rateLimited, failed };

  static Failure notInstalled(AgentEngine engine);
  static Failure authenticationFailed(AgentEngine engine, std::string detail);
  static Failure rateLimited(AgentEngine engine, std::string detail, std::optional<Instant> retryAt);
  static Failure failed(AgentEngine engine, std::string detail);

  Kind kind() const noexcept { return kind_; }
  AgentEngine engine() const noexcept { return engine_; }
  const std::string& detail() const noexcept { return detail_; }
  const std::optional<Instant>& retryAt() const noexcept { return retryAt_; }

  // The description made now (the sign-in text names the engine's executable as the
  // settings hold it at this moment).
  std::string description() const;
  // The description made when the failure was raised.
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const Failure& other) const {
    return kind_ == other.kind_ && engine_ == other.engine_ && detail_ == other.detail_ &&
           retryAt_ == other.retryAt_;
  }

 private:
  Failure(Kind kind, AgentEngine engine, std::string detail, std::optional<Instant> retryAt);

  Kind kind_;
  AgentEngine engine_;
  std::string detail_;
  std::optional<Instant> retryAt_;
  std::string message_;
};

}  // namespace korvani

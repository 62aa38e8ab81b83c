#include "Korvani/Services/Agents/AgentRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "Korvani/Services/Agents/AgentTraces.h"
#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Rules/RateLimit.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Foundation/UUID.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "KorvaniKit/Runtime/CommandRunner.h"
#include "KorvaniKit/Runtime/LeftoverFolders.h"

namespace korvani {

namespace fs = std::filesystem;

// ---- agenttext ----

namespace agenttext {

namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(char32_t c) { return unicode::isWhitespace(c) && !isLineBreak(c); }

}  // namespace

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  const std::u32string chars = unicode::toUTF32(text);
  std::u32string current;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (isLineBreak(c)) {
      if (!current.empty()) result.push_back(unicode::fromUTF32(current));
      current.clear();
      if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) result.push_back(unicode::fromUTF32(current));
  return result;
}

std::string trimmedBlanks(std::string_view text) {
  const std::u32string chars = unicode::toUTF32(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && isBlank(chars[begin])) ++begin;
  while (end > begin && isBlank(chars[end - 1])) --end;
  return unicode::fromUTF32(std::u32string_view(chars).substr(begin, end - begin));
}

std::string prefix(std::string_view text, std::size_t count) { return unicode::graphemePrefix(text, count); }

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  return unicode::lowercased(text).find(unicode::lowercased(needle)) != std::string::npos;
}

bool isExecutableFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace agenttext

// ---- AgentEngine ----

const std::vector<AgentEngine>& AgentEngine::allCases() {
  static const std::vector<AgentEngine> cases{claude, codex};
  return cases;
}

std::string AgentEngine::rawValue() const { return kind_ == Kind::claude ? "claude" : "codex"; }

std::optional<AgentEngine> AgentEngine::fromRaw(std::string_view raw) {
  if (raw == "claude") return claude;
  if (raw == "codex") return codex;
  return std::nullopt;
}

AgentEngine AgentEngine::decode(const json::Json& value) {
  if (!value.is_string()) throw json::DecodingError("An agent engine must be a text.");
  if (const auto engine = fromRaw(value.get<std::string>())) return *engine;
  throw json::DecodingError("\"" + value.get<std::string>() + "\" is not an agent engine.");
}

AgentEngine AgentEngine::active() {
  return fromRaw(UserDefaults::standard().string(engineKey).value_or("")).value_or(claude);
}

std::string AgentEngine::defaultModel() const { return kind_ == Kind::claude ? "sonnet" : "gpt-6-luna"; }

std::string AgentEngine::storedModel() const {
  const std::string model = UserDefaults::standard().string(modelKey()).value_or(defaultModel());
  // codex refuses to run without a model, so a cleared model falls back to its default.
  if (kind_ == Kind::codex && model.empty()) return defaultModel();
  return model;
}

std::string AgentEngine::storedEffort() const {
  return UserDefaults::standard().string(effortKey()).value_or("medium");
}

std::string AgentEngine::storedPath() const { return UserDefaults::standard().string(pathKey()).value_or(""); }

std::string AgentEngine::executable() const {
  const std::string path = storedPath();
  if (!path.empty() && agenttext::isExecutableFile(path)) return path;
  return rawValue();
}

std::optional<std::string> AgentEngine::configuredDefault() const {
  if (kind_ == Kind::claude) return std::nullopt;
  std::ifstream file(AgentRunner::userCodexHome() / "config.toml", std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return modelInConfiguration(buffer.str());
}

std::optional<std::string> AgentEngine::modelInConfiguration(std::string_view text) {
  if (!unicode::isValidUTF8(text)) return std::nullopt;

  // Not a TOML parser: the first line that sets "model" wins, in whatever section.
  for (const std::string& rawLine : agenttext::lines(text)) {
    const std::string line = agenttext::trimmedBlanks(rawLine);
    if (!line.starts_with("model")) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value = agenttext::trimmedBlanks(std::string_view(line).substr(equals + 1));
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    while (!value.empty() && isQuote(value.front())) value.erase(value.begin());
    while (!value.empty() && isQuote(value.back())) value.pop_back();
    if (value.empty()) continue;
    if (line.starts_with("model ") || line.starts_with("model=")) return value;
  }
  return std::nullopt;
}

const std::vector<std::string>& AgentEngine::suggestedModels() const {
  static const std::vector<std::string> claudeModels{"opus", "sonnet", "haiku", "fable"};
  static const std::vector<std::string> codexModels{"gpt-6-luna", "gpt-6.1-sol", "gpt-6.1-terra", "gpt-6-astra"};
  return kind_ == Kind::claude ? claudeModels : codexModels;
}

std::string AgentEngine::displayName() const { return kind_ == Kind::claude ? "Claude Code" : "Codex"; }

std::string AgentEngine::subscriptionURL() const {
  return kind_ == Kind::claude ? "https://claude.ai/upgrade" : "https://chatgpt.com/pricing";
}

const std::vector<std::string>& AgentEngine::effortLevels() {
  static const std::vector<std::string> levels{"low", "medium", "high"};
  return levels;
}

// ---- AgentRunner::Failure ----

namespace {

std::string shortTime(Instant when) {
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
  return QLocale().toString(time, QLocale::ShortFormat).toStdString();
}

}  // namespace

AgentRunner::Failure::Failure(Kind kind, AgentEngine engine, std::string detail, std::optional<Instant> retryAt)
    : kind_(kind), engine_(engine), detail_(std::move(detail)), retryAt_(retryAt) {
  message_ = description();
}

AgentRunner::Failure AgentRunner::Failure::notInstalled(AgentEngine engine) {
  return Failure(Kind::notInstalled, engine, "", std::nullopt);
}

AgentRunner::Failure AgentRunner::Failure::authenticationFailed(AgentEngine engine, std::string detail) {
  return Failure(Kind::authenticationFailed, engine, std::move(detail), std::nullopt);
}

AgentRunner::Failure AgentRunner::Failure::rateLimited(AgentEngine engine, std::string detail,
                                                       std::optional<Instant> retryAt) {
  return Failure(Kind::rateLimited, engine, std::move(detail), retryAt);
}

AgentRunner::Failure AgentRunner::Failure::failed(AgentEngine engine, std::string detail) {
  return Failure(Kind::failed, engine, std::move(detail), std::nullopt);
}

std::string AgentRunner::Failure::description() const {
  const std::string name = engine_.displayName();
  switch (kind_) {
    case Kind::notInstalled:
      return name + " is not installed, or this app cannot see it on the PATH. Open Settings to check.";
    case Kind::authenticationFailed:
      return name + " is not signed in: " + detail_ + ". Run `" + engine_.executable() +
             "` in a terminal once and sign in, then try again.";
    case Kind::rateLimited: {
      const std::string text = name + " is out of usage for now: " + detail_;
      if (!retryAt_) return text;
      return sentences::joined(text, "Scoring picks up again after " + shortTime(*retryAt_) + ".");
    }
    case Kind::failed:
      return name + " failed: " + detail_;
  }
  return name + " failed: " + detail_;
}

// ---- reading helpers ----

std::optional<std::string> AgentRunner::apiMessage(std::string_view text) {
  static constexpr std::string_view marker = R"("message":")";
  const auto start = text.find(marker);
  if (start == std::string_view::npos) return std::nullopt;
  std::string value;
  bool escaped = false;
  for (std::size_t i = start + marker.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      value.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      break;
    } else {
      value.push_back(c);
    }
  }
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> AgentRunner::errorLine(std::string_view text) {
  for (const std::string& rawLine : agenttext::lines(text)) {
    const std::string line = agenttext::trimmedBlanks(rawLine);
    if (line.starts_with("ERROR:")) {
      return agenttext::prefix(agenttext::trimmedBlanks(std::string_view(line).substr(6)), 300);
    }
  }
  return std::nullopt;
}

std::string AgentRunner::firstLine(std::string_view text) {
  const auto all = agenttext::lines(text);
  if (all.empty()) return "no output";
  return agenttext::prefix(all.front(), 300);
}

std::optional<AgentRunner::RateLimitFinding> AgentRunner::rateLimit(std::string_view text) {
  if (!RateLimit::looksRateLimited(text)) return std::nullopt;
  RateLimitFinding finding;
  if (auto message = apiMessage(text)) {
    finding.detail = std::move(*message);
  } else if (auto line = errorLine(text)) {
    finding.detail = std::move(*line);
  } else {
    finding.detail = firstLine(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  // The user's calendar and time zone: "resets at 3pm" means 3 pm where the user is.
  const std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (calendar && U_SUCCESS(status)) finding.retryAt = RateLimit::resetDate(text, instant::now(), *calendar);
  return finding;
}

namespace {

// The options that keep a call away from the user's own agent set-up (see the argument lists).
constexpr std::string_view claudeIsolation[] = {"--strict-mcp-config", "--mcp-config", "--no-session-persistence",
                                                "--tools",             "--permission-mode", "--setting-sources"};
constexpr std::string_view codexIsolation[] = {"--ephemeral", "--sandbox"};

// The option of `options` that an agent's argument parser refused, as its "error:" line names
// it: "unknown option '--x'", "unexpected argument '--x' found", "option '--x <mode>' argument
// 'y' is invalid", "invalid value 'y' for '--x <MODE>'". A version too old for one of them
// must not run without it.
template <std::size_t count>
std::optional<std::string_view> refusedOption(std::string_view text, const std::string_view (&options)[count]) {
  for (const std::string& raw : agenttext::lines(text)) {
    const std::string line = agenttext::trimmedBlanks(raw);
    if (!line.starts_with("error:")) continue;
    for (const std::string_view option : options) {
      for (const char after : {'\'', ' ', '='}) {
        if (line.find("'" + std::string(option) + after) != std::string::npos) return option;
      }
    }
  }
  return std::nullopt;
}

AgentRunner::Failure outdated(AgentEngine engine, std::string_view option) {
  return AgentRunner::Failure::failed(
      engine, "this version cannot run with " + std::string(option) +
                  ", which keeps the app's calls away from your own tools and settings. Update " +
                  engine.displayName() + ", then try again.");
}

}  // namespace

std::string AgentRunner::readClaude(int exitCode, const std::string& standardOutput,
                                    const std::string& standardError) {
  const AgentEngine engine = AgentEngine::claude;
  std::optional<bool> isError;
  std::optional<std::string> result;
  std::optional<std::string> terminalReason;
  bool decoded = false;
  if (const auto parsed = json::tryParseBounded(standardOutput); parsed && parsed->is_object()) {
    try {
      isError = json::optional<bool>(*parsed, "is_error");
      result = json::optional<std::string>(*parsed, "result");
      terminalReason = json::optional<std::string>(*parsed, "terminal_reason");
      decoded = true;
    } catch (const json::DecodingError&) {
      decoded = false;
    }
  }

  if (decoded) {
    const std::string reply = result.value_or("");
    if (isError.value_or(false) || exitCode != 0) {
      if (auto limit = rateLimit(reply + "\n" + standardError)) {
        throw Failure::rateLimited(engine, std::move(limit->detail), limit->retryAt);
      }
      for (const char* phrase : {"authenticate", "oauth", "sign in", "login"}) {
        if (agenttext::containsIgnoringCase(reply, phrase)) throw Failure::authenticationFailed(engine, reply);
      }
      if (!reply.empty()) throw Failure::failed(engine, reply);
      throw Failure::failed(engine, terminalReason.value_or("unknown error"));
    }
    return reply;
  }

  if (exitCode != 0 || standardOutput.empty()) {
    if (const auto option = refusedOption(standardError, claudeIsolation)) throw outdated(engine, *option);
    throw Failure::failed(engine, firstLine(standardError.empty() ? standardOutput : standardError));
  }
  return standardOutput;
}

std::string AgentRunner::readCodex(int exitCode, const std::string& standardOutput, const std::string& standardError,
                                   const std::string& prompt) {
  const AgentEngine engine = AgentEngine::codex;
  // codex echoes the prompt into its log, and a posting may quote any phrase searched for
  // below: only what codex itself printed is read.
  std::string all = standardOutput + "\n" + standardError;
  if (!prompt.empty()) {
    for (auto at = all.find(prompt); at != std::string::npos; at = all.find(prompt, at)) all.erase(at, prompt.size());
  }
  const bool holdsReply = AgentOutput::firstJSONObject(standardOutput).has_value();

  // codex echoes the prompt into its log, and a posting may well quote "not logged in":
  // a clean exit that carries the reply's JSON is a success whatever else was printed.
  if (exitCode == 0 && holdsReply) return standardOutput;

  if (all.find("model_not_found") != std::string::npos ||
      all.find("is not supported when using Codex") != std::string::npos) {
    throw Failure::failed(
        engine, apiMessage(all).value_or("the model is not available on this account") +
                    " If every model is refused, the account is the problem rather than the name: run "
                    "`codex login`, or use a plan that includes Codex.");
  }
  if (exitCode != 0) {
    if (const auto option = refusedOption(all, codexIsolation)) throw outdated(engine, *option);
    // Only a failed call is read for sign-in complaints: codex echoes the prompt, and with it
    // the posting, to standard error, and a posting may well ask its readers to sign in.
    for (const char* phrase : {"not logged in", "authorizationrequired", "please sign in"}) {
      if (agenttext::containsIgnoringCase(all, phrase)) {
        throw Failure::authenticationFailed(engine, "no active session");
      }
    }
    if (auto limit = rateLimit(all)) throw Failure::rateLimited(engine, std::move(limit->detail), limit->retryAt);
    if (holdsReply) return standardOutput;
    throw Failure::failed(engine, errorLine(all).value_or(firstLine(standardError)));
  }
  return standardOutput;
}

// ---- the call ----

std::string AgentRunner::effectiveEffort() const {
  if (effortOverride) return *effortOverride;
  if (!effort.empty()) return effort;
  return engine.storedEffort();
}

std::string AgentRunner::programName() const { return executableOverride.value_or(engine.executable()); }

std::vector<std::string> AgentRunner::claudeArguments() const {
  // Scoring needs one completion, not the user's tools, and every prompt carries a stranger's
  // posting: no MCP server but the empty set, no tool at all, the one permission mode that
  // asks nothing and allows only what it was told ("dontAsk"), and no settings file of the
  // user's or of a folder, whatever mode and tools the user's settings choose. No session is
  // kept on disk: each would hold the prompt (profile, CV text, posting).
  // The prompt comes on standard input: an argument is readable by every local user in
  // /proc/<pid>/cmdline, and the prompt holds the profile and the CV.
  std::vector<std::string> arguments{"-p", "--output-format", "json", "--strict-mcp-config", "--mcp-config",
                                     R"({"mcpServers":{}})", "--no-session-persistence"};
  arguments.insert(arguments.end(), {"--tools", "", "--permission-mode", "dontAsk", "--setting-sources", ""});
  if (!model.empty()) arguments.insert(arguments.end(), {"--model", model});
  if (const std::string e = effectiveEffort(); !e.empty()) arguments.insert(arguments.end(), {"--effort", e});
  return arguments;
}

namespace {

// The effort goes inside a TOML basic string; a stored value with a quote or backslash
// must not end that string early or change what codex reads.
std::string tomlBasicStringContent(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

std::vector<std::string> AgentRunner::codexArguments() const {
  // "--ephemeral": codex keeps no session file, which would hold the whole prompt (profile,
  // CV facts, posting), one per call. Whatever a posting steers the model to run may write
  // nothing, and no approval is ever asked for (nobody is there to give one). The user's own
  // configuration is not read at all: codex runs in the app's own home (codexHome).
  std::vector<std::string> arguments{"exec",      "--ephemeral", "--skip-git-repo-check", "--sandbox",
                                     "read-only", "-c",          R"(approval_policy="never")"};
  if (!model.empty()) arguments.insert(arguments.end(), {"--model", model});
  if (const std::string e = effectiveEffort(); !e.empty()) {
    arguments.insert(arguments.end(), {"-c", "model_reasoning_effort=\"" + tomlBasicStringContent(e) + "\""});
  }
  // "-": the prompt comes on standard input, out of sight of other local users.
  arguments.push_back("-");
  return arguments;
}

namespace {

// Makes `folder` (its parents as usual) a real folder of this user's that only this user may
// enter, or throws `failed` for `engine` naming it as `what`.
void makePrivateFolder(AgentEngine engine, const fs::path& folder, const std::string& what) {
  const auto fail = [&](int code) {
    return AgentRunner::Failure::failed(
        engine, "its " + what + " " + folder.string() + " could not be made (" + std::strerror(code) + ")");
  };
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw fail(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) throw fail(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) throw fail(ENOTDIR);
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) throw fail(errno);
}

}  // namespace

std::string AgentRunner::codexHome() {
  const fs::path folder = codexHomeFolder();
  // Only this user may look inside: codex keeps a snapshot of the environment it was given
  // there, an API key included, in files any user may read.
  makePrivateFolder(AgentEngine::codex, folder, "private home folder");

  const fs::path configuration = folder / "config.toml";
  bool current = false;
  if (std::ifstream in{configuration, std::ios::binary}) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    current = buffer.str() == codexHomeConfiguration;
  }
  std::error_code error;
  if (!current) {
    // Written beside and renamed over, so a codex starting meanwhile never reads half a file.
    const fs::path temporary = folder / (".config.toml." + UUID().string() + ".tmp");
    {
      std::ofstream out{temporary, std::ios::binary | std::ios::trunc};
      out << codexHomeConfiguration;
    }
    fs::rename(temporary, configuration, error);
    if (error) fs::remove(temporary, error);
  }

  // The user's sign-in is shared, never copied; once it is gone, nothing of it is used.
  const fs::path signIn = userCodexHome() / "auth.json";
  const fs::path link = folder / "auth.json";
  if (!fs::exists(fs::symlink_status(signIn, error))) {
    fs::remove(link, error);
    return folder.string();
  }
  const fs::path target = fs::read_symlink(link, error);
  if (error || target.string() != signIn.string()) {
    fs::remove(link, error);
    fs::create_symlink(signIn, link, error);
  }
  return folder.string();
}

fs::path AgentRunner::codexHomeFolder() { return folders::applicationSupport() / "Korvani" / "codex-home"; }

fs::path AgentRunner::userCodexHome() {
  if (const char* named = std::getenv("CODEX_HOME"); named != nullptr && *named != '\0') {
    // A CODEX_HOME that names the app's own home is none of the user's.
    std::error_code error;
    if (!fs::equivalent(named, codexHomeFolder(), error)) return named;
  }
  return folders::home() / ".codex";
}

namespace {

// What codex keeps of a session: the session files ("sessions/<date>/rollout-*.jsonl", and
// "archived_sessions") and the databases that index them and hold their first message and
// turns ("state_<n>.sqlite", "thread_history_<n>.sqlite", each with its -wal and -shm).
bool holdsCodexSessions(const std::string& name) {
  if (name == "sessions" || name == "archived_sessions") return true;
  for (const std::string_view base : {"state_", "thread_history_"}) {
    if (name.starts_with(base) && name.find(".sqlite") != std::string::npos) return true;
  }
  return false;
}

// Removes `path` and what it holds (links, not what they lead to), one entry at a time, until
// `stop` is requested: months of sessions are thousands of files.
void removeUntilStopped(const fs::path& path, const std::stop_token& stop) {
  if (stop.stop_requested()) return;
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
      removeUntilStopped(entry->path(), stop);
      if (stop.stop_requested()) return;
    }
  }
  fs::remove(path, error);
}

}  // namespace

void AgentRunner::removeCodexSessions(std::stop_token stop) {
  const fs::path home = codexHomeFolder();
  // Only a real folder of this user's: a link could lead to the user's own codex home.
  struct stat info {};
  if (::lstat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  std::vector<fs::path> held;
  std::error_code error;
  for (fs::directory_iterator entry(home, error), end; !error && entry != end; entry.increment(error)) {
    if (holdsCodexSessions(entry->path().filename().string())) held.push_back(entry->path());
  }
  for (const fs::path& path : held) removeUntilStopped(path, stop);
}

fs::path AgentRunner::workFolderRoot() { return folders::applicationSupport() / "Korvani" / "agent-work"; }

void AgentRunner::removeLeftoverFolders() {
  LeftoverFolders::sweep(workFolderRoot(), callFolderPrefix, true);
  LeftoverFolders::sweep(folders::temporary(), CommandRunner::runFolderPrefix, false);
}

namespace {

// A fresh, empty folder for one call inside the app's own 0700 folder, removed after the
// call. The agent command lines read project settings, hooks and instructions from their
// working folder (and keep sessions per folder); the folder the app was started from must
// play no part in a score.
class CallFolder {
 public:
  explicit CallFolder(AgentEngine engine) {
    const fs::path root = AgentRunner::workFolderRoot();
    makePrivateFolder(engine, root, "private working folder");
    // Named for this process, so a start after it was killed removes the folder.
    const std::string name = std::string(AgentRunner::callFolderPrefix) + LeftoverFolders::ownerTag() + "-XXXXXX";
    std::string pattern = (root / name).string();
    if (::mkdtemp(pattern.data()) == nullptr) fail(engine, root, errno);
    path_ = pattern;
  }
  ~CallFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  CallFolder(const CallFolder&) = delete;
  CallFolder& operator=(const CallFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  [[noreturn]] static void fail(AgentEngine engine, const fs::path& root, int code) {
    throw AgentRunner::Failure::failed(
        engine, "its private working folder " + root.string() + " could not be made (" + std::strerror(code) + ")");
  }

  fs::path path_;
};

bool isSet(const Shell::Environment& environment, const std::string& key) {
  const auto entry = environment.find(key);
  return entry != environment.end() && !entry->second.empty();
}

}  // namespace

namespace {

// Whether the codex configuration `file` keeps the sign-in in the system keyring ("keyring",
// or "auto" where a keyring answers). codex files such a sign-in under its own home's name,
// which the app's home cannot share.
bool keepsSignInInKeyring(const fs::path& file) {
  std::ifstream in{file, std::ios::binary};
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  for (const std::string& raw : agenttext::lines(buffer.str())) {
    const std::string line = agenttext::trimmedBlanks(raw);
    const auto equals = line.find('=');
    if (!line.starts_with("cli_auth_credentials_store") || equals == std::string::npos) continue;
    std::string value = agenttext::trimmedBlanks(std::string_view(line).substr(equals + 1));
    std::erase_if(value, [](char c) { return c == '"' || c == '\''; });
    return value.starts_with("keyring") || value.starts_with("auto");
  }
  return false;
}

}  // namespace

void AgentRunner::requireCodexCredentials(const Shell::Environment& environment) {
  for (const char* key : {"OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN"}) {
    if (isSet(environment, key)) return;
  }
  const fs::path home = userCodexHome();
  std::error_code error;
  if (fs::exists(fs::symlink_status(home / "auth.json", error))) return;
  if (keepsSignInInKeyring(home / "config.toml")) {
    throw Failure::failed(AgentEngine::codex,
                          "your sign-in is kept in the system keyring, which only your own Codex home can read. Set "
                          "cli_auth_credentials_store = \"file\" in your Codex configuration, then sign in to Codex "
                          "again.");
  }
  throw Failure::authenticationFailed(AgentEngine::codex, "no active session");
}

std::string AgentRunner::complete(const std::string& prompt, std::stop_token stop) const {
  const std::string program = programName();
  if (!Shell::resolve(program)) throw Failure::notInstalled(engine);

  std::map<std::string, std::string> environment;
  std::vector<std::string> arguments;
  if (engine == AgentEngine::claude) {
    arguments = claudeArguments();
  } else {
    // The one home of this call: codex's, the sign-in link's and the traces'.
    environment["CODEX_HOME"] = codexHome();
    Shell::Environment passed = Shell::inheritedEnvironment();
    for (const auto& [key, value] : environment) passed[key] = value;
    requireCodexCredentials(passed);
    arguments = codexArguments();
  }

  const CallFolder folder(engine);
  environment["PWD"] = folder.path().string();
  // What the agent keeps of this call in its own home goes with the call.
  const AgentTraces::Call traces(engine, folder.path(), environment);
  const Shell::Output output =
      Shell::runBlocking(program, arguments, folder.path(), environment, timeoutSeconds, stop, prompt);
  if (engine == AgentEngine::claude) {
    return readClaude(output.exitCode, output.standardOutput, output.standardError);
  }
  return readCodex(output.exitCode, output.standardOutput, output.standardError, prompt);
}

namespace {

struct Probe {
  bool ok = false;
  static Probe decode(const json::Json& value) {
    json::requireObject(value, "the reply");
    return Probe{json::required<bool>(value, "ok")};
  }
};

}  // namespace

std::string AgentRunner::testConnection(std::stop_token stop) const {
  const std::string reply = complete(testPrompt, stop);
  return AgentOutput::decode<Probe>(reply).ok ? connectedText : notAsAskedText;
}

}  // namespace korvani

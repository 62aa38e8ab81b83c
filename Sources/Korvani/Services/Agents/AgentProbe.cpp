/*
 * Looks for the claude and codex command lines, reads their versions, tries a real call and turns
 * the outcome into a status with a display line. Discovery gathers candidate paths, drops
 * duplicates, asks the rest for their version and then stores a path; a test times one call
 * through AgentRunner and maps its exceptions to statuses. The coroutine forms run this on a
 * worker and turn a cancellation into a plain result, while the blocking forms let
 * CancellationError through. Storing comes after the search, so a cancelled search changes no
 * setting.
 */
#include "Korvani/Services/Agents/AgentProbe.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Platform/TerminalLauncher.h"

namespace korvani {

// ---- AgentStatus ----

AgentStatus AgentStatus::notSignedIn(std::string complaint) { return {Kind::notSignedIn, std::move(complaint), 0, ""}; }
// Fields a kind does not use get fixed values, so the defaulted == depends only on the fields that
// carry meaning.
AgentStatus AgentStatus::ready(double seconds, std::string version) {
  return {Kind::ready, "", seconds, std::move(version)};
}
AgentStatus AgentStatus::failed(std::string text) { return {Kind::failed, std::move(text), 0, ""}; }
AgentStatus AgentStatus::unknown() { return {Kind::unknown, "", 0, ""}; }
AgentStatus AgentStatus::checking() { return {Kind::checking, "", 0, ""}; }
AgentStatus AgentStatus::notInstalled() { return {Kind::notInstalled, "", 0, ""}; }

std::string AgentStatus::summary() const {
  switch (kind_) {
    case Kind::notSignedIn:
      return "Not signed in.";
    case Kind::ready: {
      // Always a point and one decimal: printf would take the user's locale ("0,0 s").
      char seconds[64];
      // Rounds to one decimal: 3.14159 seconds and version 2.1.0 read "Ready · answered in 3.1 s ·
      // 2.1.0". to_chars writes no terminator, so the text is cut at the returned end pointer.
      const auto end = std::to_chars(seconds, seconds + sizeof seconds, seconds_, std::chars_format::fixed, 1).ptr;
      return std::string("Ready \u00B7 answered in ") + std::string(seconds, end) + " s \u00B7 " + version_;
    }
    case Kind::failed:
      return text_;
    case Kind::unknown:
      return "Not checked yet.";
    case Kind::checking:
      return "Checking...";
    case Kind::notInstalled:
      return "Not installed.";
  }
  return text_;
}

// ---- AgentProbe ----

std::string AgentProbe::cleanVersion(std::string_view line) {
  std::string text = unicode::trimmed(line);
  // For "2.1.0 (Claude Code)" the bracket is at index 6, and the head "2.1.0 " loses its blank
  // below. The cut is at the first bracket, so "1.0 (a) (b)" also gives "1.0".
  const auto open = text.find('(');
  if (open != std::string::npos && text.ends_with(")")) {
    std::string head = text.substr(0, open);
    const auto isBlankOrTab = [](char c) { return c == ' ' || c == '\t'; };
    while (!head.empty() && isBlankOrTab(head.front())) head.erase(head.begin());
    while (!head.empty() && isBlankOrTab(head.back())) head.pop_back();
    return head;
  }
  return text;
}

std::optional<AgentInstall> AgentProbe::read(AgentEngine engine, const std::optional<std::string>& path,
                                             std::stop_token stop) {
  if (!path) return std::nullopt;
  try {
    // codex makes helper programs in its home even to tell its version: the app's own home,
    // as for every call, never the user's.
    Shell::Environment environment;
    if (engine == AgentEngine::codex) environment["CODEX_HOME"] = AgentRunner::codexHome();
    const Shell::Output output = Shell::runBlocking(*path, {"--version"}, std::nullopt, environment, 20, stop);
    if (output.exitCode != 0) return AgentInstall{"installed", *path};
    // lines() drops empty lines, so a leading newline in the output does not hide the version; a
    // clean exit that printed nothing gives an empty version.
    const auto lines = agenttext::lines(output.standardOutput);
    return AgentInstall{cleanVersion(lines.empty() ? std::string() : lines.front()), *path};
  } catch (const CancellationError&) {
    // Passed on so that a stop ends the whole search instead of counting as an install whose
    // version could not be read.
    throw;
  } catch (const std::exception&) {
    // An unreadable version never hides an install.
    return AgentInstall{"installed", *path};
  }
}

std::vector<AgentInstall> AgentProbe::installs(AgentEngine engine, const std::string& vendorAppCodex,
                                               std::stop_token stop) {
  std::vector<std::string> candidates;
  if (engine == AgentEngine::codex) candidates.push_back(vendorAppCodex);
  if (auto found = Shell::resolve(engine.rawValue())) candidates.push_back(*found);

  std::vector<AgentInstall> result;
  std::set<std::string> seen;
  for (const std::string& candidate : candidates) {
    if (!agenttext::isExecutableFile(candidate)) continue;
    // A link on the search path to the app's own command line is the same install.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
    const std::string key = error ? candidate : resolved.string();
    // With /usr/local/bin/codex linking to the vendor app's file, both have one key: the vendor
    // path, listed first, stays and the link is skipped before its version is run.
    if (!seen.insert(key).second) continue;
    if (auto install = read(engine, candidate, stop)) result.push_back(std::move(*install));
  }
  return result;
}

void AgentProbe::recordDiscovery(AgentEngine engine, const std::vector<AgentInstall>& found) {
  const std::string stored = engine.storedPath();
  for (const AgentInstall& install : found) {
    // Paths are compared as text: with /b and /a found, a stored /a stays, while a stored link to
    // /b that is not itself listed is replaced by /b.
    if (!stored.empty() && install.path == stored) return;
  }
  if (!found.empty()) UserDefaults::standard().set(engine.pathKey(), UserDefaults::Value(found.front().path));
}

std::vector<AgentInstall> AgentProbe::discover(AgentEngine engine, std::stop_token stop) {
  return discover(engine, vendorAppCodexPath, stop);
}

std::vector<AgentInstall> AgentProbe::discover(AgentEngine engine, const std::string& vendorAppCodex,
                                               std::stop_token stop) {
  auto found = installs(engine, vendorAppCodex, stop);
  recordDiscovery(engine, found);
  return found;
}

AgentStatus AgentProbe::test(AgentEngine engine, const std::string& model, std::stop_token stop) {
  const auto resolved = Shell::resolve(engine.executable());
  if (!resolved) return AgentStatus::notInstalled();
  // Runs before the clock starts, so the time of the --version call is not part of the answer
  // time.
  const auto install = read(engine, Shell::resolve(engine.executable()), stop);

  const auto start = std::chrono::steady_clock::now();
  // The empty effort makes the runner fall back to the engine's stored one.
  const AgentRunner runner{engine, model, "", 120, std::nullopt, std::nullopt};
  try {
    runner.testConnection(stop);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return AgentStatus::ready(elapsed.count(), install ? install->version : engine.executable());
  } catch (const CancellationError&) {
    throw;
  } catch (const AgentRunner::Failure& failure) {
    // rateLimited takes the full description because that adds the time scoring resumes when it is
    // known; failed takes the bare detail, without the "Codex failed: " prefix.
    switch (failure.kind()) {
      case AgentRunner::Failure::Kind::notInstalled:
        return AgentStatus::notInstalled();
      case AgentRunner::Failure::Kind::authenticationFailed:
        return AgentStatus::notSignedIn(failure.detail());
      case AgentRunner::Failure::Kind::rateLimited:
        return AgentStatus::failed(failure.description());
      case AgentRunner::Failure::Kind::failed:
        return AgentStatus::failed(failure.detail());
    }
    return AgentStatus::failed(failure.description());
  } catch (const AgentOutput::Failure&) {
    return AgentStatus::failed(AgentRunner::unreadableReplyText);
  } catch (const std::exception& error) {
    return AgentStatus::failed(error.what());
  }
}

QCoro::Task<std::vector<AgentInstall>> AgentProbe::discoverOn(SerialExecutor& worker, AgentEngine engine,
                                                              std::stop_token stop) {
  auto job = [engine, stop] {
    try {
      // Calls installs() rather than discover(), which would write the setting on the worker.
      return installs(engine, vendorAppCodexPath, stop);
    } catch (const CancellationError&) {
      // An empty list makes recordDiscovery below leave the stored path alone.
      return std::vector<AgentInstall>{};
    }
  };
  std::vector<AgentInstall> found = co_await onExecutor(worker, job);
  recordDiscovery(engine, found);
  co_return found;
}

QCoro::Task<AgentStatus> AgentProbe::testOn(SerialExecutor& worker, AgentEngine engine, std::string model,
                                            std::stop_token stop) {
  auto job = [engine, model, stop] {
    try {
      return test(engine, model, stop);
    } catch (const CancellationError&) {
      return AgentStatus::unknown();
    }
  };
  AgentStatus status = co_await onExecutor(worker, job);
  co_return status;
}

bool AgentProbe::runInTerminal(const std::string& command) {
  // The command names a tool found along the login shell's path (claude in ~/.local/bin,
  // say); the terminal's own shell may not have that folder.
  SystemTerminalLauncher launcher(std::nullopt, Shell::loginPATH());
  return runInTerminal(command, launcher);
}

// True means only that the launcher raised no Failure, not that the command succeeded; other
// exceptions pass through to the caller.
bool AgentProbe::runInTerminal(const std::string& command, TerminalLauncher& launcher) {
  try {
    launcher.runInTerminal(command);
    return true;
  } catch (const TerminalLauncher::Failure&) {
    return false;
  }
}

}  // namespace korvani

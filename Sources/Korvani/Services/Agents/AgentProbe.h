#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"

namespace korvani {

class TerminalLauncher;

// One install of an agent command line.
struct AgentInstall {
  // The version it reported, or "installed" when that could not be read.
  std::string version;
  // The path as found; for a symbolic link the link itself, not its target.
  std::string path;

  const std::string& id() const { return path; }
  bool operator==(const AgentInstall&) const = default;
};

// What a test of an agent found, with its one-line summary for display.
class AgentStatus {
 public:
  enum class Kind { notSignedIn, ready, failed, unknown, checking, notInstalled };

  // The agent's own sign-in complaint (kept, not shown).
  static AgentStatus notSignedIn(std::string complaint);
  static AgentStatus ready(double seconds, std::string version);
  static AgentStatus failed(std::string text);
  static AgentStatus unknown();
  static AgentStatus checking();
  static AgentStatus notInstalled();

  Kind kind() const { return kind_; }
  // The complaint of notSignedIn, the text of failed; empty otherwise.
  const std::string& text() const { return text_; }
  double seconds() const { return seconds_; }
  const std::string& version() const { return version_; }

  std::string summary() const;

  bool operator==(const AgentStatus&) const = default;

 private:
  AgentStatus(Kind kind, std::string text, double seconds, std::string version)
      : kind_(kind), text_(std::move(text)), seconds_(seconds), version_(std::move(version)) {}

  Kind kind_;
  std::string text_;
  double seconds_ = 0;
  std::string version_;
};

// Finds an agent's installs, tests whether it answers, and hands the user a terminal for
// commands only they can run (installing, signing in). Keeps no state; the one lasting
// effect is the install path discovery stores for the engine.
class AgentProbe {
 public:
  AgentProbe() = delete;

  // The codex command line that ships inside its vendor's desktop app.
  static constexpr const char* vendorAppCodexPath = "/opt/ChatGPT/resources/codex-cli/bin/codex";

  // Blocking (meant for a worker thread): the engine's installs in candidate order, at
  // most one per file. Stores the first install's path for the engine unless the stored
  // path is already one of them; with no install the stored path is left alone.
  static std::vector<AgentInstall> discover(AgentEngine engine, std::stop_token stop = {});
  // The same with the vendor app's codex looked for at `vendorAppCodex`.
  static std::vector<AgentInstall> discover(AgentEngine engine, const std::string& vendorAppCodex,
                                            std::stop_token stop = {});

  // Blocking: sends the test prompt with the given model (120-second limit) and reports
  // ready, notSignedIn, failed or notInstalled. Writes nothing. A stop throws
  // CancellationError.
  static AgentStatus test(AgentEngine engine, const std::string& model, std::stop_token stop = {});

  // For main-thread flows: the child processes run on `worker`, the stored path is
  // written back on the GUI thread. A stop (the app quitting, the view going) ends the
  // child at once: a stopped discovery finds and stores nothing, a stopped test reports
  // unknown.
  static QCoro::Task<std::vector<AgentInstall>> discoverOn(SerialExecutor& worker, AgentEngine engine,
                                                           std::stop_token stop = {});
  static QCoro::Task<AgentStatus> testOn(SerialExecutor& worker, AgentEngine engine, std::string model,
                                         std::stop_token stop = {});

  // Opens a terminal running `command` and returns at once. False when no terminal could
  // be started: the caller then shows the command for the user to copy.
  static bool runInTerminal(const std::string& command);
  static bool runInTerminal(const std::string& command, TerminalLauncher& launcher);

  // The version text of the first line `--version` printed: a trailing parenthesised
  // name is dropped ("2.1.0 (Claude Code)" gives "2.1.0").
  static std::string cleanVersion(std::string_view line);

 private:
  static std::vector<AgentInstall> installs(AgentEngine engine, const std::string& vendorAppCodex,
                                            std::stop_token stop);
  static std::optional<AgentInstall> read(AgentEngine engine, const std::optional<std::string>& path,
                                          std::stop_token stop);
  static void recordDiscovery(AgentEngine engine, const std::vector<AgentInstall>& found);
};

}  // namespace korvani

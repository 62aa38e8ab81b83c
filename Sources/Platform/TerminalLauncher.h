#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvani {

// Opens the desktop's terminal emulator running one shell command line (an install or
// sign-in command the user has to answer), and returns without waiting for it.
class TerminalLauncher {
 public:
  class Failure : public std::exception {
   public:
    enum class Kind { noTerminal };

    Failure(std::string command, std::vector<std::string> tried);

    Kind kind() const { return Kind::noTerminal; }
    // The command that could not be run, for the caller to offer for copying.
    const std::string& command() const { return command_; }
    // The terminal programs that were tried, in order (found ones only).
    const std::vector<std::string>& tried() const { return tried_; }
    const char* what() const noexcept override;

   private:
    std::string command_;
    std::vector<std::string> tried_;
  };

  virtual ~TerminalLauncher() = default;

  // Starts a terminal that runs `command` through "sh -c" (the command is one argument,
  // never split or quoted by us) and stays open once it ended, until the user presses
  // Return, so its last words can be read. Throws Failure when no terminal could be started.
  virtual void runInTerminal(const std::string& command) = 0;
};

// The terminal of this desktop: $TERMINAL, then x-terminal-emulator, then gnome-terminal,
// konsole, xfce4-terminal and xterm, each looked up along PATH. The terminal runs in a
// session of its own, detached from us (platform::startDetached: nothing is left for us to
// collect), with standard input from /dev/null, our environment without KORVANI_MCP_TOKEN and
// the descriptor limit we were started with.
class SystemTerminalLauncher final : public TerminalLauncher {
 public:
  using Environment = std::map<std::string, std::string>;

  struct Candidate {
    std::string program;                 // as looked up: a name, or a path from $TERMINAL
    std::vector<std::string> arguments;  // the terminal's own flag(s), then sh -c command
  };

  // Reads our process environment at each call.
  SystemTerminalLauncher() = default;
  // Uses `environment` instead of ours (for $TERMINAL, PATH and the terminal's environment).
  explicit SystemTerminalLauncher(Environment environment);
  // The command runs with PATH set to `commandSearchPath` (the path the caller found its
  // tools on); the terminal itself is still looked up along the environment's PATH.
  SystemTerminalLauncher(std::optional<Environment> environment, std::string commandSearchPath);

  void runInTerminal(const std::string& command) override;

  // The terminals to try for `command`, in order, before they are looked up.
  std::vector<Candidate> candidates(const std::string& command) const;

 private:
  Environment environment() const;

  std::optional<Environment> environment_;
  std::optional<std::string> commandSearchPath_;
};

}  // namespace korvani

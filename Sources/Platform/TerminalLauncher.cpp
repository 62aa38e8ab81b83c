/*
 * Opens a terminal window that runs a shell command and stays open until the user presses Return.
 * runInTerminal() takes the environment, asks candidates() for the terminals in order of
 * preference with their full arguments, resolves each through lookUp() and starts it detached. The
 * first one that starts ends the search; if none does, Failure carries the command and the paths
 * tried to the caller. The environment and the command's search path can be given at construction;
 * otherwise the process's own environment is read.
 */
#include "Platform/TerminalLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/DetachedLaunch.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace korvani {

namespace {

// Held back from the environment that a started terminal, and so the command in it, receives.
constexpr const char* kPrivateVariable = "KORVANI_MCP_TOKEN";
// Used where the environment has no PATH at all; a PATH that is set but empty is taken as it is.
constexpr const char* kFallbackSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Runs $1 with PATH set to $2, then waits for Return: most terminals close the moment
// their program ends, and the user has to read what a sign-in or install said.
constexpr const char* kKeepOpenScript =
    "PATH=$2; export PATH\n"
    "sh -c \"$1\"\n"
    "printf '\\n[Finished with status %s. Press Return to close this window.]' \"$?\"\n"
    "read -r answer\n";

// The file type is checked as well because access() also grants X_OK on directories that can be
// searched. stat() follows links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// As a shell does, takes a name with a slash as a path and tries it alone; other names are tried
// in each directory in order, and the first executable file wins.
std::optional<std::string> lookUp(const std::string& program, const std::string& searchPath) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (isExecutableFile(program)) return program;
    return std::nullopt;
  }
  std::size_t start = 0;
  // For ":/bin" the first entry is empty and skipped, the second runs from 1 to 5 and gives
  // "/bin/xterm". `start` then becomes 6, past the size of 5, and the loop ends. Without a further
  // colon, min() turns npos into the end of the string.
  while (start <= searchPath.size()) {
    const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
    if (end > start) {
      std::string candidate = searchPath.substr(start, end - start) + "/" + program;
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// How each terminal takes a program with its arguments to run.
std::vector<std::string> terminalFlags(const std::string& program) {
  // Without a slash rfind() gives npos, and adding 1 wraps to 0, so the whole name is kept.
  const std::string name = program.substr(program.rfind('/') + 1);
  if (name == "gnome-terminal") return {"--"};
  if (name == "wezterm") return {"start", "--"};
  if (name == "xfce4-terminal" || name == "terminator") return {"-x"};
  if (name == "kitty" || name == "foot") return {};
  return {"-e"};  // xterm, konsole, x-terminal-emulator, alacritty and most others
}

}  // namespace

TerminalLauncher::Failure::Failure(std::string command, std::vector<std::string> tried)
    : command_(std::move(command)), tried_(std::move(tried)) {}

// A fixed text, so nothing can throw here; the command and the paths tried are in the fields.
const char* TerminalLauncher::Failure::what() const noexcept {
  return "Could not open a terminal on this computer. Copy the command and run it in a terminal yourself.";
}

SystemTerminalLauncher::SystemTerminalLauncher(Environment environment) : environment_(std::move(environment)) {}

// Without an environment, the process's own is read anew at each call.
SystemTerminalLauncher::SystemTerminalLauncher(std::optional<Environment> environment, std::string commandSearchPath)
    : environment_(std::move(environment)), commandSearchPath_(std::move(commandSearchPath)) {}

SystemTerminalLauncher::Environment SystemTerminalLauncher::environment() const {
  if (environment_) return *environment_;
  Environment result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    // Splits at the first '=', so "A=b=c" gives "A" and "b=c". Entries without a name are skipped.
    if (equals == std::string::npos || equals == 0) continue;
    result.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return result;
}

std::vector<SystemTerminalLauncher::Candidate> SystemTerminalLauncher::candidates(const std::string& command) const {
  const Environment env = environment();
  std::vector<std::string> programs;
  if (const auto it = env.find("TERMINAL"); it != env.end() && !it->second.empty()) programs.push_back(it->second);
  for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"}) {
    programs.push_back(name);
  }
  // This path is for the command inside the window and may differ from the one runInTerminal()
  // uses to find the terminal.
  std::string searchPath = kFallbackSearchPath;
  if (commandSearchPath_) {
    searchPath = *commandSearchPath_;
  } else if (const auto it = env.find("PATH"); it != env.end()) {
    searchPath = it->second;
  }
  std::vector<Candidate> result;
  for (const auto& program : programs) {
    // For xterm this gives: -e sh -c script sh command path. The second "sh" becomes the script's
    // $0, which makes the command $1 and the path $2.
    std::vector<std::string> arguments = terminalFlags(program);
    // The command and the path travel as arguments of their own, never pasted into script.
    arguments.insert(arguments.end(), {"sh", "-c", kKeepOpenScript, "sh", command, searchPath});
    result.push_back({program, std::move(arguments)});
  }
  return result;
}

void SystemTerminalLauncher::runInTerminal(const std::string& command) {
  const Environment env = environment();
  const auto pathEntry = env.find("PATH");
  const std::string searchPath = pathEntry != env.end() ? pathEntry->second : kFallbackSearchPath;

  std::vector<std::string> envp;
  for (const auto& [key, value] : env) {
    if (key != kPrivateVariable) envp.push_back(key + "=" + value);
  }

  std::vector<std::string> tried;
  for (const auto& candidate : candidates(command)) {
    const auto path = lookUp(candidate.program, searchPath);
    // Compares resolved paths, so a TERMINAL of "xterm" is not started again when the built-in
    // list reaches the same file.
    if (!path || std::find(tried.begin(), tried.end(), *path) != tried.end()) continue;
    tried.push_back(*path);
    std::vector<std::string> argv = {candidate.program};
    argv.insert(argv.end(), candidate.arguments.begin(), candidate.arguments.end());
    // Any result but 0 moves on to the next candidate.
    if (platform::startDetached(*path, std::move(argv), envp) == 0) return;
  }
  // `tried` is empty when no terminal was found, and otherwise lists those that did not start.
  throw Failure(command, std::move(tried));
}

}  // namespace korvani

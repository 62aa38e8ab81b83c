#pragma once

#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include "Korvani/Services/Agents/AgentRunner.h"

// What the agent command lines keep of one of the app's calls in their own homes, which no
// call leaves behind: codex's shell snapshot (a copy of the whole environment it was given,
// an API key among it, in a file any local user may read) and the empty project folder
// claude makes for the call's working folder. Only what the app's calls made is touched;
// the user's own sessions and everything else in those homes stay.
namespace korvani::AgentTraces {

// Each codex call's environment carries this variable, valued with the name of the call's
// own folder, so that the snapshot codex makes of that environment names the call.
inline constexpr std::string_view callVariable = "KORVANI_AGENT_CALL";

// The folder claude keeps its state in: CLAUDE_CONFIG_DIR, else ".claude" in the home folder.
std::filesystem::path claudeHome();
// The name claude gives the project of a working folder: its path with every character but
// the ASCII letters and digits written as "-".
std::string claudeProjectName(const std::filesystem::path& folder);

// One call, from before its child starts to after it has ended however it ended. For codex
// it marks the environment, whose CODEX_HOME names the call's home (the runner's one
// choice); afterwards it removes the snapshots in that home that name the call. For claude it
// removes afterwards the call folder's project folder, when it holds no file. Errors are
// ignored.
class Call {
 public:
  Call(AgentEngine engine, const std::filesystem::path& callFolder, std::map<std::string, std::string>& environment);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  AgentEngine engine_;
  std::string callName_;
  std::filesystem::path folder_;
};

// What earlier calls left when they were killed, or before calls cleaned up after
// themselves: every snapshot in the app's own codex home, the snapshots that earlier versions'
// calls left in the user's codex home (those that name one of the app's calls), and claude's
// project folders of the app's call folders that hold no file; never those of a call whose
// process still runs. Blocking, until `stop` is requested.
void sweep(std::stop_token stop = {});

}  // namespace korvani::AgentTraces

#include "Korvani/Services/Agents/AgentTraces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Runtime/LeftoverFolders.h"

namespace korvani::AgentTraces {

namespace fs = std::filesystem;

namespace {

// Where codex keeps the snapshots of the shell environments it was started in.
constexpr const char* snapshotsFolder = "shell_snapshots";
// A snapshot is a few kilobytes; anything far larger is no snapshot of ours.
constexpr std::uintmax_t largestSnapshot = 4u << 20;

std::optional<std::string> inherited(const std::string& key) {
  const auto environment = Shell::inheritedEnvironment();
  const auto found = environment.find(key);
  if (found == environment.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// A real folder (not a link) of this user.
bool isOwnFolder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The call a snapshot names: the value of callVariable in it (none when it names no call).
std::optional<std::string> callNamedIn(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      static_cast<std::uintmax_t>(info.st_size) > largestSnapshot) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  // bash writes declare -x NAME="value", zsh export NAME=value: the value follows "=" and
  // perhaps a quote, and a call's folder name is letters, digits and "-".
  const std::string key = std::string(callVariable) + "=";
  const auto at = content.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at + key.size();
  while (begin < content.size() && (content[begin] == '"' || content[begin] == '\'')) ++begin;
  std::size_t end = begin;
  while (end < content.size() && (std::isalnum(static_cast<unsigned char>(content[end])) || content[end] == '-')) ++end;
  return content.substr(begin, end - begin);
}

// Removes the snapshots in `folder` whose call `remove` accepts (none for a snapshot that
// names no call).
void removeSnapshots(const fs::path& folder, const std::function<bool(const std::optional<std::string>&)>& remove,
                     const std::stop_token& stop) {
  if (!isOwnFolder(folder)) return;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (stop.stop_requested()) return;
    const fs::path file = entry->path();
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (remove(callNamedIn(file))) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  }
}

// Removes `folder` and the folders in it when there is no file (nor link) anywhere inside.
void removeIfHoldsNoFile(const fs::path& folder) {
  if (!isOwnFolder(folder)) return;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!isOwnFolder(entry->path())) return;
    removeIfHoldsNoFile(entry->path());
  }
  // Fails, and keeps the folder, when anything is left in it.
  ::rmdir(folder.c_str());
}

// Whether the process that made the call folder named `name` has ended.
bool callEnded(std::string_view name) {
  const auto tag = LeftoverFolders::tagInName(name, AgentRunner::callFolderPrefix);
  return tag && !LeftoverFolders::isRunning(*tag);
}

}  // namespace

fs::path claudeHome() {
  if (const auto own = inherited("CLAUDE_CONFIG_DIR")) return *own;
  return folders::home() / ".claude";
}

std::string claudeProjectName(const fs::path& folder) {
  // claude replaces each UTF-16 unit: one "-" a character, two for one beyond the BMP.
  std::string name;
  for (const char c : folder.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      name += std::isalnum(byte) ? c : '-';
    } else if (byte >= 0xF0) {
      name += "--";
    } else if (byte >= 0xC0) {
      name += '-';
    }
  }
  return name;
}

Call::Call(AgentEngine engine, const fs::path& callFolder, std::map<std::string, std::string>& environment)
    : engine_(engine), callName_(callFolder.filename().string()) {
  if (engine_ == AgentEngine::claude) {
    // Named from the folder as the kernel has it, links resolved.
    std::error_code error;
    const fs::path resolved = fs::canonical(callFolder, error);
    folder_ = claudeHome() / "projects" / claudeProjectName(error ? callFolder : resolved);
    return;
  }
  environment[std::string(callVariable)] = callName_;
  if (const auto home = environment.find("CODEX_HOME"); home != environment.end() && !home->second.empty()) {
    folder_ = fs::path(home->second) / snapshotsFolder;
  }
}

Call::~Call() {
  if (engine_ == AgentEngine::claude) {
    removeIfHoldsNoFile(folder_);
    return;
  }
  if (folder_.empty()) return;
  removeSnapshots(folder_, [this](const std::optional<std::string>& call) { return call == callName_; }, {});
}

void sweep(std::stop_token stop) {
  const fs::path appHome = AgentRunner::codexHomeFolder();
  // Everything in the app's own home comes from its calls; snapshots of the versions that did
  // not mark them name no call.
  removeSnapshots(appHome / snapshotsFolder,
                  [](const std::optional<std::string>& call) { return !call || callEnded(*call); }, stop);
  // Earlier versions ran codex in the user's own home when the key was only in the
  // environment; only the snapshots their calls marked are the app's.
  const fs::path userHome = AgentRunner::userCodexHome();
  std::error_code same;
  if (!fs::equivalent(userHome, appHome, same)) {
    removeSnapshots(userHome / snapshotsFolder,
                    [](const std::optional<std::string>& call) { return call && callEnded(*call); }, stop);
  }

  const fs::path projects = claudeHome() / "projects";
  std::error_code unresolved;
  const fs::path root = fs::canonical(AgentRunner::workFolderRoot(), unresolved);
  const std::string prefix = claudeProjectName(
      (unresolved ? AgentRunner::workFolderRoot() : root) / std::string(AgentRunner::callFolderPrefix));
  std::error_code error;
  for (fs::directory_iterator entry(projects, error), end; !error && entry != end; entry.increment(error)) {
    if (stop.stop_requested()) return;
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // The call folder's own name, as claude wrote it: its characters are all kept.
    if (callEnded(std::string(AgentRunner::callFolderPrefix) + name.substr(prefix.size()))) {
      removeIfHoldsNoFile(entry->path());
    }
  }
}

}  // namespace korvani::AgentTraces

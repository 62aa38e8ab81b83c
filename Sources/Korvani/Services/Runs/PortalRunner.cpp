#include "Korvani/Services/Runs/PortalRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Foundation/Digest.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Portals/PortalQuery.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/UUID.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

std::string portalDisplayName(std::string_view portalName) {
  std::string name(portalName);
  for (auto at = name.find("-search"); at != std::string::npos; at = name.find("-search", at)) name.erase(at, 7);
  std::replace(name.begin(), name.end(), '-', ' ');
  return unicode::capitalizedWords(name);
}


namespace fs = std::filesystem;

namespace {

constexpr const char* kRuntime = "bun";
constexpr std::size_t kMessageLength = 300;

// The optional search flags each portal is still believed to accept, learned from its
// refusals since launch. The lock is held only to read or narrow an entry, never while a
// tool runs, so two searches may overlap; each works with the set it read. Flags are only
// ever removed: a write narrows the entry to what both sets hold.
class PortalSearchWorker {
 public:
  std::set<std::string> flags(const std::string& portal) const {
    std::lock_guard guard(lock_);
    if (const auto found = flagCache_.find(portal); found != flagCache_.end()) return found->second;
    return {PortalQuery::optionalFlags.begin(), PortalQuery::optionalFlags.end()};
  }

  // Keeps only the flags both in the entry as it is now and in `flags`: a search that read
  // the set before another one dropped a flag must not bring that flag back.
  void store(const std::string& portal, const std::set<std::string>& flags) {
    std::lock_guard guard(lock_);
    const auto [entry, added] = flagCache_.try_emplace(portal, flags);
    if (added) return;
    std::erase_if(entry->second, [&flags](const std::string& flag) { return !flags.contains(flag); });
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::set<std::string>> flagCache_;
};

// The one worker, made on first use and kept until the program ends.
PortalSearchWorker& searches() {
  static PortalSearchWorker worker;
  return worker;
}

bool existsAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Anything at all at the path, a dangling link included.
bool occupied(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream text;
  text << stream.rdbuf();
  if (stream.bad()) return std::nullopt;
  return text.str();
}

// SKILL.md as UTF-8 text; missing, unreadable or not UTF-8 reads as empty.
std::string skillText(const fs::path& folder) {
  auto text = readFile(folder / "SKILL.md");
  if (!text || !unicode::isValidUTF8(*text)) return {};
  return std::move(*text);
}

// Always absolute, so "bun run" takes it as a file and never as a package script name.
fs::path cliPath(const Portal& portal) {
  std::error_code error;
  fs::path folder = fs::absolute(portal.folder, error);
  if (error) folder = portal.folder;
  return folder / "cli" / "src" / "cli.ts";
}

// Where a tool runs: bun reads bunfig.toml (preloads among it) and .env files from the folder
// it runs in, and the one the app was started from must play no part in a search.
fs::path toolFolder(const Portal& portal) { return cliPath(portal).parent_path().parent_path(); }

// Moves `from` to `to` only when nothing is at `to`; never replaces what is there.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: check, then rename (rename would also
  // replace an empty folder, which the check rules out but for a race we accept).
  if (occupied(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<Portal> readPortal(const fs::path& entry) {
  if (!existsAt(entry / "cli" / "src" / "cli.ts")) return std::nullopt;
  const std::string skill = skillText(entry);
  Portal portal;
  portal.name = entry.filename().string();
  portal.folder = entry;
  portal.isEnabled = skill.find("enabled: false") == std::string::npos;
  portal.host = PortalRunner::host(skill);
  portal.needsInstall = PortalRunner::dependenciesMissing(entry);
  portal.installFailed = PortalRunner::installFailed(entry);
  return portal;
}

// A tool's last line break (and blanks) are not part of its message.
std::string withoutTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// The error for a run that exited with a status other than 0.
PortalError failure(const Shell::Output& output) {
  // A tool that reports its own failure prints exactly one PortalError object; a message cut
  // inside an emoji keeps its code (a rate limit stays one).
  if (const auto parsed = json::tryParseBounded(json::replacingBrokenCharacters(output.standardError))) {
    try {
      return PortalError::decode(*parsed);
    } catch (const std::exception&) {
      // Not an error record: judged by its text below.
    }
  }
  const std::string text =
      withoutTrailingSpace(output.standardError.empty() ? output.standardOutput : output.standardError);
  if (text.find("Cannot find module") != std::string::npos) {
    return PortalError("its dependencies are not installed yet", "NEEDS_INSTALL");
  }
  if (!text.empty()) return PortalError(unicode::graphemePrefix(text, kMessageLength), "CLI_FAILED");
  return PortalError("exit " + std::to_string(output.exitCode), "CLI_FAILED");
}

}  // namespace

fs::path PortalRunner::liveDirectory() {
  fs::path live = folders::applicationSupport() / "Korvani" / "Portals";
  std::error_code error;
  fs::create_directories(live, error);
  return live;
}

bool SeedFolderRule::writableByOthers(const Facts& folder, std::optional<gid_t> privateGroup) {
  if ((folder.mode & S_IWOTH) != 0) return true;
  // Group write is harmless only on the user's own private group (umask 002 setups).
  return (folder.mode & S_IWGRP) != 0 && folder.group != privateGroup;
}

bool SeedFolderRule::trusted(const Facts& namedIn, const Facts& seed, const Facts& seedIn, uid_t user,
                             std::optional<gid_t> privateGroup) {
  if (seed.owner != user && seed.owner != 0) return false;
  return !writableByOthers(namedIn, privateGroup) && !writableByOthers(seed, privateGroup) &&
         !writableByOthers(seedIn, privateGroup);
}

bool SeedFolderRule::entryTrusted(const Facts& entry, uid_t user, std::optional<gid_t> privateGroup) {
  return (entry.owner == user || entry.owner == 0) && !writableByOthers(entry, privateGroup);
}

namespace {

std::optional<SeedFolderRule::Facts> facts(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return SeedFolderRule::Facts{info.st_uid, info.st_gid, info.st_mode};
}

std::optional<SeedFolderRule::Facts> linkFacts(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return SeedFolderRule::Facts{info.st_uid, info.st_gid, info.st_mode};
}

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// A link copied as it is must still lead into the copy: relative, and leading inside the
// portal with every link on its way followed (a dangling one as far as its path exists).
bool linkStaysInside(const fs::path& link, const fs::path& realRoot) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error || target.is_absolute()) return false;
  const fs::path resolved = fs::weakly_canonical(link.parent_path() / target, error);
  return !error && inside(resolved, realRoot);
}

// The user's private group: their primary group when it has their name and no listed members.
std::optional<gid_t> privateGroup(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd account {};
  struct passwd* foundAccount = nullptr;
  if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &foundAccount) != 0 || !foundAccount) {
    return std::nullopt;
  }
  const std::string name = account.pw_name;
  const gid_t primary = account.pw_gid;
  struct group entry {};
  struct group* foundGroup = nullptr;
  if (::getgrgid_r(primary, &entry, buffer.data(), buffer.size(), &foundGroup) != 0 || !foundGroup) {
    return std::nullopt;
  }
  const bool noMembers = entry.gr_mem == nullptr || entry.gr_mem[0] == nullptr ||
                         (name == entry.gr_mem[0] && entry.gr_mem[1] == nullptr);
  if (name != entry.gr_name || !noMembers) return std::nullopt;
  return primary;
}

// Whether a seed portal may be copied into the live folder, judged entry by entry.
bool portalTrusted(const fs::path& portal, uid_t user, std::optional<gid_t> group) {
  std::error_code error;
  const fs::path realRoot = fs::canonical(portal, error);
  if (error) return false;
  const auto root = linkFacts(portal);
  if (!root || !S_ISDIR(root->mode) || !SeedFolderRule::entryTrusted(*root, user, group)) return false;
  fs::recursive_directory_iterator it(portal, error), end;
  for (; !error && it != end; it.increment(error)) {
    const auto entry = linkFacts(it->path());
    if (!entry) return false;
    if (S_ISLNK(entry->mode)) {
      if (!linkStaysInside(it->path(), realRoot)) return false;
    } else if (!SeedFolderRule::entryTrusted(*entry, user, group)) {
      return false;
    }
  }
  return !error;
}

// Takes group and other write off everything in a fresh copy but its links.
bool dropSharedWrite(const fs::path& copy) {
  std::error_code error;
  const auto drop = [](const fs::path& path) {
    std::error_code error;
    fs::permissions(path, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, error);
    return !error;
  };
  if (!drop(copy)) return false;
  fs::recursive_directory_iterator it(copy, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (it->is_symlink(error)) continue;
    if (error || !drop(it->path())) return false;
  }
  return !error;
}

// The files that make a portal's tool, one "<sha256>  <path>" line each in path order (a
// link's hash is that of its target): everything but hidden entries (the seed record, the
// install marker) and installed packages. The seed folder's shipped-versions.sh lists the
// same for every version in the repository's history. None when something cannot be read.
std::optional<std::string> toolFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto status = it->symlink_status(error);
    if (error) return std::nullopt;
    if (name.starts_with(".") || name == "node_modules") {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(it->path(), error);
      if (error) return std::nullopt;
      files[relative] = digest::sha256Hex(target.string());
    } else if (fs::is_regular_file(status)) {
      const auto text = readFile(it->path());
      if (!text) return std::nullopt;
      files[relative] = digest::sha256Hex(*text);
    } else if (!fs::is_directory(status)) {
      return std::nullopt;
    }
  }
  if (error) return std::nullopt;
  std::string listing;
  for (const auto& [path, hash] : files) listing += hash + "  " + path + "\n";
  return listing;
}

// "<portal name> <digest of its tool files>" for every version of the seed tools the project
// has shipped, from the seed folder's table.
std::set<std::string> shippedVersions(const fs::path& seed) {
  std::set<std::string> versions;
  std::istringstream table(readFile(seed / PortalRunner::shippedVersionsName).value_or(""));
  for (std::string line; std::getline(table, line);) {
    if (!line.empty() && line[0] != '#') versions.insert(line);
  }
  return versions;
}

// Writes a file whole or not at all: a temporary file beside it, then renamed over it.
bool writeWhole(const fs::path& file, const std::string& text) {
  const fs::path temporary = file.parent_path() / (file.filename().string() + "." + UUID().string());
  {
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    stream << text;
    stream.flush();
    if (!stream) {
      std::error_code error;
      fs::remove(temporary, error);
      return false;
    }
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

// A whole copy of a seed portal with its record, made in a staging folder beside the live
// folder, so a failed copy never leaves a half-copied portal behind that later seeding would
// then take for one the user changed.
std::optional<fs::path> stagedCopy(const fs::path& source, const fs::path& target, const std::string& files) {
  const fs::path staging = target.parent_path().parent_path() / (".portal-seed-" + UUID().string());
  std::error_code error;
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error && writeWhole(staging / PortalRunner::seedRecordName, files) && dropSharedWrite(staging)) return staging;
  fs::remove_all(staging, error);
  return std::nullopt;
}

// A toolFiles() listing as path → hash.
std::map<std::string, std::string> listedFiles(const std::string& listing) {
  std::map<std::string, std::string> files;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto gap = line.find("  ");
    if (gap != std::string::npos) files[line.substr(gap + 2)] = line.substr(0, gap);
  }
  return files;
}

std::set<std::string> listedPaths(const std::string& listing) {
  std::set<std::string> paths;
  for (const auto& [path, hash] : listedFiles(listing)) paths.insert(path);
  return paths;
}

// The lines of a listing whose paths are among `paths`, in the listing's order: what a copy
// holds of a tool, whatever the user added beside it.
std::string restricted(const std::string& listing, const std::set<std::string>& paths) {
  std::string out;
  for (const auto& [path, hash] : listedFiles(listing)) {
    if (paths.contains(path)) out += hash + "  " + path + "\n";
  }
  return out;
}

// The tool's files a copy no longer holds as `tool` lists them: the ones the user changed or
// removed.
std::vector<std::string> changedFiles(const std::string& current, const std::string& tool) {
  const auto held = listedFiles(current);
  std::vector<std::string> changed;
  for (const auto& [path, hash] : listedFiles(tool)) {
    const auto found = held.find(path);
    if (found == held.end() || found->second != hash) changed.push_back(path);
  }
  return changed;
}

// Two entries that are the same file, or the same link.
bool sameContent(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const auto kind = fs::symlink_status(a, error).type();
  if (error || kind != fs::symlink_status(b, error).type() || error) return false;
  if (kind == fs::file_type::regular) {
    const auto text = readFile(a);
    return text && text == readFile(b);
  }
  if (kind == fs::file_type::symlink) return fs::read_symlink(a, error) == fs::read_symlink(b, error) && !error;
  return false;
}

// What carrying the user's files into a new version found.
struct Carried {
  bool copied = true;                  // false: something could not be copied
  std::vector<std::string> files;      // the user's files and folders, as they lie in the portal
  std::vector<std::string> conflicts;  // the user's where the new version ships something else
};

// Copies into `fresh`, a new version of a portal, what the user added to its live copy: every
// entry that is none of the tool's files (`tool`), such as a cli/.env that bun reads, notes or a
// folder of the user's. Left behind are the app's own: the seed record, the update note and the
// install marker of the old version, and its installed packages, which the new version installs
// afresh. An entry of the user's where the new version ships another is a conflict: the copy is
// then left as it is, so nothing of the user's is replaced.
Carried carryUsersFiles(const fs::path& live, const fs::path& fresh, const std::set<std::string>& tool) {
  Carried carried;
  std::error_code error;
  fs::recursive_directory_iterator it(live, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(live);
    const auto status = it->symlink_status(error);
    if (error) break;
    const bool folder = fs::is_directory(status);
    const bool appsOwn = it->path().filename() == "node_modules" || relative == PortalRunner::seedRecordName ||
                         relative == PortalRunner::updateNoteName ||
                         relative == fs::path("cli") / PortalRunner::installMarkerName;
    if (appsOwn || tool.contains(relative.generic_string())) {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    const fs::path target = fresh / relative;
    const auto there = fs::symlink_status(target, error);
    error.clear();
    if (there.type() != fs::file_type::not_found) {
      // A folder both have is gone through; the same file in both needs nothing.
      if (folder && fs::is_directory(there)) continue;
      if (!sameContent(it->path(), target)) carried.conflicts.push_back(relative.generic_string());
      if (folder) it.disable_recursion_pending();
      continue;
    }
    fs::copy(it->path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) break;
    carried.files.push_back(relative.generic_string() + (folder ? "/" : ""));
    if (folder) it.disable_recursion_pending();
  }
  carried.copied = !error;
  std::sort(carried.files.begin(), carried.files.end());
  std::sort(carried.conflicts.begin(), carried.conflicts.end());
  return carried;
}

// Copies one seed portal whole, or not at all, where nothing is yet.
void copyPortal(const fs::path& source, const fs::path& target, const std::string& files) {
  const auto staging = stagedCopy(source, target, files);
  std::error_code error;
  if (staging && !moveWithoutReplacing(*staging, target)) fs::remove_all(*staging, error);
}

// What replacing a live copy came to.
struct Replacement {
  bool replaced = false;
  std::vector<std::string> kept;       // the user's files that went along
  std::vector<std::string> conflicts;  // the user's files that kept the copy as it was
};

// Puts a fresh copy of a seed portal, with the files the user added to the live one (all but
// `tool`, the live copy's tool files) and a note of them for the window, in the place of the live
// one in one step, so a tool that starts meanwhile finds one version or the other whole; the old
// copy is then removed. Nothing is replaced when a file of the user's stands where the new
// version ships another.
Replacement replacePortal(const fs::path& source, const fs::path& target, const std::string& files,
                          const std::set<std::string>& tool) {
  Replacement result;
  const auto staging = stagedCopy(source, target, files);
  if (!staging) return result;
  std::error_code error;
  const auto carried = carryUsersFiles(target, *staging, tool);
  result.conflicts = carried.conflicts;
  std::string note;
  for (const auto& file : carried.files) note += file + "\n";
  if (!carried.copied || !carried.conflicts.empty() || !writeWhole(*staging / PortalRunner::updateNoteName, note)) {
    fs::remove_all(*staging, error);
    return result;
  }
  result.kept = carried.files;
  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      fs::remove_all(*staging, error);
      return result;
    }
    // File systems without the exchange: the old copy aside, the new one in, the old one
    // back should that fail.
    const fs::path old = staging->parent_path() / (".portal-old-" + UUID().string());
    if (::rename(target.c_str(), old.c_str()) != 0) {
      fs::remove_all(*staging, error);
      return result;
    }
    if (!moveWithoutReplacing(*staging, target)) {
      ::rename(old.c_str(), target.c_str());
      fs::remove_all(*staging, error);
      return result;
    }
    fs::remove_all(old, error);
    result.replaced = true;
    return result;
  }
  fs::remove_all(*staging, error);
  result.replaced = true;
  return result;
}

// The portals whose update this process has read (their folders, with the user's files the
// update kept), so the line stays for the rest of the session once the window has taken the
// update's note.
std::mutex updatedMutex;
std::map<fs::path, std::vector<std::string>> updatesRead;

std::vector<std::string> noteLines(const std::string& note) {
  std::vector<std::string> lines;
  std::istringstream stream(note);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

bool PortalRunner::isTrustedSeedFolder(const fs::path& candidate, uid_t user) {
  // The folder the name lies in as found, and, links resolved, the seed and its folder.
  const fs::path named = candidate.lexically_normal();
  std::error_code error;
  const fs::path real = fs::canonical(named, error);
  if (error) return false;
  const auto namedIn = facts(named.parent_path());
  const auto seed = facts(real);
  const auto seedIn = facts(real.parent_path());
  if (!namedIn || !seed || !seedIn) return false;
  return SeedFolderRule::trusted(*namedIn, *seed, *seedIn, user, privateGroup(user));
}

std::optional<fs::path> PortalRunner::bundledDirectory(const fs::path& executable, uid_t user) {
  std::error_code error;
  fs::path program = fs::absolute(executable, error);
  if (error) program = executable;
  fs::path folder = program.parent_path();
  // Another user's folder, or one in a folder others may write to (such as the system's
  // temporary folder, which the walk up from a build tree there reaches), is never used:
  // its tools would be copied into the live folder and run.
  const auto usable = [user](const fs::path& candidate) {
    return occupied(candidate) && isTrustedSeedFolder(candidate, user);
  };

  // Installed: <prefix>/bin/Korvani with its resources in <prefix>/share/korvani.
  const fs::path installed = folder.parent_path() / "share" / "korvani" / "Portals";
  if (usable(installed)) return installed;

  // A build tree: beside the program or a few folders up.
  for (int level = 0; level < 6; ++level) {
    const fs::path candidate = folder / "Portals";
    if (usable(candidate)) return candidate;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> PortalRunner::bundledDirectory() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return bundledDirectory(executable, ::geteuid());
}

PortalRunner::Seeding PortalRunner::seedIfNeeded(const std::optional<fs::path>& seed, const fs::path& live) {
  Seeding seeding;
  auto& kept = seeding.kept;
  if (!seed) return seeding;
  const uid_t user = ::geteuid();
  const auto group = privateGroup(user);
  std::error_code error;
  fs::directory_iterator entries(*seed, error);
  if (error) return seeding;
  std::optional<std::set<std::string>> shipped;
  for (const auto& entry : entries) {
    std::error_code typeError;
    if (!entry.is_directory(typeError)) continue;
    const std::string name = entry.path().filename().string();
    const fs::path target = live / name;
    // A portal anyone else could have changed, or that reaches outside itself, is not
    // copied: the live copy is what the app runs.
    if (!portalTrusted(entry.path(), user, group)) continue;
    const auto files = toolFiles(entry.path());
    if (!files) continue;
    if (!occupied(target)) {
      copyPortal(entry.path(), target, *files);
      continue;
    }
    // Only a folder is a copy; a file or link the user put at the name is theirs.
    std::error_code statusError;
    if (!fs::is_directory(fs::symlink_status(target, statusError))) continue;
    // Everything in the copy but hidden entries and packages: the tool and what the user added.
    const auto current = toolFiles(target);
    if (!current) continue;
    const auto record = readFile(target / seedRecordName);
    // The copy's tool files are those its record lists; the rest are the user's.
    std::set<std::string> tool = record ? listedPaths(*record) : listedPaths(*files);
    std::set<std::string> known = tool;
    for (const auto& path : listedPaths(*files)) known.insert(path);
    if (restricted(*current, known) == *files) {
      // The shipped version already; recorded so later versions know it as one.
      if (record != files) writeWhole(target / seedRecordName, *files);
      continue;
    }
    // What this app seeded is recorded; a copy seeded before records were kept is one of the
    // versions shipped (whole, or with the user's files beside it), or the user's own.
    bool unchanged = false;
    std::vector<std::string> changed;
    if (record) {
      changed = changedFiles(*current, *record);
      unchanged = changed.empty();
    } else {
      if (!shipped) shipped = shippedVersions(*seed);
      const std::string mine = restricted(*current, tool);
      if (shipped->contains(name + " " + digest::sha256Hex(*current))) {
        unchanged = true;
        tool = listedPaths(*current);
      } else {
        unchanged = shipped->contains(name + " " + digest::sha256Hex(mine));
      }
    }
    if (unchanged) {
      const auto replacement = replacePortal(entry.path(), target, *files, tool);
      if (replacement.replaced) {
        seeding.updated.insert(name);
        seeding.userFiles[name] = replacement.kept;
        continue;
      }
      changed = replacement.conflicts;
      if (changed.empty()) continue;  // could not be written: tried again next time
    }
    kept.insert(name);
    seeding.changedFiles[name] = changed;
  }
  return seeding;
}

PortalRunner::Seeding PortalRunner::seedIfNeeded() {
  const auto seed = bundledDirectory();
  if (!seed) return {};
  return seedIfNeeded(seed, liveDirectory());
}

std::vector<Portal> PortalRunner::portals(const fs::path& live) {
  std::vector<Portal> list;
  std::error_code error;
  fs::directory_iterator entries(live, error);
  if (error) return list;
  for (const auto& entry : entries) {
    if (auto portal = readPortal(entry.path())) list.push_back(std::move(*portal));
  }
  std::stable_sort(list.begin(), list.end(), [](const Portal& a, const Portal& b) { return a.name < b.name; });
  return list;
}

std::vector<Portal> PortalRunner::installed() {
  const auto seeding = seedIfNeeded();
  const fs::path live = liveDirectory();
  auto list = portals(live);
  std::lock_guard lock(updatedMutex);
  for (auto& portal : list) {
    portal.newerShipped = seeding.kept.contains(portal.name);
    if (portal.newerShipped) {
      portal.changedFiles = seeding.changedFiles.contains(portal.name) ? seeding.changedFiles.at(portal.name)
                                                                       : std::vector<std::string>{};
      updatesRead.erase(portal.folder);
      continue;
    }
    // An update this process made or another left a note of (a headless run from cron).
    if (const auto note = readFile(portal.folder / updateNoteName)) updatesRead[portal.folder] = noteLines(*note);
    if (const auto read = updatesRead.find(portal.folder); read != updatesRead.end()) {
      portal.updated = true;
      portal.keptFiles = read->second;
    }
  }
  return list;
}

void PortalRunner::acknowledgeUpdate(const Portal& portal) {
  std::error_code error;
  fs::remove(portal.folder / updateNoteName, error);
}

namespace {

// A folder as a user types it, the home folder written "~".
std::string folderText(const fs::path& folder) {
  const std::string home = folders::home().string();
  std::string text = folder.string();
  if (!home.empty() && home != "/" && text.rfind(home + "/", 0) == 0) text = "~" + text.substr(home.size());
  return text;
}

// "a, b and c", the first few of a long list, then how many more.
std::string fewListed(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 5;
  if (names.size() <= shown + 1) return sentences::listed(names);
  std::vector<std::string> parts(names.begin(), names.begin() + shown);
  parts.push_back(std::to_string(names.size() - shown) + " more");
  return sentences::listed(parts);
}

}  // namespace

std::optional<std::string> PortalRunner::updatedSentence(const Portal& portal) {
  if (!portal.updated) return std::nullopt;
  std::string text = portalDisplayName(portal.name) + ": updated to the version that ships with Korvani.";
  if (!portal.keptFiles.empty()) text += " Files you added to its folder were kept: " + fewListed(portal.keptFiles) + ".";
  return text;
}

std::optional<std::string> PortalRunner::changedSentence(const Portal& portal) {
  if (!portal.newerShipped) return std::nullopt;
  // Moved out of the portals folder the copy is neither run nor replaced, and nothing of the
  // user's is lost; deleting it would delete what they made.
  const fs::path live = portal.folder.parent_path();
  const std::string changes =
      portal.changedFiles.empty() ? std::string() : " (" + fewListed(portal.changedFiles) + ")";
  return portalDisplayName(portal.name) + ": a newer version ships with Korvani, but you changed this portal" +
         changes + ", so your copy stays as it is. To use the new version, move the folder " +
         folderText(portal.folder) + " out of " + folderText(live) +
         "; Korvani then puts the new one in its place, and your copy keeps your changes where you moved it.";
}

std::optional<std::string> PortalRunner::host(std::string_view skill) {
  constexpr std::string_view scheme = "https://";
  const std::size_t start = skill.find(scheme);
  if (start == std::string_view::npos) return std::nullopt;
  std::string name;
  for (const char32_t c : unicode::toUTF32(skill.substr(start + scheme.size()))) {
    if (c == U'/' || c == U')' || c == U'"' || unicode::isWhitespace(c)) break;
    unicode::appendUTF8(name, c);
  }
  if (name.empty()) return std::nullopt;
  return name;
}

namespace {

constexpr const char* kInstallBegun = "begun";
constexpr const char* kInstallDone = "done";

// The portal's "cli/package.json" declares at least one dependency.
bool declaresDependencies(const fs::path& folder) {
  const auto text = readFile(folder / "cli" / "package.json");
  if (!text) return false;
  const auto manifest = json::tryParseBounded(*text);
  if (!manifest || !manifest->is_object()) return false;
  const auto dependencies = manifest->find("dependencies");
  return dependencies != manifest->end() && dependencies->is_object() && !dependencies->empty();
}

void markInstall(const fs::path& folder, const char* state) {
  if (!writeWhole(folder / "cli" / PortalRunner::installMarkerName, state)) {
    throw PortalError("Korvani could not write to the portal's folder " + (folder / "cli").string() +
                          ", where it notes whether the install finished.",
                      "INSTALL_FAILED");
  }
}

}  // namespace

bool PortalRunner::dependenciesMissing(const fs::path& folder) {
  if (!declaresDependencies(folder)) return false;
  const fs::path cli = folder / "cli";
  return !existsAt(cli / "node_modules") || readFile(cli / installMarkerName) != kInstallDone;
}

bool PortalRunner::installFailed(const fs::path& folder) {
  const auto marker = readFile(folder / "cli" / installMarkerName);
  return marker && *marker != kInstallDone && dependenciesMissing(folder);
}

std::vector<std::string> PortalRunner::installArguments(const fs::path& folder) {
  std::vector<std::string> arguments{"install", "--production"};
  // A shipped lockfile pins the packages (and their hashes) the portal was built with.
  if (occupied(folder / "cli" / "bun.lock") || occupied(folder / "cli" / "bun.lockb")) {
    arguments.push_back("--frozen-lockfile");
  }
  return arguments;
}

bool PortalRunner::install(const Portal& portal, std::stop_token stop) {
  // Begun before bun starts, done only once it succeeded: an install that fails, times out or
  // is stopped by a quit leaves the portal needing one, however much of it bun put in place.
  markInstall(portal.folder, kInstallBegun);
  const auto output = Shell::runBlocking(kRuntime, installArguments(portal.folder), portal.folder / "cli", {},
                                         installTimeoutSeconds, std::move(stop));
  if (output.exitCode != 0) {
    throw PortalError(unicode::graphemePrefix(withoutTrailingSpace(output.standardError), kMessageLength),
                      "INSTALL_FAILED");
  }
  markInstall(portal.folder, kInstallDone);
  return true;
}

PortalSearchOutput PortalRunner::search(const Portal& portal, const std::string& query, const std::string& location,
                                        std::int64_t maxAgeDays, std::int64_t limit, std::int64_t radiusKm,
                                        std::stop_token stop, std::optional<Instant> searchStart) {
  PortalSearchWorker& worker = searches();
  const std::string& key = portal.name;
  std::set<std::string> flags = worker.flags(key);
  const std::string cli = cliPath(portal).string();
  Shell::Environment environment;
  if (searchStart) environment.emplace("KORVANI_SEARCH_START", instant::iso8601Fractional(*searchStart));

  for (std::size_t attempt = 0;; ++attempt) {
    std::vector<std::string> arguments{"run", cli};
    const auto query_arguments = PortalQuery::searchArguments(flags, query, location, maxAgeDays, limit, radiusKm);
    arguments.insert(arguments.end(), query_arguments.begin(), query_arguments.end());

    const auto output = Shell::runBlocking(kRuntime, arguments, toolFolder(portal), environment, runTimeoutSeconds, stop);

    if (output.exitCode == 0) {
      // The tool took these flags, whatever it printed.
      worker.store(key, flags);
      try {
        return PortalSearchOutput::decode(json::parseBounded(json::replacingBrokenCharacters(output.standardOutput)));
      } catch (const std::exception&) {
        throw PortalError("Returned incomplete or invalid job data. Try the portal again.", "INVALID_OUTPUT");
      }
    }

    PortalError error = failure(output);
    const auto refused = PortalQuery::rejectedFlag(error.error);
    if (!refused || !flags.contains(*refused)) throw error;

    flags.erase(*refused);
    worker.store(key, flags);
    if (attempt == PortalQuery::optionalFlags.size()) {
      throw PortalError("could not find a flag set this portal accepts", "FLAGS_REFUSED");
    }
  }
}

PortalResult PortalRunner::detail(const Portal& portal, const std::string& idOrURL, std::stop_token stop) {
  const std::vector<std::string> arguments{"run", cliPath(portal).string(), "detail", idOrURL, "--format", "json"};
  const auto output =
      Shell::runBlocking(kRuntime, arguments, toolFolder(portal), {}, runTimeoutSeconds, std::move(stop));
  if (output.exitCode != 0) throw failure(output);

  // Told apart by shape: a document holding "results" is a search output, whose first result
  // is the posting; any other is the posting itself, whichever of its fields it has.
  const auto document = json::parseBounded(json::replacingBrokenCharacters(output.standardOutput));
  if (!document.is_object() || !document.contains("results")) return PortalResult::decode(document);
  auto reply = PortalSearchOutput::decode(document);
  // The posting is the first listed; when it cannot be read the next one is another posting.
  if (!reply.unreadable.empty() && reply.unreadable.front().position == 1) {
    throw json::DecodingError(reply.unreadable.front().reason);
  }
  if (reply.results.empty()) throw PortalError("detail returned no result", "EMPTY_DETAIL");
  return std::move(reply.results.front());
}

}  // namespace korvani

std::size_t std::hash<korvani::Portal>::operator()(const korvani::Portal& portal) const noexcept {
  std::size_t seed = std::hash<std::string>{}(portal.name);
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>{}(portal.folder.string()));
  mix(std::hash<bool>{}(portal.isEnabled));
  mix(portal.host ? std::hash<std::string>{}(*portal.host) : 0x5bd1e995);
  mix(std::hash<bool>{}(portal.needsInstall));
  mix(std::hash<bool>{}(portal.installFailed));
  mix(std::hash<bool>{}(portal.newerShipped));
  return seed;
}

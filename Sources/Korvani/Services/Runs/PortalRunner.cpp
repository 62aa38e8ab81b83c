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

// The paths of a toolFiles() listing.
std::set<std::string> listedPaths(const std::string& listing) {
  std::set<std::string> paths;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto gap = line.find("  ");
    if (gap != std::string::npos) paths.insert(line.substr(gap + 2));
  }
  return paths;
}

// Copies into `fresh`, a new version of a portal, what the user added to its live copy: every
// entry that is none of the tool's files (`tool`), such as a cli/.env that bun reads, wherever
// the new version ships nothing. Left behind are the app's own: the seed record and the
// install marker of the old version, and its installed packages, which the new version
// installs afresh. False when something could not be copied.
bool carryUsersFiles(const fs::path& live, const fs::path& fresh, const std::set<std::string>& tool) {
  std::error_code error;
  fs::recursive_directory_iterator it(live, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(live);
    const auto status = it->symlink_status(error);
    if (error) return false;
    const bool folder = fs::is_directory(status);
    const bool appsOwn = it->path().filename() == "node_modules" || relative == PortalRunner::seedRecordName ||
                         relative == fs::path("cli") / PortalRunner::installMarkerName;
    if (appsOwn || tool.contains(relative.generic_string())) {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    const fs::path target = fresh / relative;
    const auto there = fs::symlink_status(target, error);
    error.clear();
    if (there.type() != fs::file_type::not_found) {
      // A folder both have is gone through; anything else the new version ships wins.
      if (folder && !fs::is_directory(there)) it.disable_recursion_pending();
      continue;
    }
    fs::copy(it->path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) return false;
    if (folder) it.disable_recursion_pending();
  }
  return !error;
}

// Copies one seed portal whole, or not at all, where nothing is yet.
void copyPortal(const fs::path& source, const fs::path& target, const std::string& files) {
  const auto staging = stagedCopy(source, target, files);
  std::error_code error;
  if (staging && !moveWithoutReplacing(*staging, target)) fs::remove_all(*staging, error);
}

// Puts a fresh copy of a seed portal, with the files the user added to the live one
// (`current` lists the live copy's tool files), in the place of the live one in one step, so
// a tool that starts meanwhile finds one version or the other whole; the old copy is then
// removed. False when the live copy was left as it was.
bool replacePortal(const fs::path& source, const fs::path& target, const std::string& files,
                   const std::string& current) {
  const auto staging = stagedCopy(source, target, files);
  if (!staging) return false;
  std::error_code error;
  if (!carryUsersFiles(target, *staging, listedPaths(current))) {
    fs::remove_all(*staging, error);
    return false;
  }
  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      fs::remove_all(*staging, error);
      return false;
    }
    // File systems without the exchange: the old copy aside, the new one in, the old one
    // back should that fail.
    const fs::path old = staging->parent_path() / (".portal-old-" + UUID().string());
    if (::rename(target.c_str(), old.c_str()) != 0) {
      fs::remove_all(*staging, error);
      return false;
    }
    if (!moveWithoutReplacing(*staging, target)) {
      ::rename(old.c_str(), target.c_str());
      fs::remove_all(*staging, error);
      return false;
    }
    fs::remove_all(old, error);
    return true;
  }
  fs::remove_all(*staging, error);
  return true;
}

// The folders of the portals brought to the shipped version since the app started, for the
// line that says so.
std::mutex updatedMutex;
std::set<fs::path> updatedSinceStart;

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
    const auto current = toolFiles(target);
    if (!current) continue;
    const auto record = readFile(target / seedRecordName);
    if (*current == *files) {
      // The shipped version already; recorded so later versions know it as one.
      if (record != files) writeWhole(target / seedRecordName, *files);
      continue;
    }
    // What this app seeded is recorded; a copy seeded before records were kept is one of the
    // versions shipped, or the user's.
    if (!shipped) shipped = shippedVersions(*seed);
    const bool unchanged =
        record ? *record == *current : shipped->contains(name + " " + digest::sha256Hex(*current));
    if (unchanged) {
      if (replacePortal(entry.path(), target, *files, *current)) seeding.updated.insert(name);
    } else {
      kept.insert(name);
    }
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
  std::set<fs::path> updated;
  {
    std::lock_guard lock(updatedMutex);
    for (const auto& name : seeding.updated) updatedSinceStart.insert(live / name);
    updated = updatedSinceStart;
  }
  auto list = portals(live);
  for (auto& portal : list) {
    portal.newerShipped = seeding.kept.contains(portal.name);
    portal.updated = !portal.newerShipped && updated.contains(live / portal.name);
  }
  return list;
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

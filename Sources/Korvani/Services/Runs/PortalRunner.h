#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Portals/PortalContract.h"

namespace korvani {

// One installed portal tool: a folder in the live portals folder whose "cli/src/cli.ts"
// bun runs. Identified by `name`; equality covers every field.
struct Portal {
  // The folder's own name; also the portal name stored with postings.
  std::string name;
  // The portal's folder inside the live folder (absolute).
  std::filesystem::path folder;
  // False when the folder's SKILL.md says "enabled: false".
  bool isEnabled = true;
  // The web host SKILL.md names; result addresses are checked against it.
  std::optional<std::string> host;
  // The tool declares packages that are not installed yet.
  bool needsInstall = false;
  // Its last install failed or was cut short (it still needs one).
  bool installFailed = false;
  // The user changed this seeded portal, so the differing version the app ships did not
  // replace it.
  bool newerShipped = false;
  // The tool's files the user changed or removed, or the user's own files where the new version
  // has others, that kept it (none known for a copy seeded before records were kept).
  std::vector<std::string> changedFiles = {};
  // Brought to the version the app ships, by this process or by another one whose update the
  // window has not shown yet; the files and folders the user added went along.
  bool updated = false;
  std::vector<std::string> keptFiles = {};

  const std::string& id() const { return name; }

  friend bool operator==(const Portal&, const Portal&) = default;
};

// A portal's name as people read it: "-search" dropped wherever it stands, hyphens made
// blanks and each word capitalised ("city-jobs-search" → "City Jobs").
std::string portalDisplayName(std::string_view name);

// Which seed folders may be copied into the live folder (and so run): none that another
// user could have put there or could change. Pure; the facts come from stat().
namespace SeedFolderRule {

struct Facts {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// Other users may write to the folder: its other-write bit, or its group-write bit on a
// group that is not `privateGroup` (the user's own group, which nobody else is in). The
// sticky bit does not help: others may still add a "Portals" of their own there.
bool writableByOthers(const Facts& folder, std::optional<gid_t> privateGroup);

// The seed is owned by `user` or root, and neither the folder its name lies in, nor the
// seed, nor the folder holding it (links resolved) is writable by others.
bool trusted(const Facts& namedIn, const Facts& seed, const Facts& seedIn, uid_t user,
             std::optional<gid_t> privateGroup);

// One file or folder inside a seed portal (not a link) may be copied: owned by `user` or
// root and not writable by others, so no one else can have changed the tool it becomes.
bool entryTrusted(const Facts& entry, uid_t user, std::optional<gid_t> privateGroup);

}  // namespace SeedFolderRule

// Seeds, lists, installs and runs the portal tools through bun. Every operation is
// static and may be called from any thread; the ones that run bun block their caller
// (never call them on the GUI thread) and end with CancellationError when `stop` is
// requested. Failures of a tool run arrive as PortalError with a code; Shell::Failure
// (no bun, time-out), CommandRunner::Failure (process start) and CancellationError pass
// through unchanged. Folder errors are never reported: what cannot be read counts as
// absent.
namespace PortalRunner {

inline constexpr int installTimeoutSeconds = 600;
inline constexpr int runTimeoutSeconds = 120;

// "Korvani/Portals" in the application-support folder, created (with its parents) on
// every call; a failure to create it is ignored.
std::filesystem::path liveDirectory();

// The seed portals shipped with the app: "Portals" in the installed resources
// (<prefix>/share/korvani beside <prefix>/bin), else the first "Portals" beside the
// running program or in one of its five nearest parent folders; else none. A candidate
// that isTrustedSeedFolder() refuses is passed over.
std::optional<std::filesystem::path> bundledDirectory();
// The same search for a given program file, run by `user`.
std::optional<std::filesystem::path> bundledDirectory(const std::filesystem::path& executable, uid_t user);

// Whether a seed folder may be used by `user`: SeedFolderRule::trusted() over the folder
// the name lies in and, links resolved, the seed folder and the folder that holds it.
bool isTrustedSeedFolder(const std::filesystem::path& candidate, uid_t user);

// Copies every seed portal folder the live folder lacks, with a record of what it copied
// (seedRecordName in the copy), and brings a live copy the user has not changed to the
// shipped version: one that still matches its record, or, without a record (seeded by a
// version before records), matches a version of the tool this project has shipped
// (shippedVersionsName in the seed folder). A copy the user changed, and anything else at
// a seed portal's name (a file, a link), is never touched. An update replaces only the tool's
// files: what the user added (a cli/.env, say) goes along into the new version. A seed portal
// is used only when every entry in it passes SeedFolderRule::entryTrusted() and every link in
// it is relative and leads inside that portal; the copy has no group or other write bits.
// A copy is unchanged when every tool file it was seeded with is as seeded, whatever the user
// added beside them; the user's files go along into the new version, or, where the new version
// ships a file of the same name, keep the copy as it is.
struct Seeding {
  std::set<std::string> kept;     // changed copies that differ from the shipped version
  std::set<std::string> updated;  // copies brought to the shipped version
  std::map<std::string, std::vector<std::string>> changedFiles;  // of each kept copy (Portal::changedFiles)
  std::map<std::string, std::vector<std::string>> userFiles;     // of each updated copy (Portal::keptFiles)
};
Seeding seedIfNeeded();
Seeding seedIfNeeded(const std::optional<std::filesystem::path>& seed, const std::filesystem::path& live);

// What a seeded copy records, and the seed folder's table of shipped versions.
inline constexpr const char* seedRecordName = ".korvani-seed";
inline constexpr const char* shippedVersionsName = "shipped-versions.txt";
// An update leaves this note in the portal (the user's files it kept, one a line) until the
// window has said it: the update may come from a headless run.
inline constexpr const char* updateNoteName = ".korvani-update";

// Seeds, then lists the live folder's portals sorted by name (plain byte order), marking
// the changed copies seeding kept and the updates not yet said in the window.
std::vector<Portal> installed();
// The window said this update: its note goes; this process keeps saying it.
void acknowledgeUpdate(const Portal& portal);

// What the window's portal list and a headless run say of a portal brought to the shipped
// version, naming the user's files it kept; none for any other.
std::optional<std::string> updatedSentence(const Portal& portal);
// What they say of a seeded portal the user changed: a newer version ships, the user's copy
// stays, and how to take the new one without losing anything of theirs; none for any other.
std::optional<std::string> changedSentence(const Portal& portal);
// Lists the portals in `live` without seeding.
std::vector<Portal> portals(const std::filesystem::path& live);

// The host after the first "https://" in a SKILL.md text, up to white space, "/", ")"
// or a double quote; none when there is none or it is empty.
std::optional<std::string> host(std::string_view skill);

// Whether the portal folder's "cli/package.json" declares dependencies that no finished
// install put in place: "cli/node_modules" is missing, or the install marker (installMarkerName
// in "cli") does not say "done". bun makes "node_modules" before the setup step ends, so a
// failed or stopped install leaves it behind.
bool dependenciesMissing(const std::filesystem::path& folder);
// Whether the portal's last install began and never finished (it failed, timed out or a quit
// stopped it) and its dependencies are still missing.
bool installFailed(const std::filesystem::path& folder);

inline constexpr const char* installMarkerName = ".korvani-install";

// The install command's arguments: "install", "--production", and "--frozen-lockfile"
// when the portal's "cli" folder ships a bun lockfile.
std::vector<std::string> installArguments(const std::filesystem::path& folder);

// "bun install" with installArguments() in the portal's "cli" folder (600 s), marked as begun
// before bun starts and as done once it succeeded. Returns true; a failed install throws
// PortalError "INSTALL_FAILED", as does one whose marker cannot be written.
bool install(const Portal& portal, std::stop_token stop = {});

// One search of one portal (each run 120 s): the tool's whole output, its meta included.
// Drops an optional flag the tool refuses and tries again (at most four runs), remembering
// the accepted flags per portal. With `searchStart`, the tool is told (in
// KORVANI_SEARCH_START) the moment `maxAgeDays` counts back from: when the run's searches
// began, not when this one does.
PortalSearchOutput search(const Portal& portal, const std::string& query, const std::string& location,
                          std::int64_t maxAgeDays, std::int64_t limit, std::int64_t radiusKm,
                          std::stop_token stop = {}, std::optional<Instant> searchStart = std::nullopt);

// The detail record of one posting, by its id or, without one, its address (120 s).
// Output that is neither a result with a title nor a search output throws the JSON
// decoding error (json::DecodingError). `portalTag` is left unset.
PortalResult detail(const Portal& portal, const std::string& idOrURL, std::stop_token stop = {});

}  // namespace PortalRunner

}  // namespace korvani

template <>
struct std::hash<korvani::Portal> {
  std::size_t operator()(const korvani::Portal& portal) const noexcept;
};

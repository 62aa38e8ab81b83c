#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The private folders a call makes for a child process (its output, an agent's working
// folder) are removed when the call ends; a process that is killed cannot do that. Each such
// folder names the process that made it, so the next start can remove the ones whose maker is
// gone: codex's output may echo the prompt, and with it the profile and the CV.
namespace korvani::LeftoverFolders {

// This process as a maker: "<pid>-<start time in clock ticks since boot>-<first 8 hex digits
// of the boot's ID>", so neither a reused PID nor a reboot passes for it.
const std::string& ownerTag();

// Whether the process a tag names runs now (a tag that cannot be read names none).
bool isRunning(std::string_view tag);

// The maker's tag in the name of a folder made as `prefix`, the tag, "-" and anything after;
// nothing for a name not made so.
std::optional<std::string> tagInName(std::string_view name, std::string_view prefix);

// The file inside a folder that names its maker, for folders whose name is fixed.
inline constexpr std::string_view ownerFileName = ".owner";

// Writes this process's tag into `folder`/.owner. Errors are ignored: the folder then ages
// out like one of an older build.
void markOwned(const std::filesystem::path& folder);

// A folder without a maker (made by an older build, or left between its making and its
// marking) counts as left over once it is older than this: longer than any call runs.
inline constexpr std::chrono::hours unmarkedAge{1};

// Removes the folders in `parent` whose names begin with `prefix` and whose maker is gone:
// the maker is the one tagInName reads when `namesMaker`, else the one in the folder's .owner
// file. Only real folders of this user are touched. Returns how many were removed; errors are
// skipped.
std::size_t sweep(const std::filesystem::path& parent, std::string_view prefix, bool namesMaker);

}  // namespace korvani::LeftoverFolders

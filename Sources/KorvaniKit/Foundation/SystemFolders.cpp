/*
 * Derives each folder from the environment at the time of the call and keeps nothing between
 * calls. The two XDG folders share one rule, which falls back to a path below home().
 */
#include "KorvaniKit/Foundation/SystemFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace korvani::folders {

namespace {

const char* nonEmpty(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  return (value && *value) ? value : nullptr;
}

std::filesystem::path xdg(const char* name, const char* fallback) {
  if (const char* value = nonEmpty(name)) {
    std::filesystem::path path(value);
    // A value of "data" is dropped and the fallback below home() is used.
    if (path.is_absolute()) return path;  // relative values are invalid and ignored
  }
  return home() / fallback;
}

}  // namespace

std::filesystem::path home() {
  if (const char* value = nonEmpty("HOME")) return value;
  // The entry belongs to the C library; the returned path holds its own copy.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path temporary() {
  if (const char* value = nonEmpty("TMPDIR")) return value;
  return "/tmp";
}

std::filesystem::path applicationSupport() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path config() { return xdg("XDG_CONFIG_HOME", ".config"); }

}  // namespace korvani::folders

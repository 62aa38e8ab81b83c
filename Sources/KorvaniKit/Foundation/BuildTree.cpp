/*
 * Decides whether a program lies in the build folder by comparing resolved paths, and gives out
 * the tools folder only if it does.
 */
#include "KorvaniKit/Foundation/BuildTree.h"


#include "KorvaniKit/Foundation/BuildInfo.h"

namespace korvani::BuildTree {

namespace fs = std::filesystem;

namespace {

// Links resolved where the path exists, so a tree reached through a link still counts.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path.lexically_normal() : result;
}

}  // namespace

fs::path runningProgram() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program;
}

bool contains(const fs::path& program) {
  if (program.empty()) return false;
  const fs::path inside = resolved(program).lexically_relative(resolved(KORVANI_BUILD_DIR));
  // Compared by whole components: for a build folder /b, /b/bin/app gives bin/app and counts,
  // /b2/app gives ../b2/app and does not, and the folder itself gives "." and does not.
  return !inside.empty() && inside != "." && *inside.begin() != "..";
}

std::optional<fs::path> toolsFolder(const fs::path& program) {
  if (!contains(program)) return std::nullopt;
  return fs::path(KORVANI_TOOLS_DIR);
}

std::optional<fs::path> toolsFolder() { return toolsFolder(runningProgram()); }

}  // namespace korvani::BuildTree

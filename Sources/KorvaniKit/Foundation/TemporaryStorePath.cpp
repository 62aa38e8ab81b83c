#include "KorvaniKit/Foundation/TemporaryStorePath.h"

#include <sys/stat.h>

#include <system_error>

#include "KorvaniKit/Foundation/SystemFolders.h"

namespace korvani::TemporaryStorePath {

namespace fs = std::filesystem;

const char* Failure::what() const noexcept {
  return "test modes require APP_STORE to name a regular file under /tmp or $TMPDIR";
}

namespace {

// "." and ".." resolved without touching links; no trailing "/" except for the root.
fs::path standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// Every symbolic link resolved, also when the last components do not exist yet: walk up
// to the deepest existing item, resolve that, and put the missing components back on.
fs::path canonicalURL(const fs::path& path) {
  fs::path current = standardized(path);
  std::vector<fs::path> missing;
  while (true) {
    struct stat attributes {};
    if (::lstat(current.c_str(), &attributes) == 0) {
      struct stat target {};
      // A dangling link could be created later to point anywhere.
      if (::stat(current.c_str(), &target) != 0) throw Failure();
      std::error_code error;
      fs::path resolved = fs::canonical(current, error);
      if (error) throw Failure();
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
      return standardized(resolved);
    }
    const fs::path parent = current.parent_path();
    if (parent == current) throw Failure();
    missing.push_back(current.filename());
    current = parent;
  }
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<fs::path> standardDirectories() { return {fs::path("/tmp"), folders::temporary()}; }

fs::path validatedURL(const std::optional<std::string>& path, const std::vector<fs::path>& temporaryDirectories) {
  if (!path || path->empty() || path->front() != '/') throw Failure();
  const fs::path candidate = canonicalURL(fs::path(*path));
  std::vector<fs::path> directories;
  directories.reserve(temporaryDirectories.size());
  for (const auto& directory : temporaryDirectories) directories.push_back(canonicalURL(directory));

  const std::string candidateText = candidate.string();
  for (const auto& directory : directories) {
    const std::string directoryText = directory.string();
    std::string prefix = directoryText;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (!startsWith(candidateText, prefix) || candidateText == directoryText) continue;

    struct stat attributes {};
    if (::lstat(candidateText.c_str(), &attributes) != 0) return candidate;
    if (!S_ISREG(attributes.st_mode)) throw Failure();
    // A second hard link may be the user's real database under another name.
    if (attributes.st_nlink != 1) throw Failure();
    return candidate;
  }
  throw Failure();
}

}  // namespace korvani::TemporaryStorePath

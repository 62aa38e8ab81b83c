#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The check that keeps the test modes (self test, headless search, screenshot tour, sample
// data) away from the user's own database: the store they name through APP_STORE must lie
// strictly inside a temporary directory and must not be a disguised path to another file
// (a symbolic link leading elsewhere, a ".." walk, a second hard link). Reads the file
// system, changes nothing, keeps no state; safe from any thread.
namespace korvani::TemporaryStorePath {

class Failure : public std::exception {
 public:
  enum class Kind { unsafePath };

  explicit Failure(Kind kind = Kind::unsafePath) : kind_(kind) {}
  Kind kind() const { return kind_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

// "/tmp" and the user's temporary folder ($TMPDIR, else /tmp), in that order.
std::vector<std::filesystem::path> standardDirectories();

// The canonical path of the store ("." and ".." resolved, every symbolic link resolved,
// also when the last components do not exist yet), or Failure::unsafePath when `path` is
// absent, empty or relative, lies outside every temporary directory or is one of them, or
// names something other than a regular file with exactly one link. A file that does not
// exist yet is accepted: the store is created there when the app opens it.
std::filesystem::path validatedURL(const std::optional<std::string>& path,
                                   const std::vector<std::filesystem::path>& temporaryDirectories);

}  // namespace korvani::TemporaryStorePath

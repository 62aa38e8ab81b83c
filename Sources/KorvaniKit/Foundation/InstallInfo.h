#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvani {

// The settings an installation ships beside its programs in share/korvani/Info.json, read
// once at start. Each one missing from the file keeps its built-in value.
struct InstallInfo {
  // The key holding the address of the maker's web service, which the release feed is asked on.
  static constexpr std::string_view serviceURLKey = "KorvaniServiceURL";

  std::optional<std::string> serviceURL;

  // What reading a file gave: its settings, and a sentence for standard error when the file
  // was there but could not be used (its usable settings are kept).
  struct Reading;

  // From the file's text; none when there is no file. Pure: reads nothing itself.
  static Reading read(const std::optional<std::string>& text);

  // Where the running program finds the file: <prefix>/share/korvani/Info.json beside the
  // installed <prefix>/bin; a program in the build tree uses the checkout's data/Info.json.
  static std::filesystem::path location(const std::filesystem::path& program);

  // This program's installation settings, read on first use; a file it cannot use is
  // reported once on standard error and the built-in values are used instead.
  static const InstallInfo& current();

  friend bool operator==(const InstallInfo&, const InstallInfo&) = default;
};

struct InstallInfo::Reading {
  InstallInfo info;
  std::optional<std::string> problem;
};

}  // namespace korvani

/*
 * Removes folders that ended processes left behind, telling a dead maker from a live one by a tag
 * of PID, start time and boot prefix. The tag sits either in the folder's name or in a marker file
 * that markOwned writes inside it. sweep reads it back from the place its caller chose, and
 * isRunning rebuilds the tag from /proc for that PID and compares the two. Folders without a tag
 * are judged by age instead.
 */
#include "KorvaniKit/Runtime/LeftoverFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "KorvaniKit/Foundation/FileDescriptor.h"

namespace korvani::LeftoverFolders {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so for a PID that no longer exists startTime
// finds no ')' and returns nothing.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::optional<unsigned long long> startTime(long pid) {
  const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // State is field 3; start time is field 22.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long ticks = 0;
  // The whole field must be digits; a partial or overflowing number counts as no start time.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

std::string bootPrefix() {
  std::string id = readSmallFile("/proc/sys/kernel/random/boot_id");
  std::string hex;
  // Dashes are skipped and letters lowered, so equal boot ids give equal prefixes.
  for (const char c : id) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
    if (hex.size() == 8) break;
  }
  return hex.size() == 8 ? hex : "00000000";
}

const std::string& currentBoot() {
  static const std::string boot = bootPrefix();
  return boot;
}

// A PID can be reused, and after a reboot even with the same start ticks; the three parts together
// tell such processes apart.
std::string tagOf(long pid, unsigned long long start) {
  return std::to_string(pid) + "-" + std::to_string(start) + "-" + currentBoot();
}

// The tag at the start of `text`: "<pid>-<start>-<8 hex>", and its length.
std::optional<std::size_t> tagLength(std::string_view text) {
  std::size_t at = 0;
  for (int part = 0; part < 2; ++part) {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == from || at >= text.size() || text[at] != '-') return std::nullopt;
    ++at;
  }
  for (int i = 0; i < 8; ++i, ++at) {
    if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
  }
  return at;
}

bool isOldEnough(const struct stat& info) {
  const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
  return std::chrono::system_clock::now() - modified >= unmarkedAge;
}

}  // namespace

const std::string& ownerTag() {
  static const std::string tag = tagOf(static_cast<long>(::getpid()), startTime(::getpid()).value_or(0));
  return tag;
}

bool isRunning(std::string_view tag) {
  const auto length = tagLength(tag);
  // Text after the tag, even a newline, makes it count as not running.
  if (!length || *length != tag.size()) return false;
  long pid = 0;
  // Parsing stops at the first '-', which leaves just the PID.
  std::from_chars(tag.data(), tag.data() + tag.size(), pid);
  const auto start = startTime(pid);
  return start && tagOf(pid, *start) == tag;
}

std::optional<std::string> tagInName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const auto length = tagLength(rest);
  // The tag must be followed by '-', so a ninth hex digit is not silently cut off.
  if (!length || *length >= rest.size() || rest[*length] != '-') return std::nullopt;
  return std::string(rest.substr(0, *length));
}

void markOwned(const fs::path& folder) {
  const fs::path file = folder / ownerFileName;
  // O_EXCL and O_NOFOLLOW leave an existing file or link untouched. If the open fails, the folder
  // stays as it was.
  const FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  const std::string& tag = ownerTag();
  [[maybe_unused]] const ssize_t written = ::write(fd.get(), tag.data(), tag.size());
}

std::size_t sweep(const fs::path& parent, std::string_view prefix, bool namesMaker) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator entries(parent, error);
  if (error) return 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat info {};
    // lstat does not follow links, so a link to a directory is skipped, as are other users'
    // folders.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;

    std::optional<std::string> tag;
    if (namesMaker) {
      tag = LeftoverFolders::tagInName(name, prefix);
    } else {
      struct stat owner {};
      const fs::path file = entry.path() / ownerFileName;
      if (::lstat(file.c_str(), &owner) == 0 && S_ISREG(owner.st_mode)) tag = readSmallFile(file);
    }
    const bool leftOver = tag ? !isRunning(*tag) : isOldEnough(info);
    if (!leftOver) continue;
    fs::remove_all(entry.path(), error);
    // A folder that could not be fully removed is not counted, and the sweep goes on.
    if (!error) ++removed;
  }
  return removed;
}

}  // namespace korvani::LeftoverFolders

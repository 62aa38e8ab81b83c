#pragma once

// One Korvani per store: two processes on one store would run two daily schedulers (two
// daily runs at the set hour) and fight over the MCP port. A launch takes an exclusive
// lock on a file beside the store ("<store>.lock") and keeps it until the process ends;
// the file names the holder's process and whether it shows a window, so a second launch
// can raise that window or say who holds the store.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "KorvaniKit/Foundation/FileDescriptor.h"

namespace korvani {

class InstanceLock {
 public:
  enum class Mode { window, headless };

  // The process that holds the store; its pid is 0 while it has not written it yet.
  struct Holder {
    pid_t pid = 0;
    Mode mode = Mode::window;
  };

  // The lock file could not be made or locked; the text is a sentence for the user.
  class Failure : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The file beside `store` that is locked.
  static std::filesystem::path fileFor(const std::filesystem::path& store);

  // Takes the lock for `store` and records this process in it, or answers the process
  // that holds it. Throws Failure when the file cannot be opened (a link in its place, a
  // file of another user, an unwritable folder).
  static std::variant<InstanceLock, Holder> claim(const std::filesystem::path& store, Mode mode);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Releases the lock and removes the file. A file left by a process that ended without
  // this (a crash) holds no lock and is taken over by the next launch.
  ~InstanceLock();

  const std::filesystem::path& file() const { return file_; }

 private:
  InstanceLock(FileDescriptor fd, std::filesystem::path file) : fd_(std::move(fd)), file_(std::move(file)) {}
  // Removes the file and closes it, when this value holds the lock.
  void release() noexcept;

  FileDescriptor fd_;
  std::filesystem::path file_;
};

// What a launch does when another process holds its store.
namespace SecondLaunch {

// A windowed launch whose store is held by a window raises it and ends with this status.
inline constexpr int raisedStatus = 0;
// Any other launch on a held store (a headless run, or any launch while a headless run
// holds it) ends with this status (EX_TEMPFAIL: try again later) after one line.
inline constexpr int busyStatus = 75;

// The one line for standard error, without its line feed.
std::string busyLine(const std::filesystem::path& store, const InstanceLock::Holder& holder);

}  // namespace SecondLaunch

}  // namespace korvani

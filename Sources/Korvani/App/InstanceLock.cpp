#include "Korvani/App/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace korvani {

namespace {

std::string reason(int error) { return std::strerror(error); }

// "<pid> window" or "<pid> headless"; pid 0 while the holder has not written it yet.
InstanceLock::Holder readHolder(int fd) {
  char text[64] = {};
  const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
  InstanceLock::Holder holder;
  if (size <= 0) return holder;
  char mode[16] = {};
  long pid = 0;
  if (std::sscanf(text, "%ld %15s", &pid, mode) == 2 && pid > 0) {
    holder.pid = static_cast<pid_t>(pid);
    holder.mode = std::strcmp(mode, "headless") == 0 ? InstanceLock::Mode::headless : InstanceLock::Mode::window;
  }
  return holder;
}

}  // namespace

std::filesystem::path InstanceLock::fileFor(const std::filesystem::path& store) {
  auto file = store;
  file += ".lock";
  return file;
}

std::variant<InstanceLock, InstanceLock::Holder> InstanceLock::claim(const std::filesystem::path& store, Mode mode) {
  const auto file = fileFor(store);
  auto failure = [&store](const std::string& why) {
    return Failure("Could not lock the store at " + store.string() + ": " + why);
  };
  // A holder removes the file as it ends: a lock taken on a file that was removed (or
  // replaced) meanwhile is taken again on the file that is there now.
  for (int attempt = 0; attempt < 10; ++attempt) {
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw failure(reason(errno) + ".");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      throw failure(file.string() + " is not a file of this user.");
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK) throw failure(reason(error) + ".");
      // The holder writes its pid right after locking; give it a moment to do so.
      Holder holder = readHolder(fd.get());
      for (int tries = 0; holder.pid == 0 && tries < 40; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder = readHolder(fd.get());
      }
      return holder;
    }
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0 || now.st_ino != info.st_ino || now.st_dev != info.st_dev) continue;
    const std::string text = std::to_string(::getpid()) + (mode == Mode::window ? " window\n" : " headless\n");
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      const int error = errno;
      ::unlink(file.c_str());
      throw failure(reason(error) + ".");
    }
    return InstanceLock(std::move(fd), file);
  }
  throw failure("it keeps changing under this launch.");
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::move(other.fd_)), file_(std::move(other.file_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    file_ = std::move(other.file_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() noexcept {
  if (!fd_) return;
  // Removed while still locked, so no later launch locks the file this one leaves.
  ::unlink(file_.c_str());
  fd_.reset();
}

namespace SecondLaunch {

std::string busyLine(const std::filesystem::path& store, const InstanceLock::Holder& holder) {
  std::string line = "Korvani is already running on " + store.string();
  if (holder.pid > 0) line += " (process " + std::to_string(holder.pid) + ")";
  line += "; this launch did not start. Try again once it has ended.";
  return line;
}

}  // namespace SecondLaunch

}  // namespace korvani

#include "KorvaniKit/Foundation/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvani {

FileDescriptor FileDescriptor::checked(int result, std::string_view what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), std::string(what));
  return FileDescriptor(result);
}

void FileDescriptor::reset(int fd) noexcept {
  const int old = fd_;
  fd_ = fd < 0 ? -1 : fd;
  // Never retried on EINTR: on Linux the descriptor is gone whatever close reports.
  if (old >= 0 && old != fd_) ::close(old);
}

int FileDescriptor::close() noexcept {
  const int fd = release();
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace korvani

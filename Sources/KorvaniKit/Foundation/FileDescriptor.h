#pragma once

#include <string_view>
#include <system_error>

namespace korvani {

// Owns one file descriptor and closes it exactly once: when it goes, when another is moved
// or reset into it, or by close(). release() hands the number over without closing it.
// Moved-from and default-made values own nothing (-1).
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  ~FileDescriptor() { reset(); }

  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // What a call that makes a descriptor gave back: its result, owned, or a
  // std::system_error carrying errno and `what` ("Could not create the wake-up event")
  // when it failed (-1).
  static FileDescriptor checked(int result, std::string_view what);

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives up ownership: the caller closes the number now.
  [[nodiscard]] int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is owned (if anything) and owns `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now; the error close(2) reported, 0 when it closed (or nothing was owned).
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace korvani

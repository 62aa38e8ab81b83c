#include "Platform/DisplayServers.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>

#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Foundation/SharedLibrary.h"

namespace korvani::platform {

namespace {

// The three entries of libxcb the check needs, opened rather than linked: only a window
// launch asks, and the window system loads the library then anyway.
struct XcbConnection;
struct Xcb {
  XcbConnection* (*connect)(const char* display, int* screen) = nullptr;
  int (*hasError)(XcbConnection* connection) = nullptr;
  void (*disconnect)(XcbConnection* connection) = nullptr;
};

Xcb openXcb() {
  const SharedLibrary library("libxcb.so.1", "X11 client library libxcb");
  Xcb xcb;
  library.find("xcb_connect", xcb.connect);
  library.find("xcb_connection_has_error", xcb.hasError);
  library.find("xcb_disconnect", xcb.disconnect);
  return xcb;
}

}  // namespace

bool x11DisplayOpens(const std::string& display) {
  if (display.empty()) return false;
  Xcb xcb;
  try {
    xcb = openXcb();
  } catch (const std::runtime_error&) {
    return false;
  }
  XcbConnection* connection = xcb.connect(display.c_str(), nullptr);
  // A failed connection is an error object of its own, freed like a live one.
  const bool opened = connection && xcb.hasError(connection) == 0;
  if (connection) xcb.disconnect(connection);
  return opened;
}

bool waylandSocketAnswers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace korvani::platform

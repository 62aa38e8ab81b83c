#include "Platform/DisplayServers.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>

#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Foundation/SharedLibrary.h"

namespace korvani::platform {

namespace {

struct XcbConnection;

}  // namespace

// The three entries of libxcb the check needs, opened rather than linked: only a window
// launch on X11 asks, and the window system loads the library then anyway.
struct X11Connection::Library {
  XcbConnection* (*connect)(const char* display, int* screen) = nullptr;
  int (*hasError)(XcbConnection* connection) = nullptr;
  void (*disconnect)(XcbConnection* connection) = nullptr;

  // Opened once; throws std::runtime_error when libxcb is missing.
  static const Library& shared() {
    static const Library library = [] {
      const SharedLibrary handle("libxcb.so.1", "X11 client library libxcb");
      Library entries;
      handle.find("xcb_connect", entries.connect);
      handle.find("xcb_connection_has_error", entries.hasError);
      handle.find("xcb_disconnect", entries.disconnect);
      return entries;
    }();
    return library;
  }
};

X11Connection::~X11Connection() { library_.disconnect(static_cast<XcbConnection*>(connection_)); }

std::unique_ptr<X11Connection> openX11Display(const std::string& display) {
  if (display.empty()) return nullptr;
  const X11Connection::Library* library = nullptr;
  try {
    library = &X11Connection::Library::shared();
  } catch (const std::runtime_error&) {
    return nullptr;
  }
  XcbConnection* connection = library->connect(display.c_str(), nullptr);
  if (!connection) return nullptr;
  // A failed connection is an error object of its own, freed like a live one.
  if (library->hasError(connection) != 0) {
    library->disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<X11Connection>(new X11Connection(*library, connection));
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

#pragma once

#include <memory>
#include <string>

// Whether a display server answers, asked before the app's window system connects to it, so
// a display that is named but cannot be used is met with a sentence instead of an abort.
namespace korvani::platform {

// An X connection made to learn that a display can be used; closed when it goes. Keep it
// until the window system has made its own: an X server with no other client (Xvfb) resets
// when its last client leaves, and a connection made meanwhile waits for the reset (a few
// hundred milliseconds).
class X11Connection {
 public:
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  struct Library;

 private:
  friend std::unique_ptr<X11Connection> openX11Display(const std::string& display);
  X11Connection(const Library& library, void* connection) : library_(library), connection_(connection) {}

  const Library& library_;
  void* connection_;
};

// An X connection to `display` (a DISPLAY value, ":0", "localhost:10.0") with the
// authorisation the user has for it (XAUTHORITY or ~/.Xauthority), as the window system
// would make it; none when it cannot be made or libxcb cannot be loaded.
std::unique_ptr<X11Connection> openX11Display(const std::string& display);

// Whether a Wayland compositor listens on the socket at `path`.
bool waylandSocketAnswers(const std::string& path);

}  // namespace korvani::platform

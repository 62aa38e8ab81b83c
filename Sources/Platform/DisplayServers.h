#pragma once

#include <string>

// Whether a display server answers, asked before the app's window system connects to it, so
// a display that is named but cannot be used is met with a sentence instead of an abort.
namespace korvani::platform {

// Whether an X connection to `display` (a DISPLAY value, ":0", "localhost:10.0") can be made
// now, with the authorisation the user has for it (XAUTHORITY or ~/.Xauthority), as the
// window system would make it. False too when libxcb cannot be loaded.
bool x11DisplayOpens(const std::string& display);

// Whether a Wayland compositor listens on the socket at `path`.
bool waylandSocketAnswers(const std::string& path);

}  // namespace korvani::platform

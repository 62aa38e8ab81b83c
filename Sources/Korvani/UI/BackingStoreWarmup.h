#pragma once

#include <QString>

class QWidget;

namespace korvani {

// A window's first frame writes every pixel of its backing store, memory that was just
// allocated: at 1,180 × 760 about 900 page faults, a third of the first frame on a virtual
// machine. Warming makes the backing store the window's size now and has the kernel back
// its pixels in one call, so the frame only draws.
namespace BackingStoreWarmup {

// Whether the platform plugin named `platform` allocates a window's pixels in a plain
// image when its backing store is sized, so they can be reached before the first paint
// ("offscreen", "xcb"). Others may make them only when painting starts (Wayland), so
// they are left alone.
bool supports(const QString& platform);

// Warms the backing store of `window`, a top-level widget that is shown (it has a native
// window) and not yet painted; call it from the window's first show event. Returns
// whether the pixels were backed; false (nothing done) on another platform, for a window
// without a backing store, or where the kernel cannot do it.
bool warm(QWidget* window);

}  // namespace BackingStoreWarmup

}  // namespace korvani

#pragma once

#include <chrono>
#include <functional>

class QWidget;

namespace korvani {

// Work that waits for a window's first frame, so that it never holds that frame up: start
// tasks, and background work whose threads would compete with the frame for the processor.
namespace FirstFrame {

// How long after the call `then` runs at the latest, exposed or not (a platform may never
// expose a window).
inline constexpr std::chrono::milliseconds grace{1000};

// Calls `then` on the GUI thread once the window of `widget` has drawn its first frame:
// posted while Qt handles that window's first expose event, which is where it draws the
// frame, so it runs right after it. Posted at once when the window is exposed already.
// Call it once the widget is shown (from its first show event). Nothing runs once
// `widget` is gone.
void after(QWidget* widget, std::function<void()> then);

// Calls `then` on the GUI thread right before the window of `widget` draws its first frame
// on screen: from its expose event, before Qt handles it, so what `then` changes is drawn in
// that frame. Nothing when the window is on screen already, has no platform window, or
// `widget` is gone first. Call it once the widget is shown (from its first show event).
void before(QWidget* widget, std::function<void()> then);

}  // namespace FirstFrame

}  // namespace korvani

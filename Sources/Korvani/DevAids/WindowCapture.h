#pragma once

// The screenshot tour's capture step: one window of the app as a PNG file, with the
// layout file of the probes on screen beside it. The picture is read from the screen
// (QScreen::grabWindow, the window as the desktop shows it); when three tries give no
// file - a Wayland session, for one, lets no program read the screen - the window's
// widgets are drawn into an image inside the app instead (QWidget::grab).

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include <qcoro/qcorotask.h>
#endif

namespace korvani::WindowCapture {

inline constexpr const char* noWindowText = "SNAPSHOT no window";
inline constexpr const char* fallbackSuffix = " (fallback: the screen could not be captured, drawn by the app)";

using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

// A sleep on a precise timer; other main-thread work runs meanwhile.
QCoro::Task<> sleep(std::chrono::milliseconds duration);

struct Options {
  Wait wait;                   // sleep() when none
  std::ostream* out = nullptr;  // standard output when none
  // Reads the window's pixels from the screen; a null pixmap when it cannot.
  // QScreen::grabWindow of the window's screen when none.
  std::function<QPixmap(QWidget&)> screenGrab;
};

// The main window: the first top-level window that is a main window (QMainWindow) and no
// sheet; visibility is not tested. None when there is none.
QWidget* mainWindow();
// A sheet: a window-modal dialog (or a Qt::Sheet window) attached to another window.
bool isSheet(const QWidget& window);

// The layout file's path: a trailing ".png" of `path` replaced by "-layout.json" (appended
// when there is none).
std::string layoutPath(const std::string& path);

// Captures `window` (none: the main window) to the PNG file at `path` and writes the
// layout file beside it. Prints "SNAPSHOT <path>", "SNAPSHOT no window", or the fallback
// line "SNAPSHOT <path>" + fallbackSuffix, each only once the picture is on disk; a
// picture that could not be written prints no line. Never throws.
QCoro::Task<> capture(std::string path, QPointer<QWidget> window, Options options = {});

}  // namespace korvani::WindowCapture

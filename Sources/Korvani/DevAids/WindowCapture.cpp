/*
 * Photographs one window into a PNG and writes its layout beside it. capture finds and raises the
 * window, waits, writes the layout, then tries the screen up to three times and finally lets the
 * widget draw itself. Success shows only as the file and a printed line, since the task returns
 * nothing. The window is held through a QPointer and tested again after each wait.
 */
#include "Korvani/DevAids/WindowCapture.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <qcoro/qcorotimer.h>

#include "Korvani/UI/Grid.h"

namespace korvani::WindowCapture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The timer lives in the coroutine's frame until it fires, and the event loop keeps running
// meanwhile.
QCoro::Task<> sleep(std::chrono::milliseconds duration) {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  timer.start(duration);
  co_await timer;
}

bool isSheet(const QWidget& window) {
  if (!window.isWindow()) return false;
  if (window.windowFlags().testFlag(Qt::Sheet) && window.windowType() == Qt::Sheet) return true;
  // A window-modal window with a parent counts as a sheet even without the sheet type.
  return window.windowModality() == Qt::WindowModal && window.parentWidget() != nullptr;
}

QWidget* mainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(widget) && !isSheet(*widget)) return widget;
  }
  return nullptr;
}

// "shots/detail-dark.png" becomes "shots/detail-dark-layout.json"; a path without the extension
// just gets the ending added.
std::string layoutPath(const std::string& path) {
  static const std::string png = ".png";
  static const std::string layout = "-layout.json";
  // Only the picture's own extension: a ".png" inside a folder name is part of the folder.
  if (path.ends_with(png)) return path.substr(0, path.size() - png.size()) + layout;
  return path + layout;
}

namespace {

QPixmap grabFromScreen(QWidget& window) {
  QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  return screen->grabWindow(window.winId());
}

bool fileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

QCoro::Task<> capture(std::string path, QPointer<QWidget> window, Options options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  const Wait wait = options.wait ? options.wait : Wait(sleep);
  const auto screenGrab = options.screenGrab ? options.screenGrab : std::function<QPixmap(QWidget&)>(grabFromScreen);

  if (!window) window = mainWindow();
  if (!window) {
    out << noWindowText << std::endl;
    co_return;
  }

  // A minimised window cannot be photographed: bring it back first.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();

  {
    auto settle = wait(250ms);
    co_await settle;
  }
  if (!window) {
    out << noWindowText << std::endl;
    co_return;
  }

  // The layout of this moment, written even when the picture then fails.
  GridProbes::shared().refresh();
  GridProbes::shared().write(layoutPath(path), {static_cast<double>(window->width()), static_cast<double>(window->height())});

  // An older picture must never pass for a new one.
  {
    std::error_code ignored;
    fs::remove(path, ignored);
  }

  // A null grab, or a save that leaves no file, uses up an attempt. Each failure is followed by
  // 500 ms, the last included, so the fallback starts after about 1.5 seconds.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (window) {
      const QPixmap pixels = screenGrab(*window);
      if (!pixels.isNull()) pixels.save(QString::fromStdString(path), "PNG");
    }
    if (fileExists(path)) {
      out << "SNAPSHOT " << path << std::endl;
      co_return;
    }
    auto pause = wait(500ms);
    co_await pause;
  }

  if (!window) co_return;
  // Renders the widget directly, without reading the screen.
  const QPixmap drawn = window->grab();
  if (drawn.isNull()) co_return;
  QByteArray data;
  {
    // Encoded in memory first, so a failed encoding leaves no file behind.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!drawn.save(&buffer, "PNG")) co_return;
  }
  if (data.isEmpty()) co_return;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) co_return;
  const auto size = static_cast<std::size_t>(data.size());
  const bool written = std::fwrite(data.constData(), 1, size, file) == size;
  // Closing flushes buffered bytes, so a full disk may show only here.
  if (std::fclose(file) != 0 || !written) {
    // Half a picture is no picture; the line would say there is one.
    std::error_code ignored;
    if (fs::is_regular_file(path, ignored)) fs::remove(path, ignored);
    co_return;
  }
  out << "SNAPSHOT " << path << fallbackSuffix << std::endl;
}

}  // namespace korvani::WindowCapture

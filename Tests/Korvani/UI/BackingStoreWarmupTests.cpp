/*
 * Checks that BackingStoreWarmup gets a window's pixel memory backed before the first frame is
 * drawn. One test covers the choice by platform name, one follows a shown window from warming to
 * its first frame, and one covers widgets with nothing to warm. The order show, warm, then event
 * loop matters, because the first frame is drawn once events run.
 */
#include "Korvani/UI/BackingStoreWarmup.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <cstddef>

#include "Support/BackingStorePages.h"

namespace korvani {
namespace {

using testing::backingStoreImage;
using testing::pagesLeftToFault;

TEST(BackingStoreWarmupTest, OnlyPlatformsThatMakeThePixelsWhenSized) {
  for (const char* platform : {"offscreen", "xcb"}) EXPECT_TRUE(BackingStoreWarmup::supports(platform)) << platform;
  for (const char* platform : {"wayland", "wayland-egl", "eglfs", "vnc", ""}) {
    EXPECT_FALSE(BackingStoreWarmup::supports(platform)) << platform;
  }
}

TEST(BackingStoreWarmupTest, AShownWindowsPixelsAreBackedBeforeItsFirstFrameWhichDrawsIntoThem) {
  ASSERT_TRUE(BackingStoreWarmup::supports(QGuiApplication::platformName()))
      << "these tests need a platform that makes a backing store's pixels when it is sized (offscreen or xcb), not "
      << QGuiApplication::platformName().toStdString();
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  // The last check looks for this colour, to show that the frame really was drawn.
  palette.setColor(QPalette::Window, QColor(200, 30, 40));
  window.setPalette(palette);
  window.resize(1180, 760);
  window.show();  // the window exists; its first frame waits for the event loop

  ASSERT_TRUE(BackingStoreWarmup::warm(&window));
  EXPECT_EQ(window.backingStore()->size(), window.size());
  const QImage* warmed = backingStoreImage(window);
  ASSERT_NE(warmed, nullptr);
  EXPECT_EQ(pagesLeftToFault(*warmed), std::size_t{0});
  // Kept only to compare addresses; constBits does not detach the image, so reading it makes no
  // copy.
  const uchar* pixels = warmed->constBits();

  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << "the window was never exposed";
  // Being exposed does not mean being painted, so the event loop gets a little longer to deliver
  // the frame.
  QTest::qWait(50);
  const QImage* drawn = backingStoreImage(window);
  ASSERT_NE(drawn, nullptr);
  // The first frame kept the warmed pixels rather than making others, and drew the window.
  EXPECT_EQ(drawn->constBits(), pixels);
  EXPECT_EQ(drawn->pixelColor(600, 400), QColor(200, 30, 40));
}

TEST(BackingStoreWarmupTest, NothingToWarmBeforeAWindowIsShownOrForAChild) {
  EXPECT_FALSE(BackingStoreWarmup::warm(nullptr));
  QWidget window;
  window.resize(300, 200);
  EXPECT_FALSE(BackingStoreWarmup::warm(&window));  // no native window, no backing store yet
  auto* child = new QWidget(&window);
  window.show();
  // The child's window is shown by now, so it is being a child that gives false.
  EXPECT_FALSE(BackingStoreWarmup::warm(child));
}

}  // namespace
}  // namespace korvani

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>

#include "Korvani/UI/SymbolStyle.h"

namespace korvani {
namespace {

std::string mappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

bool hasInk(const QIcon& icon) {
  const QImage image = icon.pixmap(16, 16).toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) return true;
    }
  }
  return false;
}

// A window with a menu bar, as the app's, drawn under the app's style: the style's own
// overflow icon came from an image file, whose reading loaded every image-format and
// icon-engine plugin before the first frame.
TEST(SymbolStyleTest, AMenuBarWindowIsDrawnWithoutLoadingImagePlugins) {
  SymbolStyle::install();
  QMainWindow window;
  window.menuBar()->addMenu("File");
  window.resize(400, 300);
  window.show();
  QCoreApplication::processEvents();
  (void)window.grab();

  const std::string mapped = mappedFiles();
  ASSERT_NE(mapped.find("libQt6Widgets"), std::string::npos) << "/proc/self/maps could not be read.";
  for (const char* folder : {"plugins/imageformats/", "plugins/iconengines/"}) {
    EXPECT_EQ(mapped.find(folder), std::string::npos) << "A plugin from " << folder << " was loaded.";
  }
  // The icons it draws itself are there; the others are still the style's.
  for (auto icon : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_LineEditClearButton}) {
    EXPECT_NE(SymbolStyle::symbolFor(icon), nullptr);
    EXPECT_TRUE(hasInk(QApplication::style()->standardIcon(icon, nullptr, window.menuBar()))) << icon;
  }
  EXPECT_EQ(SymbolStyle::symbolFor(QStyle::SP_DialogOkButton), nullptr);
}

}  // namespace
}  // namespace korvani

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/UI/AppStyle.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Support/FocusMarks.h"
#include "Support/Legibility.h"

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
TEST(AppStyleTest, AMenuBarWindowIsDrawnWithoutLoadingImagePlugins) {
  AppStyle::install();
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
    EXPECT_NE(AppStyle::symbolFor(icon), nullptr);
    EXPECT_TRUE(hasInk(QApplication::style()->standardIcon(icon, nullptr, window.menuBar()))) << icon;
  }
  EXPECT_EQ(AppStyle::symbolFor(QStyle::SP_DialogOkButton), nullptr);
}

// The app's check boxes and radio buttons, off and on, enabled and disabled, on the surfaces
// they sit on (the window and the settings card), in both appearances: the drawn-output
// check draws each indicator in every state and holds it to 3:1 against the surface.
TEST(AppStyleTest, IndicatorsStandOutFromTheirSurfaceInEveryStateAndAppearance) {
  AppStyle::install();
  for (const char* appearance : {"light", "dark"}) {
    Snapshot::setAppearance(appearance);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* page = new FormPage;
    auto* section = page->addSection("Agents");
    auto* onCard = new QCheckBox("Let agents connect while Korvani is open");
    section->addRow(onCard);
    auto* radioOff = new QRadioButton("Codex");
    auto* radioOn = new QRadioButton("Claude Code");
    radioOn->setChecked(true);
    section->addRow(radioOn);
    section->addRow(radioOff);
    auto* disabled = new QCheckBox("Include in the daily run");
    disabled->setChecked(true);
    disabled->setEnabled(false);
    section->addRow(disabled);
    layout->addWidget(page);
    layout->addWidget(new QCheckBox("Scrape once a day while the app is open"));
    Theme::themed(&window);
    window.resize(420, 320);
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const auto problems = testing::Legibility::check(window);
    EXPECT_TRUE(problems.empty()) << appearance << ":\n" << testing::Legibility::report(problems);
  }
  Snapshot::setAppearance("light");
}

// A default and a flat push button, which the platform's style draws alike with the focus and
// without, get the app's ring when Tab brings the focus, and none when a click does.
TEST(AppStyleTest, ADefaultOrFlatButtonIsRingedOnlyWhenTheKeyboardBringsTheFocus) {
  AppStyle::install();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* preferred = new QPushButton("Continue");
  preferred->setDefault(true);
  auto* flat = new QPushButton("Show steps");
  flat->setFlat(true);
  layout->addWidget(preferred);
  layout->addWidget(flat);
  Theme::themed(&window);
  window.resize(240, 120);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  testing::FocusMarks::expectNoMarkAfterAClick(window);
  testing::FocusMarks::expectEveryStopMarked(window);
}

}  // namespace
}  // namespace korvani

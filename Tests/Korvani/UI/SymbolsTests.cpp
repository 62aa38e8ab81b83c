/*
 * Draws the app's named symbols into small transparent images and judges the result pixel by
 * pixel. inkOf and clearPixelsInTheMiddle both paint through Theme::drawSymbol: the first counts
 * covered, solid and wrongly coloured pixels, the second the holes in a filled shape. The tests
 * turn those counts into rules for legibility, colour, bounds and cut-out marks. Icons from
 * Theme::symbolIcon and from the free symbolIcon are read back from their pixmaps in a similar
 * way. The thresholds leave room for antialiasing, so no symbol is compared with a stored picture.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <string>
#include <vector>

#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/UI/Theme.h"

namespace korvani {
namespace {

// Every symbol name the app's views ask for.
const std::vector<std::string> kViewSymbols = {
    "antenna.radiowaves.left.and.right",
    "arrow.clockwise",
    "arrow.down.circle",
    "arrow.right",
    "arrow.up.right.square",
    "bolt",
    "brain",
    "calendar",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "chevron.right",
    "chevron.up",
    "chevron.up.chevron.down",
    "circle",
    "circle.badge.questionmark",
    "circle.dotted",
    "clock",
    "clock.arrow.circlepath",
    "clock.badge.exclamationmark",
    "doc.on.doc",
    "doc.text",
    "document.on.document",
    "dot.radiowaves.left.and.right",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "gearshape",
    "globe",
    "line.3.horizontal.decrease.circle",
    "line.3.horizontal.decrease.circle.fill",
    "magnifyingglass",
    "mappin.and.ellipse",
    "minus",
    "nosign",
    "person.text.rectangle",
    "play.fill",
    "plus",
    "powerplug.portrait",
    "safari",
    "sidebar.right",
    "sparkles",
    "square.and.arrow.down",
    "terminal",
    "wifi.slash",
    "xmark",
    "xmark.circle",
    "xmark.circle.fill",
};

// What inkOf measured in one drawing; bounds stays a null rect when nothing was painted.
struct Ink {
  int touched = 0;  // pixels with any coverage
  int solid = 0;    // pixels at least half covered
  // Pixels with alpha 64 or more whose red, green or blue is over 12 away from the asked colour.
  int offColour = 0;
  QRect bounds;
};

// Draws the symbol into a transparent square, inset by a margin so ink outside the rect shows up.
Ink inkOf(const std::string& name, int side, const QColor& colour, int margin = 4) {
  // With side 16 and margin 4 the image is 24 px wide and the symbol's own pixels are 4 to 19,
  // which leaves 4 px on each side to catch spilled ink.
  QImage image(side + 2 * margin, side + 2 * margin, QImage::Format_ARGB32);
  // A new QImage holds uninitialised memory; without the fill, leftover bytes could count as ink.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is read.
    QPainter painter(&image);
    Theme::drawSymbol(painter, name, QRectF(margin, margin, side, side), colour);
  }
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() == 0) continue;
      ++ink.touched;
      // Uniting a null rect with the first pixel gives that pixel, so bounds ends as the smallest
      // rect around all ink, however faint.
      ink.bounds |= QRect(x, y, 1, 1);
      if (pixel.alpha() >= 128) ++ink.solid;
      // Faint edge pixels lose precision when un-premultiplied; judge the colour where it is laid on thick.
      if (pixel.alpha() >= 64 && (std::abs(pixel.red() - colour.red()) > 12 ||
                                  std::abs(pixel.green() - colour.green()) > 12 ||
                                  std::abs(pixel.blue() - colour.blue()) > 12)) {
        ++ink.offColour;
      }
    }
  }
  return ink;
}

TEST(Symbols, EveryNameTheViewsUseIsDrawnInItsColourInsideItsRect) {
  // A symbol drawn in black would miss this red by 79, far over the 12 that inkOf allows.
  const QColor colour(0x4F, 0x68, 0x57);
  for (const std::string& name : kViewSymbols) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Theme::hasSymbol(name));
    for (int side : {16, 24}) {
      SCOPED_TRACE(side);
      // Side 16 needs at least 256 / 24 = 10 solid pixels, side 24 needs 24. The allowed bounds
      // run from pixel 3 to side + 4, one pixel beyond the rect at each edge.
      const Ink ink = inkOf(name, side, colour);
      // Legible: a real share of the square is laid on thick, not a few grey specks.
      EXPECT_GE(ink.solid, side * side / 24);
      EXPECT_EQ(ink.offColour, 0);
      // Nothing spills more than the antialiased edge beyond the given rect.
      EXPECT_TRUE(QRect(3, 3, side + 2, side + 2).contains(ink.bounds)) << ink.bounds.x() << "," << ink.bounds.y()
                                                                       << " " << ink.bounds.width() << "x"
                                                                       << ink.bounds.height();
    }
  }
}

// Clear pixels in the middle third of a 24 px rendering: where a filled symbol cuts out its mark.
int clearPixelsInTheMiddle(const std::string& name) {
  QImage image(24, 24, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    Theme::drawSymbol(painter, name, QRectF(0, 0, 24, 24), Qt::black);
  }
  int clear = 0;
  // The window is 8 by 8 pixels, so the count lies between 0 and 64.
  for (int y = 8; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) clear += image.pixelColor(x, y).alpha() < 64 ? 1 : 0;
  }
  return clear;
}

TEST(Symbols, FilledVariantsAreSolidWithTheirMarkCutOut) {
  // A filled variant must not fall back to the outline, nor lose its cut-out mark to a solid blot.
  const QColor colour(Qt::black);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"checkmark.circle", "checkmark.circle.fill"},
      {"xmark.circle", "xmark.circle.fill"},
      {"exclamationmark.triangle", "exclamationmark.triangle.fill"},
      {"line.3.horizontal.decrease.circle", "line.3.horizontal.decrease.circle.fill"},
  };
  for (const auto& [outline, filled] : pairs) {
    SCOPED_TRACE(filled);
    // An outline with 100 solid pixels asks for at least 126 in the filled form, as 100 * 5 / 4 =
    // 125 must be exceeded. Were the outline drawn for both names, the counts would be equal and
    // this would fail.
    EXPECT_GT(inkOf(filled, 24, colour).solid, inkOf(outline, 24, colour).solid * 5 / 4);
    // Of the 64 middle pixels 6 to 48 must be clear: fewer means the mark has closed up, more
    // means the body around it is missing.
    EXPECT_GE(clearPixelsInTheMiddle(filled), 6);
    EXPECT_LE(clearPixelsInTheMiddle(filled), 48);
  }
}

TEST(Symbols, UnknownNamesAndEmptyRectsDrawNothing) {
  // Names must match exactly: another case, a trailing blank or an extra suffix makes a known name
  // unknown.
  for (const std::string name : {"", "not.a.symbol", "checkmark.circle.fill.extra", "Plus", "globe "}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Theme::hasSymbol(name));
    EXPECT_EQ(inkOf(name, 24, Qt::black).touched, 0);
    EXPECT_TRUE(Theme::symbolIcon(name, Qt::black, 16).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32)
                    .pixelColor(8, 8)
                    .alpha() == 0);
  }
  QImage image(24, 24, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    // One zero side is enough to make the rect empty, although its height is still 16.
    Theme::drawSymbol(painter, "plus", QRectF(4, 4, 0, 16), Qt::black);
  }
  EXPECT_EQ(image, [] {
    QImage blank(24, 24, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    return blank;
  }());
}

TEST(Symbols, SymbolIconCarriesTheSymbolAtTheAskedSize) {
  const QColor colour(0xC0, 0x30, 0x30);
  const QIcon icon = Theme::symbolIcon("gearshape", colour, 20);
  ASSERT_FALSE(icon.isNull());
  const QImage image = icon.pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(image.width(), 20);
  int solid = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() >= 200) {
        ++solid;
        EXPECT_NEAR(pixel.red(), colour.red(), 8);
        EXPECT_NEAR(pixel.green(), colour.green(), 8);
      }
    }
  }
  // The colour checks above run only for pixels with alpha 200 or more; without this count an icon
  // with no ink would pass them.
  EXPECT_GT(solid, 20);
}

TEST(Symbols, SettingsAndSearchIconsAreDrawnNotBorrowedFromTheDesktop) {
  // The names the settings tabs, their status lines and the search form put on buttons and labels.
  const QColor colour(0x20, 0x60, 0xA0);
  for (const std::string name : {"gearshape", "brain", "powerplug.portrait", "arrow.down.circle", "checkmark.circle",
                                 "xmark.circle", "exclamationmark.triangle", "exclamationmark.triangle.fill",
                                 "antenna.radiowaves.left.and.right", "dot.radiowaves.left.and.right", "arrow.clockwise",
                                 "document.on.document", "plus", "clock.arrow.circlepath", "chevron.right",
                                 "mappin.and.ellipse", "globe", "circle", "checkmark.circle.fill"}) {
    SCOPED_TRACE(name);
    const QIcon icon = symbolIcon(name, colour, 16);
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    bool inColour = false;
    for (int y = 0; y < image.height() && !inColour; ++y) {
      for (int x = 0; x < image.width() && !inColour; ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // One nearly opaque pixel with blue 151 to 169 and red 23 to 41 is enough, and it ends
        // both loops. Black, white or grey icons cannot match, since their red and blue are equal.
        inColour = pixel.alpha() > 200 && std::abs(pixel.blue() - colour.blue()) < 10 &&
                   std::abs(pixel.red() - colour.red()) < 10;
      }
    }
    EXPECT_TRUE(inColour);
  }
  // The free function answers an unknown name with a null icon, so a caller can test for it.
  EXPECT_TRUE(symbolIcon("no.such.symbol", colour, 16).isNull());
}

}  // namespace
}  // namespace korvani

/*
 * Checks the app's colours, the two-crescent mark and the small widgets built from them. Colour
 * tests resolve an AppColor for an appearance and a palette and compare it with a fixed value; the
 * two palettes below stand for a light and a dark window throughout. Shape tests measure the
 * bounds of both crescents together. Widget tests grab widgets that are never shown and sample
 * single pixels, so the sampled points depend on the sizes set just before.
 */
#include "Korvani/UI/Brand.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainterPath>

#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/Chips.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

// QColor::rgb() sets the top byte to 0xFF, so #0A0A0A arrives as 0xFF0A0A0A and is masked to
// 0x0A0A0A to match the tables. Transparency is lost here, so tests that care about it read alpha
// separately.
std::uint32_t rgbOf(const QColor& colour) { return static_cast<std::uint32_t>(colour.rgb()) & 0xFFFFFFu; }

// Roles other than these two keep the application's values.
QPalette paletteWithWindow(const QColor& window, const QColor& text) {
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  return palette;
}

// The window colours lie far apart in lightness, which is what Theme::isDark has to tell from a
// palette.
const QPalette lightPalette = paletteWithWindow(QColor(0xF0, 0xF0, 0xF0), Qt::black);
const QPalette darkPalette = paletteWithWindow(QColor(0x20, 0x20, 0x20), Qt::white);

struct BrandCase {
  const char* name;
  AppColor colour;
  std::uint32_t light;
  std::uint32_t dark;
};

TEST(BrandColours, EveryBrandColourHasItsLightAndDarkValue) {
  const std::vector<BrandCase> cases = {
      {"bg", Brand::bg, 0xFAFAFA, 0x0A0A0A},
      {"card", Brand::card, 0xFFFFFF, 0x141414},
      {"line", Brand::line, 0xE5E5E5, 0x262626},
      {"editorPage", Brand::editorPage, 0xFAFAFA, 0x000000},
      {"fg", Brand::fg, 0x0A0A0A, 0xFAFAFA},
      {"fg2", Brand::fg2, 0x404040, 0xD4D4D4},
      {"muted", Brand::muted, 0x737373, 0xA3A3A3},
      {"chip", Brand::chip, 0xF5F5F5, 0x1F1F1F},
      {"chipLine", Brand::chipLine, 0xE5E5E5, 0x2E2E2E},
      {"ringTrack", Brand::ringTrack, 0xF5F5F5, 0x262626},
      {"green", Brand::green, 0x16A34A, 0x4ADE80},
      {"amber", Brand::amber, 0xB45309, 0xFBBF24},
      {"amberSoft", Brand::amberSoft, 0xFFFBEB, 0x3A2E12},
      {"red", Brand::red, 0xB91C1C, 0xF87171},
      {"redSoft", Brand::redSoft, 0xFEF2F2, 0x3A1A1A},
      {"markMint", Brand::markMint, 0x2AF0AE, 0x4CF5C0},
      {"markMintDeep", Brand::markMintDeep, 0x08EBA0, 0x2AF0AE},
      {"markInk", Brand::markInk, 0x0A3927, 0xF7FAF8},
      {"markInkDeep", Brand::markInkDeep, 0x002C1E, 0xD8E0DC},
  };
  for (const BrandCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rgbOf(c.colour.resolve(Appearance::light, lightPalette)), c.light);
    EXPECT_EQ(rgbOf(c.colour.resolve(Appearance::dark, darkPalette)), c.dark);
    // Two-value colours follow the plain look under increased contrast.
    EXPECT_EQ(rgbOf(c.colour.resolve(Appearance::increasedContrastLight, lightPalette)), c.light);
    EXPECT_EQ(rgbOf(c.colour.resolve(Appearance::increasedContrastDark, darkPalette)), c.dark);
    // rgbOf hides alpha, so opacity needs its own check.
    EXPECT_EQ(c.colour.resolve(Appearance::dark, darkPalette).alpha(), 255);
  }
}

TEST(BrandColours, PaletteColoursFollowTheirAppearanceTable) {
  struct Case {
    const char* name;
    AppColor colour;
    Appearance appearance;
    std::uint32_t expected;
  };
  // Selection has four separate values, accentText repeats its plain pair under increased
  // contrast, and onAccent is white in both rows shown.
  const std::vector<Case> cases = {
      {"selection light", Palette::selectionBackground, Appearance::light, 0xECECEC},
      {"selection dark", Palette::selectionBackground, Appearance::dark, 0x3D3D3D},
      {"selection contrast light", Palette::selectionBackground, Appearance::increasedContrastLight, 0xDCDCDC},
      {"selection contrast dark", Palette::selectionBackground, Appearance::increasedContrastDark, 0x505050},
      {"accentText light", Palette::accentText, Appearance::light, 0x4F6857},
      {"accentText dark", Palette::accentText, Appearance::dark, 0xA6B9AB},
      {"accentText contrast light", Palette::accentText, Appearance::increasedContrastLight, 0x4F6857},
      {"accentText contrast dark", Palette::accentText, Appearance::increasedContrastDark, 0xA6B9AB},
      {"accent light", Palette::accent, Appearance::light, 0x637D6B},
      {"accent dark", Palette::accent, Appearance::dark, 0x637D6B},
      {"onAccent light", Palette::onAccent, Appearance::light, 0xFFFFFF},
      {"onAccent dark", Palette::onAccent, Appearance::increasedContrastDark, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The light palette is passed even for dark rows, so the value must follow the appearance
    // argument and not the palette.
    EXPECT_EQ(rgbOf(c.colour.resolve(c.appearance, lightPalette)), c.expected);
  }
}

TEST(BrandColours, OnlyTheLowTwentyFourBitsAreRead) {
  const AppColor plain = Brand::dynamic(0x123456, 0x654321);
  const AppColor topByte = Brand::dynamic(0xFF123456, 0xAB654321);
  for (Appearance appearance : {Appearance::light, Appearance::dark, Appearance::increasedContrastDark}) {
    // Compares whole colours, alpha included: the 0xAB in 0xAB654321 must neither alter the colour
    // nor make it translucent.
    EXPECT_EQ(topByte.resolve(appearance, lightPalette), plain.resolve(appearance, lightPalette));
  }
  EXPECT_EQ(topByte.resolve(Appearance::light, lightPalette).alpha(), 255);
  // The arguments run light, dark, increased contrast light, increased contrast dark. The third,
  // 0x03000003, reads back as 0x000003 once its top byte is dropped.
  const AppColor four = AppColor::dynamic(0x01000001, 0x02000002, 0x03000003, 0x04000004);
  EXPECT_EQ(four.rgb(Appearance::increasedContrastLight), 0x000003u);
  EXPECT_EQ(four.rgb(Appearance::increasedContrastDark), 0x000004u);
}

TEST(BrandColours, SystemColoursComeFromThePaletteOfTheMoment) {
  EXPECT_EQ(Palette::label.resolve(Appearance::light, lightPalette), QColor(Qt::black));
  EXPECT_EQ(Palette::label.resolve(Appearance::dark, darkPalette), QColor(Qt::white));
  // The hover colour is the palette's text colour at six percent: black on light, white on dark.
  // The tolerance leaves room for rounding alpha to eight bits, where 15 / 255 is 0.0588.
  const QColor hoverLight = Palette::hoverBackground.resolve(Appearance::light, lightPalette);
  const QColor hoverDark = Palette::hoverBackground.resolve(Appearance::dark, darkPalette);
  EXPECT_EQ(rgbOf(hoverLight), 0x000000u);
  EXPECT_EQ(rgbOf(hoverDark), 0xFFFFFFu);
  EXPECT_NEAR(hoverLight.alphaF(), 0.06, 0.005);
  EXPECT_NEAR(hoverDark.alphaF(), 0.06, 0.005);
  EXPECT_EQ(SystemColor::clear.resolve(Appearance::light, lightPalette).alpha(), 0);
}

TEST(BrandColours, AWidgetResolvesByTheLightnessOfItsWindowColour) {
  QWidget widget;
  widget.setPalette(darkPalette);
  EXPECT_TRUE(Theme::isDark(widget.palette()));
  EXPECT_EQ(rgbOf(Brand::card.resolve(&widget)), 0x141414u);
  // The same widget changes its answer as soon as its palette does, so a colour is worked out at
  // the time of the call.
  widget.setPalette(lightPalette);
  EXPECT_FALSE(Theme::isDark(widget.palette()));
  EXPECT_EQ(rgbOf(Brand::card.resolve(&widget)), 0xFFFFFFu);
  // The first argument is dark and the second is increased contrast.
  EXPECT_EQ(Theme::appearance(true, true), Appearance::increasedContrastDark);
  EXPECT_EQ(Theme::appearance(false, true), Appearance::increasedContrastLight);
}

TEST(BrandColours, ThemedWindowsUseTheAccentForHighlightsAndLinks) {
  QWidget window;
  Theme::themed(&window);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(rgbOf(window.palette().color(group, QPalette::Highlight)), 0x637D6Bu);
    EXPECT_EQ(rgbOf(window.palette().color(group, QPalette::Link)), 0x637D6Bu);
    EXPECT_EQ(rgbOf(window.palette().color(group, QPalette::HighlightedText)), 0xFFFFFFu);
  }
  // The child is given no theme of its own; it inherits the highlight from its parent.
  QWidget child(&window);
  EXPECT_EQ(rgbOf(child.palette().color(QPalette::Highlight)), 0x637D6Bu);
}

TEST(BrandColours, ScoreTonesSplitAtSixtyAndFortyFive) {
  // Each limit is tested from both sides: 60 is green and 59 amber, 45 is amber and 44 red. Scores
  // outside 0 to 100 fall into the outer bands instead of failing.
  const std::vector<std::pair<int, const AppColor*>> cases = {
      {150, &Brand::green}, {100, &Brand::green}, {60, &Brand::green}, {59, &Brand::amber},
      {45, &Brand::amber},  {44, &Brand::red},    {0, &Brand::red},    {-5, &Brand::red},
  };
  for (const auto& [score, expected] : cases) {
    SCOPED_TRACE(score);
    // The light values of green, amber and red all differ, so comparing one appearance is enough
    // to tell the tones apart.
    EXPECT_EQ(Brand::scoreTone(score).rgb(Appearance::light), expected->rgb(Appearance::light));
  }
}

// ---- The mark ----

TEST(BrandMarkShape, AWideRectangleDrawsTheMarkAtFullHeightCentredHorizontally) {
  // The mark's own proportions are 760 by 474. Height is the limit here, so the scale is 237 / 474
  // = 0.5 and the width 760 × 0.5 = 380. The 620 left over is split evenly: left is 310 and right
  // 690.
  const QRectF rect(0, 0, 1000, 237);  // 237 = 474 / 2
  const QRectF bounds = Crescent::path(rect, false).boundingRect().united(Crescent::path(rect, true).boundingRect());
  EXPECT_NEAR(bounds.height(), 237, 0.5);
  EXPECT_NEAR(bounds.width(), 380, 0.5);
  EXPECT_NEAR(bounds.left(), 1000 - bounds.right(), 0.5);
}

TEST(BrandMarkShape, ATallRectangleDrawsTheMarkAtFullWidthCentredVertically) {
  // Now width is the limit: 380 / 760 = 0.5 gives a height of 237. The rectangle runs from y = 20
  // to 620, so 363 is left over, 181.5 on each side. The offset origin also shows that the mark
  // moves with its rectangle.
  const QRectF rect(10, 20, 380, 600);
  const QRectF bounds = Crescent::path(rect, false).boundingRect().united(Crescent::path(rect, true).boundingRect());
  EXPECT_NEAR(bounds.width(), 380, 0.5);
  EXPECT_NEAR(bounds.height(), 237, 0.5);
  EXPECT_NEAR(bounds.top() - 20, 620 - bounds.bottom(), 0.5);
}

TEST(BrandMarkShape, AnEmptyRectangleGivesAnEmptyMark) {
  EXPECT_TRUE(Crescent::path(QRectF(0, 0, 0, 100), false).isEmpty());
  EXPECT_TRUE(Crescent::path(QRectF(0, 0, 100, 0), true).isEmpty());
}

TEST(BrandMarkShape, TheCrescentsLeaveTheLensBetweenThemEmpty) {
  // At this size the scale is 1, so the coordinates below are the mark's own.
  const QRectF rect(0, 0, 760, 474);
  const QPainterPath leading = Crescent::path(rect, false);
  const QPainterPath trailing = Crescent::path(rect, true);
  // The circles overlap from x = 286 to 474; the lens centre is empty in both crescents.
  const QPointF lens(380, 237);
  EXPECT_FALSE(leading.contains(lens));
  EXPECT_FALSE(trailing.contains(lens));
  // x = 100 lies left of the overlap and x = 660 right of it, so each point belongs to one
  // crescent alone.
  EXPECT_TRUE(leading.contains(QPointF(100, 237)));
  EXPECT_TRUE(trailing.contains(QPointF(660, 237)));
  EXPECT_FALSE(leading.contains(QPointF(660, 237)));
  // The crescents meet at the tips of the lens, so a sliver under one unit wide is allowed where a
  // truly empty path might not result.
  EXPECT_LT(leading.intersected(trailing).boundingRect().width(), 1.0);
}

// ---- Smoke renders ----

QColor pixelAt(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

TEST(BrandWidgets, CardsChipsAndLabelsRenderInBothAppearances) {
  testing::TemporaryFolder folder;
  for (const QPalette* palette : {&lightPalette, &darkPalette}) {
    const bool dark = palette == &darkPalette;
    QWidget root;
    root.setPalette(*palette);
    // The card belongs to root, which deletes it at the end of each pass and hands down its
    // palette.
    auto* card = new BrandCard(16, &root);
    card->contentLayout()->addWidget(new QLabel(QStringLiteral("Inside")));
    card->resize(200, 100);
    const QImage cardImage = card->grab().toImage();
    ASSERT_TRUE(cardImage.save(QString::fromStdString((folder / (dark ? "card-dark.png" : "card.png")).string())));
    // Eight pixels in is within the 16 pixel padding, so the sample hits the card's fill and not
    // the label.
    EXPECT_EQ(rgbOf(pixelAt(cardImage, 8, 50)), dark ? 0x141414u : 0xFFFFFFu);
    EXPECT_EQ(card->contentLayout()->contentsMargins(), QMargins(16, 16, 16, 16));

    // Declared after root, so it is destroyed first and leaves its parent; root then has no stack
    // object to delete.
    BrandChip chip(QStringLiteral("Remote"), std::string("magnifyingglass"), std::nullopt, &root);
    chip.resize(chip.sizeHint());
    const QImage chipImage = chip.grab().toImage();
    ASSERT_FALSE(chipImage.isNull());
    // The top middle pixel falls on the chip's outline, and the one below, three pixels in at half
    // height, on its fill before the text begins.
    EXPECT_EQ(rgbOf(pixelAt(chipImage, chipImage.width() / 2, 0)), dark ? 0x2E2E2Eu : 0xE5E5E5u);
    EXPECT_EQ(rgbOf(pixelAt(chipImage, 3, chipImage.height() / 2)), dark ? 0x1F1F1Fu : 0xF5F5F5u);

    PageLabel label("matches", Palette::accent, 14, &root);
    label.resize(label.sizeHint());
    ASSERT_FALSE(label.grab().toImage().isNull());
  }
}

TEST(BrandWidgets, AChipWithoutSymbolLeavesNoGapAndDefaultsToTheMutedTone) {
  BrandChip plain(QStringLiteral("Remote"));
  BrandChip withSymbol(QStringLiteral("Remote"), std::string("magnifyingglass"));
  EXPECT_EQ(plain.tone().rgb(Appearance::light), Brand::muted.rgb(Appearance::light));
  const QFontMetricsF metrics(plain.font());
  // Without a symbol the width is the text plus 16 pixels, rounded up. Taking off 1e-9 keeps
  // floating-point noise from costing a pixel: 57.0000000001 gives 57, not 58.
  EXPECT_EQ(plain.sizeHint().width(),
            static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("Remote")) + 16 - 1e-9)));
  EXPECT_GT(withSymbol.sizeHint().width(), plain.sizeHint().width() + 4);
  BrandChip toned(QStringLiteral("Closed"), std::nullopt, Brand::red);
  EXPECT_EQ(toned.tone().rgb(Appearance::dark), Brand::red.rgb(Appearance::dark));
}

TEST(BrandWidgets, PageLabelsNameTheirPageAndOnlyTheMatchesPageUsesTheMarkHeight) {
  EXPECT_EQ(PageLabel::title("matches"), QStringLiteral("Matches"));
  EXPECT_EQ(PageLabel::title("searches"), QStringLiteral("Searches"));
  EXPECT_EQ(PageLabel::title("profile"), QStringLiteral("Profile"));
  EXPECT_EQ(PageLabel::symbol("searches"), std::optional<std::string>("magnifyingglass"));
  EXPECT_EQ(PageLabel::symbol("profile"), std::optional<std::string>("person.text.rectangle"));
  // The symbol names returned above must also be ones the theme knows.
  EXPECT_TRUE(Theme::hasSymbol("magnifyingglass"));
  EXPECT_TRUE(Theme::hasSymbol("person.text.rectangle"));

  PageLabel small("searches", Palette::label, 10);
  PageLabel large("searches", Palette::label, 40);
  // The height argument has no effect on this page, so 10 and 40 give the same size.
  EXPECT_EQ(small.sizeHint(), large.sizeHint());
  PageLabel markSmall("matches", Palette::label, 10);
  PageLabel markLarge("matches", Palette::label, 40);
  EXPECT_GE(markLarge.sizeHint().height(), 40);
  // Any fixed width cancels out in the difference. The mark is 760 / 474, about 1.6 times as wide
  // as high, so 30 more in height adds about 48; the limit of 45 leaves room for rounding.
  EXPECT_GT(markLarge.sizeHint().width() - markSmall.sizeHint().width(), 45);  // about 1.6 × 30
}

}  // namespace
}  // namespace korvani

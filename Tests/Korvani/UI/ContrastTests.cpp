#include "Korvani/UI/Contrast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvani {
namespace {

QColor hex(const char* name) { return QColor(QString::fromLatin1(name)); }

double hueDistance(const QColor& a, const QColor& b) {
  const double d = std::abs(a.toHsl().hslHueF() - b.toHsl().hslHueF());
  return std::min(d, 1.0 - d) * 360;
}

TEST(Contrast, RatiosFollowTheReadingStandard) {
  EXPECT_NEAR(Contrast::ratio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(Contrast::ratio(Qt::white, Qt::white), 1.0, 1e-9);
  EXPECT_NEAR(Contrast::ratio(hex("#16A34A"), Qt::white), 3.30, 0.01);
  EXPECT_NEAR(Contrast::ratio(hex("#737373"), hex("#ECECEC")), 4.01, 0.01);
  EXPECT_EQ(Contrast::over(QColor(0, 0, 0, 128), Qt::white), QColor(127, 127, 127));
}

// The design's tones where they fall short as text, in both appearances: each becomes the
// nearest tone of its hue that reads, darker on light surfaces and lighter on dark ones.
TEST(Contrast, AToneThatDoesNotReadMovesTheLeastWayThatDoes) {
  struct Case {
    const char* tone;
    const char* background;
    bool darker;
  };
  const std::vector<Case> cases = {
      {"#16A34A", "#FFFFFF", true},   // green "Pass" on a card
      {"#737373", "#ECECEC", true},   // muted line of a selected row
      {"#16A34A", "#F5F5F5", true},   // green chip text on the chip fill
      {"#B91C1C", "#CDCDCD", true},   // red status on a setup panel
      {"#F87171", "#3C3C3C", false},  // the same in the dark
      {"#A3A3A3", "#3D3D3D", false},  // muted on the dark selection
  };
  for (const auto& c : cases) {
    const QColor tone = hex(c.tone), background = hex(c.background);
    ASSERT_LT(Contrast::ratio(tone, background), Contrast::text) << c.tone << " on " << c.background;
    const QColor text = Contrast::readableText(tone, background);
    SCOPED_TRACE(std::string(c.tone) + " on " + c.background + " became " + text.name().toStdString());
    EXPECT_GE(Contrast::ratio(text, background), Contrast::text);
    // A little past the level, for the paler edges of strokes, and no further.
    EXPECT_GE(Contrast::ratio(text, background), Contrast::text * Contrast::strokeAllowance);
    EXPECT_LT(Contrast::ratio(text, background), Contrast::text * Contrast::strokeAllowance + 0.15)
        << "moved further than needed";
    EXPECT_EQ(text.lightness() < tone.lightness(), c.darker);
    EXPECT_EQ(text.alpha(), 255);
    if (tone.toHsl().hslSaturationF() > 0.05) {
      EXPECT_LT(hueDistance(text, tone), 3.0) << "keeps its hue";
    }
  }
}

TEST(Contrast, AToneThatReadsIsKeptAsItIs) {
  // Red on white reads already; a translucent grey that reads keeps its alpha.
  EXPECT_EQ(Contrast::readableText(hex("#B91C1C"), Qt::white), hex("#B91C1C"));
  QColor secondary(0, 0, 0);
  secondary.setAlphaF(0.62f);
  EXPECT_EQ(Contrast::readableText(secondary, hex("#EFEFEF")), secondary);
  // One too faint to read becomes an opaque grey that does.
  QColor faint(0, 0, 0);
  faint.setAlphaF(0.3f);
  const QColor read = Contrast::readableText(faint, hex("#EFEFEF"));
  EXPECT_EQ(read.alpha(), 255);
  EXPECT_GE(Contrast::ratio(read, hex("#EFEFEF")), Contrast::text);
}

TEST(Contrast, AFillGivesWayForTheTextOnIt) {
  const QColor accent = hex("#637D6B");
  const QColor fill = Contrast::readableFill(accent, Qt::white);
  EXPECT_GE(Contrast::ratio(Qt::white, fill), Contrast::text);
  EXPECT_LT(fill.lightness(), accent.lightness());
  EXPECT_LT(hueDistance(fill, accent), 3.0);
  EXPECT_LE(accent.lightness() - fill.lightness(), 6) << "only just darker: " << fill.name().toStdString();
}

TEST(Contrast, WhereNoToneOfTheHueReadsTheFurthestIsGiven) {
  // Nothing reaches 15:1 against mid grey: black, the furthest on its darker side, is given.
  const QColor text = Contrast::readableText(hex("#808080"), hex("#777777"), 15.0);
  EXPECT_EQ(text, QColor(Qt::black));
}

}  // namespace
}  // namespace korvani

/*
 * Tests the score ring and the fit bar in two ways: through static functions that map a score to
 * progress, tone, text and sizes, and through real widgets whose animation state and painted
 * pixels are read back. Colours are compared as light-appearance RGB numbers, so the rendering
 * checks rely on the widgets painting in that appearance.
 */
#include "Korvani/UI/ScoreRing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

// Runs an event loop for the given time, so that timers, animations and repaints go on; a plain
// sleep would hold them all up.
void wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

std::uint32_t light(const AppColor& colour) { return colour.rgb(Appearance::light); }

TEST(ScoreRingRules, ProgressToneAndNumberFollowTheScore) {
  struct Case {
    std::optional<int> score;
    bool muted;
    double progress;
    std::optional<std::uint32_t> arc;
    const char* number;
  };
  // The pairs sit on the tone limits: 44 is red, 45 amber, 59 still amber, 60 green. Out-of-range
  // scores clamp the arc but not the text, so 150 gives a full arc and reads "150". Muting
  // replaces the arc's tone; with no score there is no arc at all.
  const std::vector<Case> cases = {
      {59, false, 0.59, light(Brand::amber), "59"},
      {60, false, 0.60, light(Brand::green), "60"},
      {45, false, 0.45, light(Brand::amber), "45"},
      {44, false, 0.44, light(Brand::red), "44"},
      {100, false, 1.0, light(Brand::green), "100"},
      {150, false, 1.0, light(Brand::green), "150"},
      {-5, false, 0.0, light(Brand::red), "-5"},
      {85, true, 0.85, light(Brand::muted), "85"},
      {std::nullopt, false, 0.0, std::nullopt, "\u2013"},
      {std::nullopt, true, 0.0, std::nullopt, "\u2013"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    if (c.score) {
      EXPECT_DOUBLE_EQ(ScoreRing::progress(*c.score), c.progress);
    }
    const auto arc = ScoreRing::arcTone(c.score, c.muted);
    // Both must agree on having a tone before c.arc is dereferenced below.
    ASSERT_EQ(arc.has_value(), c.arc.has_value());
    if (arc) {
      EXPECT_EQ(light(*arc), *c.arc);
    }
    EXPECT_EQ(ScoreRing::numberText(c.score), QString::fromUtf8(c.number));
    // The number stays in the foreground tone whenever there is a score, muted or not.
    EXPECT_EQ(light(ScoreRing::numberTone(c.score)), c.score ? light(Brand::fg) : light(Brand::muted));
  }
}

TEST(ScoreRingRules, SizesAndAccessibility) {
  EXPECT_EQ(ScoreRing::metrics(ScoreRing::Size::medium).diameter, 40);
  EXPECT_EQ(ScoreRing::metrics(ScoreRing::Size::large).strokeWidth, 5);
  EXPECT_EQ(ScoreRing::metrics(ScoreRing::Size::extraLarge).fontSize, 24);
  EXPECT_EQ(ScoreRing::font(ScoreRing::Size::extraLarge).pixelSize(), 24);
  EXPECT_EQ(ScoreRing::accessibilityLabel(std::nullopt), QStringLiteral("Not scored"));
  EXPECT_EQ(ScoreRing::accessibilityLabel(72), QStringLiteral("Score 72 out of 100"));

  ScoreRing ring(std::nullopt, ScoreRing::Size::extraLarge, true);
  // That room is 4 px on each side: 88 + 2 × 4 = 96.
  EXPECT_EQ(ring.size(), QSize(96, 96));  // 88 and room for the outer half of the stroke
  EXPECT_EQ(ring.accessibleName(), QStringLiteral("Not scored"));
}

TEST(ScoreRingBehaviour, AChangedScoreOfAShownRingAnimatesTheArc) {
  ScoreRing ring(40, ScoreRing::Size::medium, false);
  ring.show();
  wait(20);
  ring.setScore(80);
  EXPECT_EQ(ring.accessibleName(), QStringLiteral("Score 80 out of 100"));
  // No events have run since setScore, so the arc still stands at the old 40 out of 100.
  EXPECT_DOUBLE_EQ(ring.shownProgress(), 0.4);  // the arc moves, it does not jump
  wait(500);
  EXPECT_DOUBLE_EQ(ring.shownProgress(), 0.8);
  ring.setScore(std::nullopt);
  // Clearing the score takes effect at once; nothing is waited for here.
  EXPECT_DOUBLE_EQ(ring.shownProgress(), 0.0);
}

TEST(ScoreRingBehaviour, RingsAndBarsRender) {
  testing::TemporaryFolder folder;
  ScoreRing ring(100, ScoreRing::Size::extraLarge, false);
  const QImage image = ring.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString((folder / "ring.png").string())));
  // A full green circle: the top of the ring is green.
  const QColor top = image.pixelColor(48, 4);
  // In the 96 px image, x 48 is the middle and y 4 is the centre line of the stroke at the top.
  // The mask drops the alpha byte that rgb() carries.
  EXPECT_EQ(static_cast<std::uint32_t>(top.rgb()) & 0xFFFFFFu, light(Brand::green));

  FitBar bar(QStringLiteral("Technical skills"), 50);
  bar.resize(400, bar.sizeHint().height());
  const QImage barImage = bar.grab().toImage();
  ASSERT_TRUE(barImage.save(QString::fromStdString((folder / "bar.png").string())));
  const QRectF track = bar.barRect();
  // A value of 50 fills 60 of the track's 120 px, so 30 px in lies on the fill and 90 px in on the
  // bare track.
  const QColor filled = barImage.pixelColor(static_cast<int>(track.left() + 30), static_cast<int>(track.center().y()));
  const QColor empty = barImage.pixelColor(static_cast<int>(track.left() + 90), static_cast<int>(track.center().y()));
  EXPECT_EQ(static_cast<std::uint32_t>(filled.rgb()) & 0xFFFFFFu, light(Brand::amber));
  EXPECT_EQ(static_cast<std::uint32_t>(empty.rgb()) & 0xFFFFFFu, light(Brand::ringTrack));
}

TEST(FitBarRules, FillToneAndGeometry) {
  // The width is 1.2 px per point, held between 0 and 120: 50 gives 60, while 130 and -10 stop at
  // the ends.
  const std::vector<std::pair<int, double>> fills = {{0, 0}, {50, 60}, {100, 120}, {130, 120}, {-10, 0}};
  for (const auto& [value, width] : fills) EXPECT_DOUBLE_EQ(FitBar::fillWidth(value), width) << value;
  EXPECT_EQ(light(FitBar::tone(60)), light(Brand::green));
  EXPECT_EQ(light(FitBar::tone(59)), light(Brand::amber));
  EXPECT_EQ(light(FitBar::tone(44)), light(Brand::red));
  // The spoken label keeps the raw value, even one the bar clamps.
  EXPECT_EQ(FitBar::accessibilityLabel(QStringLiteral("Experience"), -3), QStringLiteral("Experience -3 out of 100"));

  // Whatever the title, the bar is 120 × 8, the number column 28, bar and number 12 apart.
  for (const QString& title : {QStringLiteral("X"), QStringLiteral("A much longer dimension title than usual")}) {
    FitBar bar(title, 70);
    bar.resize(bar.sizeHint());
    EXPECT_EQ(bar.barRect().size(), QSizeF(120, 8));
    EXPECT_EQ(bar.numberRect().width(), 28);
    // For a QRectF, right() is left plus width, so this difference is the exact gap.
    EXPECT_EQ(bar.numberRect().left() - bar.barRect().right(), 12);
    EXPECT_GE(bar.barRect().left(), 32);
  }
}

}  // namespace
}  // namespace korvani

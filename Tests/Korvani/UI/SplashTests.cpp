/*
 * Tests the splash from its rules up to the window that shows it. The first tests feed times and
 * sizes to pure functions for springs, letter fades, disc shapes and the wordmark layout, so they
 * need no clock. The later ones render the view at fixed times, then run the curtain over real
 * windows and wait on conditions with an event loop, because the curtain moves, lowers and deletes
 * itself asynchronously. Environment variables steer some of the code, so the tests that set them
 * put them back or remove them at the end.
 */
#include "Korvani/UI/Splash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <fstream>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

// Runs the event loop until `done` holds, looking again every few milliseconds; false when
// it still does not after the generous bound.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    // The bound is looked at on the same tick as the condition, so a condition that never holds
    // still ends the loop.
    if (done() || clock.elapsed() > bound.count()) loop.quit();
  });
  look.start(5);
  // The condition is tried before entering the loop, so one that already holds costs no wait. It
  // may be called many times and should have no side effects.
  if (!done()) loop.exec();
  // Asked once more, so the result reflects the state on return and not which reason ended the
  // loop.
  return done();
}

// Runs the event loop until everything queued before this call has been handled (a zero
// time-out is queued behind the calls posted before it).
void nextTurn() {
  QEventLoop loop;
  QTimer::singleShot(0, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(SplashRules, TheEnvironmentForcesOrSuppressesTheSplash) {
  struct Case {
    std::optional<std::string> appSplash;
    bool storeOverridden;
    bool wanted;
  };
  // Just the exact values "1" and "0" decide by themselves. Anything else, such as "yes", an empty
  // string or no variable, falls back to the store: overridden means no splash.
  const std::vector<Case> cases = {
      {"1", true, true},   {"1", false, true},  {"0", false, false}, {"0", true, false},
      {"yes", true, false}, {"yes", false, true}, {"", true, false},   {std::nullopt, false, true},
      {std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appSplash.value_or("(absent)") + (c.storeOverridden ? " with store" : ""));
    EXPECT_EQ(Splash::wanted(c.appSplash, c.storeOverridden), c.wanted);
  }
  EXPECT_DOUBLE_EQ(Splash::holdSeconds(false), 2.5);
  EXPECT_DOUBLE_EQ(Splash::holdSeconds(true), 1.1);
}

TEST(SplashRules, ReducedMotionComesFromTheGtkSettingsFile) {
  testing::TemporaryFolder folder;
  const auto previous = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder.path().string()));
  // No settings file exists yet, and that counts as motion being allowed.
  EXPECT_FALSE(Splash::systemReducesMotion());
  std::filesystem::create_directories(folder / "gtk-3.0");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next line reads it.
  std::ofstream(folder / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
  EXPECT_TRUE(Splash::systemReducesMotion());
  std::ofstream(folder / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=true\n";
  // The answer changes with the file between calls, so it must not be remembered from the first
  // one.
  EXPECT_FALSE(Splash::systemReducesMotion());
  qputenv("XDG_CONFIG_HOME", previous);
}

TEST(SplashRules, SpringsStartAtRestAndSettleOnTheTarget) {
  for (const Spring* spring : {&Spring::split, &Spring::word, &Spring::holes}) {
    SCOPED_TRACE(spring->duration);
    EXPECT_DOUBLE_EQ(spring->value(0), 0);
    EXPECT_DOUBLE_EQ(spring->value(-1), 0);  // time before the start is held at 0
    // One millisecond in, the value has barely moved; a spring with a starting speed would already
    // be further along.
    EXPECT_NEAR(spring->value(0.001), 0, 1e-3);  // no initial velocity
    EXPECT_NEAR(spring->value(5), 1, 1e-3);
  }
  double highest = 0;
  double highestCritical = 0;
  // Samples three seconds in 5 ms steps and keeps the highest value of each spring, which is where
  // an overshoot would show.
  for (double t = 0; t < 3; t += 0.005) {
    highest = std::max(highest, Spring::split.value(t));
    highestCritical = std::max(highestCritical, Spring::holes.value(t));
  }
  EXPECT_GT(highest, 1.01);  // a bounce overshoots
  EXPECT_LE(highestCritical, 1.0);  // no bounce, no overshoot
  // An overdamped spring (negative bounce) still starts at 0 and rises to 1.
  const Spring slow{0.5, -0.5};
  EXPECT_DOUBLE_EQ(slow.value(0), 0);
  EXPECT_NEAR(slow.value(10), 1, 1e-3);
}

TEST(SplashRules, LettersFadeInFromTheMiddleOutwards) {
  const auto& cells = Splash::cells();
  // Stops the test before the fixed indexes below could run past the end.
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_TRUE(cells[1].isSlot);
  EXPECT_TRUE(cells[4].isSlot);
  // Beginning with a QString makes each + append a letter to text.
  EXPECT_EQ(QString(cells[0].letter) + cells[1].letter + cells[2].letter + cells[3].letter + cells[4].letter +
                cells[5].letter + cells[6].letter,
            QStringLiteral("Korvani"));
  EXPECT_DOUBLE_EQ(Splash::letterOpacity(1.55, 1.55), 0);
  // The fade lasts 0.30 s, so 1.70 is halfway from 1.55. The easing 1 - (1 - 0.5)³ gives 0.875,
  // already most of the way.
  EXPECT_NEAR(Splash::letterOpacity(1.70, 1.55), 1 - std::pow(0.5, 3), 1e-9);
  EXPECT_DOUBLE_EQ(Splash::letterOpacity(1.85, 1.55), 1);
  EXPECT_DOUBLE_EQ(Splash::letterOpacity(0, 1.65), 0);
  EXPECT_DOUBLE_EQ(Splash::discOpacity(0), 0);
  EXPECT_DOUBLE_EQ(Splash::discOpacity(0.22), 1);
  // At rest every letter is fully visible.
  for (const auto& cell : cells) {
    if (!cell.isSlot) {
      // This holds as long as the resting time is no earlier than the last fade's start plus its
      // 0.30 s.
      EXPECT_DOUBLE_EQ(Splash::letterOpacity(Splash::restingTime, cell.fadeStart), 1);
    }
  }
}

// The slots' centres are (115, 55) and (235, 55). Their midpoint is 175, not the 200 of the
// 400-wide page, so the tests can tell the two apart.
const QRectF leftSlot(100, 40, 30, 30);
const QRectF rightSlot(220, 40, 30, 30);

TEST(SplashDiscs, AtTheStartOneInvisibleDiscSitsRaisedInTheMiddle) {
  const DiscFrame frame = discsAt(0, leftSlot, rightSlot, 400, 15, 6);
  EXPECT_DOUBLE_EQ(frame.opacity, 0);
  EXPECT_EQ(frame.left.centre, frame.right.centre);
  EXPECT_DOUBLE_EQ(frame.left.centre.x(), 200);
  // 15 × 3.6 × 0.86 = 46.44, about three times the final radius. The centre is raised by 0.34 of
  // that, 15.79, which puts it at y = 39.21.
  const double big = 15 * 3.6 * 0.86;
  EXPECT_DOUBLE_EQ(frame.left.radius, big);
  EXPECT_DOUBLE_EQ(frame.left.centre.y(), 55 - 0.34 * big);
  EXPECT_DOUBLE_EQ(frame.left.hole, 0);
  // Coinciding discs are not cut: each is a whole circle.
  EXPECT_TRUE(frame.left.path().contains(frame.left.centre));
  EXPECT_NEAR(frame.left.path().boundingRect().width(), 2 * big, 0.01);
}

TEST(SplashDiscs, SplitDiscsAreCutByEachOther) {
  const DiscFrame frame = discsAt(0.7, leftSlot, rightSlot, 400, 15, 6);
  EXPECT_LT(frame.left.centre.x(), 200);
  EXPECT_GT(frame.right.centre.x(), 200);
  const QPointF middle = (frame.left.centre + frame.right.centre) / 2;
  // The midpoint lies within both circles only while they overlap. Without this check the next two
  // expectations could pass with no cut made.
  ASSERT_LT(frame.right.centre.x() - frame.left.centre.x(), 2 * frame.left.radius);  // still overlapping
  EXPECT_FALSE(frame.left.path().contains(middle));
  EXPECT_FALSE(frame.right.path().contains(middle));
  // The far side of the left disc is untouched by the cut.
  EXPECT_TRUE(frame.left.path().contains(frame.left.centre - QPointF(frame.left.radius * 0.9, 0)));
}

TEST(SplashDiscs, AtRestTheDiscsAreRingsInTheirSlots) {
  // Springs approach their target without landing on it exactly, hence the tolerances below.
  const DiscFrame frame = discsAt(Splash::restingTime, leftSlot, rightSlot, 400, 15, 6);
  EXPECT_NEAR(frame.left.centre.x(), leftSlot.center().x(), 0.5);
  EXPECT_NEAR(frame.left.centre.y(), leftSlot.center().y(), 0.5);
  EXPECT_NEAR(frame.right.centre.x(), rightSlot.center().x(), 0.5);
  EXPECT_NEAR(frame.left.radius, 15, 0.3);
  // The ring's band is 0.92 × 6 = 5.52 wide, which leaves a hole of radius 9.48.
  EXPECT_NEAR(frame.left.hole, 15 - 0.92 * 6, 0.3);
  EXPECT_DOUBLE_EQ(frame.opacity, 1);
  EXPECT_FALSE(frame.left.path().contains(frame.left.centre));  // the hole is open
}

TEST(SplashLayout, TheSlotsStandWhereAnOWouldAndTheRowIsCentred) {
  // The size does not grow in proportion to the width: at the middle case's ratio of 0.075, widths
  // 400 and 2000 would give 30 and 150 instead of 44 and 96.
  EXPECT_DOUBLE_EQ(MarkType::sizeFor(400), 44);
  EXPECT_DOUBLE_EQ(MarkType::sizeFor(1000), 75);
  EXPECT_DOUBLE_EQ(MarkType::sizeFor(2000), 96);
  const MarkType type = MarkType::measure(60);
  EXPECT_GT(type.oAdvance, 0);
  EXPECT_GT(type.oRadius, 0);
  EXPECT_GT(type.stem, 0);
  EXPECT_NEAR(type.oCenter, type.oRadius, type.oRadius * 0.2);  // an "o" sits on the baseline
  const QRectF bounds(0, 0, 800, 500);
  const WordmarkLayout layout = WordmarkLayout::make(type, bounds);
  ASSERT_EQ(layout.frames.size(), 7u);
  EXPECT_NEAR(layout.row.center().x(), 400, 0.01);
  EXPECT_EQ(layout.leftSlot, layout.frames[1]);
  EXPECT_EQ(layout.rightSlot, layout.frames[4]);
  // Since y grows downwards, the centre of the "o" is at baseline - oCenter and its lowest point
  // one radius below that.
  EXPECT_NEAR(layout.leftSlot.bottom(), layout.baseline - type.oCenter + type.oRadius, 1e-9);
  EXPECT_DOUBLE_EQ(layout.leftSlot.width(), type.oAdvance);
  // Starts at 1 because each frame is compared with the one before it: they must touch, with no
  // gap or overlap.
  for (std::size_t index = 1; index < layout.frames.size(); ++index) {
    EXPECT_NEAR(layout.frames[index].left(), layout.frames[index - 1].right(), 1e-9);
  }
}

TEST(SplashView, RendersTheStartAndTheRestingState) {
  testing::TemporaryFolder folder;
  SplashView view(true);
  view.resize(640, 400);
  // A view made with true starts directly at the resting state, with no animation to wait for.
  EXPECT_DOUBLE_EQ(view.time(), Splash::restingTime);
  const QImage rest = view.grab().toImage();
  ASSERT_TRUE(rest.save(QString::fromStdString((folder / "splash-rest.png").string())));
  view.freezeAt(0.0);
  const QImage start = view.grab().toImage();
  ASSERT_TRUE(start.save(QString::fromStdString((folder / "splash-start.png").string())));
  // At the start nothing but the page background is drawn.
  const QColor background = start.pixelColor(5, 5);
  EXPECT_EQ(start.pixelColor(320, 200), background);
  EXPECT_NE(rest, start);
  EXPECT_EQ(view.accessibleName(), QStringLiteral("Korvani"));
}

TEST(SplashCurtainBehaviour, CoversFollowsAndLowersOnTheFirstKeyPress) {
  QWidget window;
  window.resize(500, 300);
  window.move(40, 50);
  window.show();
  nextTurn();
  auto* curtain = new SplashCurtain(&window, false);
  // The curtain deletes itself, and this pointer then turns null, which is how the test learns
  // that it has gone.
  QPointer<SplashCurtain> guard(curtain);
  EXPECT_EQ(SplashCurtain::live(), curtain);
  // The curtain's geometry is compared in screen coordinates, as it is a window of its own and not
  // a child.
  const auto covers = [&] { return curtain->geometry() == QRect(window.mapToGlobal(QPoint(0, 0)), window.size()); };
  EXPECT_TRUE(waitUntil(covers)) << "the curtain does not cover the window";
  window.resize(620, 330);
  EXPECT_TRUE(waitUntil([&] { return curtain->size() == QSize(620, 330); }))
      << "the curtain did not follow the window's new size";
  EXPECT_TRUE(curtain->testAttribute(Qt::WA_TransparentForMouseEvents));

  // The key press lowers the curtain and still reaches the window.
  bool windowSawKey = false;
  struct KeyWatch : QObject {
    bool* seen;
    explicit KeyWatch(bool* flag) : seen(flag) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) *seen = true;
      // Returning false lets the event travel on to the window.
      return false;
    }
  } watch(&windowSawKey);
  window.installEventFilter(&watch);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  // sendEvent delivers before it returns, so the effects can be checked straight away.
  QApplication::sendEvent(&window, &key);
  EXPECT_TRUE(windowSawKey);
  EXPECT_TRUE(curtain->isLowered());
  curtain->lower();  // a second lowering does nothing more
  EXPECT_TRUE(waitUntil([&] { return guard.isNull(); })) << "the lowered curtain never went";
  EXPECT_EQ(SplashCurtain::live(), nullptr);
}

TEST(SplashCurtainBehaviour, WithReducedMotionTheCurtainLowersByItselfAfterItsHold) {
  QWidget window;
  window.resize(300, 200);
  window.show();
  QElapsedTimer sinceShown;
  // Started before the curtain exists, so the measured time cannot come out shorter than the real
  // hold.
  sinceShown.start();
  auto* curtain = new SplashCurtain(&window, true);
  QPointer<SplashCurtain> guard(curtain);
  EXPECT_DOUBLE_EQ(curtain->view()->time(), Splash::restingTime);
  // The null test comes first, so a curtain that is already deleted is never dereferenced.
  ASSERT_TRUE(waitUntil([&] { return guard.isNull() || curtain->isLowered(); }))
      << "the curtain never lowered by itself";
  // A timer may fire a little early, never this early.
  EXPECT_GE(sinceShown.elapsed(), 1000) << "the curtain lowered before its hold of 1.1 seconds";
  EXPECT_TRUE(waitUntil([&] { return guard.isNull(); })) << "the lowered curtain never went";
}

TEST(SplashCurtainBehaviour, TheMainWindowPresentsTheSplashOnceWhenWanted) {
  // Set before launchSplash, so the splash is forced whatever store the tests run with.
  qputenv("APP_SPLASH", "1");
  {
    QWidget window;
    window.resize(300, 200);
    // Called while the window is still hidden; the curtain is expected once the window is shown.
    launchSplash(&window);
    window.show();
    ASSERT_TRUE(waitUntil([] { return SplashCurtain::live() != nullptr; })) << "no splash over a new main window";
    SplashCurtain::live()->lower();
    ASSERT_TRUE(waitUntil([] { return SplashCurtain::live() == nullptr; })) << "the lowered curtain never went";
    // Hiding and showing sends a second show event, which must not bring the splash back.
    window.hide();
    window.show();
    // Lets anything queued by the second show run, so that a repeated splash would have appeared
    // by the check.
    nextTurn();
    EXPECT_EQ(SplashCurtain::live(), nullptr) << "the splash came again when the window was shown again";
  }
  qputenv("APP_SPLASH", "0");
  {
    QWidget window;
    launchSplash(&window);
    window.show();
    nextTurn();
    EXPECT_EQ(SplashCurtain::live(), nullptr);
  }
  qunsetenv("APP_SPLASH");
}

}  // namespace
}  // namespace korvani

#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QFont>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class QTimer;
class QPropertyAnimation;

namespace korvani {

// The launch splash: a curtain over the main window that plays the wordmark animation
// (a disc grows, splits in two, the halves travel into two letter places while the other
// letters fade in, and open into rings), then fades out. The timing and geometry below
// are plain functions; the widgets only draw what they give.
namespace Splash {

// APP_SPLASH "1" forces the splash, "0" suppresses it; otherwise it shows unless a
// substitute store is in use.
bool wanted(const std::optional<std::string>& appSplash, bool storeOverridden);
// The same, read from the environment (APP_SPLASH, and APP_STORE set and not empty).
bool wanted();
// The desktop asks for reduced motion (GTK's "gtk-enable-animations" turned off in the
// user's GTK settings file).
bool systemReducesMotion();

// How long the curtain stays before it fades by itself.
double holdSeconds(bool reduceMotion);
inline constexpr int fadeMilliseconds = 400;
// The frame drawn at every moment when motion is reduced: the resting state.
inline constexpr double restingTime = 2.4;

// 1 − (1 − p)³ with p held to 0…1.
double easeOutCubic(double progress);
// A letter fades in over 0.3 s from its start time.
double letterOpacity(double t, double fadeStart);
// Both discs fade in over the first 0.22 s.
double discOpacity(double t);

// The seven cells of the name "Korvani": cells 2 and 5 are the places the discs travel
// into; the other letters fade in from the middle outwards.
struct Cell {
  QChar letter;
  bool isSlot;
  bool isMint;
  double fadeStart;  // seconds; unused for slots
};
const std::vector<Cell>& cells();

}  // namespace Splash

// A spring move from 0 to 1 starting at rest: a damped oscillator of mass 1 with natural
// angular frequency 2π / duration and damping ratio 1 − bounce.
struct Spring {
  double duration;
  double bounce;

  // The value at time t (held to t ≥ 0): 0 at t = 0, tending to 1; it overshoots 1
  // when the bounce is above 0.
  double value(double t) const;

  static const Spring split;
  static const Spring word;
  static const Spring holes;
};

// Measurements of the wordmark font that place the discs where an "o" would stand.
struct MarkType {
  QFont font;
  double oAdvance = 0;  // advance width of "o"
  double oRadius = 0;   // half the height of the glyph box of "o"
  double oCenter = 0;   // middle of that box, above the baseline
  double stem = 0;      // width of the glyph box of "l"

  static MarkType measure(double pointSize);
  // The font size for a view width: width × 0.075, held to 44…96.
  static double sizeFor(double width);
};

// One disc: a circle, optionally holed in the middle and cut by the other disc's circle.
struct MarkDisc {
  QPointF centre;
  double radius = 0;
  double hole = 0;
  QPointF cut;
  double cutRadius = 0;

  QPainterPath path() const;
};

struct DiscFrame {
  MarkDisc left;   // ink
  MarkDisc right;  // mint
  double opacity = 0;
};

// The two discs at time t, for slot rectangles given in the overlay's coordinates
// (y grows downwards) and the overlay width.
DiscFrame discsAt(double t, const QRectF& leftSlot, const QRectF& rightSlot, double overlayWidth, double oRadius,
                  double stem);

// Where the wordmark's cells go in a view.
struct WordmarkLayout {
  QRectF row;                  // the whole row
  double baseline = 0;
  std::vector<QRectF> frames;  // one per cell
  QRectF leftSlot;
  QRectF rightSlot;

  static WordmarkLayout make(const MarkType& type, const QRectF& bounds);
};

// The wordmark on the page background.
class SplashView : public QWidget {
  Q_OBJECT
 public:
  explicit SplashView(bool reduceMotion, QWidget* parent = nullptr);

  // Seconds since the view came on screen; the resting time when motion is reduced.
  double time() const;
  // Draws a fixed moment instead of the clock (for still pictures).
  void freezeAt(std::optional<double> t);

  static void paintFrame(QPainter& painter, const QRectF& bounds, double t, const QWidget* styleSource);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool reduceMotion_;
  std::optional<double> frozen_;
  QElapsedTimer clock_;
  QTimer* ticker_;
};

// The borderless window that covers the main window during the splash. It ignores the
// mouse; the first click or key press anywhere in the app starts its fade-out and still
// reaches the main window.
class SplashCurtain : public QWidget {
  Q_OBJECT
 public:
  SplashCurtain(QWidget* parentWindow, bool reduceMotion);
  ~SplashCurtain() override;

  // The curtain on screen until its fade-out has finished.
  static SplashCurtain* live();

  // Starts the fade-out; later calls do nothing.
  void lower();
  bool isLowered() const { return lowered_; }
  // Covers the parent window again.
  void follow();

  SplashView* view() const { return view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> parent_;
  SplashView* view_;
  bool lowered_ = false;
  QTimer* hold_;
  QPropertyAnimation* fade_ = nullptr;
};

// Shows the splash over `mainWindow` when it first reaches the screen (once), if wanted.
void launchSplash(QWidget* mainWindow);

}  // namespace korvani

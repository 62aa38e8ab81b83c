/*
 * Plays an opening animation over a window: two discs split, then shrink and travel into the
 * second and fifth places of the name while the other letters fade in. Each frame is computed from
 * a time in seconds alone, with nothing carried over from the frame before, so one moment can be
 * drawn by itself. The springs and easing curves give sizes, places and opacities, and the layout
 * says where the discs land. launchSplash waits for the window to be shown, then a separate
 * curtain window covers it, follows it, and fades out after a hold time, a key press or a left
 * click.
 */
#include "Korvani/UI/Splash.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvani/Store/Store.h"
#include "Korvani/UI/Brand.h"
#include "Korvani/UI/Theme.h"
#include "KorvaniKit/Foundation/SystemFolders.h"

namespace korvani {

namespace Splash {

// The setting wins over the store: "1" shows the splash even with an overridden store, "0" hides
// it in either case, and any other value counts as unset.
bool wanted(const std::optional<std::string>& appSplash, bool storeOverridden) {
  if (appSplash == "1") return true;
  if (appSplash == "0") return false;
  return !storeOverridden;
}

bool wanted() {
  const char* splash = std::getenv("APP_SPLASH");
  return wanted(splash ? std::optional<std::string>(splash) : std::nullopt, Store::isOverridden());
}

bool systemReducesMotion() {
  // One file that turns animations off is enough. A missing file or key leaves the question to the
  // next folder.
  for (const char* folder : {"gtk-3.0", "gtk-4.0"}) {
    const std::filesystem::path file = folders::config() / folder / "settings.ini";
    if (!std::filesystem::exists(file)) continue;
    const QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("Settings/gtk-enable-animations")).toString().trimmed();
    if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || value == QLatin1String("0")) return true;
  }
  return false;
}

// The 2.5 seconds outlast the animation's last part, the holes, which begin at 1.95 with a
// duration of 0.45.
double holdSeconds(bool reduceMotion) { return reduceMotion ? 1.1 : 2.5; }

// Quick at first, then slowing: 0.5 gives 1 - 0.125 = 0.875. Because of the clamp, callers may
// pass times before the start or after the end.
double easeOutCubic(double progress) {
  const double p = std::clamp(progress, 0.0, 1.0);
  return 1 - std::pow(1 - p, 3);
}

// A letter with fadeStart 1.55 is at 0.875 at 1.70 seconds and full at 1.85.
double letterOpacity(double t, double fadeStart) { return easeOutCubic((t - fadeStart) / 0.3); }

double discOpacity(double t) { return easeOutCubic(t / 0.22); }

const std::vector<Cell>& cells() {
  // The order is that of the word, and paintFrame pairs these cells with the layout's frames by
  // index. Two cells are slots, one for each disc; paintFrame skips them, so their letter and fade
  // time do not show.
  static const std::vector<Cell> table = {
      {QChar('K'), false, false, 1.65}, {QChar('o'), true, false, 0},     {QChar('r'), false, false, 1.60},
      {QChar('v'), false, true, 1.55},  {QChar('a'), true, true, 0},      {QChar('n'), false, true, 1.60},
      {QChar('i'), false, true, 1.65},
  };
  return table;
}

}  // namespace Splash

// ---- Spring ----

const Spring Spring::split{0.65, 0.22};
const Spring Spring::word{0.75, 0.12};
// With no bounce the holes open without overshooting.
const Spring Spring::holes{0.45, 0};

// The way of a damped spring from 0 to 1. Times before 0 give 0, so callers can delay a spring by
// subtracting its start from t.
double Spring::value(double t) const {
  const double x = std::max(t, 0.0);
  const double omega = 2 * std::numbers::pi / duration;
  const double zeta = 1 - bounce;
  // A positive bounce passes 1 a little before settling; a bounce of 0.22 makes zeta 0.78.
  if (zeta < 1) {
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * x) * (std::cos(damped * x) + zeta * omega / damped * std::sin(damped * x));
  }
  // This case needs its own formula, because the other two would divide by zero here.
  if (zeta == 1) return 1 - std::exp(-omega * x) * (1 + omega * x);
  // A negative bounce ends up here: two decays are combined, and the value approaches 1 without
  // passing it.
  const double root = std::sqrt(zeta * zeta - 1);
  const double r1 = -omega * (zeta - root);
  const double r2 = -omega * (zeta + root);
  return 1 + (r2 * std::exp(r1 * x) - r1 * std::exp(r2 * x)) / (r1 - r2);
}

// ---- MarkType ----

double MarkType::sizeFor(double width) { return std::clamp(width * 0.075, 44.0, 96.0); }

MarkType MarkType::measure(double size) {
  MarkType type;
  type.font = Theme::systemFont(10, QFont::DemiBold);
  // QFont does not accept a pixel size below 1.
  type.font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  const QFontMetricsF metrics(type.font);
  const QRectF o = metrics.boundingRect(QChar('o'));  // y grows downwards from the baseline
  type.oAdvance = metrics.horizontalAdvance(QChar('o'));
  type.oRadius = o.height() / 2;
  // Negated to give a height above the baseline: a glyph from -21 to 1 has its centre at -10, so
  // oCenter is 10.
  type.oCenter = -o.center().y();
  type.stem = metrics.boundingRect(QChar('l')).width();
  return type;
}

// ---- MarkDisc ----

QPainterPath MarkDisc::path() const {
  QPainterPath shape;
  shape.setFillRule(Qt::WindingFill);
  shape.addEllipse(centre, radius, radius);
  if (hole > 0.5) {
    QPainterPath inner;
    inner.addEllipse(centre, hole, hole);
    shape = shape.subtracted(inner);
  }
  // Before the split both discs coincide and neither is cut.
  if (std::abs(cut.x() - centre.x()) > 0.05 * radius) {
    // Each disc is cut by the other, so where they overlap neither is filled and the background
    // shows through.
    QPainterPath other;
    other.addEllipse(cut, cutRadius, cutRadius);
    shape = shape.subtracted(other);
  }
  return shape;
}

DiscFrame discsAt(double t, const QRectF& leftSlot, const QRectF& rightSlot, double overlayWidth, double oRadius,
                  double stem) {
  // Four springs overlap in time: s1 grows the discs from the start, s2 parts them from 0.3, s3
  // takes them to their slots from 1.05, and s4 opens the holes from 1.95.
  const double s1 = Spring::split.value(t);
  const double s2 = Spring::split.value(t - 0.3);
  const double s3 = Spring::word.value(t - 1.05);
  const double s4 = Spring::holes.value(t - 1.95);

  // For an oRadius of 20 this grows from 61.92 to 72; s3 then brings the radius down to 20.
  const double big = oRadius * 3.6 * (0.86 + 0.14 * s1);
  const double radius = big + s3 * (oRadius - big);
  const double y0 = leftSlot.center().y() - 0.34 * big;
  // With big at 72 and s2 at 1 the centres are about 86.9 apart, less than the 144 of two radii,
  // so the parted discs still overlap.
  const double half = s2 * big * 1.2067510548523206 * 0.5;  // 2.86 / 2.37
  const QPointF startLeft(overlayWidth / 2 - half, y0);
  const QPointF startRight(overlayWidth / 2 + half, y0);
  const QPointF left = startLeft + s3 * (leftSlot.center() - startLeft);
  const QPointF right = startRight + s3 * (rightSlot.center() - startRight);
  // Leaves a ring 0.92 of a stem thick, to go with the strokes of the letters. A radius of 20 and
  // a stem of 6 give a hole of 14.48; the lower bound covers radii smaller than the ring.
  const double hole = s4 * std::max(radius - 0.92 * stem, 0.0);

  DiscFrame frame;
  frame.left = MarkDisc{left, radius, hole, right, radius};
  frame.right = MarkDisc{right, radius, hole, left, radius};
  frame.opacity = Splash::discOpacity(t);
  return frame;
}

// ---- WordmarkLayout ----

WordmarkLayout WordmarkLayout::make(const MarkType& type, const QRectF& bounds) {
  const QFontMetricsF metrics(type.font);
  std::vector<double> widths;
  double total = 0;
  for (const Splash::Cell& cell : Splash::cells()) {
    // A slot is as wide as an "o" whatever its own letter is. All widths are needed before the
    // first cell can be placed, because the word is centred.
    widths.push_back(cell.isSlot ? type.oAdvance : metrics.horizontalAdvance(cell.letter));
    total += widths.back();
  }
  WordmarkLayout layout;
  // Centres the band from ascent to descent: with 40 and 10 around a centre of 100, the baseline
  // is 115 and the row runs from 75 to 125.
  layout.baseline = bounds.center().y() + (metrics.ascent() - metrics.descent()) / 2;
  const double left = bounds.center().x() - total / 2;
  layout.row = QRectF(left, layout.baseline - metrics.ascent(), total, metrics.ascent() + metrics.descent());
  double x = left;
  bool firstSlot = true;
  for (std::size_t index = 0; index < widths.size(); ++index) {
    const Splash::Cell& cell = Splash::cells()[index];
    QRectF frame;
    if (cell.isSlot) {
      // Lined up with where an "o" would stand on the baseline.
      frame = QRectF(x, layout.baseline - (type.oCenter + type.oRadius), type.oAdvance, 2 * type.oRadius);
      (firstSlot ? layout.leftSlot : layout.rightSlot) = frame;
      // The first slot becomes the left one and a later one the right.
      firstSlot = false;
    } else {
      frame = QRectF(x, layout.row.top(), widths[index], layout.row.height());
    }
    layout.frames.push_back(frame);
    x += widths[index];
  }
  return layout;
}

// ---- SplashView ----

namespace {

QLinearGradient diagonal(const QRectF& rect, const QColor& from, const QColor& to) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  return gradient;
}

// The animation has settled well before this; the view stops redrawing then.
constexpr double settledTime = 3.0;

}  // namespace

SplashView::SplashView(bool reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(reduceMotion), ticker_(new QTimer(this)) {
  setAccessibleName(QStringLiteral("Korvani"));
  clock_.start();
  ticker_->setInterval(16);
  connect(ticker_, &QTimer::timeout, this, [this] {
    update();
    // The repaint was requested just before, so the settled state is drawn once more after the
    // ticker stops.
    if (time() > settledTime) ticker_->stop();
  });
}

double SplashView::time() const {
  // A frozen time wins even over reduced motion.
  if (frozen_) return *frozen_;
  if (reduceMotion_) return Splash::restingTime;
  return static_cast<double>(clock_.elapsed()) / 1000.0;
}

void SplashView::freezeAt(std::optional<double> t) {
  frozen_ = t;
  if (t) ticker_->stop();
  update();
}

void SplashView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The time counts from the show event, not from construction, so the beginning is not lost while
  // the view waits to be shown.
  clock_.restart();
  if (!reduceMotion_ && !frozen_) ticker_->start();
}

void SplashView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFrame(painter, QRectF(rect()), time(), this);
}

void SplashView::paintFrame(QPainter& painter, const QRectF& bounds, double t, const QWidget* source) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.fillRect(bounds, Brand::bg.resolve(source));

  // Measured again for each frame, so a resize during the animation is followed. A width of 1000
  // gives size 75; below about 587 it stays at 44, above 1280 at 96.
  const MarkType type = MarkType::measure(MarkType::sizeFor(bounds.width()));
  const WordmarkLayout layout = WordmarkLayout::make(type, bounds);
  const QColor ink = Brand::markInk.resolve(source);
  const QColor inkDeep = Brand::markInkDeep.resolve(source);
  const QColor mint = Brand::markMint.resolve(source);
  const QColor mintDeep = Brand::markMintDeep.resolve(source);

  painter.setFont(type.font);
  for (std::size_t index = 0; index < layout.frames.size(); ++index) {
    const Splash::Cell& cell = Splash::cells()[index];
    if (cell.isSlot) continue;
    const double opacity = Splash::letterOpacity(t, cell.fadeStart);
    if (opacity <= 0) continue;
    const QRectF& frame = layout.frames[index];
    const QLinearGradient gradient = cell.isMint ? diagonal(frame, mint, mintDeep) : diagonal(frame, ink, inkDeep);
    painter.setOpacity(opacity);
    // Text takes its colour from the pen, so the gradient goes in there. It spans the single
    // letter, while the discs' gradients span the whole row.
    painter.setPen(QPen(QBrush(gradient), 1));
    painter.drawText(QPointF(frame.left(), layout.baseline), QString(cell.letter));
  }

  // The discs live in the row's coordinates.
  const QPointF origin = layout.row.topLeft();
  // The slots are shifted to the row's corner because discsAt centres the discs on half the row's
  // width; the finished paths are shifted back before filling.
  const DiscFrame discs = discsAt(t, layout.leftSlot.translated(-origin), layout.rightSlot.translated(-origin),
                                  layout.row.width(), type.oRadius, type.stem);
  if (discs.opacity > 0) {
    painter.setOpacity(discs.opacity);
    painter.setPen(Qt::NoPen);
    const QRectF overlay = layout.row;
    painter.fillPath(discs.left.path().translated(origin), QBrush(diagonal(overlay, ink, inkDeep)));
    painter.fillPath(discs.right.path().translated(origin), QBrush(diagonal(overlay, mint, mintDeep)));
  }
  painter.restore();
}

// ---- SplashCurtain ----

namespace {
// A guarded pointer, which turns null by itself when the curtain is destroyed along with its
// parent window.
QPointer<SplashCurtain> liveCurtain;
}

SplashCurtain* SplashCurtain::live() { return liveCurtain.data(); }

SplashCurtain::SplashCurtain(QWidget* parentWindow, bool reduceMotion)
    : QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      parent_(parentWindow),
      view_(new SplashView(reduceMotion, this)),
      hold_(new QTimer(this)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  Theme::themed(this);
  liveCurtain = this;

  // Placed before it is shown, so it does not appear elsewhere first.
  follow();
  show();
  raise();
  if (parent_) parent_->installEventFilter(this);
  // Once more after this turn, when the window manager has placed the parent.
  QTimer::singleShot(0, this, [this] { follow(); });
  // The curtain takes no input itself, so key presses and clicks are noticed on their way to the
  // application's other objects.
  qApp->installEventFilter(this);

  hold_->setSingleShot(true);
  connect(hold_, &QTimer::timeout, this, [this] { lower(); });
  hold_->start(static_cast<int>(std::lround(Splash::holdSeconds(reduceMotion) * 1000)));
}

SplashCurtain::~SplashCurtain() {
  if (qApp) qApp->removeEventFilter(this);
}

void SplashCurtain::follow() {
  if (!parent_) return;
  // The curtain is a window of its own, so it needs the parent's place in screen coordinates.
  setGeometry(QRect(parent_->mapToGlobal(QPoint(0, 0)), parent_->size()));
}

// Fades the curtain out and ends its life; this is not QWidget's restacking lower(). The timer and
// the event filter both lead here, and only the first call counts.
void SplashCurtain::lower() {
  if (lowered_) return;
  lowered_ = true;
  // From here on the curtain neither follows the window nor listens for input.
  if (parent_) parent_->removeEventFilter(this);
  qApp->removeEventFilter(this);
  hold_->stop();
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setDuration(Splash::fadeMilliseconds);
  fade_->setEasingCurve(QEasingCurve::OutQuad);
  fade_->setStartValue(windowOpacity());
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    hide();
    // A newer curtain may have taken the place meanwhile and must stay registered.
    if (liveCurtain == this) liveCurtain = nullptr;
    // Deferred, because the animation sending this signal is a child of the curtain.
    deleteLater();
  });
  fade_->start();
}

bool SplashCurtain::eventFilter(QObject* watched, QEvent* event) {
  if (!lowered_) {
    if (watched == parent_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
      follow();
    } else if (event->type() == QEvent::KeyPress ||
               (event->type() == QEvent::MouseButtonPress &&
                static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)) {
      // The event still goes where it was meant to.
      lower();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Presenting ----

namespace {

class SplashPresenter : public QObject {
 public:
  explicit SplashPresenter(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show && !done_ && Splash::wanted()) {
      // Set before the delayed call, so a second show event cannot queue another curtain. While
      // the splash is not wanted this stays false, and the next show asks again.
      done_ = true;
      QPointer<QWidget> window = window_;
      // The filter sees the show event before the window does, so the curtain waits for the next
      // turn of the event loop. By then the window may be hidden or gone, hence the check.
      QTimer::singleShot(0, this, [window] {
        if (window && window->isVisible()) new SplashCurtain(window->window(), Splash::systemReducesMotion());
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> window_;
  bool done_ = false;
};

}  // namespace

void launchSplash(QWidget* mainWindow) {
  // The window owns the presenter, so nothing has to be kept or deleted by the caller.
  if (mainWindow != nullptr) new SplashPresenter(mainWindow);
}

}  // namespace korvani

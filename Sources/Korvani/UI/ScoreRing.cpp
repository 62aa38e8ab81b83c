/*
 * Draws a score in two ways: as a ring with the number in its middle, and as a titled bar with the
 * number at its right. The ring keeps the score apart from the shown progress: number and colour
 * follow the score at once, while the arc may run after it in an animation that updates the shown
 * progress and asks for a repaint. The bar does not animate; its parts are placed from the right
 * edge inwards, and the title gets what is left. In both, out-of-range values are clamped for the
 * drawn length but written as they are.
 */
#include "Korvani/UI/ScoreRing.h"

#include <algorithm>
#include <cmath>

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "Korvani/UI/Theme.h"

namespace korvani {

// ---- ScoreRing ----

ScoreRing::Metrics ScoreRing::metrics(Size size) {
  switch (size) {
    case Size::medium: return {40, 4, 14};
    case Size::large: return {56, 5, 16};
    case Size::extraLarge: return {88, 8, 24};
  }
  // Reached only by a value outside the enumerators, which then gets the medium measures.
  return {40, 4, 14};
}

QFont ScoreRing::font(Size size) {
  QFont result = Theme::systemFont(1, QFont::Bold);
  // The pixel size replaces whatever size the font came with, so the number is measured in the
  // same units as the ring's diameter.
  result.setPixelSize(static_cast<int>(metrics(size).fontSize));
  result.setStyleHint(QFont::SansSerif);
  return result;
}

// 73 gives 0.73, -5 gives 0 and 130 gives 1.
double ScoreRing::progress(int score) { return std::clamp(score, 0, 100) / 100.0; }

std::optional<AppColor> ScoreRing::arcTone(std::optional<int> score, bool isMuted) {
  // Checked before muting, so a muted ring without a score has no arc rather than a muted one.
  if (!score) return std::nullopt;
  if (isMuted) return Brand::muted;
  return Brand::scoreTone(*score);
}

QString ScoreRing::numberText(std::optional<int> score) {
  return score ? QString::number(*score) : QString(QChar(0x2013));
}

QString ScoreRing::accessibilityLabel(std::optional<int> score) {
  if (!score) return QStringLiteral("Not scored");
  return QStringLiteral("Score %1 out of 100").arg(*score);
}

ScoreRing::ScoreRing(std::optional<int> score, Size size, bool isMuted, QWidget* parent)
    : QWidget(parent), score_(score), size_(size), isMuted_(isMuted), animation_(new QVariantAnimation(this)) {
  // The arc starts at its final length; only a later setScore can animate it.
  shownProgress_ = score ? progress(*score) : 0;
  setFixedSize(sizeHint());
  setAccessibleName(accessibilityLabel(score));
  animation_->setDuration(animationMilliseconds);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shownProgress_ = value.toDouble();
    update();
  });
}

void ScoreRing::setScore(std::optional<int> score) {
  if (score == score_) return;
  const double target = score ? progress(*score) : 0;
  // The arc runs only between two real scores on a visible ring. Gaining or losing a score, or a
  // change while hidden, jumps to the target.
  const bool animate = score_ && score && isVisible();
  score_ = score;
  setAccessibleName(accessibilityLabel(score));
  // Stopping leaves shownProgress_ where the arc is now, and the next run starts there: a ring
  // caught at 0.4 on its way to 0.8 goes from 0.4 to 0.2 when the score becomes 20.
  animation_->stop();
  // Different scores can share a target: from 100 to 120 both give 1, so only the number changes.
  if (animate && target != shownProgress_) {
    animation_->setStartValue(shownProgress_);
    animation_->setEndValue(target);
    animation_->start();
  } else {
    shownProgress_ = target;
  }
  update();
}

// Only the arc's tone changes; numberTone does not look at muting.
void ScoreRing::setMuted(bool isMuted) {
  isMuted_ = isMuted;
  update();
}

QSize ScoreRing::sizeHint() const {
  // The stroke straddles the circle, so half of it lies outside the diameter; the widget
  // leaves room for it instead of clipping it.
  const Metrics m = metrics(size_);
  // Medium gives 40 + 4 = 44, large 61 and extra large 96.
  const int side = static_cast<int>(std::ceil(m.diameter + m.strokeWidth));
  return QSize(side, side);
}

void ScoreRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Metrics m = metrics(size_);
  const QRectF frame((width() - m.diameter) / 2, (height() - m.diameter) / 2, m.diameter, m.diameter);
  // The stroke straddles the circle inscribed in the frame.
  const QRectF circle = frame;

  QPen track(Brand::ringTrack.resolve(this), m.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  track.setMiterLimit(10);
  painter.setPen(track);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle);

  // A score of 0 has a tone but no arc, which keeps the round caps from being drawn for an arc
  // without length.
  if (const std::optional<AppColor> tone = arcTone(score_, isMuted_); tone && shownProgress_ > 0) {
    painter.setPen(QPen(tone->resolve(this), m.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // From twelve o'clock, clockwise (Qt angles are counter-clockwise in 1/16 degrees).
    const int span = -static_cast<int>(std::lround(shownProgress_ * 360 * 16));
    // A quarter, 0.25, has a span of -1440, which is 90 degrees clockwise. A full ring is drawn as
    // a closed ellipse, with no caps where its ends would meet.
    if (shownProgress_ >= 1) painter.drawEllipse(circle);
    else painter.drawArc(circle, 90 * 16, span);
  }

  painter.setFont(font(size_));
  painter.setPen(numberTone(score_).resolve(this));
  painter.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, numberText(score_));
}

// ---- FitBar ----

double FitBar::fillWidth(int value) { return std::clamp(value, 0, 100) * barWidth / 100.0; }

QString FitBar::accessibilityLabel(const QString& title, int value) {
  return QStringLiteral("%1 %2 out of 100").arg(title).arg(value);
}

FitBar::FitBar(QString title, int value, QWidget* parent) : QWidget(parent), title_(std::move(title)), value_(value) {
  // Reads the members, because the title parameter has been moved from by now.
  setAccessibleName(accessibilityLabel(title_, value_));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont FitBar::titleFont() const { return Theme::font(TextStyle::callout, QFont::Medium); }
QFont FitBar::numberFont() const { return Theme::font(TextStyle::callout); }

QSize FitBar::sizeHint() const {
  const QFontMetricsF title(titleFont());
  // Everything but the title adds up to 192.
  const double width = title.horizontalAdvance(title_) + gap + minimumSpace + gap + barWidth + gap + numberWidth;
  const double height = std::max({title.height(), QFontMetricsF(numberFont()).height(), barHeight});
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QSize FitBar::minimumSizeHint() const {
  // The title may be elided; bar and number never shrink.
  const double width = minimumSpace + gap + barWidth + gap + numberWidth;
  return QSize(static_cast<int>(std::ceil(width)), sizeHint().height());
}

QRectF FitBar::numberRect() const {
  return QRectF(width() - numberWidth, 0, numberWidth, height());
}

QRectF FitBar::barRect() const {
  return QRectF(numberRect().left() - gap - barWidth, (height() - barHeight) / 2, barWidth, barHeight);
}

void FitBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  const QRectF bar = barRect();
  // In a width of 300 the number starts at 272, the bar at 140, and the title ends at 108. At the
  // minimum width of 180 this is -12, hence the clamping to 0 below.
  const double titleRight = bar.left() - gap - minimumSpace - gap;
  painter.setFont(titleFont());
  painter.setPen(Brand::fg2.resolve(this));
  const QString title = QFontMetricsF(titleFont()).elidedText(title_, Qt::ElideRight, std::max(0.0, titleRight));
  painter.drawText(QRectF(0, 0, std::max(0.0, titleRight), height()), Qt::AlignLeft | Qt::AlignVCenter, title);

  const double radius = barHeight / 2;
  QPainterPath trackPath;
  trackPath.addRoundedRect(bar, radius, radius);
  painter.fillPath(trackPath, Brand::ringTrack.resolve(this));
  if (const double fill = fillWidth(value_); fill > 0) {
    QPainterPath fillPath;
    const QRectF filled(bar.left(), bar.top(), fill, barHeight);
    // A short fill gets a smaller horizontal radius: value 3 fills 3.6, so the radius is 1.8
    // instead of 4.
    fillPath.addRoundedRect(filled, std::min(radius, fill / 2), radius);
    painter.fillPath(fillPath, tone(value_).resolve(this));
  }

  painter.setFont(numberFont());
  painter.setPen(Brand::fg.resolve(this));
  painter.drawText(numberRect(), Qt::AlignRight | Qt::AlignVCenter, QString::number(value_));
}

}  // namespace korvani

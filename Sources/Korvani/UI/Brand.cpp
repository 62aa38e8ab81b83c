/*
 * Turns colour recipes into concrete colours at paint time and draws the card and the two-crescent
 * mark with them. The widgets pass themselves to resolve(), and their palette settles the
 * appearance and, for system colours, the value too, so no resolved colour is kept between paints.
 * The mark's size hint, its height for a width and its path all scale one reference box, which
 * keeps them in proportion.
 */
#include "Korvani/UI/Brand.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "Korvani/UI/Theme.h"

namespace korvani {

QColor AppColor::resolve(Appearance appearance, const QPalette& palette) const {
  QColor colour;
  if (kind_ == Kind::system) {
    // The Active group is read whatever state the widget is in, so these colours stay the same
    // when its window loses focus.
    colour = palette.color(QPalette::Active, role_);
  } else {
    const std::uint32_t value = rgb(appearance);
    colour = QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                             static_cast<int>(value & 0xFF));
  }
  // Opacity multiplies the alpha the colour already has: 0.5 on an alpha of 0.5 gives 0.25. The
  // clamp keeps factors outside 0 to 1 within the range setAlphaF accepts.
  colour.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * opacity_, 0.0, 1.0)));
  return colour;
}

QColor AppColor::resolve(const QWidget* widget) const {
  const QPalette palette = widget ? widget->palette() : QApplication::palette();
  return resolve(Theme::appearance(palette), palette);
}

QColor AppColor::resolve() const {
  const QPalette palette = QApplication::palette();
  return resolve(Theme::appearance(palette), palette);
}

namespace Brand {

const AppColor& scoreTone(int score) {
  if (score > 59) return green;
  if (score >= 45) return amber;
  return red;
}

}  // namespace Brand

namespace Crescent {

QPainterPath path(const QRectF& rect, bool trailing) {
  // The smaller ratio makes the whole box fit: 380 by 474 gives min(1, 0.5) = 0.5, so circles of
  // 237, starting 118.5 down. An empty rectangle gives an empty path.
  const double scale = std::min(rect.height() / referenceHeight, rect.width() / referenceWidth);
  if (!(scale > 0)) return {};
  const double diameter = referenceHeight * scale;
  const double left = rect.center().x() - referenceWidth * scale * 0.5;
  const double top = rect.center().y() - diameter * 0.5;

  QPainterPath leading;
  leading.addEllipse(QRectF(left, top, diameter, diameter));
  QPainterPath following;
  // Offset 286 plus diameter 474 fills the width of 760. The circles share 188 units, and either
  // subtraction leaves that lens out, so the two crescents don't cover each other.
  following.addEllipse(QRectF(left + 286 * scale, top, diameter, diameter));
  leading.setFillRule(Qt::WindingFill);
  following.setFillRule(Qt::WindingFill);
  return trailing ? following.subtracted(leading) : leading.subtracted(following);
}

}  // namespace Crescent

// ---- BrandCard ----

BrandCard::BrandCard(double padding, QWidget* parent)
    : QWidget(parent), padding_(padding), layout_(new QVBoxLayout(this)) {
  const int inset = static_cast<int>(std::lround(padding));
  layout_->setContentsMargins(inset, inset, inset, inset);
  Theme::setSurface(this, Brand::card);
}

BrandCard* BrandCard::wrap(QWidget* content, double padding, QWidget* parent) {
  auto* card = new BrandCard(padding, parent);
  // The layout makes the content a child of the card, so deleting the card deletes it too.
  card->contentLayout()->addWidget(content);
  return card;
}

void BrandCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The stroke lies inside the edge: inset by half the line width.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(Brand::line.resolve(this), 1));
  painter.setBrush(Brand::card.resolve(this));
  painter.drawRoundedRect(shape, cornerRadius, cornerRadius);
}

// ---- BrandMark ----

BrandMark::BrandMark(AppColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BrandMark::setTint(AppColor tint) {
  tint_ = tint;
  update();
}

void BrandMark::setMarkHeight(double height) {
  markHeight_ = height;
  // Pins both dimensions: height 20 gives a width of 20 * 760 / 474 = 32.07, so 32 by 20.
  setFixedSize(sizeHint());
  updateGeometry();
}

QSize BrandMark::sizeHint() const {
  return QSize(static_cast<int>(std::lround(markHeight_ * Crescent::referenceWidth / Crescent::referenceHeight)),
               static_cast<int>(std::lround(markHeight_)));
}

int BrandMark::heightForWidth(int width) const {
  return static_cast<int>(std::lround(width * Crescent::referenceHeight / Crescent::referenceWidth));
}

void BrandMark::paint(QPainter& painter, const QRectF& rect, const QColor& tint) {
  // The caller's painter gets its own pen and render hints back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor faint = tint;
  faint.setAlphaF(tint.alphaF() * 0.25f);
  painter.fillPath(Crescent::path(rect, true), faint);
  painter.fillPath(Crescent::path(rect, false), tint);
  painter.restore();
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), tint_.resolve(this));
}

}  // namespace korvani

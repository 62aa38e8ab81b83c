/*
 * Paints capsule chips and sidebar page titles, and wraps items into rows. Each of the three
 * widgets measures itself in `sizeHint` and paints with the same constants, so the two have to
 * change together. The flow layout takes its items' hints, caches them until `invalidate`, and
 * hands them to static functions: `arrange` breaks the rows, and `sizeThatFits` and `placements`
 * both build on it, so the height asked for fits the rows laid out. A chip given less than its
 * hinted width elides its text and offers it whole in a tooltip.
 */
#include "Korvani/Views/Common/Chips.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "Korvani/UI/Contrast.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Theme.h"

namespace korvani {

namespace {

// Rounds up so that a fraction of a pixel does not cut content, but forgives floating-point noise
// first: 20.3 gives 21, while 20.0000000001 gives 20 and not a pixel too many.
int ceilInt(double value) { return static_cast<int>(std::ceil(value - 1e-9)); }

QPainterPath capsule(const QRectF& rect) {
  QPainterPath path;
  // Half the shorter side makes the ends full half circles: 60 by 20 gets a radius of 10.
  const double radius = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// A capsule filled, then stroked inside its edge.
void drawCapsule(QPainter& painter, const QRectF& bounds, const QColor& fill, const QColor& stroke) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(capsule(bounds), fill);
  if (stroke.alpha() > 0) {
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, so the path sits half a pixel in; on the edge itself,
    // half of the line would fall outside the widget and be clipped.
    painter.drawPath(capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
  }
}

}  // namespace

// ---- BrandChip ----

BrandChip::BrandChip(QString text, std::optional<std::string> symbol, std::optional<AppColor> tone, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), symbol_(std::move(symbol)), tone_(tone) {
  setFont(Theme::font(TextStyle::caption));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

// Measured in the theme's caption2 font and not in the chip's own, so a `setFont` on the chip
// resizes its text and leaves the symbol as it is.
double BrandChip::symbolSide() const { return QFontMetricsF(Theme::font(TextStyle::caption2)).height() * 0.85; }

QSize BrandChip::sizeHint() const {
  const QFontMetricsF metrics(font());
  double width = metrics.horizontalAdvance(text_);
  double height = metrics.height();
  if (symbol_) {
    width += symbolSide() + gap;
    height = std::max(height, symbolSide());
  }
  // For a text 40.4 wide and 14 high with a symbol of 9.6, the width is 40.4 + 9.6 + 4 + 16 = 70
  // and the height 14 + 4 = 18.
  return QSize(ceilInt(width + 2 * horizontalPadding), ceilInt(height + 2 * verticalPadding));
}

void BrandChip::changeEvent(QEvent* event) {
  // The size hint is measured in the widget's font, so a new font has to reach the parent layout;
  // a `FlowLayout` would otherwise go on using the size it cached.
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

void BrandChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor fill = Brand::chip.resolve(this);
  drawCapsule(painter, QRectF(rect()), fill, Brand::chipLine.resolve(this));

  // Text and symbol in the tone, or in the nearest one of its hue that reads on the fill.
  const QColor foreground = Contrast::readableText(tone().resolve(this), fill);
  const QRectF content = QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
  double x = content.left();
  if (symbol_) {
    const double side = symbolSide();
    Theme::drawSymbol(painter, *symbol_, QRectF(x, content.center().y() - side / 2, side, side), foreground);
    // On a whole pixel: strokes between two pixels are drawn paler than their colour.
    x = std::round(x + side + gap);
  }
  painter.setFont(font());
  painter.setPen(foreground);
  // The extra pixel makes up for rounding `x` and for cutting the width to an int. In a chip 70
  // wide with a symbol of 9.6, `x` goes from 21.6 to 22 and the content ends at 62: 40 pixels
  // would elide a text 40.4 wide, 41 hold it.
  const QRectF line(x, content.top(), content.right() - x + 1, content.height());
  painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text_, Qt::ElideRight, static_cast<int>(line.width())));
}

void BrandChip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Narrower than its text (a flow narrower than the chip): the whole text in the tooltip.
  setToolTip(width() < sizeHint().width() ? PlainText::toolTip(text_) : QString());
}

// ---- SelectableChip ----

SelectableChip::SelectableChip(QString title, bool isOn, std::function<void()> toggle, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), toggle_(std::move(toggle)) {
  setCheckable(true);  // reports the selected state to assistive technology
  setChecked(isOn);
  setText(title_);
  setFont(Theme::font(TextStyle::callout));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  // `clicked` is not emitted by `setChecked`, so the owner can call `setOn` from inside `toggle`
  // without starting another round.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (toggle_) toggle_();
  });
  connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

double SelectableChip::symbolSide() const { return QFontMetricsF(Theme::font(TextStyle::caption)).height(); }

QSize SelectableChip::sizeHint() const {
  // The same in both states: only colours and the symbol change.
  const QFontMetricsF metrics(font());
  const double width = symbolSide() + gap + metrics.horizontalAdvance(title_);
  const double height = std::max(metrics.height(), symbolSide());
  return QSize(ceilInt(width + 2 * horizontalPadding), ceilInt(height + 2 * verticalPadding));
}

bool SelectableChip::hitButton(const QPoint& position) const {
  // The corners outside the capsule do not react. The half pixel tests the centre of the pixel: on
  // an 80 by 32 chip, (0, 0) becomes (0.5, 0.5), about 21.9 from the centre of the left end, whose
  // radius is 16, so it misses.
  return capsule(QRectF(rect())).contains(QPointF(position) + QPointF(0.5, 0.5));
}

void SelectableChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool on = isChecked();
  const QColor fill = on ? Palette::accent.opacity(0.16).resolve(this) : SystemColor::quaternaryFill.resolve(this);
  drawCapsule(painter, QRectF(rect()), fill, on ? Palette::accent.resolve(this) : SystemColor::clear.resolve(this));

  // Read on the capsule's tint over the surface, with room for the smoothed edges of the
  // glyphs, which never reach the full tone.
  const QColor tone = on ? Palette::accentText.resolve(this) : SystemColor::primary.resolve(this);
  const QColor foreground = Contrast::readableText(tone, Contrast::over(fill, Theme::surfaceBehind(this)),
                                                   Contrast::text * Contrast::strokeAllowance);
  const QRectF content = QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
  const double side = symbolSide();
  Theme::drawSymbol(painter, on ? "checkmark.circle.fill" : "circle",
                    QRectF(content.left(), content.center().y() - side / 2, side, side), foreground);
  const double x = content.left() + side + gap;
  painter.setFont(font());
  painter.setPen(foreground);
  const QRectF line(x, content.top(), content.right() - x + 1, content.height());
  painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(title_, Qt::ElideRight, static_cast<int>(line.width())));
  if (hasFocus()) {
    painter.setPen(QPen(Palette::accent.resolve(this), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // At 2.5 in, the dotted line covers the third pixel from the edge, which leaves a pixel free
    // between it and the outline drawn in the first.
    painter.drawPath(capsule(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5)));
  }
}

void SelectableChip::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  setToolTip(width() < sizeHint().width() ? PlainText::toolTip(title_) : QString());
}

// ---- PageLabel ----

PageLabel::PageLabel(std::string_view page, AppColor tint, double markHeight, QWidget* parent)
    : QWidget(parent), page_(page), tint_(tint), markHeight_(markHeight) {
  setAccessibleName(title(page));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Names are compared exactly, case included. With an unknown page the label paints nothing, yet
// its size hint keeps the height of one line.
QString PageLabel::title(std::string_view page) {
  if (page == "matches") return QStringLiteral("Matches");
  if (page == "searches") return QStringLiteral("Searches");
  if (page == "profile") return QStringLiteral("Profile");
  return {};
}

std::optional<std::string> PageLabel::symbol(std::string_view page) {
  if (page == "searches") return "magnifyingglass";
  if (page == "profile") return "person.text.rectangle";
  return std::nullopt;
}

void PageLabel::setTint(AppColor tint) {
  tint_ = tint;
  // No `updateGeometry` here: the size depends on page, font and mark height, not on the tint.
  update();
}

// The mark keeps the crescent's proportions at the given height. A width of 0 means "no icon", and
// both `sizeHint` and `paintEvent` test it to leave out the gap as well.
QSizeF PageLabel::iconSize() const {
  if (page_ == "matches") return {markHeight_ * Crescent::referenceWidth / Crescent::referenceHeight, markHeight_};
  if (symbol(page_)) {
    // Symbols take their size from the label's font.
    const double side = QFontMetricsF(font()).height();
    return {side, side};
  }
  return {0, 0};
}

QSize PageLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  const QSizeF icon = iconSize();
  const double width = (icon.width() > 0 ? icon.width() + gap : 0) + metrics.horizontalAdvance(title(page_));
  return QSize(ceilInt(width), ceilInt(std::max(metrics.height(), icon.height())));
}

void PageLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor colour = tint_.resolve(this);
  const QSizeF icon = iconSize();
  const QRectF bounds(rect());
  double x = bounds.left();
  if (icon.width() > 0) {
    const QRectF iconRect(x, bounds.center().y() - icon.height() / 2, icon.width(), icon.height());
    // `symbol` has a value in the other branch: for a page other than matches, `iconSize` gives a
    // width only when there is a symbol.
    if (page_ == "matches") BrandMark::paint(painter, iconRect, colour);
    else Theme::drawSymbol(painter, *symbol(page_), iconRect, colour);
    x += icon.width() + gap;
  }
  painter.setFont(font());
  painter.setPen(colour);
  painter.drawText(QRectF(x, bounds.top(), bounds.right() - x + 1, bounds.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title(page_));
}

// ---- FlowLayout ----

std::vector<FlowLayout::Row> FlowLayout::arrange(const std::vector<QSizeF>& sizes, double width, double spacing) {
  // Widths 50, 60 and 40 in a flow of 120 with spacing 8: the first two make 50 + 8 + 60 = 118 and
  // share a row; the third would make 166, so it starts a second row, 40 wide.
  std::vector<Row> rows;
  Row current;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    // An item wider than the flow is laid as wide as the flow (it elides its text).
    const double w = std::min(sizes[index].width(), width);
    const double h = sizes[index].height();
    const double candidate = current.indices.empty() ? w : current.width + spacing + w;
    // The first item of a row is taken without a test of the width, so no empty row can be pushed.
    // Reaching exactly `width` still fits.
    if (!current.indices.empty() && candidate > width) {
      rows.push_back(std::move(current));
      current = Row{{index}, w, h};
    } else {
      current.indices.push_back(index);
      current.width = candidate;
      current.height = std::max(current.height, h);
    }
  }
  // The loop pushes a row when the next one starts, so the last is still open here; without items
  // there is none.
  if (!current.indices.empty()) rows.push_back(std::move(current));
  return rows;
}

QSizeF FlowLayout::sizeThatFits(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing) {
  const double limit = width.value_or(std::numeric_limits<double>::infinity());
  const std::vector<Row> rows = arrange(sizes, limit, spacing);
  // Needed before the next line: `rows.size() - 1` is unsigned and would wrap round to a huge
  // number for no rows.
  if (rows.empty()) return {0, 0};
  // Spacing goes between rows, not after the last: rows 20 and 24 high with spacing 8 make 52.
  double height = spacing * static_cast<double>(rows.size() - 1);
  double widest = 0;
  for (const Row& row : rows) {
    height += row.height;
    widest = std::max(widest, row.width);
  }
  return {std::min(std::max(widest, 0.0), limit), height};
}

std::vector<QRectF> FlowLayout::placements(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing) {
  // Filled by item index, so the frames come out in the order of `sizes` whatever row an item
  // lands in.
  std::vector<QRectF> frames(sizes.size());
  double y = bounds.top();
  for (const Row& row : arrange(sizes, bounds.width(), spacing)) {
    double x = bounds.left();
    for (std::size_t index : row.indices) {
      // The same limit as in `arrange`, so that `x` advances by the widths the rows were broken
      // with. The extra `max` keeps a frame's width from going negative in bounds narrower than
      // nothing.
      const QSizeF size(std::min(sizes[index].width(), std::max(bounds.width(), 0.0)), sizes[index].height());
      frames[index] = QRectF(QPointF(x, y + (row.height - size.height()) * 0.5), size);
      x += size.width() + spacing;
    }
    y += row.height + spacing;
  }
  return frames;
}

FlowLayout::FlowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and `takeAt` hands them over one by one until it returns null.
// Deleting a widget's item leaves the widget itself alone.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller becomes the owner of the item. An index out of range must give null, since loops that
// empty a layout end on it.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

// Both caches go together: `shown_` points at items, and one that was just taken out may be
// deleted by its new owner.
void FlowLayout::invalidate() {
  sizes_.reset();
  shown_.clear();
  QLayout::invalidate();
}

// Fills `sizes_` and `shown_` in one pass, so that entry n of each belongs to the same item.
// Hidden items are in neither, so these indices are not those of `itemAt`.
const std::vector<QSizeF>& FlowLayout::sizes() const {
  if (!sizes_) {
    std::vector<QSizeF> measured;
    shown_.clear();
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      shown_.push_back(item);
      measured.emplace_back(item->sizeHint());
    }
    sizes_ = std::move(measured);
  }
  return *sizes_;
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  // Margins wider than the proposed width would make this negative; 0 still gives a defined
  // height.
  const double inner = std::max(0, width - margins.left() - margins.right());
  return ceilInt(sizeThatFits(sizes(), inner, spacing_).height()) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const {
  const QMargins margins = contentsMargins();
  // Without a limit everything fits in one row, so the hint is the width at which nothing wraps.
  const QSizeF size = sizeThatFits(sizes(), std::nullopt, spacing_);
  return QSize(ceilInt(size.width()) + margins.left() + margins.right(),
               ceilInt(size.height()) + margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const {
  // Narrow enough to wrap down to one item per row; a long item does not widen its column
  // past `narrowestRow`, it is laid narrower and elides its text.
  QSizeF largest(0, 0);
  // Width and height are raised separately: items of 200 by 20 and 90 by 28 give 200 by 28, which
  // the next line narrows to 160 by 28.
  for (const QSizeF& size : sizes()) largest = largest.expandedTo(size);
  largest.setWidth(std::min(largest.width(), narrowestRow));
  const QMargins margins = contentsMargins();
  return QSize(ceilInt(largest.width()) + margins.left() + margins.right(),
               ceilInt(largest.height()) + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRectF bounds = QRectF(rect.marginsRemoved(contentsMargins()));
  // Has to come before `shown_` is read below, as this call is what fills it after an
  // `invalidate`.
  const std::vector<QSizeF>& measured = sizes();
  const std::vector<QRectF> frames = placements(measured, bounds, spacing_);
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const QRectF& frame = frames[index];
    // Centring can give half pixels: a 20 high item in a 25 high row at the top sits at 2.5 and is
    // placed at 3. Positions go to the nearest pixel, sizes are rounded up so that no text loses a
    // fraction.
    shown_[index]->setGeometry(QRect(QPoint(static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(frame.y()))),
                                     QSize(ceilInt(frame.width()), ceilInt(frame.height()))));
  }
}

}  // namespace korvani

#include "Korvani/Views/Matches/MatchRowDelegate.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "Korvani/UI/Contrast.h"
#include "Korvani/UI/ElidedText.h"
#include "Korvani/UI/ScoreRing.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/Chips.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "KorvaniKit/Rules/Scoring.h"

namespace korvani {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

namespace {

constexpr double rowPadding = 8;
constexpr double ringTextGap = 12;
constexpr double lineGap = 4;
constexpr double chipLineGap = 4;  // between lines of chips

QFont titleFont() { return Theme::font(TextStyle::body, QFont::DemiBold); }
QFont companyFont() { return Theme::font(TextStyle::caption); }
QFont chipFont() { return Theme::font(TextStyle::caption); }
double chipSymbolSide() { return QFontMetricsF(Theme::font(TextStyle::caption2)).height() * 0.85; }
double chipHeight() {
  return std::max(QFontMetricsF(chipFont()).height(), chipSymbolSide()) + 2 * BrandChip::verticalPadding;
}

double chipWidth(const MatchListRules::Chip& chip, const QFontMetricsF& metrics) {
  double width = metrics.horizontalAdvance(q(chip.text));
  if (chip.symbol) width += chipSymbolSide() + BrandChip::gap;
  return std::ceil(width + 2 * BrandChip::horizontalPadding);
}

// The lines a flow of chips of these widths takes in `width`: left to right, a chip that
// does not fit starts the next line, and one wider than the line has a line of its own.
int flowLines(const std::vector<double>& widths, double width) {
  int lines = 0;
  double x = 0;
  for (const double w : widths) {
    if (lines == 0 || (x > 0 && x + BrandChip::gap + w > width)) {
      ++lines;
      x = w;
    } else {
      x += BrandChip::gap + w;
    }
  }
  return std::max(lines, 1);
}

// Every chip a row the filter lets through can show at once, as wide as each can be: the
// longest band name, "vetoed" (only while gate failures show), "review", "closed" or
// "unreachable" (the longer of those shown), and the widest deadline.
std::vector<double> widestChipSet(const MatchFilter& filter) {
  const QFontMetricsF metrics(chipFont());
  auto widest = [&metrics](const std::vector<MatchListRules::Chip>& chips) {
    double width = 0;
    for (const auto& chip : chips) width = std::max(width, chipWidth(chip, metrics));
    return width;
  };
  std::vector<MatchListRules::Chip> bands;
  for (const auto& band : Scoring::bands()) bands.push_back({band.name, std::nullopt, std::nullopt});
  std::vector<MatchListRules::Chip> deadlines;
  // The 28th of every month of one year covers the month names and the two-digit days.
  const auto year = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(instant::now())).year();
  for (unsigned month = 1; month <= 12; ++month) {
    const auto day = std::chrono::sys_days(year / std::chrono::month(month) / 28) + std::chrono::hours(12);
    deadlines.push_back({DateTexts::abbreviatedDay(Instant(day)), "calendar", std::nullopt});
  }
  std::vector<double> set{widest(bands)};
  if (filter.showsGateFailures) set.push_back(widest({{"vetoed", "nosign", std::nullopt}}));
  set.push_back(widest({{"review", "exclamationmark.triangle", std::nullopt}}));
  std::vector<MatchListRules::Chip> statuses;
  if (filter.showsClosed) statuses.push_back({"closed", "xmark.circle", std::nullopt});
  if (filter.showsUnreachable) statuses.push_back({"unreachable", "wifi.slash", std::nullopt});
  if (!statuses.empty()) set.push_back(widest(statuses));
  set.push_back(widest(deadlines));
  return set;
}

// The chip look of BrandChip, painted in place.
using Readable = std::function<QColor(const QColor& tone, const QColor& fill)>;

void paintChip(QPainter& painter, const QRectF& bounds, const MatchListRules::Chip& chip, const QWidget* view,
               const Readable& readable) {
  QPainterPath shape;
  const double radius = bounds.height() / 2;
  shape.addRoundedRect(bounds, radius, radius);
  const QColor fill = Brand::chip.resolve(view);
  painter.fillPath(shape, fill);
  const QColor line = Brand::chipLine.resolve(view);
  if (line.alpha() > 0) {
    QPainterPath edge;
    const QRectF inner = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    edge.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    painter.setPen(QPen(line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
  }
  // Text and symbol in the tone, or in the nearest one of its hue that reads on the fill.
  const QColor foreground = readable(chip.tone.value_or(Brand::muted).resolve(view), fill);
  const QRectF content = bounds.adjusted(BrandChip::horizontalPadding, BrandChip::verticalPadding,
                                         -BrandChip::horizontalPadding, -BrandChip::verticalPadding);
  double x = content.left();
  if (chip.symbol) {
    const double side = chipSymbolSide();
    MatchSymbols::draw(painter, *chip.symbol, QRectF(x, content.center().y() - side / 2, side, side), foreground);
    x = std::round(x + side + BrandChip::gap);
  }
  painter.setFont(chipFont());
  painter.setPen(foreground);
  painter.drawText(QRectF(x, content.top(), content.right() - x + 1, content.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, q(chip.text));
}

// The score ring of ScoreRing (medium), painted in place without its animation.
void paintRing(QPainter& painter, const QRectF& frame, std::optional<int> score, bool isMuted, const QWidget* view) {
  const auto m = ScoreRing::metrics(ScoreRing::Size::medium);
  QPen track(Brand::ringTrack.resolve(view), m.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  track.setMiterLimit(10);
  painter.setPen(track);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(frame);
  if (const auto tone = ScoreRing::arcTone(score, isMuted); tone && score) {
    const double progress = ScoreRing::progress(*score);
    if (progress > 0) {
      painter.setPen(QPen(tone->resolve(view), m.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      if (progress >= 1) {
        painter.drawEllipse(frame);
      } else {
        painter.drawArc(frame, 90 * 16, -static_cast<int>(std::lround(progress * 360 * 16)));
      }
    }
  }
  painter.setFont(ScoreRing::font(ScoreRing::Size::medium));
  painter.setPen(ScoreRing::numberTone(score).resolve(view));
  painter.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, ScoreRing::numberText(score));
}

}  // namespace

MatchRowLook MatchRowLook::of(const MatchListCandidate& job) {
  MatchRowLook look;
  look.title = q(job.title);
  look.companyLine = q(MatchListRules::companyLine(job));
  look.chips = MatchListRules::rowChips(job);
  if (job.score) look.score = static_cast<int>(*job.score);
  look.isMuted = job.isVetoed;
  return look;
}

QString MatchRowLook::accessibleText() const {
  QStringList parts{title, companyLine, ScoreRing::accessibilityLabel(score)};
  for (const auto& chip : chips) parts << q(chip.text);
  return parts.join(QStringLiteral(", "));
}

void MatchListModel::setMatches(VisibleMatches matches) {
  // The store hands out the list it gave before when a reload changed no row, so one
  // pointer comparison tells; the rows themselves are never compared here.
  if (matches.isSameList(matches_)) return;
  beginResetModel();
  matches_ = std::move(matches);
  ++resets_;
  endResetModel();
}

std::optional<int> MatchListModel::rowOf(const PersistentIdentifier& id) const {
  if (const auto index = matches_.indexOf(id)) return static_cast<int>(*index);
  return std::nullopt;
}

QModelIndex MatchListModel::index(int row, int column, const QModelIndex& parent) const {
  ++indexesMade_;
  return QAbstractListModel::index(row, column, parent);
}

int MatchListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(matches_.size());
}

QVariant MatchListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& job = candidate(index.row());
  switch (role) {
    case Qt::DisplayRole: return q(job.title);
    case Qt::AccessibleTextRole: return MatchRowLook::of(job).accessibleText();
    default: return {};
  }
}

MatchRowDelegate::MatchRowDelegate(QAbstractItemView* view, const MatchListModel& model,
                                   std::function<bool(const QModelIndex&)> isSelected)
    : RowSelectionDelegate(view, Palette::selectionBackground, isSelected),
      model_(model),
      isSelected_(isSelected),
      view_(view) {}

int MatchRowDelegate::rowHeight() { return rowHeight(1); }

int MatchRowDelegate::rowHeight(int chipLines) {
  const double title = QFontMetricsF(titleFont()).lineSpacing() * 2;
  const double company = QFontMetricsF(companyFont()).height();
  const double chips = chipLines * chipHeight() + (chipLines - 1) * chipLineGap;
  const double text = title + lineGap + company + lineGap + chips;
  const double ring = ScoreRing::metrics(ScoreRing::Size::medium).diameter;
  return static_cast<int>(std::ceil(2 * rowPadding + std::max(ring, text)));
}

double MatchRowDelegate::textWidth(double rowWidth) {
  const double inset = rowPadding + RowSelection::horizontalInset;
  return std::max(0.0, rowWidth - 2 * inset - ScoreRing::metrics(ScoreRing::Size::medium).diameter - ringTextGap);
}

int MatchRowDelegate::chipLines(int rowWidth) const {
  if (widestChips_.empty()) widestChips_ = widestChipSet(filter_);
  return flowLines(widestChips_, textWidth(rowWidth));
}

void MatchRowDelegate::setFilter(const MatchFilter& filter) {
  if (filter.showsGateFailures == filter_.showsGateFailures && filter.showsClosed == filter_.showsClosed &&
      filter.showsUnreachable == filter_.showsUnreachable) {
    return;
  }
  filter_ = filter;
  widestChips_.clear();
}

QSize MatchRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // One height for every row (the list lays out only what is on screen): enough lines of
  // chips for the most a row can have at the list's width.
  const int width = view_ ? view_->viewport()->width() : option.rect.width();
  return QSize(option.rect.width(), rowHeight(chipLines(width)));
}

void MatchRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= model_.rowCount()) return;
  ++rowsPainted_;
  const QWidget* view = option.widget;
  const auto look = MatchRowLook::of(model_.candidate(index.row()));
  const QRectF row(option.rect);
  painter->save();
  const bool selected = isSelected_ && isSelected_(index);
  const QColor selection = Palette::selectionBackground.resolve(view);
  const QColor hover = Palette::hoverBackground.resolve(view);
  RowSelection::paint(*painter, row, selected, hoverAmount(index), selection, hover);
  // What the row's lines are read on: the list's background under the row's fill (a
  // row not selected is taken as fully hovered, so its text keeps one colour as hover fades).
  QColor under = Theme::surfaceBehind(view);
  under = Contrast::over(selected ? selection : hover, under);
  painter->setRenderHint(QPainter::Antialiasing);

  const double inset = rowPadding + RowSelection::horizontalInset;
  const QRectF content = row.adjusted(inset, rowPadding, -inset, -rowPadding);
  const double diameter = ScoreRing::metrics(ScoreRing::Size::medium).diameter;
  {
    // Drawn once per look into a pixmap, at the same offset within a pixel, and copied after.
    const QRectF frame(content.left(), content.top(), diameter, diameter);
    const QPointF origin(std::floor(frame.left()), std::floor(frame.top()));
    const QPointF offset = frame.topLeft() - origin;
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const double pad = std::ceil(ScoreRing::metrics(ScoreRing::Size::medium).strokeWidth) + 1;
    const auto tone = ScoreRing::arcTone(look.score, look.isMuted);
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                            .arg(look.score.value_or(-1))
                            .arg(look.isMuted)
                            .arg(Brand::ringTrack.resolve(view).rgba())
                            .arg(tone ? tone->resolve(view).rgba() : 0)
                            .arg(ScoreRing::numberTone(look.score).resolve(view).rgba())
                            .arg(offset.x())
                            .arg(offset.y())
                            .arg(ratio);
    auto cached = rings_.find(key);
    if (cached == rings_.end()) {
      if (rings_.size() >= 512) rings_.clear();
      const int side = static_cast<int>(std::ceil(diameter + 2 * pad + 1));
      QPixmap ring(static_cast<int>(std::ceil(side * ratio)), static_cast<int>(std::ceil(side * ratio)));
      ring.setDevicePixelRatio(ratio);
      ring.fill(Qt::transparent);
      QPainter drawing(&ring);
      drawing.setRenderHint(QPainter::Antialiasing);
      paintRing(drawing, QRectF(pad + offset.x(), pad + offset.y(), diameter, diameter), look.score, look.isMuted,
                view);
      drawing.end();
      cached = rings_.emplace(key, std::move(ring)).first;
    }
    painter->drawPixmap(origin - QPointF(pad, pad), cached->second);
  }

  const double x = content.left() + diameter + ringTextGap;
  const double width = std::max(0.0, content.right() - x);
  // The title wraps to two lines at most; a longer one ends the second in an ellipsis.
  const QFontMetricsF titleMetrics(titleFont());
  const QString title = ElidedText::fitted(titleFont(), look.title, static_cast<int>(width), 2);
  const QRectF titleBox(x, content.top(), width, titleMetrics.lineSpacing() * (title.count(QLatin1Char('\n')) + 1));
  painter->setFont(titleFont());
  painter->setPen(Brand::fg.resolve(view));
  painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignTop, title);

  double y = titleBox.bottom() + lineGap;
  const QFontMetricsF companyMetrics(companyFont());
  painter->setFont(companyFont());
  painter->setPen(readableOn(Brand::muted.resolve(view), under));
  painter->drawText(QRectF(x, y, width, companyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    companyMetrics.elidedText(look.companyLine, Qt::ElideRight, width));
  y += companyMetrics.height() + lineGap;

  // The chips flow into as many lines as they need; the row is as high as the most a row
  // can need at this width.
  const QFontMetricsF chipMetrics(chipFont());
  double chipX = x;
  for (const auto& chip : look.chips) {
    const double w = chipWidth(chip, chipMetrics);
    if (chipX > x && chipX + w > x + width) {
      chipX = x;
      y += chipHeight() + chipLineGap;
    }
    paintChip(*painter, QRectF(chipX, y, w, chipHeight()), chip, view,
              [this](const QColor& tone, const QColor& fill) { return readableOn(tone, fill); });
    chipX += w + BrandChip::gap;
  }
  painter->restore();
}

QColor MatchRowDelegate::readableOn(const QColor& tone, const QColor& fill) const {
  const auto key = std::make_pair(tone.rgba(), fill.rgba());
  if (const auto found = readable_.find(key); found != readable_.end()) return found->second;
  if (readable_.size() >= 256) readable_.clear();
  return readable_.emplace(key, Contrast::readableText(tone, fill)).first->second;
}

}  // namespace korvani

#include "Korvani/Views/Matches/MatchList.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>
#include <cmath>
#include <unordered_map>

#include <QAccessible>
#include <QAction>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvani/Services/Runs/ScrapeService.h"
#include "Korvani/UI/Contrast.h"
#include "Korvani/UI/FirstFrame.h"
#include "Korvani/UI/ScoreRing.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/Chips.h"
#include "Korvani/Views/Matches/MatchFilters.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "KorvaniKit/Rules/Scoring.h"

namespace korvani {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* middleDot = " \u00B7 ";

}  // namespace

// ---- rules ----

namespace MatchListRules {

bool isNarrowed(const MatchFilter& filter, const std::string& searchText) {
  return !(filter == MatchFilter()) || !searchText.empty();
}

std::string subtitle(std::int64_t newToday, std::size_t visibleCount, std::int64_t scoredCount, bool narrowed) {
  std::vector<std::string> parts;
  if (newToday >= 1) parts.push_back(std::to_string(newToday) + " new today");
  if (narrowed) parts.push_back(std::to_string(visibleCount) + " of " + std::to_string(scoredCount) + " shown");
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += middleDot;
    text += part;
  }
  return text;
}

std::string emptyTitle(bool hasJobs, std::int64_t scoredCount, const std::string& searchText) {
  if (!hasJobs) return "No Matches Yet";
  if (scoredCount == 0) return "Scoring Your Matches";
  if (searchText.empty()) return "Nothing to Show";
  return "No Matches for \u201C" + searchText + "\u201D";
}

std::string emptyDescription(bool hasJobs, std::int64_t scoredCount, bool narrowed,
                             const std::optional<std::string>& runProblem) {
  if (!hasJobs && runProblem) return *runProblem;
  if (!hasJobs) return "Add a search, then run today's scrape.";
  if (scoredCount == 0) return "Matches appear here as soon as they are scored.";
  if (narrowed) return "Every match is filtered out. Widen the filter to see them.";
  return "Nothing matched.";
}

std::optional<std::string> runProblem(const ScrapeProgressState& run) {
  if (!run.isFinished) return std::nullopt;
  return run.stoppedReason;
}

bool offersClearFilters(bool narrowed, std::int64_t scoredCount) { return narrowed && scoredCount >= 1; }

std::optional<PersistentIdentifier> keptSelection(const std::vector<PersistentIdentifier>& visible,
                                                  const std::optional<PersistentIdentifier>& selection) {
  if (visible.empty()) return std::nullopt;
  if (selection && std::find(visible.begin(), visible.end(), *selection) != visible.end()) return std::nullopt;
  return visible.front();
}

std::optional<PersistentIdentifier> keptSelectionAmong(const VisibleMatches& visible,
                                                  const std::optional<PersistentIdentifier>& selection) {
  if (visible.empty()) return std::nullopt;
  if (selection && visible.indexOf(*selection)) return std::nullopt;
  return visible.front().id;
}

std::vector<Chip> rowChips(const MatchListCandidate& job) {
  std::vector<Chip> chips;
  if (job.scoreBand) {
    chips.push_back({*job.scoreBand, std::nullopt, Brand::scoreTone(static_cast<int>(job.score.value_or(0)))});
  }
  if (job.isVetoed) chips.push_back({"vetoed", "nosign", Brand::red});
  if (job.guardFlagged) chips.push_back({"review", "exclamationmark.triangle", Brand::amber});
  if (job.status == "expired") chips.push_back({"closed", "xmark.circle", std::nullopt});
  if (job.status == "unreachable") chips.push_back({"unreachable", "wifi.slash", std::nullopt});
  if (job.deadline) chips.push_back({DateTexts::abbreviatedDate(*job.deadline), "calendar", Brand::amber});
  return chips;
}

std::string companyLine(const MatchListCandidate& job) {
  if (job.location.empty()) return job.company;
  return job.company + middleDot + job.location;
}

std::string filterSymbol(const MatchFilter& filter) {
  return filter == MatchFilter() ? "line.3.horizontal.decrease.circle" : "line.3.horizontal.decrease.circle.fill";
}

AgentEngine engineFor(const std::string& engineID) {
  return engineID == "codex" ? AgentEngine::codex : AgentEngine::claude;
}

}  // namespace MatchListRules

// ---- search field ----

MatchSearchField::MatchSearchField(ValueBinding<std::string> text, const QString& prompt, QWidget* parent)
    : QLineEdit(parent), text_(std::move(text)) {
  setPlaceholderText(prompt);
  // The prompt is gone once anything is typed; assistive technology keeps the name.
  setAccessibleName(prompt);
  // Our own clear symbol: the style's clear button is read from image files, and reading
  // the first one loads every image-format plugin Qt has while the first window is built.
  clear_ = addAction(QIcon(), QLineEdit::TrailingPosition);
  clear_->setText("Clear");
  clear_->setVisible(false);
  connect(clear_, &QAction::triggered, this, [this] { clear(); });
  connect(this, &QLineEdit::textChanged, clear_, [this](const QString& value) { clear_->setVisible(!value.isEmpty()); });
  Theme::followAppearance(this, [this, drawn = std::optional<QColor>()]() mutable {
    const QColor colour = Theme::resolveAround(SystemColor::secondary, this);
    if (drawn == colour) return;  // followers run several times while a window is built
    drawn = colour;
    clear_->setIcon(MatchSymbols::icon("xmark.circle.fill", colour));
  });
  setFrame(true);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Typing, pasting, deleting and the clear button all change the text; each change goes
  // into the binding at once. A text the binding already holds is not written back.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& value) {
    if (!text_.get || !text_.set) return;
    const std::string typed = value.toStdString();
    if (typed != text_.get()) text_.set(typed);
  });
  syncFromBinding();
}

void MatchSearchField::syncFromBinding() {
  if (!text_.get) return;
  const QString bound = q(text_.get());
  // Only a real difference is written, so the caret stays where the user left it.
  if (text() != bound) setText(bound);
}

// ---- toolbar ----

MatchesToolbar::MatchesToolbar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);

  search_ = new MatchSearchField({[&model] { return model.matchSearch(); },
                                  [&model](std::string text) { model.setMatchSearch(std::move(text)); }},
                                 MatchListRules::searchPrompt, this);
  search_->setFixedWidth(static_cast<int>(MatchListRules::searchFieldWidth));
  search_->setToolTip(MatchListRules::searchHelp);
  row->addWidget(search_);
  row->addStretch(1);

  filter_ = new QToolButton(this);
  filter_->setText("Filter");
  filter_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  filter_->setToolTip(MatchListRules::filterHelp);
  filter_->setAutoRaise(true);
  Theme::followAppearance(filter_, [this] { updateFilterButton(); });
  row->addWidget(filter_);
  connect(filter_, &QToolButton::clicked, this, [this] { model_.setShowingMatchFilters(true); });

  run_ = new QPushButton(MatchListRules::runTitle, this);
  Theme::keepIcon(run_, [](const QColor& c) { return MatchSymbols::icon("arrow.clockwise", c); }, SystemColor::primary);
  run_->setToolTip(MatchListRules::runHelp);
  row->addWidget(run_);
  connect(run_, &QPushButton::clicked, this, [this] { runScrape(); });

  connect(&model_, &AppModel::matchSearchChanged, this, [this] { search_->syncFromBinding(); });
  connect(&model_, &AppModel::matchFilterChanged, this, [this] {
    updateFilterButton();
    if (popover_) popover_->sync();
  });
  connect(&model_, &AppModel::showingMatchFiltersChanged, this, [this] { syncPopover(); });
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, [this] { updateRunButton(); });
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] { updateRunButton(); });
  connect(&model_, &AppModel::runCoordinatorChanged, this, [this] { updateRunButton(); });

  updateFilterButton();
  updateRunButton();
  // The popover may already be asked for (a menu command before the page showed).
  QMetaObject::invokeMethod(this, [this] { syncPopover(); }, Qt::QueuedConnection);
}

MatchesToolbar::~MatchesToolbar() {
  // The popover is a child window; let it go without reporting a close of its own.
  if (popover_) {
    popover_->blockSignals(true);
    delete popover_.data();
  }
}

void MatchesToolbar::setPlaces(std::vector<std::string> places) { places_ = std::move(places); }
void MatchesToolbar::setPortals(std::vector<std::string> portals) { portals_ = std::move(portals); }

void MatchesToolbar::updateFilterButton() {
  filterSymbol_ = MatchListRules::filterSymbol(model_.matchFilter());
  filter_->setIcon(MatchSymbols::icon(filterSymbol_, Theme::resolveAround(SystemColor::primary, filter_)));
}

void MatchesToolbar::updateRunButton() { run_->setEnabled(!model_.isBusy()); }

void MatchesToolbar::syncPopover() {
  if (model_.isShowingMatchFilters()) {
    if (popover_ && popover_->isVisible()) return;
    if (popover_) popover_->deleteLater();
    AppModel* model = &model_;
    popover_ = new MatchFilterPopover({[model] { return model->matchFilter(); },
                                       [model](MatchFilter filter) { model->setMatchFilter(std::move(filter)); }},
                                      places_, portals_, this);
    QPointer<MatchFilterPopover> shown = popover_;
    popover_->popUp(filter_, [model, shown] {
      model->setShowingMatchFilters(false);
      if (shown) shown->deleteLater();
    });
  } else if (popover_) {
    auto* closing = popover_.data();
    popover_ = nullptr;
    closing->hide();
    closing->deleteLater();
  }
}

void MatchesToolbar::runScrape() {
  ScrapeService service(model_, model_.liveClients());
  const std::string engineID = UserDefaults::standard().string(AgentEngine::engineKey).value_or("claude");
  const AgentEngine engine = MatchListRules::engineFor(engineID);
  // AgentEngine::active() reads the same setting, so the model belongs to the same engine.
  const std::string modelName = AgentEngine::active().storedModel();
  model_.startRun(service, engine, modelName, isFirstRun_);
}

// ---- rows ----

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
    deadlines.push_back({DateTexts::abbreviatedDate(Instant(day)), "calendar", std::nullopt});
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
  // The title wraps to two lines at most; a longer one is cut after the second.
  const QFontMetricsF titleMetrics(titleFont());
  const QRectF titleBox(x, content.top(), width, titleMetrics.lineSpacing() * 2);
  const QRectF titleUsed = titleMetrics.boundingRect(titleBox, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, look.title);
  painter->setFont(titleFont());
  painter->setPen(Brand::fg.resolve(view));
  painter->save();
  painter->setClipRect(titleBox);
  painter->drawText(titleBox, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, look.title);
  painter->restore();

  double y = content.top() + std::min(titleUsed.height(), titleBox.height()) + lineGap;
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

void MatchRowsScrollBar::sliderChange(SliderChange change) {
  if (change != SliderOrientationChange && painted_ && *painted_ == look()) return;
  ++repaintsAsked_;
  QScrollBar::sliderChange(change);
}

void MatchRowsScrollBar::paintEvent(QPaintEvent* event) {
  painted_ = look();
  QScrollBar::paintEvent(event);
}

MatchRowsScrollBar::Look MatchRowsScrollBar::look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          value() == minimum(), value() == maximum()};
}

MatchRows::MatchRows(ValueBinding<Selection> selection, QWidget* parent)
    : QListView(parent), selection_(std::move(selection)) {
  // Its own bar in place of the view's: the view's handlers of the bar are connected anew.
  auto* bar = new MatchRowsScrollBar(Qt::Vertical);
  setVerticalScrollBar(bar);
  connect(bar, &QScrollBar::actionTriggered, this, &MatchRows::verticalScrollbarAction);
  connect(bar, &QScrollBar::valueChanged, this, &MatchRows::verticalScrollbarValueChanged);
  // The model and the delegate first: the settings below already lay out.
  matches_ = new MatchListModel(this);
  setModel(matches_);
  const MatchListModel* matches = matches_;
  auto current = selection_.get;
  delegate_ = new MatchRowDelegate(this, *matches_, [current, matches](const QModelIndex& index) {
    const auto selection = current();
    return selection && index.isValid() && index.row() < matches->rowCount() &&
           matches->candidate(index.row()).id == *selection;
  });
  setItemDelegate(delegate_);
  setObjectName("match-rows");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setFocusPolicy(Qt::StrongFocus);
  setViewportMargins(0, 4, 0, 4);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  measureRows();
  // The row look shows the app's selection; the view's own highlight is never drawn.
  NativeSelectionOff::apply(viewport());
}

void MatchRows::setJobs(const VisibleMatches& jobs, Scroll scroll) {
  // The same list handed out again: nothing changed, not even where the user scrolled to.
  if (jobs.isSameList(matches_->matches())) return;
  if (scroll == Scroll::toSelection) {
    matches_->setMatches(jobs);
    followSelection();
    return;
  }
  // Keep the row at the top of the viewport where it is, so rows added or removed above
  // it do not move what the user reads; without that row, keep the scroll offset.
  const int offset = verticalScrollBar()->value();
  const QModelIndex top = indexAt(QPoint(1, 1));
  const std::optional<PersistentIdentifier> topID =
      top.isValid() ? std::optional(matches_->candidate(top.row()).id) : std::nullopt;
  const int topY = top.isValid() ? visualRect(top).top() : 0;
  matches_->setMatches(jobs);
  followSelection(Scroll::keepPlace);
  // The scroll range follows the new rows only once they are laid out.
  executeDelayedItemsLayout();
  int target = offset;
  if (const auto row = topID ? matches_->rowOf(*topID) : std::nullopt) {
    target = offset + visualRect(matches_->index(*row)).top() - topY;
  }
  verticalScrollBar()->setValue(target);
}

void MatchRows::resizeEvent(QResizeEvent* event) {
  // First, so a new row height is laid out once instead of after a pass with the old one.
  followChipLines();
  QListView::resizeEvent(event);
}

void MatchRows::setFilter(const MatchFilter& filter) {
  delegate_->setFilter(filter);
  followChipLines();
}

bool MatchRows::measureRows() {
  const int lines = delegate_->chipLines(viewport()->width());
  const int height = MatchRowDelegate::rowHeight(lines);
  const bool changed = lines != chipLines_ || height != rowHeight_;
  chipLines_ = lines;
  rowHeight_ = height;
  return changed;
}

void MatchRows::followChipLines() {
  // Another number of chip lines changes every row's height.
  if (measureRows()) scheduleDelayedItemsLayout();
}

bool MatchRows::isRowSelected(int row) const {
  const auto selection = selection_.get();
  return selection && row >= 0 && row < count() && job(row).id == *selection;
}

void MatchRows::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // QListView's own version names the row to assistive technology by its place in the
  // layout it keeps, which this view never makes; the row number is that place here.
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(current.row());
    QAccessible::updateAccessibility(&focus);
  }
  QAbstractItemView::currentChanged(current, previous);
  if (following_ || !current.isValid() || current.row() >= count()) return;
  selection_.set(job(current.row()).id);
}

void MatchRows::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  if (QAccessible::isActive()) {
    const std::pair<const QItemSelection*, QAccessible::Event> changes[] = {{&selected, QAccessible::SelectionAdd},
                                                                           {&deselected, QAccessible::SelectionRemove}};
    for (const auto& [ranges, type] : changes) {
      if (ranges->isEmpty() || !ranges->first().isValid()) continue;
      QAccessibleEvent event(this, type);
      event.setChild(ranges->first().top());
      QAccessible::updateAccessibility(&event);
    }
  }
  QAbstractItemView::selectionChanged(selected, deselected);
}

int MatchRows::rowAtContentY(int y) const {
  const int height = rowHeight();
  if (height <= 0 || y < 0) return -1;
  const int row = y / height;
  return row < count() ? row : -1;
}

QRect MatchRows::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != matches_ || index.column() != 0 || index.row() >= count()) return {};
  const int height = rowHeight();
  return QRect(-horizontalOffset(), index.row() * height - verticalOffset(), viewport()->width(), height);
}

QModelIndex MatchRows::indexAt(const QPoint& point) const {
  if (point.x() < 0 || point.x() >= viewport()->width()) return {};
  const int row = rowAtContentY(point.y() + verticalOffset());
  return row < 0 ? QModelIndex() : matches_->index(row);
}

int MatchRows::horizontalOffset() const {
  // The rows are as wide as the viewport: nothing scrolls sideways.
  return 0;
}

int MatchRows::verticalOffset() const { return verticalScrollBar()->value(); }

void MatchRows::doItemsLayout() {
  // In place of QListView's layout of every row: the rows' height (fonts may have changed),
  // the scroll range and a repaint.
  measureRows();
  QAbstractItemView::doItemsLayout();
}

void MatchRows::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  horizontalScrollBar()->setRange(0, 0);
  if (geometry().isEmpty() || count() <= 0 || rowHeight() <= 0) {
    bar->setRange(0, 0);
  } else {
    const std::int64_t content = static_cast<std::int64_t>(count()) * rowHeight();
    bar->setSingleStep(rowHeight());
    bar->setPageStep(viewport()->height());
    bar->setRange(0, static_cast<int>(std::clamp<std::int64_t>(content - viewport()->height(), 0, INT_MAX)));
  }
  QAbstractItemView::updateGeometries();
}

QSize MatchRows::viewportSizeHint() const {
  return QSize(viewport()->width(),
               static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(count()) * rowHeight(), INT_MAX)));
}

void MatchRows::scrollContentsBy(int dx, int dy) { viewport()->scroll(isRightToLeft() ? -dx : dx, dy); }

void MatchRows::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != matches_ || index.column() != 0 || index.row() >= count()) return;
  // The scroll range must already hold new rows.
  executeDelayedItemsLayout();
  const QRect rect = visualRect(index);
  const QRect area = viewport()->rect();
  if (hint == EnsureVisible && area.contains(rect)) {
    viewport()->update(rect);
    return;
  }
  const bool above = hint == EnsureVisible && rect.top() < area.top();
  const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
  int value = verticalScrollBar()->value();
  if (hint == PositionAtTop || above) {
    value += rect.top();
  } else if (hint == PositionAtBottom || below) {
    value += std::min(rect.top(), rect.bottom() - area.height() + 1);
  } else if (hint == PositionAtCenter) {
    value += rect.top() - (area.height() - rect.height()) / 2;
  }
  verticalScrollBar()->setValue(value);
}

QModelIndex MatchRows::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = count();
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return rows > 0 ? matches_->index(0) : QModelIndex();
  const int height = rowHeight();
  if (height <= 0) return matches_->index(0);
  // As QListView moves: a band one row high steps up or down a row at a time from where
  // the key puts it until it meets a row other than the current one; of the rows it meets,
  // the nearest to the current one wins.
  const int row = current.row();
  const std::int64_t content = static_cast<std::int64_t>(rows) * height;
  const int viewHeight = viewport()->height();
  auto nearestIn = [row, height, rows](std::int64_t top, std::int64_t bottom) {
    const int first = static_cast<int>(std::max<std::int64_t>(top, 0) / height);
    const int last = static_cast<int>(std::min<std::int64_t>(bottom / height, rows - 1));
    if (first > last || (first == row && last == row)) return -1;
    if (last < row) return last;
    if (first > row) return first;
    return row - 1 >= first ? row - 1 : row + 1;
  };
  std::int64_t top = static_cast<std::int64_t>(row) * height;
  switch (action) {
    case MoveHome: return matches_->index(0);
    case MoveEnd: return matches_->index(rows - 1);
    case MoveLeft:
    case MoveRight: return current;
    case MovePageUp:
      // A page less than two rows high still moves a row.
      top = std::max<std::int64_t>(std::min<std::int64_t>(top - viewHeight + 2 * height, top), height);
      [[fallthrough]];
    case MovePrevious:
    case MoveUp:
      for (;;) {
        top -= height;
        if (top + height - 1 <= 0) return current;
        if (const int found = nearestIn(top, top + height - 1); found >= 0) return matches_->index(found);
      }
    case MovePageDown:
      top = std::max<std::int64_t>(top + viewHeight - 2 * height, top);
      if (top + height - 1 > content - height) top = content - 2 * height + 1;
      [[fallthrough]];
    case MoveNext:
    case MoveDown:
      for (;;) {
        top += height;
        if (top >= content) return current;
        if (const int found = nearestIn(top, std::min(top + height - 1, content)); found >= 0) {
          return matches_->index(found);
        }
      }
  }
  return current;
}

void MatchRows::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (!selectionModel()) return;
  QItemSelection selection;
  const int top = rowAtContentY(rect.top() + verticalOffset());
  const int bottom = rect.height() == 1 ? top : rowAtContentY(rect.bottom() + verticalOffset());
  if (top >= 0 && bottom >= 0) selection.select(matches_->index(std::min(top, bottom)), matches_->index(std::max(top, bottom)));
  selectionModel()->select(selection, command);
}

QRegion MatchRows::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect area = viewport()->rect();
  for (const auto& range : selection) {
    if (!range.isValid() || range.model() != matches_ || range.parent().isValid()) continue;
    const QRect rect = visualRect(matches_->index(range.top())).united(visualRect(matches_->index(range.bottom())));
    if (area.intersects(rect)) region += rect.intersected(area);
  }
  return region;
}

void MatchRows::mousePressEvent(QMouseEvent* event) {
  // A press would also scroll to the pressed row once the double-click time has passed, a
  // timer QListView stops when the user scrolls meanwhile and that cannot be reached here.
  // The pressed row becomes the selection, which scrolls to it at once.
  const bool autoScrolls = hasAutoScroll();
  setAutoScroll(false);
  QListView::mousePressEvent(event);
  setAutoScroll(autoScrolls);
}

bool MatchRows::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: hover_ = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()); break;
    case QEvent::HoverLeave: hover_ = QPersistentModelIndex(); break;
    default: break;
  }
  return QListView::viewportEvent(event);
}

void MatchRows::paintEvent(QPaintEvent* event) {
  executeDelayedItemsLayout();
  const int height = rowHeight();
  if (height <= 0 || count() == 0) return;
  // Only the rows the damaged area meets, each with the options and states QListView gives.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int first = rowAtContentY(std::max(0, area.top() + verticalOffset()));
  if (first < 0) return;
  const int bottom = rowAtContentY(area.bottom() + verticalOffset());
  const int last = bottom < 0 ? count() - 1 : bottom;
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selections = selectionModel();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QStyle::State state = option.state;
  const bool enabled = (state & QStyle::State_Enabled) != 0;
  const bool editing = this->state() == EditingState;
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = matches_->index(row);
    option.rect = visualRect(index);
    option.state = state;
    if (selections && selections->isSelected(index)) option.state |= QStyle::State_Selected;
    if (enabled) {
      QPalette::ColorGroup group = QPalette::Normal;
      if (!(matches_->flags(index) & Qt::ItemIsEnabled)) {
        option.state &= ~QStyle::State_Enabled;
        group = QPalette::Disabled;
      }
      option.palette.setCurrentColorGroup(group);
    }
    if (focus && current == index) {
      option.state |= QStyle::State_HasFocus;
      if (editing) option.state |= QStyle::State_Editing;
    }
    if (index == hover_) {
      option.state |= QStyle::State_MouseOver;
    } else {
      option.state &= ~QStyle::State_MouseOver;
    }
    itemDelegateForIndex(index)->paint(&painter, option, index);
  }
}

void MatchRows::followSelection(Scroll scroll) {
  const auto selection = selection_.get();
  const auto row = selection ? matches_->rowOf(*selection) : std::nullopt;
  following_ = true;
  if (row) {
    const QModelIndex index = matches_->index(*row);
    // A new current row scrolls to itself unless auto-scrolling is off.
    const bool autoScrolls = hasAutoScroll();
    if (scroll == Scroll::keepPlace) setAutoScroll(false);
    if (currentIndex() != index) setCurrentIndex(index);
    setAutoScroll(autoScrolls);
    if (scroll == Scroll::toSelection) scrollTo(index);
  } else {
    setCurrentIndex(QModelIndex());
  }
  following_ = false;
  viewport()->update();
}

// ---- the column ----

namespace {

// The main thread as the lists' refreshers see it: their jobs run there in the order posted,
// as with viewExecutor(), and runPosted() runs those posted so far at once. A list hands rows
// read by its window's first frame over before that frame this way, instead of behind it.
class ListExecutor final : public MainExecutor {
 public:
  void post(Job job) override {
    std::uint64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      number = ++posted_;
      jobs_.push_back({number, std::move(job)});
    }
    viewExecutor().post([this, number] { runUpTo(number); });
  }
  DelayedJob postAfter(std::chrono::milliseconds delay, Job job) override {
    return viewExecutor().postAfter(delay, std::move(job));
  }
  Clock::time_point now() const override { return viewExecutor().now(); }

  // On the main thread: the jobs posted until now, in order (those they post wait their turn).
  void runPosted() {
    std::uint64_t last = 0;
    {
      std::lock_guard lock(mutex_);
      last = posted_;
    }
    runUpTo(last);
  }

 private:
  // Each job runs once: from the turn it was posted for, or earlier from runPosted().
  void runUpTo(std::uint64_t last) {
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty() || jobs_.front().number > last) return;
        job = std::move(jobs_.front().job);
        jobs_.pop_front();
      }
      job();
    }
  }

  struct Numbered {
    std::uint64_t number;
    Job job;
  };
  std::mutex mutex_;
  std::deque<Numbered> jobs_;
  std::uint64_t posted_ = 0;
};

// Outlives every refresher made with it (a refresher may outlive its list).
ListExecutor& listExecutor() {
  static ListExecutor executor;
  return executor;
}

}  // namespace

MatchesList::MatchesList(AppModel& model, QWidget* parent)
    : MatchesList(model, MatchReader::make(model.container()), parent) {}

MatchesList::MatchesList(AppModel& model, std::shared_ptr<MatchReader> reader, QWidget* parent)
    : QWidget(parent),
      model_(model),
      refresh_(Refresh::make(listExecutor(), MatchListSnapshot(), false)),
      reader_(std::move(reader)) {
  setObjectName("matches-list");
  setMinimumWidth(440);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(16, 10, 12, 8);
  headerColumn->setSpacing(6);
  auto* titles = new QHBoxLayout();
  titles->setSpacing(8);
  title_ = new ToneLabel("Matches", Theme::font(TextStyle::title3, QFont::DemiBold), SystemColor::primary, header);
  subtitle_ = new ToneLabel(QString(), TextStyle::caption, SystemColor::secondary, header);
  titles->addWidget(title_);
  titles->addWidget(subtitle_, 1, Qt::AlignBottom);
  headerColumn->addLayout(titles);
  toolbar_ = new MatchesToolbar(model_, header);
  headerColumn->addWidget(toolbar_);
  column->addWidget(header);

  auto* body = new QWidget(this);
  stack_ = new QStackedLayout(body);
  stack_->setStackingMode(QStackedLayout::StackAll);
  AppModel* app = &model_;
  rows_ = new MatchRows({[app] { return app->selection(); },
                         [app](MatchRows::Selection id) {
                           if (id) app->setSelection(*id);
                         }},
                        body);
  auto* mark = new BrandMark(SystemColor::secondary);
  mark->setMarkHeight(40);
  empty_ = new MatchPlaceholder(QString(), mark, QString(), body);
  stack_->addWidget(rows_);
  stack_->addWidget(empty_);
  column->addWidget(body, 1);

  // The refresher and the reader may outlive the list (others can hold them): their calls
  // reach it only while it exists and is not retired.
  QPointer<MatchesList> self(this);
  observer_ = refresh_->observe([self] {
    if (!self || self->retired_) return;
    if (!self->firstLoadArrived_ && self->loadsStarted_ > 0 && !self->refresh_->error()) {
      self->firstLoadArrived_ = std::chrono::steady_clock::now();
    }
    self->snapshotChanged();
    self->errorChanged();
  });

  // The texts of the header and the empty state read the filter and the search text
  // themselves, so they change at once; the rows follow when the new snapshot arrives.
  auto request = [this] {
    configureRefresh();
    subtitle_->setText(q(subtitle()));
    updateEmptyState();
  };
  connect(&model_, &AppModel::matchFilterChanged, this, request);
  connect(&model_, &AppModel::matchSearchChanged, this, request);
  // The last run's outcome shows in the empty state until the next run starts.
  auto followRun = [this] {
    disconnect(runState_);
    if (const auto& run = model_.run()) {
      runState_ = connect(run.get(), &ScrapeProgress::stateChanged, this, [this] { updateEmptyState(); });
    }
    updateEmptyState();
  };
  connect(&model_, &AppModel::runChanged, this, followRun);
  followRun();
  connect(&model_, &AppModel::selectionChanged, this, [this] {
    rows_->followSelection();
    keepSelection();
  });
  // Only saves of what the list shows reach the rows: the reader merges what they changed
  // half a second later, and the list loads again once the merged rows are in. A keystroke
  // meanwhile filters the rows loaded at once.
  saves_ = model_.container()->observeSaves([self](const StoreSaved& notice) {
    if (self && !self->retired_) self->reader_->noteSaved(notice);
  });
  reader_->onRowsChanged([self] {
    if (self && !self->retired_) self->refresh_->invalidate(std::chrono::milliseconds(0));
  });

  // The reader and the connections of its first read are made while the rest of the window
  // is built, so the read asked for once the window shows starts at once. The read itself
  // waits for that turn: begun here, it takes processors from the window being made.
  reader_->prepareListRead();
  snapshotChanged();
  configureRefresh();
  keepSelection();
}

void MatchesList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (std::exchange(shown_, true)) return;
  // Rows read by the time the window draws its first frame are in it: they would otherwise
  // come in behind that frame and wait for it.
  FirstFrame::before(this, [] { listExecutor().runPosted(); });
}

MatchesList::~MatchesList() { retire(); }

void MatchesList::configureRefresh() {
  MatchListRules::Request request{model_.matchFilter(), model_.matchSearch()};
  QPointer<MatchesList> self(this);
  auto load = [self](const MatchListRules::Request& request, Refresh::Done done) {
    if (!self || self->retired_) {
      done(Refresh::Loaded::failure(std::make_exception_ptr(CancellationError())));
      return;
    }
    ++self->loadsStarted_;
    if (!self->firstLoadAsked_) self->firstLoadAsked_ = std::chrono::steady_clock::now();
    const auto& reader = self->reader_;
    reader->loadList(request.filter, request.text,
                     [done](std::optional<MatchListSnapshot> snapshot, std::exception_ptr error) {
                       done(snapshot ? Refresh::Loaded::success(std::move(*snapshot)) : Refresh::Loaded::failure(error));
                     });
  };
  AppModel* model = &model_;
  auto isCurrent = [model](const MatchListRules::Request& request) {
    return request == MatchListRules::Request{model->matchFilter(), model->matchSearch()};
  };
  refresh_->setRequest(std::move(request), std::move(load), std::move(isCurrent));
}

int MatchesList::storeReads() const {
  const auto& store = reader_->store();
  return store ? store->fullReads() + store->mergedReads() : 0;
}

bool MatchesList::isNarrowed() const { return MatchListRules::isNarrowed(model_.matchFilter(), model_.matchSearch()); }

void MatchesList::retire() {
  if (retired_) return;
  retired_ = true;
  refresh_->stopObserving(observer_);
  refresh_->cancel();
  disconnect(&model_, nullptr, this, nullptr);
  disconnect(runState_);
}

void MatchesList::keepSelection() {
  if (retired_) return;
  if (auto next = MatchListRules::keptSelectionAmong(snapshot().visible, model_.selection())) model_.setSelection(*next);
}

std::string MatchesList::emptyTitle(std::int64_t scoredCount) const {
  return MatchListRules::emptyTitle(snapshot().hasJobs, scoredCount, model_.matchSearch());
}

std::string MatchesList::emptyDescription(std::int64_t scoredCount) const {
  const auto& run = model_.run();
  return MatchListRules::emptyDescription(snapshot().hasJobs, scoredCount, isNarrowed(),
                                          run ? MatchListRules::runProblem(run->state()) : std::nullopt);
}

std::string MatchesList::subtitle() const {
  const auto& value = snapshot();
  return MatchListRules::subtitle(value.newToday, value.visible.size(), value.scoredCount, isNarrowed());
}

bool MatchesList::showsEmptyState() const { return snapshot().visible.empty(); }

void MatchesList::snapshotChanged() {
  const auto& value = snapshot();
  // Only snapshots for the current request are shown: a reload for the request shown
  // before (a save somewhere) keeps the user's place; new filter or search text follows
  // the selection.
  const MatchListRules::Request request{model_.matchFilter(), model_.matchSearch()};
  const bool reload = shownRequest_ == request;
  if (loadsStarted_ > 0) shownRequest_ = request;
  rows_->setFilter(request.filter);
  rows_->setJobs(value.visible, reload ? MatchRows::Scroll::keepPlace : MatchRows::Scroll::toSelection);
  toolbar_->setPlaces(value.places);
  toolbar_->setPortals(value.portals);
  toolbar_->setFirstRun(!value.hasJobs);
  subtitle_->setText(q(subtitle()));
  updateEmptyState();
  // Moves the selection only when it is not on a visible row, so calling it for every
  // new snapshot acts exactly on the changes of the visible rows.
  keepSelection();
}

void MatchesList::errorChanged() {
  const auto& error = refresh_->error();
  if (error == lastError_) return;
  lastError_ = error;
  // A failed load shows in the app's error line; a later good load leaves that line alone.
  if (error) model_.setLastError(*error);
}

void MatchesList::updateEmptyState() {
  const auto& value = snapshot();
  const bool empty = value.visible.empty();
  empty_->setVisible(empty);
  if (empty) stack_->setCurrentWidget(empty_);
  if (!empty) return;
  empty_->setTexts(q(emptyTitle(value.scoredCount)), q(emptyDescription(value.scoredCount)));
  empty_->clearActions();
  if (MatchListRules::offersClearFilters(isNarrowed(), value.scoredCount)) {
    AppModel* model = &model_;
    empty_->addAction("Clear Filters", [model] {
      model->setMatchFilter(MatchFilter());
      model->setMatchSearch("");
    });
  }
}

}  // namespace korvani

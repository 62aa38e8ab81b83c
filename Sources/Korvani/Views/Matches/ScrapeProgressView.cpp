/*
 * Shows the progress of a scraping or scoring run as a sheet, redrawn from one state snapshot at a
 * time. The functions in ScrapeProgressRules turn a state into titles, tiles, a status line and
 * button choices without touching a widget, and refreshFromState() copies their answers into
 * widgets the constructor built. Number tiles are kept between refreshes so they can count
 * upwards, while phase rows are thrown away and rebuilt when the phases differ. Signals of the run
 * coordinator change only whether the remaining scoring can be started. The status line is
 * measured last, since its height depends on what the rest of the sheet takes from the screen.
 */
#include "Korvani/Views/Matches/ScrapeProgressView.h"

#include <algorithm>

#include <QVariantAnimation>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Korvani/UI/FocusRing.h"
#include "Korvani/UI/Grid.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/UI/WindowBehavior.h"

namespace korvani {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

using PhaseState = ScrapeProgressState::PhaseState;

// The pending marker: a thin circle outline in the secondary colour at 40%.
class PendingMarker : public QWidget {
 public:
  explicit PendingMarker(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SystemColor::secondary.opacity(0.4).resolve(this), 2));
    // The pen is 2 wide and straddles the path, so the rectangle is pulled in by 1 on each side:
    // the path is 10 across and the outer edge of the ink stays within the 12.
    painter.drawEllipse(QRectF(5, 5, 12, 12).adjusted(1, 1, -1, -1));
  }
};

}  // namespace

// ---- rules ----

namespace ScrapeProgressRules {

// The size is tested first because front() on an empty list is undefined. A state without phases
// therefore counts as an ordinary run.
bool isScoringOnly(const ScrapeProgressState& state) {
  return state.phases.size() == 1 && state.phases.front().id == "score";
}

// Empty while the total is unknown, which is different from 0 left. A missing scored count is
// taken as 0, and the result stops at 0: 10 to score with 12 scored gives 0, not -2.
std::optional<int> left(const ScrapeProgressState& state) {
  if (!state.toScore) return std::nullopt;
  return std::max(0, *state.toScore - state.scored.value_or(0));
}

// The order of the tests decides which title wins. Cancelling comes first, so a cancelled run that
// also has a stop reason reads "Search stopped", and a stop reason comes before the plain finished
// titles.
std::string title(const ScrapeProgressState& state) {
  const bool scoringOnly = isScoringOnly(state);
  if (state.isCancelled && state.isFinished) return "Search stopped";
  if (state.isCancelled) return "Stopping search";
  if (state.isFinished && state.stoppedReason) return scoringOnly ? "Scoring stopped early" : "Today's run stopped early";
  if (state.isFinished) {
    if (scoringOnly) return "Everything is scored";
    return state.isFirstRun ? "Korvani is set up" : "Today's run is done";
  }
  if (scoringOnly) return "Scoring what was waiting";
  return state.isFirstRun ? "Setting up Korvani" : "Finding your matches";
}

// Scoring alone is tested before the first run, so a state that is both gets the text about
// waiting postings.
std::optional<std::string> explanation(const ScrapeProgressState& state) {
  if (state.isFinished) return std::nullopt;
  if (isScoringOnly(state)) {
    return "These postings were read on an earlier run but never scored, because the AI was out of usage or not "
           "working at the time. They are being scored now, on your own subscription.";
  }
  if (state.isFirstRun) {
    return "The first run is the slow one: every posting is read in full and scored against your profile. You can "
           "leave this running and carry on.";
  }
  return std::nullopt;
}

// Both sets hold four tiles, so their number cannot tell them apart. refreshFromState() compares
// the first label, "to score" against "found", to notice a change of set; keep those two
// different.
std::vector<Tile> tiles(const ScrapeProgressState& state) {
  if (isScoringOnly(state)) {
    return {{state.toScore, "to score"}, {state.scored, "scored"}, {left(state), "left"}, {state.strongFits, "strong fits"}};
  }
  return {{state.found, "found"}, {state.stored, "new"}, {state.scored, "scored"}, {state.strongFits, "strong fits"}};
}

// An unknown value is a dash, while a counted zero is "0". StatTile::setValue() relies on the dash
// not reading as a number.
std::string tileValue(const std::optional<int>& value) { return value ? std::to_string(*value) : "\u2014"; }

// Spoken form of a tile: an unknown value becomes "no scored", where a counted zero stays "0
// scored".
std::string tileAccessibility(const Tile& tile) {
  return (tile.value ? std::to_string(*tile.value) : std::string("no")) + " " + tile.label;
}

// A stop reason hides the detail text when a state has both.
StatusLine statusLine(const ScrapeProgressState& state) {
  if (state.stoppedReason) return {StatusLine::Kind::stopReason, *state.stoppedReason};
  if (!state.detail.empty()) return {StatusLine::Kind::detail, state.detail};
  return {};
}

// Without a total to score, the newly stored postings stand in for it: 30 stored and 12 scored
// leaves some, while two missing counts compare 0 with 0 and leave none.
bool leftToScore(const ScrapeProgressState& state) {
  if (state.toScore) return left(state).value_or(0) > 0;
  return state.stored.value_or(0) > state.scored.value_or(0);
}

// "See Matches" and "Run in Background" depend on opposite conditions, so one of the two prominent
// buttons is shown at a time and Return has a single target.
Buttons buttons(const ScrapeProgressState& state) {
  Buttons shown;
  shown.stop = !state.isFinished;
  shown.runInBackground = !state.isFinished;
  shown.seeMatches = state.isFinished;
  // Offered only with something to score: a run stopped before it stored anything would
  // start a scoring of nothing.
  shown.scoreTheRest = state.isFinished && state.stoppedReason.has_value() && leftToScore(state);
  return shown;
}

// A phase that is done shows no time, even if its last estimate is still in the state.
std::optional<std::string> timeLeft(const ScrapeProgressState::Phase& phase) {
  if (!phase.eta || phase.state == PhaseState::done) return std::nullopt;
  return ScrapeProgressState::describe(*phase.eta);
}

// The clamp keeps the scaled value inside the bar's range, because QProgressBar ignores a value
// outside it: a fraction of 1.2 becomes 1.0 and fills the bar.
std::optional<double> bar(const ScrapeProgressState::Phase& phase) {
  if (phase.state != PhaseState::active || !phase.fraction) return std::nullopt;
  return std::clamp(*phase.fraction, 0.0, 1.0);
}

}  // namespace ScrapeProgressRules

// ---- tile ----

StatTile::StatTile(std::optional<int> value, const std::string& label, QWidget* parent)
    : QWidget(parent), labelText_(label) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(4);
  QFont digits = Theme::font(TextStyle::title2, QFont::Medium);
  value_label_ = new ToneLabel(QString(), digits, SystemColor::primary, this);
  label_ = new ToneLabel(q(label), TextStyle::caption, SystemColor::secondary, this);
  column->addWidget(value_label_);
  column->addWidget(label_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  counting_ = new QVariantAnimation(this);
  counting_->setDuration(countingMilliseconds);
  counting_->setEasingCurve(QEasingCurve::OutCubic);
  // Each step of the animation writes a whole number into the label, so during a count the label
  // lags behind value_.
  connect(counting_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& shown) { value_label_->setText(QString::number(shown.toInt())); });
  // The first value appears at once; counting starts only from setValue().
  value_ = value;
  value_label_->setText(q(ScrapeProgressRules::tileValue(value)));
  setAccessibleName(q(ScrapeProgressRules::tileAccessibility({value, labelText_})));
}

// Counts up from the number on screen, not from the previous target. If the label has reached 25
// on its way to 40 and 60 arrives, it goes on from 25 to 60. A value that is unknown, lower or
// equal to the shown one is written directly.
void StatTile::setValue(std::optional<int> value) {
  const std::optional<int> before = value_;
  value_ = value;
  // Assistive technology gets the final number straight away, without the steps in between.
  setAccessibleName(q(ScrapeProgressRules::tileAccessibility({value, labelText_})));
  // Stopped before the label is read, so that no later step of the old count overwrites what is
  // written below.
  counting_->stop();
  bool ok = false;
  // A dash fails to parse and leaves ok false, so the first known number after an unknown one
  // appears without counting.
  const int shown = value_label_->text().toInt(&ok);
  if (before && value && ok && *value > shown) {
    counting_->setStartValue(shown);
    counting_->setEndValue(*value);
    counting_->start();
    return;
  }
  value_label_->setText(q(ScrapeProgressRules::tileValue(value)));
}

// The target value, which shownText() reaches only when the count has ended.
QString StatTile::valueText() const { return q(ScrapeProgressRules::tileValue(value_)); }
QString StatTile::shownText() const { return value_label_->text(); }
QString StatTile::label() const { return label_->text(); }

void StatTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(shape, SystemColor::quaternary.opacity(0.5).resolve(this));
}

// ---- phase row ----

PhaseRow::PhaseRow(ScrapeProgressState::Phase phase, QWidget* parent) : QWidget(parent), phase_(std::move(phase)) {
  // A row is laid out for one snapshot of its phase; refreshFromState() makes new rows instead of
  // updating this one.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 12, 0, 12);
  row->setSpacing(12);

  QWidget* marker = nullptr;
  const QFont markFont = Theme::font(TextStyle::caption, QFont::Bold);
  const double markSide = QFontMetricsF(markFont).height();
  // There is no default case, and the marker is dereferenced below, so a new phase state needs its
  // own marker here.
  switch (phase_.state) {
    case PhaseState::pending: marker = new PendingMarker(this); break;
    case PhaseState::active: marker = new ActivitySpinner(16, this); break;
    case PhaseState::done: marker = new MatchSymbol("checkmark", Palette::accentText, markSide, this); break;
    case PhaseState::failed: marker = new MatchSymbol("xmark", SystemColor::secondary, markSide, this); break;
  }
  auto* frame = new QWidget(this);
  // A fixed square for markers of different sizes, so the titles of all rows start at the same
  // place.
  frame->setFixedSize(20, 20);
  auto* frameLayout = new QHBoxLayout(frame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  marker->setParent(frame);
  frameLayout->addWidget(marker, 0, Qt::AlignCenter);
  row->addWidget(frame, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  title_ = new ToneLabel(q(phase_.title), TextStyle::callout,
                         phase_.state == PhaseState::pending ? SystemColor::secondary : SystemColor::primary, this);
  column->addWidget(title_);
  // bar_ stays null when the phase has no fraction to show, which is what showsBar() reports.
  if (auto fraction = ScrapeProgressRules::bar(phase_)) {
    bar_ = new QProgressBar(this);
    // The bar works in whole numbers, so fractions become thousandths, cut downwards: 0.4567 gives
    // 456.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(*fraction * 1000));
    bar_->setTextVisible(false);
    bar_->setMaximumHeight(6);
    QPalette palette = bar_->palette();
    palette.setColor(QPalette::Highlight, Palette::accent.resolve(this));
    bar_->setPalette(palette);
    column->addWidget(bar_);
  }
  row->addLayout(column, 1);
  row->addSpacing(12);
  if (auto text = ScrapeProgressRules::timeLeft(phase_)) {
    QFont digits = Theme::font(TextStyle::caption);
    eta_ = new ToneLabel(q(*text), digits, SystemColor::secondary, this);
    row->addWidget(eta_, 0, Qt::AlignVCenter);
  }
}

QString PhaseRow::title() const { return title_->text(); }
QString PhaseRow::timeLeft() const { return eta_ ? eta_->text() : QString(); }
bool PhaseRow::showsBar() const { return bar_ != nullptr; }

// ---- the sheet ----

ScrapeProgressView::ScrapeProgressView(AppModel& model, std::shared_ptr<ScrapeProgress> progress,
                                       std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(model), progress_(std::move(progress)), dismiss_(std::move(dismiss)) {
  setObjectName("progress");
  setFixedWidth(static_cast<int>(ScrapeProgressRules::sheetWidth));
  auto* column = new QVBoxLayout(this);
  // The two side margins make up the 48 that refreshFromState() and fitStatus() take off the
  // sheet's width. Change all three together.
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);

  title_ = new ToneLabel(QString(), Theme::font(TextStyle::title3, QFont::DemiBold), SystemColor::primary, this);
  column->addWidget(title_);
  explanation_ = new ToneLabel(QString(), TextStyle::callout, SystemColor::secondary, this);
  explanation_->setWordWrap(true);
  column->addWidget(explanation_);

  tilesRow_ = new QHBoxLayout();
  tilesRow_->setSpacing(12);
  column->addLayout(tilesRow_);

  // The rows have a host of their own so that the whole block can be hidden when a state has no
  // phases.
  phaseHost_ = new QWidget(this);
  phases_ = new QVBoxLayout(phaseHost_);
  phases_->setContentsMargins(0, 0, 0, 0);
  phases_->setSpacing(0);
  column->addWidget(phaseHost_);

  status_ = new QWidget(this);
  auto* statusRow = new QHBoxLayout(status_);
  statusRow->setContentsMargins(0, 0, 0, 0);
  // fitStatus() adds this same 6 to the symbol's width when it works out the room for the text.
  statusRow->setSpacing(6);
  statusSymbol_ = new MatchSymbol("exclamationmark.triangle.fill", SystemColor::secondary,
                                  QFontMetricsF(Theme::font(TextStyle::callout)).height(), status_);
  // A long stop reason (a line for every failing portal) scrolls inside the sheet.
  statusArea_ = new QScrollArea(status_);
  statusArea_->setFrameShape(QFrame::NoFrame);
  statusArea_->setWidgetResizable(true);
  statusArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  statusArea_->viewport()->setAutoFillBackground(false);
  auto* statusHost = new QWidget();
  auto* statusHostLayout = new QVBoxLayout(statusHost);
  statusHostLayout->setContentsMargins(0, 0, 0, 0);
  statusText_ = new ToneLabel(QString(), TextStyle::callout, SystemColor::secondary, statusHost);
  statusHostLayout->addWidget(statusText_);
  // setWidget() turns on background filling for the widget it takes, so filling has to be switched
  // off after this call, not before.
  statusArea_->setWidget(statusHost);
  statusHost->setAutoFillBackground(false);  // the sheet shows through, as around it
  statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
  statusRow->addWidget(statusArea_, 1);
  column->addWidget(status_);

  auto* buttons = new QHBoxLayout();
  stop_ = new QPushButton("Stop", this);
  scoreRest_ = new QPushButton("Score the Rest", this);
  seeMatches_ = new QPushButton("See Matches", this);
  background_ = new QPushButton("Run in Background", this);
  // The palette is written only when the colour differs, so repeated calls for the same appearance
  // change nothing.
  Theme::followAppearance(stop_, [stop = stop_] {
    const QColor red = Theme::readableOnButton(Brand::red, stop);
    QPalette destructive = stop->palette();
    if (destructive.color(QPalette::ButtonText) == red) return;
    destructive.setColor(QPalette::ButtonText, red);
    stop->setPalette(destructive);
  });
  buttons->addWidget(stop_);
  buttons->addWidget(scoreRest_);
  buttons->addStretch(1);
  buttons->addWidget(seeMatches_);
  buttons->addWidget(background_);
  column->addLayout(buttons);
  // Inside a dialog Qt can make an auto-default button the one that Return presses. Stopping a run
  // or starting a scoring must not happen that way.
  for (auto* button : {stop_, scoreRest_}) button->setAutoDefault(false);
  makeMatchProminent(seeMatches_);
  makeMatchProminent(background_);
  // The style draws a scroll area with no focus mark: a keyboard user is shown that Tab went
  // to the status line by a ring of its own, in the accent. (The app's style marks the
  // default buttons.)
  FocusRing::attach(statusArea_);

  // The sheet stays open after Stop; the new title and buttons follow when the progress state
  // changes.
  connect(stop_, &QPushButton::clicked, this, [this] { model_.stopRun(); });
  connect(scoreRest_, &QPushButton::clicked, this, [this] { model_.scoreBacklog(true); });
  // The page is chosen before the sheet is dismissed, and nothing here uses the view after
  // dismiss_ has run. The callback may be empty.
  connect(seeMatches_, &QPushButton::clicked, this, [this] {
    model_.setSidebar(SidebarItem::matches);
    if (dismiss_) dismiss_();
  });
  connect(background_, &QPushButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });

  // A view without a progress object is allowed: refreshFromState() then draws a default state.
  if (progress_) connect(progress_.get(), &ScrapeProgress::stateChanged, this, [this] { refreshFromState(); });
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, [this] { updateBusy(); });
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] { updateBusy(); });
  gridArea(this, "progress", 20);
  WindowHook::attach(this);
  // Has to come after all widgets and layouts exist, since the refresh uses them without null
  // checks.
  refreshFromState();
}

void ScrapeProgressView::refreshFromState() {
  // One copy of the state feeds every part below, so title, tiles, rows and buttons agree with
  // each other.
  const ScrapeProgressState state = progress_ ? progress_->state() : ScrapeProgressState{};
  title_->setText(q(ScrapeProgressRules::title(state)));
  const auto explanation = ScrapeProgressRules::explanation(state);
  explanation_->setText(q(explanation.value_or("")));
  explanation_->setVisible(explanation.has_value());

  const auto tiles = ScrapeProgressRules::tiles(state);
  // Tiles are rebuilt only for a different set of labels; otherwise setValue() keeps the widgets
  // and their counting. shownTiles_.empty() is tested before the first element is read, which
  // matters on the first refresh.
  if (tiles_.size() != tiles.size() || shownTiles_.empty() || shownTiles_[0].label != tiles[0].label) {
    for (auto* tile : tiles_) tile->deleteLater();
    tiles_.clear();
    for (const auto& tile : tiles) {
      auto* widget = new StatTile(tile.value, tile.label, this);
      tilesRow_->addWidget(widget);
      tiles_.push_back(widget);
    }
  } else {
    for (std::size_t i = 0; i < tiles.size(); ++i) tiles_[i]->setValue(tiles[i].value);
  }
  shownTiles_ = tiles;

  // Leaving equal phases alone keeps the spinner of an active row from starting over whenever a
  // number changes. The second test also rebuilds when the rows and the phases disagree about
  // being empty.
  if (state.phases != shownPhases_ || rows_.empty() != state.phases.empty()) {
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // Dividers sit in the same layout and go with the rows.
    while (QLayoutItem* item = phases_->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    rows_.clear();
    for (std::size_t i = 0; i < state.phases.size(); ++i) {
      // Dividers go between rows only: three phases get two.
      if (i > 0) {
        auto* divider = new QFrame(phaseHost_);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        phases_->addWidget(divider);
      }
      auto* row = new PhaseRow(state.phases[i], phaseHost_);
      phases_->addWidget(row);
      rows_.push_back(row);
    }
    shownPhases_ = state.phases;
  }
  phaseHost_->setVisible(!state.phases.empty());

  const auto status = ScrapeProgressRules::statusLine(state);
  status_->setVisible(status.kind != ScrapeProgressRules::StatusLine::Kind::none);
  statusSymbol_->setVisible(status.kind == ScrapeProgressRules::StatusLine::Kind::stopReason);
  if (status.kind == ScrapeProgressRules::StatusLine::Kind::stopReason) {
    statusText_->setFont(Theme::font(TextStyle::callout));
    statusText_->setWordWrap(true);
    statusText_->setText(q(status.text));
    // A stop reason is shown in full, so the tooltip left by an earlier shortened detail is
    // cleared.
    statusText_->setToolTip(QString());
  } else {
    statusText_->setFont(Theme::font(TextStyle::caption));
    statusText_->setWordWrap(false);
    // One line: a long detail is cut at the sheet's edge.
    const int room = static_cast<int>(ScrapeProgressRules::sheetWidth) - 48;
    // The font is set before this, because the cut is measured with it. The full width is
    // available, as the symbol is hidden for a detail.
    statusText_->setText(QFontMetrics(statusText_->font()).elidedText(q(status.text), Qt::ElideRight, room));
    statusText_->setToolTip(PlainText::toolTip(q(status.text)));
  }

  const auto shown = ScrapeProgressRules::buttons(state);
  stop_->setVisible(shown.stop);
  scoreRest_->setVisible(shown.scoreTheRest);
  seeMatches_->setVisible(shown.seeMatches);
  background_->setVisible(shown.runInBackground);
  // Return activates the prominent button that is shown.
  seeMatches_->setDefault(shown.seeMatches);
  background_->setDefault(shown.runInBackground);
  updateBusy();
  // Runs after every text and visibility is settled, because it measures the rest of the sheet;
  // adjustSize() then takes up the height it chose.
  fitStatus();
  adjustSize();
}

void ScrapeProgressView::fitStatus() {
  // isHidden() reports an explicit hide. isVisible() would also be false before the sheet is first
  // shown, and the constructor's refresh would skip the fitting.
  if (status_->isHidden()) return;
  const int symbol = statusSymbol_->isHidden() ? 0 : statusSymbol_->sizeHint().width() + 6;
  const int width = static_cast<int>(ScrapeProgressRules::sheetWidth) - 48 - symbol;
  const int whole = statusText_->wordWrap() ? statusText_->heightForWidth(width) : statusText_->sizeHint().height();
  // The full height is applied first so that sizeHint() below includes it; taking it off again
  // leaves the height of everything else.
  setStatusHeight(whole);
  // The rest of the sheet, and the window's frame, come first; the status line takes what
  // is left of the screen's height, and scrolls beyond that.
  const QScreen* screen = this->screen();
  if (!screen) return;
  const QWidget* frame = window();
  // The window frame can be measured only when the sheet sits in another window that is on screen.
  // Until then this is 0 and titleBarAllowance serves as the minimum.
  const int chrome = frame != this && frame->isVisible() ? frame->frameGeometry().height() - frame->height() : 0;
  const int allowance = std::max(chrome, titleBarAllowance) + 2 * screenMargin;
  // With 900 available, an allowance of 100 and a sheet of 1000 whose status text takes 600, the
  // rest needs 400 and the text gets 400, so it scrolls.
  const int room = screen->availableGeometry().height() - allowance - (sizeHint().height() - whole);
  const int smallest = 3 * statusText_->fontMetrics().lineSpacing();
  // The area keeps the height of three lines even if the rest of the sheet leaves less room, so
  // there is still something to read and scroll.
  if (whole > room) setStatusHeight(std::max(room, smallest));
}

void ScrapeProgressView::setStatusHeight(int height) {
  statusArea_->setFixedHeight(height);
  // Before the sheet is first shown the area counts as hidden, and its new height would not
  // reach the layouts that hold it, which keep their last measure.
  status_->layout()->invalidate();
  status_->updateGeometry();
  layout()->invalidate();
}

void ScrapeProgressView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Now on its screen, in its window: the status line's room is known.
  fitStatus();
  adjustSize();
}

// Governs only whether the button can be pressed; whether it is shown is decided in
// refreshFromState().
void ScrapeProgressView::updateBusy() { scoreRest_->setEnabled(!model_.isBusy()); }

QString ScrapeProgressView::title() const { return title_->text(); }
QString ScrapeProgressView::explanation() const { return explanation_->text(); }
// Based on the explicit hide, so the answer is right even before the sheet is on screen.
bool ScrapeProgressView::showsExplanation() const { return !explanation_->isHidden(); }
std::vector<StatTile*> ScrapeProgressView::tiles() const { return tiles_; }
std::vector<PhaseRow*> ScrapeProgressView::phaseRows() const { return rows_; }
// For a long detail this is the shortened text; statusHelp() gives the tooltip made from the whole
// of it.
QString ScrapeProgressView::statusText() const { return status_->isHidden() ? QString() : statusText_->text(); }

QString ScrapeProgressView::statusHelp() const { return statusText_->toolTip(); }

}  // namespace korvani

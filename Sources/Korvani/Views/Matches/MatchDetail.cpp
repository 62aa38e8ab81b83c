/*
 * Draws one selected posting and keeps it current. MatchDetail passes each selection of the model
 * to its single SelectedMatchDetail, whose Refresh loads a snapshot through the reader and
 * notifies the observer set by observeRefresh. From there rebuild compares the new read with what
 * is on screen, buildStep makes the page over several timer turns, and putOnScreen swaps it in.
 * The toolbar works from shown_, the read on screen, which can lag behind the newest one. Scoring
 * runs as a detached coroutine whose result comes back through store saves, while the rule
 * functions decide texts, order and colours without touching widgets.
 */
#include "Korvani/Views/Matches/MatchDetail.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvani/Services/Runs/ScrapeService.h"
#include "Korvani/UI/Grid.h"
#include "Korvani/UI/ExternalURL.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/ScoreRing.h"
#include "Korvani/UI/Theme.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Erases each match of `what` in place and puts nothing in its stead. "acme-search-jobs" matches
// at 4, loses 7 characters and becomes "acme-jobs"; the scan then goes on from 4, so text joined
// by an erase is not searched again from before that point. `what` must not be empty: an empty one
// is found at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view what) {
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) text.erase(at, what.size());
}

// A block laid on a soft colour filling a rounded rectangle (the veto and guard notices).
class SoftPanel : public QWidget {
 public:
  SoftPanel(AppColor fill, QWidget* parent = nullptr) : QWidget(parent), fill_(fill) { Theme::setSurface(this, fill_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    // The colour is resolved at each paint, not once in the constructor, so the fill matches the
    // widget's state at that moment.
    painter.fillPath(shape, fill_.resolve(this));
  }

 private:
  AppColor fill_;
};

// Hands the same label back so it can be set up inside an addWidget call. Top alignment keeps the
// first line level with a symbol placed beside it.
ToneLabel* wrapping(ToneLabel* label) {
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// ---- rules ----

namespace MatchDetailRules {

// The order of the pushes is the order on the page. A vetoed posting with gaps, no strengths and a
// guard flag gives vetoNotice, gates, breakdown, gaps, guardNotice. Sections that read the score
// are only pushed when there is one, and makePage relies on that when it dereferences it; a veto
// without a score is ignored.
std::vector<Section> sections(const MatchDetailSnapshot& snapshot) {
  std::vector<Section> out;
  if (snapshot.score) {
    const auto& score = *snapshot.score;
    if (snapshot.isVetoed) out.push_back(Section::vetoNotice);
    out.push_back(Section::gates);
    out.push_back(Section::breakdown);
    if (!score.strengths.empty()) out.push_back(Section::strengths);
    if (!score.gaps.empty()) out.push_back(Section::gaps);
  } else {
    out.push_back(Section::notScored);
  }
  if (snapshot.guardFlagged) out.push_back(Section::guardNotice);
  return out;
}

std::string portalText(const std::string& portal) {
  std::string text = portal;
  replaceAll(text, "-search");
  return text;
}

// An empty text or missing date leaves its chip out, so the row has no blank chips. Only the band
// and the closing date carry a tone of their own.
std::vector<MatchListRules::Chip> headerChips(const MatchDetailSnapshot& snapshot) {
  std::vector<MatchListRules::Chip> chips;
  if (snapshot.score) {
    chips.push_back({snapshot.score->band, std::nullopt, Brand::scoreTone(static_cast<int>(snapshot.score->overall))});
  }
  if (!snapshot.location.empty()) chips.push_back({snapshot.location, "mappin.and.ellipse", std::nullopt});
  if (!snapshot.portal.empty()) {
    chips.push_back({portalText(snapshot.portal), "antenna.radiowaves.left.and.right", std::nullopt});
  }
  if (snapshot.postedDate) {
    chips.push_back({"posted " + DateTexts::abbreviatedDay(*snapshot.postedDate), "clock", std::nullopt});
  }
  if (snapshot.deadline) {
    chips.push_back({"closes " + DateTexts::abbreviatedDay(*snapshot.deadline), "calendar", Brand::amber});
  }
  return chips;
}

std::optional<std::string> currentFingerprint(const std::optional<std::string>& promptSummary) {
  if (!promptSummary) return std::nullopt;
  return ScoreProvenance::fingerprint(*promptSummary);
}

// The order of the tests matters: an unreadable posting comes first whatever its score, and the
// last text is reached only when a score exists and is still worth replacing.
std::string scoreHelp(const MatchDetailSnapshot& snapshot, bool worthScoring) {
  if (snapshot.rawDescription.empty()) return "This posting could not be read, so there is nothing to score";
  if (!worthScoring) return "Already scored against your current profile";
  if (!snapshot.score) return "Score this posting against your profile";
  return "Score it again: your profile changed after this score was made";
}

bool scoreEnabled(bool worthScoring, bool isBusy) { return worthScoring && !isBusy; }

AgentEngine engineFor(const std::string& engineID) {
  return AgentEngine::fromRaw(engineID).value_or(AgentEngine::claude);
}

// Any save that touches the Profile entity counts, whichever row it was, because the worth of
// scoring is judged against the profile. Otherwise the posting's row ID must be listed under its
// own entity name; the same ID under another entity is a different row and does not match.
bool changesPosting(const StoreSaved& notice, const PersistentIdentifier& posting) {
  if (notice.entities.contains(Profile::entityDescription().name)) return true;
  const auto rows = notice.rows.find(posting.entityName);
  if (rows == notice.rows.end()) return false;
  return std::find(rows->second.begin(), rows->second.end(), posting.rowID) != rows->second.end();
}

std::optional<QUrl> postingURL(const std::string& url) {
  if (url.empty()) return std::nullopt;
  const QUrl parsed(q(url), QUrl::StrictMode);
  // Text without a scheme parses as a relative URL, which is valid but has no host, so it is
  // refused here. An address with a host but a scheme such as ftp passes this line and is refused
  // by the scheme test below.
  if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return parsed;
}

// Meant for a vetoed score: it tests only the location gate and takes the language gate as the
// cause when that one did not fail.
std::string vetoReason(const ScoreSnapshot& score) {
  if (score.locationVerdict == "FAIL") return "This role needs you to relocate.";
  return "This role requires a language your profile does not list.";
}

// Only the exact upper-case words FAIL and FLAG are singled out. Every other text takes the green
// check, so a new kind of verdict needs its own branch here.
GateStyle gateStyle(const std::string& verdict) {
  if (verdict == "FAIL") return {"xmark.circle.fill", Brand::red};
  if (verdict == "FLAG") return {"exclamationmark.triangle.fill", Brand::amber};
  return {"checkmark.circle.fill", Brand::green};
}

std::string verdictWord(const std::string& verdict) { return unicode::capitalizedWords(verdict); }

std::string overallText(std::int64_t overall) { return std::to_string(overall) + " / 100"; }

// The weights are fixed text, not read from the score, so a change to the weighting has to be
// repeated here.
std::string breakdownCaption(const ScoreSnapshot& score) {
  return "Weighted 30 / 25 / 15 / 30. Scored by " + score.engine + " on " +
         DateTexts::abbreviatedDateTime(score.scoredAt) + ".";
}

std::string notScoredText(const MatchDetailSnapshot& snapshot) {
  if (snapshot.rawDescription.empty()) return "This posting could not be read, so there is nothing to score.";
  return "The next run will score it, or press Score to do it now.";
}

}  // namespace MatchDetailRules

// ---- gate line ----

GateLine::GateLine(const std::string& title, const std::string& verdict, const std::string& note, QWidget* parent)
    : QWidget(parent) {
  const auto style = MatchDetailRules::gateStyle(verdict);
  symbol_ = style.symbol;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // The symbol is as tall as a line of the title's font, so the two line up at any text size.
  const double side = QFontMetricsF(Theme::font(TextStyle::callout)).height();
  row->addWidget(new MatchSymbol(style.symbol, style.tone, side, this), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  auto* titleLabel = new ToneLabel(q(title), TextStyle::callout, Brand::fg2, this);
  titleLabel_ = titleLabel;
  column->addWidget(titleLabel);
  // An empty note makes no label at all, so it takes no space in the column, and noteLabel_ stays
  // null for note() to test.
  if (!note.empty()) {
    auto* noteLabel = wrapping(new ToneLabel(q(note), TextStyle::caption, Brand::muted, this));
    noteLabel_ = noteLabel;
    column->addWidget(noteLabel);
  }
  column->addStretch(1);
  row->addLayout(column, 1);
  auto* word = new ToneLabel(q(MatchDetailRules::verdictWord(verdict)), Theme::font(TextStyle::caption, QFont::Medium),
                             style.tone, this);
  verdictLabel_ = word;
  row->addWidget(word, 0, Qt::AlignTop);
}

// The labels are stored as plain QWidget pointers. These casts hold only as long as the
// constructor puts QLabel-based widgets in them.
QString GateLine::title() const { return static_cast<QLabel*>(titleLabel_)->text(); }
QString GateLine::verdictText() const { return static_cast<QLabel*>(verdictLabel_)->text(); }
QString GateLine::note() const { return noteLabel_ ? static_cast<QLabel*>(noteLabel_)->text() : QString(); }

// ---- the page of the selection ----

SelectedMatchDetail::SelectedMatchDetail(AppModel& model, std::optional<PersistentIdentifier> selection,
                                         OpenURL openURL, QWidget* parent)
    : QWidget(parent),
      model_(model),
      selection_(selection),
      openURL_(std::move(openURL)),
      refresh_(Refresh::make(viewExecutor(), std::nullopt, true)),
      reader_(model.matchReader()) {
  // Widgets come first, then the observers, and the first rebuild and read last, because the
  // callbacks reach for the toolbar, the stack and the timer.
  setObjectName("match");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  toolbar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(toolbar_);
  bar->setContentsMargins(12, 8, 12, 8);
  bar->addStretch(1);
  open_ = new QPushButton("Open Posting", toolbar_);
  Theme::keepIcon(open_, [](const QColor& c) { return MatchSymbols::icon("safari", c); }, SystemColor::primary);
  open_->setToolTip("Open the posting in your browser");
  score_ = new QPushButton("Score", toolbar_);
  Theme::keepIcon(score_, [](const QColor& c) { return MatchSymbols::icon("sparkles", c); }, SystemColor::primary);
  bar->addWidget(open_);
  bar->addWidget(score_);
  column->addWidget(toolbar_);

  auto* body = new QWidget(this);
  stack_ = new QStackedLayout(body);
  placeholder_ = new MatchPlaceholder("No Selection", new MatchSymbol("sidebar.right", SystemColor::secondary, 40),
                                      QString(), body);
  scroll_ = new QScrollArea(body);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll indicator always shows, so the page's width never depends on its own height:
  // with one shown only as needed, the scroll area measures a page taller than the column
  // again at each of a dozen narrower widths before it settles.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A stacked layout shows the first widget added to it, so the placeholder is up until a page is
  // put on screen.
  stack_->addWidget(placeholder_);
  stack_->addWidget(scroll_);
  column->addWidget(body, 1);
  setAutoFillBackground(true);
  Theme::keepColour(this, QPalette::Window, Brand::bg);
  Theme::setSurface(this, Brand::bg);

  // The commands act on the page on screen.
  connect(open_, &QPushButton::clicked, this, [this] {
    if (!shown()) return;
    if (auto url = MatchDetailRules::postingURL(shown()->url)) {
      if (openURL_) openURL_(*url);
    }
  });
  connect(score_, &QPushButton::clicked, this, [this] {
    if (shown()) rescore(*shown());
  });

  // A zero timer, not a posted call, between the steps of a build: it fires once the events
  // pending are served, where posted calls run back to back ahead of the loop's timers.
  steps_ = new QTimer(this);
  steps_->setSingleShot(true);
  steps_->setInterval(0);
  connect(steps_, &QTimer::timeout, this, [this] { buildStep(); });

  observer_ = observeRefresh();
  saves_ = model_.container()->observeSaves([this, alive = std::weak_ptr<bool>(alive_)](const StoreSaved& notice) {
    if (alive.expired()) return;
    // Only a save of this posting (or of the profile its score is judged against) reloads it.
    if (selection_ && MatchDetailRules::changesPosting(notice, *selection_)) {
      refresh_->invalidate(std::chrono::milliseconds(500));
    }
    // A page on its way weighs its Score command again as it is shown.
    if (building_) building_->worthScoring.reset();
    // Done for any save, even one that does not reload the posting, so the Score button does not
    // wait for a reload that may not come.
    updateCommands();
  });
  // A posting that could not be read is read again when the list's rows are (the store answers
  // again, or saves changed them).
  rowsChanged_ = reader_->observeRows([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired() && refresh_->error()) refresh_->invalidate(std::chrono::milliseconds(0));
  });
  // The Score button also depends on model_.isBusy(), so it is weighed again whenever the run
  // coordinator reports a change.
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, [this] { updateCommands(); });
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] { updateCommands(); });

  rebuild();
  // Comes after observeRefresh, so even a load that finishes at once finds its observer in place.
  configureRefresh();
}

void SelectedMatchDetail::updatePlaceholder() {
  // A selection whose read failed is said, not drawn as no selection.
  const auto& error = refresh_->error();
  if (selection_ && error) {
    placeholder_->setTexts(MatchDetailRules::unreadTitle, q(*error));
    // Made once, so a failed read again keeps the button the user may be on.
    if (placeholder_->actionTitles().empty()) {
      // Looks refresh_ up when clicked instead of holding on to one, because select() replaces
      // that object.
      placeholder_->addAction("Try Again", [this] { refresh_->invalidate(std::chrono::milliseconds(0)); });
    }
  } else {
    placeholder_->setTexts("No Selection", QString());
    placeholder_->clearActions();
  }
}

int SelectedMatchDetail::observeRefresh() {
  // The returned number goes into observer_ and belongs to this Refresh object only; stopObserving
  // needs it before the object is replaced. The page is rebuilt before the error is handled, since
  // setError asks shown() whether an alert may be raised.
  return refresh_->observe([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    rebuild();
    updatePlaceholder();
    const auto& error = refresh_->error();
    // Only a change of the load error reaches setError. A repeated notice with the same error does
    // not reopen an alert the user has closed, and a notice with still no error does not close the
    // alert of a failed scoring, which never passes through lastRefreshError_.
    if (error != lastRefreshError_) {
      lastRefreshError_ = error;
      // A failed load raises the alert while a page shows; the next good load closes it.
      setError(error);
    }
  });
}

void SelectedMatchDetail::select(std::optional<PersistentIdentifier> selection) {
  // Keeps the page, its reads and a build under way when the same posting is selected again;
  // selections_ is not raised either, so a scoring failure may still report.
  if (selection == selection_) return;
  ++selections_;
  selection_ = std::move(selection);
  // Nothing of the posting before carries over: its reads, its page and its error go.
  refresh_->stopObserving(observer_);
  // Cancelled after the observer is removed, so nothing the cancel may trigger can reach the page
  // through it.
  refresh_->cancel();
  refresh_ = Refresh::make(viewExecutor(), std::nullopt, true);
  observer_ = observeRefresh();
  lastRefreshError_.reset();
  setError(std::nullopt);
  // Both this and rebuild read the new refresh_, so they must follow its replacement. The
  // placeholder's text is set before rebuild may bring it on screen.
  updatePlaceholder();
  rebuild();
  configureRefresh();
}

SelectedMatchDetail::~SelectedMatchDetail() {
  // Goes first: it expires the weak pointers held by the save, row and refresh callbacks, so one
  // that runs during the teardown returns before it touches a member. A page not yet shown is
  // freed with building_, and waiters still queued are dropped uncalled.
  alive_.reset();
  rowsChanged_.cancel();
  refresh_->stopObserving(observer_);
  refresh_->cancel();
}

void SelectedMatchDetail::configureRefresh() {
  // The load and isCurrent callbacks capture the reader weakly and the model as a plain pointer,
  // not this widget, so they never touch the page. The model has to outlive the refresh.
  std::weak_ptr<MatchReader> weak = reader_;
  auto load = [weak](const std::optional<PersistentIdentifier>& request, Refresh::Done done) {
    if (!request) {
      // No selection is a successful load of nothing, so it raises no error and leaves the
      // placeholder with its ordinary text.
      done(Refresh::Loaded::success(std::nullopt));
      return;
    }
    auto reader = weak.lock();
    if (!reader) {
      done(Refresh::Loaded::failure(std::make_exception_ptr(CancellationError())));
      return;
    }
    reader->detail(*request, [done](std::optional<std::optional<MatchDetailSnapshot>> snapshot, std::exception_ptr error) {
      // The two levels of optional mean different things: an empty outer one is a failed read and
      // passes the error on, while an empty inner one is a read that succeeded and brought no
      // posting.
      done(snapshot ? Refresh::Loaded::success(std::move(*snapshot)) : Refresh::Loaded::failure(error));
    });
  };
  AppModel* model = &model_;
  // Compares with the model's selection, not selection_, so an answer for a posting the model has
  // already left can be told apart before this widget is pointed elsewhere.
  auto isCurrent = [model](const std::optional<PersistentIdentifier>& request) { return model->selection() == request; };
  refresh_->setRequest(selection_, std::move(load), std::move(isCurrent));
}

const std::optional<MatchDetailSnapshot>& SelectedMatchDetail::shown() const {
  // Stands in for "nothing was put on screen yet", so callers see one level of optional. The
  // reference returned otherwise points into shown_ and is good only until the next putOnScreen.
  static const std::optional<MatchDetailSnapshot> none;
  return shown_ ? *shown_ : none;
}

bool SelectedMatchDetail::showsPlaceholder() const { return !shown().has_value(); }

QString SelectedMatchDetail::navigationTitle() const { return shown() ? q(shown()->title) : QString(); }

// Waits in two stages: first for the refresh to go idle, then, if a page is still being built, in
// shownWaiters_ until it is put on screen or dropped. If the widget is gone by then, `done` is not
// called.
void SelectedMatchDetail::whenShown(std::function<void()> done) {
  QPointer<SelectedMatchDetail> self(this);
  refresh_->waitUntilIdle([self, done = std::move(done)]() mutable {
    if (!self) return;
    if (self->building_) {
      self->shownWaiters_.push_back(std::move(done));
    } else {
      done();
    }
  });
}

std::string SelectedMatchDetail::scoreHelp(const MatchDetailSnapshot& snapshot, bool worthScoring) const {
  return MatchDetailRules::scoreHelp(snapshot, worthScoring);
}

// Brings the alert in line with the error: raises it, gives an open one the new text, or takes it
// down. It is called for failed loads and failed scorings alike, and by the alert itself when the
// user closes it.
void SelectedMatchDetail::setError(std::optional<std::string> error) {
  error_ = std::move(error);
  // The alert belongs to the page: with no snapshot on screen it stays down.
  const bool shows = error_.has_value() && shown().has_value();
  if (!shows) {
    if (alert_) {
      QPointer<QMessageBox> closing = alert_;
      alert_ = nullptr;
      // Without the block, closing could emit finished, whose handler calls setError again. The
      // box is deleted later, not here, because this code may be running inside that very signal.
      closing->blockSignals(true);
      closing->hide();
      closing->deleteLater();
    }
    return;
  }
  if (!alert_) {
    alert_ = new QMessageBox(QMessageBox::Warning, MatchDetailRules::alertTitle, QString(), QMessageBox::Ok, this);
    alert_->setWindowModality(Qt::WindowModal);
    connect(alert_, &QMessageBox::finished, this, [this] { setError(std::nullopt); });
  }
  alert_->setText(MatchDetailRules::alertTitle);
  alert_->setInformativeText(q(*error_));
  PlainText::keepLiteral(*alert_);  // the agent's or the store's words, never markup
  // Unlike exec(), open() returns at once, so no nested event loop runs inside the refresh
  // callback or the coroutine that reported the error.
  alert_->open();
}

bool SelectedMatchDetail::worthScoring(const MatchDetailSnapshot& snapshot) const {
  std::optional<std::string> summary;
  // A profile that cannot be read counts as no profile: the summary stays empty,
  // currentFingerprint gives none, and needsScoring decides from that. The toolbar is updated from
  // many callbacks, and none of them has to handle a store error.
  try {
    if (auto profile = model_.profileIfAny()) summary = profile->promptSummary();
  } catch (...) {
  }
  return snapshot.needsScoring(MatchDetailRules::currentFingerprint(summary));
}

void SelectedMatchDetail::updateCommands(std::optional<bool> worthScoring) {
  const auto& value = shown();
  toolbar_->setVisible(true);
  open_->setVisible(value.has_value());
  score_->setVisible(value.has_value());
  // Without a posting on screen both buttons are hidden and there is nothing to weigh, so the
  // profile is not read.
  if (!value) return;
  open_->setEnabled(!value->url.empty());
  // The build passes in the answer it worked out a turn earlier, which spares a second read of the
  // profile in the turn that swaps the page.
  const bool worth = worthScoring ? *worthScoring : this->worthScoring(*value);
  score_->setEnabled(MatchDetailRules::scoreEnabled(worth, model_.isBusy()));
  score_->setToolTip(PlainText::toolTip(q(scoreHelp(*value, worth))));
}

// Decides what a new read means for the screen. Say page A shows and B is being built: another
// read of B lets the build go on, a read of A drops it and keeps the page as it is, a read of C
// starts a new build, and an empty read brings the placeholder at once, with no steps in between.
void SelectedMatchDetail::rebuild() {
  const auto& value = snapshot();
  // A page already on its way for this read goes on.
  if (building_ && value && building_->snapshot == *value) return;
  building_.reset();
  steps_->stop();
  // A reload that read the posting as it was leaves the page as it is.
  if (shown_ == value) {
    updateCommands();
    // Those waiting may have queued for the build just dropped. No putOnScreen follows on this
    // path, so they would otherwise wait for a page that never comes.
    wakeShownWaiters();
    return;
  }
  if (!value) {
    putOnScreen(std::nullopt, nullptr, std::nullopt);
    return;
  }
  building_ = Build{*value, nullptr, 0};
  steps_->start();
}

void SelectedMatchDetail::buildStep() {
  if (!building_) return;
  auto& build = *building_;
  // The count is raised as it is read, so each timer turn takes the next case. The first two cases
  // fall out to the restart of the timer below, and the last returns without it.
  switch (build.step++) {
    case 0:
      build.page.reset(makePage(build.snapshot));
      break;
    case 1: {
      // Laid out at the width the scroll area gives it, so taking it over costs little.
      QWidget* page = build.page.get();
      // Applies style and fonts before any size is asked for; the hints below would otherwise be
      // measured with the wrong ones.
      page->ensurePolished();
      // Hidden behind the placeholder, the scroll area has not followed the column's size.
      if (!scroll_->isVisible()) scroll_->setGeometry(stack_->geometry());
      const QSize room = scroll_->maximumViewportSize();
      // Takes the viewport's width unless the page cannot shrink that far: 345 of room and a
      // minimum of 360 give 360. The labels wrap, so the height has to be worked out from this
      // width.
      const int width = std::max(room.width(), page->minimumSizeHint().width());
      const int height = page->layout()->hasHeightForWidth() ? page->layout()->totalHeightForWidth(width)
                                                             : page->sizeHint().height();
      // A short page is stretched to fill the view: 600 of room and 300 needed give 600, while 900
      // needed gives 900 and scrolls.
      page->resize(width, std::max(room.height(), height));
      // Places the blocks now, in this turn, and not when the page is first shown.
      page->layout()->activate();
      build.worthScoring = worthScoring(build.snapshot);
      break;
    }
    default: {
      // building_ is emptied before the page goes on screen, because whenShown reads it: waiters
      // woken by putOnScreen would find a build under way and queue again. The `build` reference
      // is dead from here on. release() gives up the page, which the scroll area then owns.
      Build built = std::move(*std::exchange(building_, std::nullopt));
      putOnScreen(std::move(built.snapshot), built.page.release(), built.worthScoring);
      return;
    }
  }
  steps_->start();
}

// The page is made without a parent, so the caller owns it until it reaches the scroll area. The
// header card is there for every posting; sections() picks the rest.
QWidget* SelectedMatchDetail::makePage(const MatchDetailSnapshot& value) {
  auto* page = new QWidget();
  page->setObjectName("match-page");
  gridArea(page, "match", 20);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  column->addWidget(header(value));
  const auto& score = value.score;
  for (auto section : MatchDetailRules::sections(value)) {
    switch (section) {
      case MatchDetailRules::Section::vetoNotice: column->addWidget(vetoNotice(*score)); break;
      case MatchDetailRules::Section::gates: column->addWidget(gates(*score)); break;
      case MatchDetailRules::Section::breakdown: column->addWidget(breakdown(*score)); break;
      case MatchDetailRules::Section::strengths:
        column->addWidget(checks("What fits", score->strengths, "checkmark", Brand::green));
        break;
      case MatchDetailRules::Section::gaps:
        column->addWidget(checks("What does not", score->gaps, "minus", Brand::amber));
        break;
      case MatchDetailRules::Section::notScored: column->addWidget(notScored(value)); break;
      case MatchDetailRules::Section::guardNotice: column->addWidget(guardNotice(value)); break;
    }
  }
  // Takes up the spare height when the page is stretched to the viewport, so the blocks stay
  // together at the top.
  column->addStretch(1);
  return page;
}

void SelectedMatchDetail::putOnScreen(std::optional<MatchDetailSnapshot> value, QWidget* page,
                                      std::optional<bool> worthScoring) {
  // Set before anything else, since updateCommands, the slots of shownChanged and the waiters all
  // ask shown() and must see the new posting.
  shown_ = std::move(value);
  ++rebuilds_;
  // setWidget would delete the old page on the spot. Taking it out first and deleting it later
  // keeps it alive for any event or signal of its own still being handled.
  if (QWidget* old = scroll_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  page_ = page;
  if (page_) scroll_->setWidget(page_);
  stack_->setCurrentWidget(page_ ? static_cast<QWidget*>(scroll_) : placeholder_);
  updateCommands(worthScoring);
  emit shownChanged();
  wakeShownWaiters();
}

void SelectedMatchDetail::wakeShownWaiters() {
  // The list is emptied before the loop, because whenShown may push onto it while the loop runs.
  // Each waiter goes through whenShown again and not straight to its call, so one woken while a
  // newer read is under way keeps waiting for that read.
  for (auto& waiter : std::exchange(shownWaiters_, {})) whenShown(std::move(waiter));
}

QWidget* SelectedMatchDetail::header(const MatchDetailSnapshot& snapshot) {
  auto* card = new BrandCard(20);
  auto* content = new QWidget(card);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  // Stays empty for an unscored posting, so the ring gets no number instead of a zero, which would
  // look like a real score.
  std::optional<int> overall;
  if (snapshot.score) overall = static_cast<int>(snapshot.score->overall);
  row->addWidget(new ScoreRing(overall, ScoreRing::Size::extraLarge, snapshot.isVetoed, content), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(8);
  column->addWidget(
      wrapping(new ToneLabel(q(snapshot.title), Theme::font(TextStyle::title2, QFont::DemiBold), Brand::fg, content)));
  column->addWidget(wrapping(new ToneLabel(q(snapshot.company), TextStyle::body, Brand::fg2, content)));
  auto* chips = new QWidget(content);
  chips->setObjectName("header-chips");
  auto* flow = new FlowLayout(4, chips);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const auto& chip : MatchDetailRules::headerChips(snapshot)) {
    flow->addWidget(new MatchChip(q(chip.text), chip.symbol, chip.tone, chips));
  }
  column->addWidget(chips);
  column->addStretch(1);
  row->addLayout(column, 1);
  card->contentLayout()->addWidget(content);
  return card;
}

QWidget* SelectedMatchDetail::vetoNotice(const ScoreSnapshot& score) {
  auto* panel = new SoftPanel(Brand::redSoft);
  panel->setObjectName("veto-notice");
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(12);
  const double side = QFontMetricsF(Theme::font(TextStyle::callout)).height();
  row->addWidget(new MatchSymbol("nosign", Brand::red, side, panel), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  column->addWidget(new ToneLabel(MatchDetailRules::vetoTitle, Theme::font(TextStyle::callout, QFont::DemiBold),
                                  Brand::fg, panel));
  column->addWidget(wrapping(new ToneLabel(q(MatchDetailRules::vetoReason(score)), TextStyle::callout, Brand::fg2, panel)));
  // Depends only on the note being there, not on which gate failed, so it can also stand under the
  // relocation reason.
  if (!score.languageNote.empty()) {
    column->addWidget(wrapping(new ToneLabel(q(score.languageNote), TextStyle::caption, Brand::muted, panel)));
  }
  column->addStretch(1);
  row->addLayout(column, 1);
  return panel;
}

QWidget* SelectedMatchDetail::gates(const ScoreSnapshot& score) {
  auto* card = new BrandCard(16);
  card->setObjectName("gates");
  auto* layout = card->contentLayout();
  layout->setSpacing(12);
  layout->addWidget(new ToneLabel("Checks", TextStyle::headline, Brand::fg, card));
  // The empty note makes GateLine leave its note label out.
  layout->addWidget(new GateLine("Location", score.locationVerdict, "", card));
  layout->addWidget(new GateLine("Language", score.languageGate, score.languageNote, card));
  return card;
}

QWidget* SelectedMatchDetail::breakdown(const ScoreSnapshot& score) {
  auto* card = new BrandCard(16);
  card->setObjectName("breakdown");
  auto* layout = card->contentLayout();
  layout->setSpacing(12);
  auto* top = new QHBoxLayout();
  top->addWidget(new ToneLabel("How it scored", TextStyle::headline, Brand::fg, card));
  top->addStretch(1);
  QFont digits = Theme::font(TextStyle::callout);
  top->addWidget(new ToneLabel(q(MatchDetailRules::overallText(score.overall)), digits, Brand::muted, card));
  layout->addLayout(top);
  layout->addWidget(new FitBar("Technical skills", static_cast<int>(score.technical), card));
  layout->addWidget(new FitBar("Experience", static_cast<int>(score.experience), card));
  layout->addWidget(new FitBar("Behavioral fit", static_cast<int>(score.behavioral), card));
  layout->addWidget(new FitBar("Career alignment", static_cast<int>(score.career), card));
  layout->addWidget(wrapping(new ToneLabel(q(MatchDetailRules::breakdownCaption(score)), TextStyle::caption, Brand::muted, card)));
  return card;
}

QWidget* SelectedMatchDetail::checks(const std::string& title, const std::vector<std::string>& items,
                                     const std::string& symbol, AppColor tone) {
  auto* card = new BrandCard(16);
  // The visible title doubles as the object name, so rewording "What fits" or "What does not" also
  // changes the name the card is found by.
  card->setObjectName(q(title));
  auto* layout = card->contentLayout();
  layout->setSpacing(12);
  layout->addWidget(new ToneLabel(q(title), TextStyle::headline, Brand::fg, card));
  for (const auto& item : items) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
      row->addWidget(new MatchSymbol(symbol, tone, 16, card), 0, Qt::AlignTop);
    // The stretch gives the text all the width the symbol leaves, which is what lets a long item
    // wrap.
    row->addWidget(wrapping(new ToneLabel(q(item), TextStyle::callout, Brand::fg2, card)), 1);
    layout->addLayout(row);
  }
  return card;
}

QWidget* SelectedMatchDetail::notScored(const MatchDetailSnapshot& snapshot) {
  auto* card = new BrandCard(16);
  card->setObjectName("not-scored");
  auto* layout = card->contentLayout();
  layout->setSpacing(8);
  layout->addWidget(new ToneLabel("Not scored yet", TextStyle::headline, Brand::fg, card));
  layout->addWidget(wrapping(new ToneLabel(q(MatchDetailRules::notScoredText(snapshot)), TextStyle::callout, Brand::muted, card)));
  return card;
}

QWidget* SelectedMatchDetail::guardNotice(const MatchDetailSnapshot& snapshot) {
  auto* panel = new SoftPanel(Brand::amberSoft);
  panel->setObjectName("guard-notice");
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  auto* title = new QHBoxLayout();
  title->setSpacing(6);
  const QFont titleFont = Theme::font(TextStyle::callout, QFont::DemiBold);
  title->addWidget(new MatchSymbol("exclamationmark.triangle.fill", Brand::amber, QFontMetricsF(titleFont).height(), panel));
  title->addWidget(new ToneLabel(MatchDetailRules::guardTitle, titleFont, Brand::amber, panel), 1);
  column->addLayout(title);
  column->addWidget(wrapping(new ToneLabel(MatchDetailRules::guardExplanation, TextStyle::caption, Brand::fg2, panel)));
  QFont mono = Theme::font(TextStyle::caption);
  // The hint steers Qt to a fixed-width font where no family called "monospace" is installed.
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily("monospace");
  column->addWidget(wrapping(new ToneLabel(q(snapshot.guardSummary), mono, Brand::muted, panel)));
  return panel;
}

void SelectedMatchDetail::rescore(const MatchDetailSnapshot& snapshot) {
  // The engine is read at each click, so a changed setting applies to the next scoring. A missing
  // key gives "claude" here, and an unknown value falls back to it in engineFor.
  const std::string engineID = UserDefaults::standard().string(AgentEngine::engineKey).value_or("claude");
  const AgentEngine engine = MatchDetailRules::engineFor(engineID);
  auto service = std::make_shared<ScrapeService>(model_, model_.liveClients());
  // The task returned is not kept. Everything it needs is passed by value, including a share in
  // the service, so it does not depend on this widget or on the snapshot, which a reload may
  // replace meanwhile.
  scoreTask(QPointer<SelectedMatchDetail>(this), selections_, std::move(service), snapshot.id, engine);
}

// Static, so it has no hidden `this` that could dangle across the co_await; the widget is reached
// only through the QPointer, which turns null when it is destroyed.
QCoro::Task<> SelectedMatchDetail::scoreTask(QPointer<SelectedMatchDetail> self, std::uint64_t selections,
                                             std::shared_ptr<ScrapeService> service, PersistentIdentifier id,
                                             AgentEngine engine) {
  std::optional<std::string> failure;
  try {
    // Read inside the try, so a failure here is reported like one of the scoring itself.
    const std::string storedModel = engine.storedModel();
    auto pending = service->score(id, engine, storedModel);
    co_await pending;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "The operation couldn't be completed.";
  }
  // Success needs nothing more: the run's saves reload the page with the new score. A
  // failure is the page's only while its posting is still the one selected.
  if (failure && self && self->selections_ == selections) self->setError(failure);
}

// ---- the column ----

MatchDetail::MatchDetail(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), openURL_([](const QUrl& url) { ExternalURL::open(url); }) {
  setMinimumWidth(minimumWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  connect(&model_, &AppModel::selectionChanged, this, [this] { selectionChanged(); });
  // The signal tells only of later changes, so the selection already there is picked up by hand.
  selectionChanged();
}

void MatchDetail::selectionChanged() {
  if (current_) {
    // The page widget is reused, so observers and commands are set up once and select() clears
    // what belonged to the posting before.
    current_->select(model_.selection());
    return;
  }
  // The lambda reads openURL_ at the time of the click, so a function given to setOpenURL after
  // this page was made still takes effect.
  current_ = new SelectedMatchDetail(model_, model_.selection(), [this](const QUrl& url) { openURL_(url); }, this);
  layout()->addWidget(current_);
}

}  // namespace korvani

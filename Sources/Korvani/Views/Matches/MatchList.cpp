#include "Korvani/Views/Matches/MatchList.h"

#include <utility>

#include <QLabel>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Korvani/UI/FirstFrame.h"
#include "Korvani/UI/FirstFrameExecutor.h"
#include "Korvani/UI/Theme.h"

namespace korvani {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace


MatchesList::MatchesList(AppModel& model, QWidget* parent)
    : MatchesList(model, model.matchReader(), parent) {}

MatchesList::MatchesList(AppModel& model, std::shared_ptr<MatchReader> reader, QWidget* parent)
    : QWidget(parent),
      model_(model),
      refresh_(Refresh::make(FirstFrameExecutor::shared(), MatchListSnapshot(), false)),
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
  // Another zone has another "today" (the Found filter, "new today") and other clock times.
  connect(&model_, &AppModel::timeZoneChanged, this, [this] {
    refresh_->invalidate(std::chrono::milliseconds(0));
    rows_->viewport()->update();
  });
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
  rowsChanged_ = reader_->observeRows([self] {
    if (self && !self->retired_) self->refresh_->invalidate(std::chrono::milliseconds(0));
  });

  // The reader and what its first read uses are made while the rest of the window is built
  // (nothing when a list was shown before), so the read asked for once the window shows
  // starts at once. The read itself waits for that turn: begun here, it takes processors
  // from the window being made.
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
  FirstFrame::before(this, [] { FirstFrameExecutor::shared().runPosted(); });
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

bool MatchesList::isNarrowed() const { return MatchListRules::isNarrowed(model_.matchFilter(), model_.matchSearch()); }

void MatchesList::retire() {
  if (retired_) return;
  retired_ = true;
  refresh_->stopObserving(observer_);
  refresh_->cancel();
  rowsChanged_.cancel();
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

bool MatchesList::isUnread() const { return !firstLoadArrived_ && refresh_->error(); }

void MatchesList::updateEmptyState() {
  const auto& value = snapshot();
  const bool empty = value.visible.empty();
  empty_->setVisible(empty);
  if (empty) stack_->setCurrentWidget(empty_);
  if (!empty) return;
  empty_->clearActions();
  // Not "No Matches Yet" over a store that holds them: the reader tries again, and the
  // rows come in as soon as it answers.
  if (isUnread()) {
    empty_->setTexts(MatchListRules::unreadTitle, q(MatchListRules::unreadDescription(*refresh_->error())));
    return;
  }
  empty_->setTexts(q(emptyTitle(value.scoredCount)), q(emptyDescription(value.scoredCount)));
  if (MatchListRules::offersClearFilters(isNarrowed(), value.scoredCount)) {
    AppModel* model = &model_;
    empty_->addAction("Clear Filters", [model] {
      model->setMatchFilter(MatchFilter());
      model->setMatchSearch("");
    });
  }
}

}  // namespace korvani

#include "Korvani/Views/Matches/MatchList.h"

#include <algorithm>
#include <unordered_map>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvani/Services/Runs/ScrapeService.h"
#include "Korvani/UI/ScoreRing.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Matches/MatchFilters.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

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

std::string emptyDescription(bool hasJobs, std::int64_t scoredCount, bool narrowed) {
  if (!hasJobs) return "Add a search, then run today's scrape.";
  if (scoredCount == 0) return "Matches appear here as soon as they are scored.";
  if (narrowed) return "Every match is filtered out. Widen the filter to see them.";
  return "Nothing matched.";
}

bool offersClearFilters(bool narrowed, std::int64_t scoredCount) { return narrowed && scoredCount >= 1; }

std::optional<PersistentIdentifier> keptSelection(const std::vector<PersistentIdentifier>& visible,
                                                  const std::optional<PersistentIdentifier>& selection) {
  if (visible.empty()) return std::nullopt;
  if (selection && std::find(visible.begin(), visible.end(), *selection) != visible.end()) return std::nullopt;
  return visible.front();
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
  if (job.deadline) chips.push_back({MatchDates::abbreviatedDate(*job.deadline), "calendar", Brand::amber});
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
  setClearButtonEnabled(true);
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

MatchRow::MatchRow(MatchListCandidate job, std::function<void()> select, QWidget* parent)
    : SelectableRow(Palette::selectionBackground, parent), job_(std::move(job)), select_(std::move(select)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8 + static_cast<int>(RowSelection::horizontalInset), 8,
                          8 + static_cast<int>(RowSelection::horizontalInset), 8);
  row->setSpacing(12);
  row->setAlignment(Qt::AlignTop);

  std::optional<int> score;
  if (job_.score) score = static_cast<int>(*job_.score);
  ring_ = new ScoreRing(score, ScoreRing::Size::medium, job_.isVetoed, this);
  row->addWidget(ring_, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  row->addLayout(column, 1);

  title_ = new MatchText(q(job_.title), Theme::font(TextStyle::body, QFont::DemiBold), Brand::fg, this);
  title_->setWordWrap(true);
  // At most two lines: the label is held to the height of two lines of its font.
  title_->setMaximumHeight(QFontMetrics(title_->font()).lineSpacing() * 2);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(title_);

  company_ = new MatchText(q(MatchListRules::companyLine(job_)), TextStyle::caption, Brand::muted, this);
  company_->setWordWrap(false);
  company_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(company_);

  chips_ = new QWidget(this);
  auto* flow = new FlowLayout(4, chips_);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const auto& chip : MatchListRules::rowChips(job_)) {
    flow->addWidget(new MatchChip(q(chip.text), chip.symbol, chip.tone, chips_));
  }
  chips_->setVisible(flow->count() > 0);
  column->addWidget(chips_);
  setAccessibleName(q(job_.title));
}

QString MatchRow::title() const { return title_->text(); }
QString MatchRow::companyLine() const { return company_->text(); }

std::vector<QString> MatchRow::chipTexts() const {
  std::vector<QString> texts;
  for (auto* chip : chips_->findChildren<BrandChip*>(QString(), Qt::FindDirectChildrenOnly)) texts.push_back(chip->text());
  return texts;
}

void MatchRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && select_) select_();
  SelectableRow::mousePressEvent(event);
}

MatchRows::MatchRows(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  canvas_ = new QWidget(this);
  layout_ = new QVBoxLayout(canvas_);
  layout_->setContentsMargins(0, 4, 0, 4);
  layout_->setSpacing(0);
  layout_->addStretch(1);
  setWidget(canvas_);
  connect(&model_, &AppModel::selectionChanged, this, [this] { updateSelectionLook(); });
}

void MatchRows::setJobs(const std::vector<MatchListCandidate>& jobs) {
  // Rows whose posting is unchanged are kept; only new or changed ones are built.
  std::unordered_map<PersistentIdentifier, MatchRow*> old;
  for (auto* row : rows_) old.emplace(row->job().id, row);
  std::vector<MatchRow*> next;
  next.reserve(jobs.size());
  for (const auto& job : jobs) {
    auto found = old.find(job.id);
    if (found != old.end() && found->second->job() == job) {
      next.push_back(found->second);
      old.erase(found);
      continue;
    }
    const PersistentIdentifier id = job.id;
    AppModel* model = &model_;
    next.push_back(new MatchRow(job, [model, id] { model->setSelection(id); }, canvas_));
    ++rowsBuilt_;
  }
  for (auto& [id, row] : old) {
    layout_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  for (auto* row : next) layout_->removeWidget(row);
  for (std::size_t i = 0; i < next.size(); ++i) {
    layout_->insertWidget(static_cast<int>(i), next[i]);
    next[i]->show();
  }
  rows_ = std::move(next);
  updateSelectionLook();
}

std::vector<MatchRow*> MatchRows::rows() const { return rows_; }

void MatchRows::updateSelectionLook() {
  const auto& selection = model_.selection();
  for (auto* row : rows_) {
    const bool selected = selection && *selection == row->job().id;
    row->setSelected(selected);
    if (selected) ensureWidgetVisible(row, 0, 0);
  }
}

void MatchRows::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && !rows_.empty()) {
    const auto& selection = model_.selection();
    auto at = std::find_if(rows_.begin(), rows_.end(),
                           [&](MatchRow* row) { return selection && row->job().id == *selection; });
    std::ptrdiff_t index = at == rows_.end() ? 0 : at - rows_.begin();
    index += event->key() == Qt::Key_Down ? 1 : -1;
    index = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(rows_.size()) - 1);
    model_.setSelection(rows_[static_cast<std::size_t>(index)]->job().id);
    event->accept();
    return;
  }
  QScrollArea::keyPressEvent(event);
}

// ---- the column ----

MatchesList::MatchesList(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      refresh_(Refresh::make(viewExecutor(), MatchListSnapshot(), false)),
      store_(MatchStoreSlot::make(model.container())) {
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
  title_ = new MatchText("Matches", Theme::font(TextStyle::title3, QFont::DemiBold), SystemColor::primary, header);
  subtitle_ = new MatchText(QString(), TextStyle::caption, SystemColor::secondary, header);
  titles->addWidget(title_);
  titles->addWidget(subtitle_, 1, Qt::AlignBottom);
  headerColumn->addLayout(titles);
  toolbar_ = new MatchesToolbar(model_, header);
  headerColumn->addWidget(toolbar_);
  column->addWidget(header);

  auto* body = new QWidget(this);
  stack_ = new QStackedLayout(body);
  stack_->setStackingMode(QStackedLayout::StackAll);
  rows_ = new MatchRows(model_, body);
  auto* mark = new BrandMark(SystemColor::secondary);
  mark->setMarkHeight(40);
  empty_ = new MatchPlaceholder(QString(), mark, QString(), body);
  stack_->addWidget(rows_);
  stack_->addWidget(empty_);
  column->addWidget(body, 1);

  observer_ = refresh_->observe([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    snapshotChanged();
    errorChanged();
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
  connect(&model_, &AppModel::selectionChanged, this, [this] { keepSelection(); });
  saves_ = model_.container()->observeSaves([this, alive = std::weak_ptr<bool>(alive_)](const StoreSaved&) {
    if (alive.expired()) return;
    refresh_->invalidate(std::chrono::milliseconds(500));
  });

  snapshotChanged();
  configureRefresh();
  keepSelection();
}

MatchesList::~MatchesList() { retire(); }

void MatchesList::configureRefresh() {
  MatchListRules::Request request{model_.matchFilter(), model_.matchSearch()};
  std::weak_ptr<MatchStoreSlot> slot = store_;
  std::weak_ptr<bool> alive = alive_;
  auto load = [this, slot, alive](const MatchListRules::Request& request, Refresh::Done done) {
    auto store = slot.lock();
    if (!store || alive.expired()) {
      done(Refresh::Loaded::failure(std::make_exception_ptr(CancellationError())));
      return;
    }
    ++loadsStarted_;
    store->withStore([request, done](std::shared_ptr<MatchListStore> reader, std::exception_ptr error) {
      if (error || !reader) {
        done(Refresh::Loaded::failure(error ? error : std::make_exception_ptr(CancellationError())));
        return;
      }
      reader->executor().enqueue([reader, request, done] {
        try {
          done(Refresh::Loaded::success(reader->loadNow(request.filter, request.text)));
        } catch (...) {
          done(Refresh::Loaded::failure(std::current_exception()));
        }
      });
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
  if (!alive_) return;
  alive_.reset();
  refresh_->stopObserving(observer_);
  refresh_->cancel();
  disconnect(&model_, nullptr, this, nullptr);
}

void MatchesList::keepSelection() {
  if (!alive_) return;
  if (auto next = MatchListRules::keptSelection(visibleIDs_, model_.selection())) model_.setSelection(*next);
}

std::string MatchesList::emptyTitle(std::int64_t scoredCount) const {
  return MatchListRules::emptyTitle(snapshot().hasJobs, scoredCount, model_.matchSearch());
}

std::string MatchesList::emptyDescription(std::int64_t scoredCount) const {
  return MatchListRules::emptyDescription(snapshot().hasJobs, scoredCount, isNarrowed());
}

std::string MatchesList::subtitle() const {
  const auto& value = snapshot();
  return MatchListRules::subtitle(value.newToday, value.visible.size(), value.scoredCount, isNarrowed());
}

bool MatchesList::showsEmptyState() const { return snapshot().visible.empty(); }

void MatchesList::snapshotChanged() {
  const auto& value = snapshot();
  rows_->setJobs(value.visible);
  toolbar_->setPlaces(value.places);
  toolbar_->setPortals(value.portals);
  toolbar_->setFirstRun(!value.hasJobs);
  subtitle_->setText(q(subtitle()));
  updateEmptyState();

  std::vector<PersistentIdentifier> ids;
  ids.reserve(value.visible.size());
  for (const auto& job : value.visible) ids.push_back(job.id);
  if (ids != visibleIDs_) {
    visibleIDs_ = std::move(ids);
    keepSelection();
  }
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

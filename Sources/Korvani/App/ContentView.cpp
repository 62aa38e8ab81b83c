#include "Korvani/App/ContentView.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/App/HeadlessScrape.h"
#include "Korvani/DevAids/SeedData.h"
#include "Korvani/DevAids/SelfTest.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Services/Agents/AgentProbe.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Store/Store.h"
#include "Korvani/UI/FirstFrame.h"
#include "Korvani/UI/Selection.h"
#include "Korvani/UI/SidebarSurface.h"
#include "Korvani/UI/ReturnKeys.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/Chips.h"
#include "Korvani/Views/Matches/MatchDetail.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "Korvani/Views/Profile/ProfileEditor.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Matches/ScrapeProgressView.h"
#include "Korvani/UI/WindowPlacement.h"
#include "Korvani/Views/Searches/SearchesView.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

namespace {

bool isRunning(const AppModel& model) {
  return model.runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running;
}

}  // namespace

// ---- start-up ----

namespace StartupTask {

bool hasArgument(const std::vector<std::string>& arguments, const std::string& literal) {
  return std::find(arguments.begin(), arguments.end(), literal) != arguments.end();
}

namespace {

QCoro::Task<> discoverOne(std::shared_ptr<SerialExecutor> worker, AgentEngine engine, std::stop_token stop) {
  auto pending = AgentProbe::discoverOn(*worker, engine, std::move(stop));
  co_await pending;
}

QCoro::Task<> learnSearchPathOn(std::shared_ptr<SerialExecutor> worker) {
  auto job = [] { return Shell::loginPATH(); };
  co_await onExecutor(*worker, job);
}

}  // namespace

Hooks Hooks::process(std::stop_token stop) {
  Hooks hooks;
  hooks.arguments = Store::LaunchEnvironment::process().arguments;
  hooks.storeOverridden = Store::isOverridden();
  hooks.setupComplete = [] { return UserDefaults::standard().boolean(AppModel::setupCompleteKey).value_or(false); };
  // The login shell and the discoveries run on a worker of their own, one at a time.
  auto worker = std::make_shared<SerialExecutor>("korvani.agent-discovery");
  hooks.discover = [worker, stop](AgentEngine engine) { return discoverOne(worker, engine, stop); };
  hooks.learnSearchPath = [worker] { return learnSearchPathOn(worker); };
  hooks.seedData = [](AppModel& model) { SeedData::insertIfRequested(model); };
  hooks.selfTest = [](AppModel& model) { SelfTest::runIfRequested(model); };
  hooks.headlessScrape = [](AppModel& model) { HeadlessScrape::runIfRequested(model); };
  hooks.snapshot = [](AppModel& model, std::function<void()> openSettings) {
    Snapshot::runIfRequested(model, std::move(openSettings));
  };
  return hooks;
}

QCoro::Task<> run(AppModel& model, Hooks hooks, QPointer<QObject> owner) {
  // The task stops at each of its checks once the app has begun to quit, or once the
  // content that started it is gone.
  auto stillRunning = [&model, &owner] { return !owner.isNull() && isRunning(model); };
  const bool developerMode = hasArgument(hooks.arguments, "--selftest") || hasArgument(hooks.arguments, "--scrape");

  model.recoverInterruptedRuns();
  // The login shell answers in its own time (up to seconds); the first window and the GUI
  // thread never wait for it.
  if (hooks.learnSearchPath) {
    auto learning = hooks.learnSearchPath();
    co_await learning;
    if (owner.isNull()) co_return;
  }
  model.refreshInstalledEngines();

  if (!hooks.storeOverridden && hooks.discover) {
    for (const AgentEngine& engine : AgentEngine::allCases()) {
      if (!stillRunning()) co_return;
      auto discovery = hooks.discover(engine);
      co_await discovery;
    }
  }
  if (!stillRunning()) co_return;

  if (hooks.seedData) hooks.seedData(model);
  if (hooks.selfTest) hooks.selfTest(model);
  if (hooks.headlessScrape) hooks.headlessScrape(model);
  if (hooks.snapshot) hooks.snapshot(model, hooks.openSettings);

  const bool setupComplete = hooks.setupComplete ? hooks.setupComplete() : false;
  if (!setupComplete && !hooks.storeOverridden && !developerMode) model.setShowingSetup(true);

  if (!stillRunning() || hooks.storeOverridden || developerMode) co_return;
  auto check = model.verifyActiveAgentIfNeeded();
  co_await check;
  if (owner.isNull()) co_return;
  // A refusal (another operation, a quit under way) is silent here.
  model.scoreBacklog(false);
}

}  // namespace StartupTask

// ---- workspace ----

namespace {

QWidget* placeholderPage(const QString& title, QWidget* parent) {
  return new MatchPlaceholder(title, nullptr, QString(), parent);
}

}  // namespace

WorkspacePages WorkspacePages::standard() {
  WorkspacePages pages;
  pages.searchesList = [](AppModel& model, QWidget* parent) -> QWidget* { return new SearchesList(model, parent); };
  pages.searchDetail = [](AppModel& model, QWidget* parent) -> QWidget* { return new SearchDetail(model, {}, {}, parent); };
  pages.profileSummary = [](AppModel& model, QWidget* parent) -> QWidget* { return new ProfileSummary(model, parent); };
  pages.profileDetail = [](AppModel& model, QWidget* parent) -> QWidget* { return new ProfileDetail(model, parent); };
  // Only used without a setup presenter: the setup view brings its own sheet.
  pages.setupView = [](AppModel&, QWidget* parent) -> QWidget* { return placeholderPage("Setup", parent); };
  return pages;
}

std::function<QObject*(AppModel& model, QWidget* window)> standardSetupPresenter() {
  return [](AppModel& model, QWidget* window) -> QObject* { return new SetupSheetPresenter(model, window); };
}

SidebarItem WorkspaceView::shownPage(const std::optional<SidebarItem>& sidebar) {
  return sidebar.value_or(SidebarItem::matches);
}

std::pair<int, int> WorkspaceView::contentWidths(SidebarItem page) {
  if (page == SidebarItem::matches) return {440, 480};
  return {300, 360};
}

namespace {

// One sidebar row: the page's label on the row look; a click chooses the page.
class PageRow : public SelectableRow {
 public:
  PageRow(SidebarItem page, PageLabel* label, std::function<void()> choose, QWidget* parent)
      : SelectableRow(Palette::accent, parent), page_(page), choose_(std::move(choose)) {
    setSelectedText(Palette::onAccent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8 + static_cast<int>(RowSelection::horizontalInset), 6,
                            8 + static_cast<int>(RowSelection::horizontalInset), 6);
    label->setParent(this);
    row->addWidget(label);
    row->addStretch(1);
    setCursor(Qt::PointingHandCursor);
  }
  SidebarItem page() const { return page_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && choose_) choose_();
    SelectableRow::mousePressEvent(event);
  }

 private:
  SidebarItem page_;
  std::function<void()> choose_;
};

}  // namespace

WorkspaceView::WorkspaceView(AppModel& model, WorkspacePages pages, QWidget* parent)
    : QWidget(parent), model_(model), pages_(std::move(pages)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  layout->addWidget(splitter_);

  sidebar_ = new QWidget(splitter_);
  sidebar_->setObjectName("sidebar");
  sidebar_->setMinimumWidth(180);
  auto* column = new QVBoxLayout(sidebar_);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(2);
  for (SidebarItem page : allSidebarItems()) {
    auto* label = new PageLabel(rawValue(page), Palette::label, 13);
    AppModel* state = &model_;
    auto* row = new PageRow(page, label, [state, page] { state->setSidebar(page); }, sidebar_);
    column->addWidget(row);
    rows_.push_back(row);
    labels_.push_back(label);
  }
  column->addStretch(1);
  status_ = new SidebarStatus(model_, sidebar_);
  column->addWidget(status_);
  SidebarSurface::attach(sidebar_);
  splitter_->addWidget(sidebar_);

  connect(&model_, &AppModel::sidebarChanged, this, [this] { pageChanged(); });
  pageChanged();
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 0);
  splitter_->setStretchFactor(2, 1);
  const auto widths = contentWidths(builtPage_);
  splitter_->setSizes({212, widths.second, 600});
}

void WorkspaceView::pageChanged() {
  updateRows();
  const SidebarItem page = shownPage(model_.sidebar());
  if (built_ && page == builtPage_) return;
  build(page);
}

void WorkspaceView::toggleSidebar() {
  // A hidden splitter child keeps its place; showing it again restores its width.
  sidebar_->setVisible(sidebar_->isHidden());
}

void WorkspaceView::toggleToolbar() {
  toolbarShown_ = !toolbarShown_;
  applyToolbar();
}

void WorkspaceView::applyToolbar() {
  if (auto* list = qobject_cast<MatchesList*>(content_.data())) list->toolbar()->setVisible(toolbarShown_);
}

void WorkspaceView::updateRows() {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const bool current = model_.sidebar() && *model_.sidebar() == allSidebarItems()[i];
    rows_[i]->setSelected(current);
    labels_[i]->setTint(current ? Palette::onAccent : Palette::label);
  }
}

void WorkspaceView::build(SidebarItem page) {
  // The page left behind goes with all its state; a page shown again starts afresh.
  const QList<int> sizes = splitter_->sizes();
  for (auto* old : {content_.data(), detail_.data()}) {
    if (!old) continue;
    // Until the deferred delete, the old page would still answer the app state's signals
    // (the match list would move a selection the new page just set).
    if (auto* list = qobject_cast<MatchesList*>(old)) list->retire();
    disconnect(&model_, nullptr, old, nullptr);
    for (auto* child : old->findChildren<QObject*>()) disconnect(&model_, nullptr, child, nullptr);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  QWidget* content = nullptr;
  QWidget* detail = nullptr;
  auto make = [this](const WorkspacePages::Factory& factory, const QString& fallback) -> QWidget* {
    if (factory) return factory(model_, nullptr);
    return placeholderPage(fallback, nullptr);
  };
  switch (page) {
    case SidebarItem::matches:
      content = new MatchesList(model_);
      detail = new MatchDetail(model_);
      break;
    case SidebarItem::searches:
      content = make(pages_.searchesList, "Searches");
      detail = make(pages_.searchDetail, "No Selection");
      break;
    case SidebarItem::profile:
      content = make(pages_.profileSummary, "Profile");
      detail = make(pages_.profileDetail, "Profile");
      break;
  }
  const auto widths = contentWidths(page);
  content->setMinimumWidth(widths.first);
  splitter_->insertWidget(1, content);
  splitter_->insertWidget(2, detail);
  content_ = content;
  detail_ = detail;
  builtPage_ = page;
  built_ = true;
  applyToolbar();
  if (sizes.size() >= 3) {
    splitter_->setSizes({sizes[0], std::max(widths.first, widths.second), std::max(200, sizes[1] + sizes[2] - widths.second)});
  }
}

// ---- the window's content ----

ContentView::ContentView(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)) {
  setObjectName("content");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  workspace_ = new WorkspaceView(model_, options_.pages, this);
  workspace_->status()->setOpenSettings(options_.openSettings);
  layout->addWidget(workspace_);

  if (options_.setupPresenter) {
    setupPresenter_ = options_.setupPresenter(model_, this);
  } else {
    connect(&model_, &AppModel::showingSetupChanged, this, [this] { syncSetupSheet(); });
  }
  // The setup sheet is not modal, so that the menu bar stays usable; the workspace under it
  // takes no input while it is up.
  connect(&model_, &AppModel::showingSetupChanged, this, [this] { workspace_->setEnabled(!model_.isShowingSetup()); });
  workspace_->setEnabled(!model_.isShowingSetup());
  connect(&model_, &AppModel::showingProgressChanged, this, [this] { syncProgressSheet(); });
  connect(&model_, &AppModel::runChanged, this, [this] { syncProgressSheet(); });
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] { updateSetupEnabled(); });
  // A quit stops the start-up task's child programs (the agents' version queries) instead of
  // waiting for them.
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] {
    if (!isRunning(model_)) startupStop_.request_stop();
  });
  if (!setupPresenter_) syncSetupSheet();
  syncProgressSheet();
}

ContentView::~ContentView() {
  startupStop_.request_stop();
  // The sheets are children; closing them here must not write to the app state.
  for (QDialog* sheet : {setupSheet_.data(), progressSheet_.data()}) {
    if (sheet) sheet->disconnect(this);
  }
}

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shown by the program (not a window coming back from the dock): the task runs, once
  // the first frame is drawn. Its reads, its worker and the login shell it starts would
  // otherwise compete with that frame, and nothing it does shows in it.
  if (event->spontaneous()) return;
  QPointer<ContentView> self(this);
  FirstFrame::after(this, [self] {
    if (!self) return;
    self->afterFirstRows([self] {
      if (self) self->startStartupTask();
    });
  });
}

namespace {

// A call delivered behind the repaints asked for before it: a widget's update() posts its
// window's repaint at low priority, and events of one priority arrive in the order posted.
// The call itself then waits for a zero timer, so the loop serves its timers and input
// between the repaint and the call instead of running both in one pass.
class AfterRepaint : public QObject {
 public:
  static void post(QObject* context, std::function<void()> call) { new AfterRepaint(context, std::move(call)); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != callType()) return QObject::event(event);
    startTimer(0);
    return true;
  }
  void timerEvent(QTimerEvent* event) override {
    killTimer(event->timerId());
    auto call = std::move(call_);
    deleteLater();
    if (call) call();
  }

 private:
  AfterRepaint(QObject* context, std::function<void()> call) : QObject(context), call_(std::move(call)) {
    QCoreApplication::postEvent(this, new QEvent(callType()), Qt::LowEventPriority);
  }
  static QEvent::Type callType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  std::function<void()> call_;
};

}  // namespace

void ContentView::afterFirstRows(std::function<void()> then) {
  auto pending = std::make_shared<std::function<void()>>(std::move(then));
  // Work that starts with the app has nothing to do once it has begun to quit, and work
  // begun then would outlive the event loop.
  auto once = [pending, model = &model_] {
    if (auto call = std::exchange(*pending, nullptr); call && isRunning(*model)) call();
  };
  auto* list = qobject_cast<MatchesList*>(workspace_->contentColumn());
  if (!list) {
    once();
    return;
  }
  QTimer::singleShot(firstRowsGrace, this, once);
  // Once the rows and the detail of the posting they select are drawn, not merely in: the
  // login shell this work starts copies the process, and until it has run its program
  // every page the app writes first (the window's pixels among them) takes a fault, so a
  // repaint after it costs the GUI thread many times its own work.
  QPointer<ContentView> self(this);
  list->refresh()->waitUntilIdle([self, once] {
    if (!self) return;
    auto* detail = qobject_cast<MatchDetail*>(self->workspace_->detailColumn());
    SelectedMatchDetail* selected = detail ? detail->current() : nullptr;
    auto drawn = [self, once] {
      if (self) AfterRepaint::post(self, once);
    };
    if (selected) {
      selected->whenShown(drawn);
    } else {
      drawn();
    }
  });
}

bool ContentView::startStartupTask() {
  if (*startupRunning_) return false;
  *startupRunning_ = true;
  StartupTask::Hooks hooks = options_.hooks ? *options_.hooks : StartupTask::Hooks::process(startupStop_.get_token());
  if (!hooks.openSettings) hooks.openSettings = options_.openSettings;
  auto running = startupRunning_;
  auto body = [](AppModel& model, StartupTask::Hooks hooks, QPointer<QObject> owner,
                 std::shared_ptr<bool> running) -> QCoro::Task<> {
    auto task = StartupTask::run(model, std::move(hooks), owner);
    co_await task;
    *running = false;
  };
  body(model_, std::move(hooks), QPointer<QObject>(this), running);
  return true;
}

namespace {

// A sheet over the window: window-modal, closed by Escape or its own buttons.
QDialog* makeSheet(QWidget* parent, const QString& name) {
  auto* sheet = new QDialog(parent, Qt::Sheet);
  sheet->setObjectName(name);
  sheet->setWindowModality(Qt::WindowModal);
  // Return on Stop stops the run; it never also presses the default button.
  ReturnKeys::attach(sheet);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Its content comes after it opens and grows with the run: it is centred on the window
  // whenever its size changes, inside the screen.
  KeepsOnScreen::attach(sheet, KeepsOnScreen::Placement::centredOnParent);
  return sheet;
}

}  // namespace

void ContentView::syncSetupSheet() {
  if (!model_.isShowingSetup()) {
    if (setupSheet_) {
      QDialog* sheet = setupSheet_;
      setupSheet_ = nullptr;
      setupContent_ = nullptr;
      sheet->disconnect(this);
      sheet->hide();
      sheet->deleteLater();
    }
    return;
  }
  if (setupSheet_) return;
  setupSheet_ = makeSheet(this, "setup");
  setupSheet_->setWindowModality(Qt::NonModal);  // see the workspace's enabling above
  QWidget* content = options_.pages.setupView ? options_.pages.setupView(model_, setupSheet_)
                                              : placeholderPage("Setup", setupSheet_);
  setupSheet_->layout()->addWidget(content);
  setupContent_ = content;
  connect(setupSheet_, &QDialog::finished, this, [this] { model_.setShowingSetup(false); });
  updateSetupEnabled();
  setupSheet_->show();  // open() would make it window-modal
}

void ContentView::updateSetupEnabled() {
  // While the app quits no setup step can be taken; the sheet stays where it is.
  if (setupContent_) setupContent_->setEnabled(isRunning(model_));
}

void ContentView::syncProgressSheet() {
  if (!model_.isShowingProgress()) {
    if (progressSheet_) {
      QDialog* sheet = progressSheet_;
      progressSheet_ = nullptr;
      progressContent_ = nullptr;
      shownProgress_.reset();
      sheet->disconnect(this);
      sheet->hide();
      sheet->deleteLater();
    }
    return;
  }
  if (!progressSheet_) {
    progressSheet_ = makeSheet(this, "progress-sheet");
    connect(progressSheet_, &QDialog::finished, this, [this] { model_.setShowingProgress(false); });
    progressSheet_->open();
  }
  const auto run = model_.run();
  if (run == shownProgress_ && (progressContent_ || !run)) return;
  if (progressContent_) {
    progressContent_->hide();
    progressContent_->deleteLater();
    progressContent_ = nullptr;
  }
  shownProgress_ = run;
  // Without a progress the sheet shows no content.
  if (!run) return;
  QPointer<QDialog> sheet = progressSheet_;
  auto* view = new ScrapeProgressView(model_, run, [sheet] {
    if (sheet) sheet->accept();
  }, progressSheet_);
  progressSheet_->layout()->addWidget(view);
  progressContent_ = view;
}

}  // namespace korvani

#include "Korvani/Views/Matches/MatchesToolbar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvani/Services/Runs/ScrapeService.h"
#include "Korvani/UI/Theme.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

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
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  column->addLayout(row);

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
  // Why the last run asked for did not start, under the button.
  runRefusal_ = new RefusalNote(model_, AppModel::UserCommand::run, this);
  runRefusal_->setAlignment(Qt::AlignRight);
  column->addWidget(runRefusal_);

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
  model_.noteRefusal(AppModel::UserCommand::run, model_.startRun(service, engine, modelName, isFirstRun_));
}
}  // namespace korvani

/*
 * Drives the setup dialog from facts read out of the model and store, keeping no progress of its
 * own. Free rule functions turn those facts and the busy flag into what may be entered, continued
 * or started. The dialog's handlers ask the rules again at click time and write the new step to
 * AppModel; its signals and the store's saves lead back to refresh(), which brings rail, content
 * and footer into line. Typed edits must be finished before the step changes or the first run
 * starts. A presenter creates and removes the dialog as the model's showing flag changes.
 */
#include "Korvani/Views/Setup/SetupView.h"

#include <algorithm>

#include <QCloseEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/UI/FocusRing.h"
#include "Korvani/UI/ReturnKeys.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/UI/WindowBehavior.h"
#include "Korvani/Views/Profile/ProfileSymbols.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "Korvani/Views/Common/VersionPicker.h"

namespace korvani {

using profileui::StyledText;
using profileui::SymbolButton;

// ---- rules ----

namespace SetupSheet {

std::string railTitle(SetupStep step) { return std::string(SetupProgress::title(step)); }

int number(SetupStep step) { return SetupProgress::number(step); }

// Read afresh on each call, nothing is cached. The profile fact needs an empty pending list as
// well: a built profile with one document still pending counts as not ready.
SetupProgress::Facts facts(AppModel& model) {
  SetupProgress::Facts f;
  f.hasAgent = model.hasSelectedAgent();
  auto profile = model.profileIfAny();
  f.hasProfile = profile && profile->hasSourceProfile() && model.pendingProfileDocuments().empty();
  try {
    // One search that is both enabled and has a term settles the fact. An enabled search without
    // terms, or a disabled one with terms, does not count.
    for (const auto& search : model.mainContext().fetch<SearchQuery>()) {
      if (search->isEnabled() && !search->terms().empty()) {
        f.hasRunnableSearch = true;
        break;
      }
    }
  } catch (...) {
    // An unreadable store counts as no search.
  }
  return f;
}

std::string requirement(SetupStep step, const SetupProgress::Facts& facts) {
  switch (step) {
    case SetupStep::ai:
      return facts.hasAgent ? "AI connected." : "Choose an AI and pass its connection test to continue.";
    case SetupStep::cv:
      return facts.hasProfile ? "Profile ready for matching."
                              : "Upload a CV or cover letter and build your profile to continue.";
    case SetupStep::search:
      break;
  }
  return facts.hasRunnableSearch ? "Ready to find and score matches." : "Add at least one job title to start.";
}

// The fallback looks at the agent alone and never yields the search step. If search is refused,
// the result is cv while an agent is ready and ai once the agent is gone too.
SetupStep enforcedStep(SetupStep step, const SetupProgress::Facts& facts) {
  if (SetupProgress::canEnter(step, facts)) return step;
  return facts.hasAgent ? SetupStep::cv : SetupStep::ai;
}

std::optional<SetupStep> backTarget(SetupStep step) {
  switch (step) {
    case SetupStep::ai: return std::nullopt;
    case SetupStep::cv: return SetupStep::ai;
    case SetupStep::search: return SetupStep::cv;
  }
  return std::nullopt;
}

// False on the last step whatever the facts, since nothing follows it; there canStartSearching()
// governs the forward button instead.
bool canContinue(SetupStep step, const SetupProgress::Facts& facts, bool busy) {
  return SetupProgress::next(step).has_value() && SetupProgress::isDone(step, facts) && !busy;
}

bool canStartSearching(const SetupProgress::Facts& facts, bool busy) { return SetupProgress::canStart(facts) && !busy; }

bool railEnabled(SetupStep step, const SetupProgress::Facts& facts, bool busy) {
  return SetupProgress::canEnter(step, facts) && !busy;
}

}  // namespace SetupSheet

// ---- step marker ----

StepMarker::StepMarker(int number, bool isDone, bool isCurrent, QWidget* parent)
    : QWidget(parent), number_(number), isDone_(isDone), isCurrent_(isCurrent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Mouse events pass through the circle to the widget beneath, so it acts as part of its rail
  // button.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StepMarker::set(int number, bool isDone, bool isCurrent) {
  // The sheet's refresh sets the markers again on every run, so unchanged values skip the repaint.
  if (number_ == number && isDone_ == isDone && isCurrent_ == isCurrent) return;
  number_ = number;
  isDone_ = isDone;
  isCurrent_ = isCurrent;
  update();
}

void StepMarker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, 24, 24);
  painter.setPen(Qt::NoPen);
  painter.setBrush((isDone_ ? Palette::accent.opacity(0.18) : SystemColor::quaternary).resolve(this));
  painter.drawEllipse(box);
  // Done wins over current: a finished step shows the checkmark even while it is open, and the
  // number is skipped. The 6 taken off each side leaves a 12 by 12 mark in the 24 by 24 circle.
  if (isDone_) {
    ProfileSymbols::draw(painter, "checkmark", box.adjusted(6, 6, -6, -6), Palette::accentText.resolve(this));
    return;
  }
  QFont font = Theme::font(TextStyle::caption);
  painter.setFont(font);
  painter.setPen((isCurrent_ ? SystemColor::primary : SystemColor::secondary).resolve(this));
  painter.drawText(box, Qt::AlignCenter, QString::number(number_));
}

// ---- the profile step ----

ImportCVStep::ImportCVStep(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  heading_ = new StyledText("", TextStyle::title2, QFont::DemiBold, SystemColor::primary, this);
  layout->addWidget(heading_);
  explanation_ = new StyledText("", TextStyle::callout, SystemColor::secondary, this);
  explanation_->setWraps(true);
  layout->addWidget(explanation_);
  page_ = new ProfilePage(model_, true, ProfileDocumentsController::Services::standard(), this);
  page_->setMinimumHeight(300);
  layout->addWidget(page_, 1);

  connect(&ProfileNotices::shared(), &ProfileNotices::profileChanged, this, &ImportCVStep::refresh);
  // The observer holds a guarded pointer rather than this, so a save reported after the step is
  // gone does nothing.
  QPointer<ImportCVStep> guard(this);
  saves_ = model_.container()->observeSaves([guard](const StoreSaved&) {
    if (guard) guard->refresh();
  });
  // The heading and explanation were created empty; this first call gives them their text.
  refresh();
}

ImportCVStep::~ImportCVStep() = default;

// Pending documents are ignored here, unlike in SetupSheet::facts(). With a built profile and a
// document pending, the heading reads "Your profile" while the footer still asks for the profile
// to be built.
void ImportCVStep::refresh() {
  auto profile = model_.profileIfAny();
  const bool built = profile && profile->hasSourceProfile();
  heading_->setText(built ? "Your profile" : "Build your profile");
  explanation_->setText(built ? "Built from your documents. Review the profile before continuing; only supported "
                                "facts are used for scoring."
                              : "Upload one or more CVs or cover letters. Your chosen AI combines them into one "
                                "profile to score jobs against. A profile is required before you can set up searches.");
}

QString ImportCVStep::heading() const { return heading_->text(); }

// ---- rail entries ----

SetupStepButton::SetupStepButton(SetupStep step, QWidget* parent) : QAbstractButton(parent), step_(step) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(12);
  marker_ = new StepMarker(SetupSheet::number(step), false, false, this);
  layout->addWidget(marker_);
  auto* title = new StyledText(QString::fromStdString(SetupSheet::railTitle(step)), TextStyle::body,
                               SystemColor::primary, this);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A step is read before it can be entered.
  title->setReadWhenDisabled(true);
  setProperty("readWhenDisabled", true);
  layout->addWidget(title);
  layout->addStretch(1);
  // paintEvent() draws no text, the title label shows it. The button's own text gives assistive
  // tools a name for it.
  setText(QString::fromStdString(SetupSheet::railTitle(step)));
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Drawn here, not by the style: the keyboard focus too.
  FocusRing::attach(this);
}

// Only the current flag changes this button's own background, so only that repaints it; the done
// flag concerns the marker, which checks for changes itself.
void SetupStepButton::set(bool isDone, bool isCurrent) {
  marker_->set(SetupSheet::number(step_), isDone, isCurrent);
  if (isCurrent_ != isCurrent) {
    isCurrent_ = isCurrent;
    setAccessibleDescription(isCurrent ? "selected" : "");
    update();
  }
}

// The vertical policy is fixed, so this hint sets the height: the 24 high marker with margins of 8
// above and below gives at least 40.
QSize SetupStepButton::sizeHint() const { return layout()->sizeHint(); }

void SetupStepButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  if (isCurrent_) painter.fillPath(shape, SystemColor::quaternary.resolve(this));
  // The overlay lies on top of the current step's fill. A press (0.1) outranks hovering (0.05),
  // and a disabled entry gets neither.
  double overlay = 0;
  if (isEnabled()) overlay = isDown() ? 0.1 : (isHovered_ ? 0.05 : 0);
  if (overlay > 0) painter.fillPath(shape, SystemColor::primary.opacity(overlay).resolve(this));
}

void SetupStepButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  isHovered_ = true;
  update();
}

void SetupStepButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  isHovered_ = false;
  update();
}

// ---- the sheet ----

SetupView::StepFactory SetupView::standardSteps() {
  // The search case leaves the switch for the final return, so every path yields a widget. Each
  // view is made under the given parent, which owns it.
  return [](SetupStep step, AppModel& model, QWidget* parent) -> QWidget* {
    switch (step) {
      case SetupStep::ai: return new ConnectAgentStep(model, AgentChecks::standard(), parent);
      case SetupStep::cv: return new ImportCVStep(model, parent);
      case SetupStep::search: break;
    }
    return new FirstSearchStep(model, parent);
  };
}

// Builds the frame once: rail, scroll area and footer. The step's content is made by showStep(),
// first reached through the refresh() at the end.
SetupView::SetupView(AppModel& model, StepFactory steps, QWidget* parent)
    : QDialog(parent, Qt::Sheet), model_(model), steps_(std::move(steps)) {
  setWindowTitle("Set up Korvani");
  // Not modal: a modal sheet would block the window's menu bar, and with it Quit and
  // Settings. The content under the sheet is disabled instead (ContentView).
  setWindowModality(Qt::NonModal);
  setFixedSize(880, 620);
  WindowHook::attach(this);
  // Return on a field, a list of cities, a choice or a button is that control's own: it never
  // also continues or starts the first run.
  ReturnKeys::attach(this);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The rail.
  auto* rail = new QWidget(this);
  rail->setFixedWidth(240);
  auto* railLayout = new QVBoxLayout(rail);
  railLayout->setContentsMargins(20, 20, 20, 20);
  railLayout->setSpacing(24);
  railLayout->addWidget(new StyledText("Set up Korvani", TextStyle::headline, SystemColor::primary, rail));
  auto* entries = new QVBoxLayout;
  entries->setSpacing(4);
  for (SetupStep step : SetupProgress::allSteps) {
    auto* button = new SetupStepButton(step, rail);
    connect(button, &QAbstractButton::clicked, this, [this, step] {
      // Checked again because the current entry stays enabled even when the rules would refuse it.
      if (!SetupSheet::railEnabled(step, facts(), model_.isBusy())) return;
      // Edits come first: setting the step leads through setupStepChanged and refresh() to
      // showStep(), which discards the widgets holding them.
      finishStepEdits();
      model_.setSetupStep(step);
    });
    entries->addWidget(button);
    rail_[step] = button;
  }
  railLayout->addLayout(entries);
  railLayout->addStretch(1);
  outer->addWidget(rail);
  outer->addWidget(profileui::divider(Qt::Vertical, this));

  // The content and the footer.
  right_ = new QWidget(this);
  auto* column = new QVBoxLayout(right_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll_ = new QScrollArea(right_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A Tab stop, for the keys that scroll it, that the style draws no focus mark for.
  FocusRing::attach(scroll_);
  column->addWidget(scroll_, 1);
  column->addWidget(profileui::divider(Qt::Horizontal, right_));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(16, 16, 16, 16);
  footer->setSpacing(12);
  back_ = new QPushButton("Back", right_);
  // Buttons in a QDialog are auto-default unless told otherwise; with focus, Back would then take
  // over the default role from the forward button.
  back_->setAutoDefault(false);
  connect(back_, &QPushButton::clicked, this, &SetupView::back);
  footer->addWidget(back_);
  requirement_ = new StyledText("", TextStyle::caption, SystemColor::secondary, right_);
  requirement_->setWraps(true);
  requirement_->setObjectName("setup-requirement");
  footer->addWidget(requirement_, 1);
  footer->addSpacing(8);
  continue_ = new SymbolButton("Continue", "arrow.right", SymbolButton::Look::prominent, right_);
  connect(continue_, &QPushButton::clicked, this, &SetupView::continueToNext);
  footer->addWidget(continue_);
  start_ = new SymbolButton("Start Searching", "", SymbolButton::Look::prominent, right_);
  // One forward button by name, shown by step: the focus the footer holds for one goes back to
  // the one shown.
  continue_->setObjectName("setup-forward");
  start_->setObjectName("setup-forward");
  connect(start_, &QPushButton::clicked, this, &SetupView::startSearching);
  footer->addWidget(start_);
  column->addLayout(footer);
  outer->addWidget(right_, 1);

  // These signals and the save observer below are what keeps the sheet current, as nothing polls.
  // A new input to refresh() needs its own connection here. Several may fire for one change, which
  // is harmless because the content is rebuilt only when the step differs.
  connect(&model_, &AppModel::setupStepChanged, this, &SetupView::refresh);
  connect(&model_, &AppModel::pendingProfileDocumentsChanged, this, &SetupView::refresh);
  connect(&model_, &AppModel::verifiedAgentConfigurationChanged, this, &SetupView::refresh);
  connect(&model_, &AppModel::installedEnginesChanged, this, &SetupView::refresh);
  connect(&model_, &AppModel::agentReadyOverrideChanged, this, &SetupView::refresh);
  connect(&model_, &AppModel::setupCompleteOverrideChanged, this, &SetupView::refresh);
  connect(&model_, &AppModel::activityChanged, this, &SetupView::refresh);
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, &SetupView::refresh);
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, &SetupView::refresh);
  connect(&ProfileNotices::shared(), &ProfileNotices::profileChanged, this, &SetupView::refresh);
  connect(&PickerSettings::shared(), &PickerSettings::changed, this, &SetupView::refresh);
  QPointer<SetupView> guard(this);
  saves_ = model_.container()->observeSaves([guard](const StoreSaved&) {
    if (guard) guard->refresh();
  });
  refresh();
}

SetupView::~SetupView() = default;

void SetupView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The step is corrected before drawing. The refresh still follows, since a step that was already
  // allowed changes nothing in the model and so sends no signal.
  enforceStepOrder();
  refresh();
}

void SetupView::enforceStepOrder() {
  const SetupStep step = model_.setupStep();
  const SetupStep allowed = SetupSheet::enforcedStep(step, facts());
  if (allowed != step) model_.setSetupStep(allowed);
}

void SetupView::refresh() {
  // enforceStepOrder() below can set the step, whose signal calls back into here. That inner call
  // is dropped, and the outer one goes on to show the corrected step.
  if (refreshing_) return;
  refreshing_ = true;
  const auto f = facts();
  // The step order is enforced on every change of the facts (not for the first value,
  // which showing the sheet handles).
  if (lastFacts_ && *lastFacts_ != f) enforceStepOrder();
  lastFacts_ = f;
  const bool busy = model_.isBusy();
  // Read only after the order was enforced, so everything below uses the corrected step.
  const SetupStep step = model_.setupStep();
  // The footer keeps the keyboard from step to step. A footer button that goes or waits while it
  // has it (Back on the first step, Continue until the step is done) leaves it with the footer,
  // not with the rail or the step, where the next key would act; the forward button (Continue,
  // or Start Searching on the last step) takes it back once it can be pressed.
  const bool last = !SetupProgress::next(step).has_value();
  QPushButton* forward = last ? start_ : continue_;
  const bool forwardReady = last ? SetupSheet::canStartSearching(f, busy) : SetupSheet::canContinue(step, f, busy);
  // Holding must come before the buttons are hidden or disabled below, because Qt moves the focus
  // off a widget when that happens.
  if (!SetupSheet::backTarget(step).has_value() || busy) FocusKeeping::hold(back_, right_);
  // Going from cv to search with no job title yet holds both: Continue is no longer the forward
  // button, and Start Searching is not ready.
  for (QPushButton* button : {continue_, start_}) {
    if (button != forward || !forwardReady) FocusKeeping::hold(button, right_);
  }

  for (auto& [railStep, button] : rail_) {
    button->set(SetupProgress::isDone(railStep, f), railStep == step);
    // The current step is never drawn disabled: it shows where the user is. Its click
    // still checks whether the step may be entered, and changes nothing when it is shown.
    button->setEnabled(railStep == step || SetupSheet::railEnabled(railStep, f, busy));
  }
  // Rebuilding only for another step keeps half-typed text alive when a save or notice triggers a
  // refresh.
  if (!hasContent_ || step != shownStep_) showStep(step);

  back_->setVisible(SetupSheet::backTarget(step).has_value());
  back_->setEnabled(!busy);
  requirement_->setText(QString::fromStdString(SetupSheet::requirement(step, f)));
  continue_->setVisible(!last);
  continue_->setEnabled(SetupSheet::canContinue(step, f, busy));
  continue_->setDefault(!last);
  start_->setVisible(last);
  start_->setEnabled(SetupSheet::canStartSearching(f, busy));
  start_->setDefault(last);
  // Disabling this widget disables the scroll area and the footer in it, whatever was set on the
  // buttons above. The rail lies outside it and is not affected.
  right_->setEnabled(model_.runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running);
  // Comes last because a hidden or disabled button cannot take the focus.
  if (forwardReady && FocusKeeping::heldFor(right_) == forward) FocusKeeping::handBack(right_, forward);
  refreshing_ = false;
}

void SetupView::showStep(SetupStep step) {
  // A step shown again starts from its initial values: its view is made anew.
  if (content_ != nullptr) {
    content_->hide();
    // Deletion is deferred, since a save or signal set off by the old step's own widgets can lead
    // here while they are still running.
    content_->deleteLater();
  }
  auto* holder = new QWidget;
  profileui::gridArea(holder, "setup", 20);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(24, 24, 24, 24);
  // An empty factory gives a blank page instead of a failed call.
  QWidget* view = steps_ ? steps_(step, model_, holder) : new QWidget(holder);
  layout->addWidget(view);
  layout->addStretch(0);
  // Taken out first because setWidget() would delete the previous widget at once. Taking it passes
  // ownership here, hence the deferred deletion.
  QWidget* old = scroll_->takeWidget();
  if (old != nullptr) {
    old->hide();
    old->deleteLater();
  }
  scroll_->setWidget(holder);
  content_ = view;
  shownStep_ = step;
  // shownStep_ starts as ai, so without this flag a sheet opening on ai would look already built
  // and stay empty.
  hasContent_ = true;
}

void SetupView::finishStepEdits() {
  // A field still being typed in when the user moves on is taken as done: its edit is
  // stored before the step goes or the first run reads the search.
  if (QWidget* shown = scroll_->widget()) {
    // Only the search step is looked for; on the other steps this does nothing.
    if (auto* step = shown->findChild<FirstSearchStep*>()) step->finishEditing();
  }
}

void SetupView::back() {
  if (model_.isBusy()) return;
  finishStepEdits();
  if (auto target = SetupSheet::backTarget(model_.setupStep())) model_.setSetupStep(*target);
}

// Needs no finishStepEdits(): that acts on the search step alone, which is left forward through
// startSearching().
void SetupView::continueToNext() {
  const SetupStep step = model_.setupStep();
  if (!SetupSheet::canContinue(step, facts(), model_.isBusy())) return;
  if (auto next = SetupProgress::next(step)) model_.setSetupStep(*next);
}

void SetupView::startSearching() {
  // Stored before the check, so the facts and the run both see the finished search.
  finishStepEdits();
  if (!SetupSheet::canStartSearching(facts(), model_.isBusy())) return;
  model_.finishSetup();
}

void SetupView::reject() {
  // Setup cannot be walked away from before it was completed once.
  if (!model_.isSetupComplete()) return;
  finishStepEdits();
  // Clearing the flag makes the presenter hide the sheet and schedule its deletion. Because that
  // deletion is deferred, the base call below still runs on a live object; the edits had to be
  // stored before it.
  model_.setShowingSetup(false);
  QDialog::reject();
}

void SetupView::closeEvent(QCloseEvent* event) {
  if (!model_.isSetupComplete() && model_.isShowingSetup()) {
    event->ignore();
    return;
  }
  // For a visible dialog the base class calls reject(), so closing the window stores edits and
  // clears the showing flag just as Escape does.
  QDialog::closeEvent(event);
}

QString SetupView::requirementText() const { return requirement_->text(); }

SetupStepButton* SetupView::railButton(SetupStep step) const {
  auto found = rail_.find(step);
  return found == rail_.end() ? nullptr : found->second;
}

// ---- presenter ----

SetupSheetPresenter::SetupSheetPresenter(AppModel& model, QWidget* window, SetupView::StepFactory steps)
    : QObject(window), model_(model), window_(window), steps_(std::move(steps)) {
  connect(&model_, &AppModel::showingSetupChanged, this, &SetupSheetPresenter::follow);
  // The flag may already be true before the presenter exists, and then no signal would come.
  follow();
}

SetupSheetPresenter::~SetupSheetPresenter() {
  // The window is the sheet's parent and may have deleted it already; the guarded pointer is null
  // then.
  if (sheet_) sheet_->deleteLater();
}

void SetupSheetPresenter::follow() {
  if (model_.isShowingSetup()) {
    // A repeated signal keeps the sheet already up instead of making a second one.
    if (sheet_) return;
    sheet_ = new SetupView(model_, steps_, window_);
    // A closed sheet deletes itself, which empties sheet_, so the next showing starts with a new
    // one.
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->show();  // open() would make it window-modal
    return;
  }
  if (sheet_) {
    QPointer<SetupView> sheet = sheet_;
    // Cleared before hiding, so that sheet() and any nested follow() no longer see the outgoing
    // sheet. Deletion waits because the change can come from the sheet's own reject(), still
    // running.
    sheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
  }
}

}  // namespace korvani

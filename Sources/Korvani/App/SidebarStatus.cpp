/*
 * Picks the one status row the sidebar foot shows, words it and keeps it current. The rules come
 * first and take what they need as arguments; StatusShell is the clickable frame of a row;
 * SidebarStatus joins both to the app state. Model changes and store saves queue a single
 * refresh(), while progress of the current run calls it directly. refresh() has build() choose the
 * row and write its texts, with makeRow() replacing the widgets when the kind changes, then starts
 * a count if the waiting row was chosen. The answer reaches counted(), which builds again when the
 * number differs.
 */
#include "Korvani/App/SidebarStatus.h"

#include <algorithm>
#include <utility>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/UI/FocusRing.h"
#include "Korvani/UI/ElidedText.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Matches/MatchViewParts.h"

namespace korvani {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---- rules ----

namespace SidebarStatusRules {

// The order of the tests is the priority: a run started during setup shows as activity, not as the
// reminder. Incomplete setup without a step left falls through to the later cases, so the reminder
// row can rely on having a step.
Row choose(bool hasUnfinishedRun, bool isSetupComplete, const std::optional<SetupProgress::Step>& firstUnfinished,
           bool isBusy, bool agentMissing) {
  if (hasUnfinishedRun) return Row::activity;
  if (!isSetupComplete && firstUnfinished) return Row::setupReminder;
  if (isBusy) return Row::busy;
  if (agentMissing) return Row::agentMissing;
  return Row::waiting;
}

SetupProgress::Facts facts(bool hasSelectedAgent, const std::shared_ptr<Profile>& firstProfile,
                           const std::vector<std::shared_ptr<SearchQuery>>& searches) {
  SetupProgress::Facts facts;
  facts.hasAgent = hasSelectedAgent;
  facts.hasProfile = firstProfile && firstProfile->hasSourceProfile();
  // One search that is both enabled and has terms is enough; an enabled search without terms, or a
  // disabled one with terms, does not count. The pointers in the list must not be null.
  facts.hasRunnableSearch = std::any_of(searches.begin(), searches.end(), [](const std::shared_ptr<SearchQuery>& s) {
    return s->isEnabled() && !s->terms().empty();
  });
  return facts;
}

std::string activityHeadline(const ScrapeProgressState& state) {
  // The counted headline is for a run whose single phase is scoring and whose total is known. It
  // names the posting in work, not those done: with 4 scored of 10 it reads "Scoring 5 of 10", and
  // with no count yet "Scoring 1 of 10".
  const bool scoringOnly = state.phases.size() == 1 && state.phases.front().id == "score";
  if (scoringOnly && state.toScore) {
    return "Scoring " + std::to_string(state.scored.value_or(0) + 1) + " of " + std::to_string(*state.toScore);
  }
  if (state.isFirstRun) return "Setting up";
  if (auto active = state.activePhase()) return active->title;
  return "Finding jobs";
}

std::string activityDetail(const ScrapeProgressState& state) {
  return state.detail.empty() ? std::string("Working") : state.detail;
}

std::string stepName(SetupProgress::Step step) {
  switch (step) {
    case SetupProgress::Step::ai: return "AI";
    case SetupProgress::Step::cv: return "Your profile";
    case SetupProgress::Step::search: return "First search";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler that warns
  // about unhandled cases can point here when a step is added.
  return {};
}

std::string stepCount(int done, int total) { return std::to_string(done) + " of " + std::to_string(total); }

// The pause ends at the very instant given: with a resume time of 10:00 it holds at 9:59:59 and no
// longer at 10:00. No time at all means no pause.
bool isPaused(const std::optional<Instant>& resumesAt, Instant now) { return resumesAt && *resumesAt > now; }

std::string unscoredTitle(std::int64_t count) { return std::to_string(count) + " to score"; }

std::string unscoredDetail(const std::optional<Instant>& resumesAt, const std::string& lastError, Instant now) {
  // The pause is tested before the error, so during a pause the error is left to the tooltip,
  // which unscoredHelp() words without looking at the pause.
  if (isPaused(resumesAt, now)) return "Out of usage until " + DateTexts::shortTime(*resumesAt);
  if (!lastError.empty()) return lastError;
  return "Waiting for the next run";
}

std::string unscoredHelp(const std::string& lastError) { return lastError.empty() ? "Not scored yet" : lastError; }

std::string unscoredSymbol(const std::optional<Instant>& resumesAt, Instant now) {
  return isPaused(resumesAt, now) ? "clock.badge.exclamationmark" : "circle.badge.questionmark";
}

std::string missingAgentText(AgentEngine engine) { return AgentRunner::Failure::notInstalled(engine).description(); }

FetchDescriptor<Job> waitingDescriptor() {
  return FetchDescriptor<Job>(
      {Attribute("score").isNull(), Attribute("status") == "new", Attribute("rawDescription") != ""});
}

}  // namespace SidebarStatusRules

// ---- views ----

StatusShell::StatusShell(std::optional<std::string> symbol, QWidget* content, QWidget* trailing,
                         std::function<void()> tap, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tap_(std::move(tap)) {
  // The row adopts the content and trailing widgets, which callers make without a parent. The
  // content must not be null; the trailing widget may be.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  QWidget* indicator = nullptr;
  if (symbol_) {
    symbolView_ = new MatchSymbol(*symbol_, Palette::accentText, QFontMetricsF(Theme::font(TextStyle::caption)).height(), this);
    indicator = symbolView_;
  } else {
    indicator = new ActivitySpinner(14, this);
  }
  // A slot of fixed width holds either indicator, so the text starts at the same place beside a
  // symbol as beside the 14 pixel spinner.
  auto* slot = new QWidget(this);
  slot->setFixedWidth(16);
  auto* slotLayout = new QHBoxLayout(slot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  indicator->setParent(slot);
  slotLayout->addWidget(indicator, 0, Qt::AlignCenter);
  row->addWidget(slot);
  content->setParent(this);
  row->addWidget(content, 1);
  if (trailing) {
    trailing->setParent(this);
    row->addWidget(trailing);
  }
  // Without a tap the focus policy stays Qt::NoFocus, which makeRow() reads to decide whether the
  // focus goes to the row or to its button.
  if (tap_) {
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab like the buttons in it, not taken by a click.
    setFocusPolicy(Qt::TabFocus);
  }
}

void StatusShell::setSymbol(const std::string& symbol) {
  // A row made with a spinner has no symbol view and stays as it is, so a row whose symbol will
  // change must be made with one.
  if (!symbolView_ || symbol_ == symbol) return;
  symbol_ = symbol;
  symbolView_->setName(symbol);
}

void StatusShell::tap() {
  if (tap_) tap_();
}

void StatusShell::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // The Enter key of the keypad carries KeypadModifier, so that one is masked out before the test.
  // With Ctrl, Shift or Alt held the key goes on to the base class, as do all keys in a row
  // without a tap.
  if (tap_ && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    tap_();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void StatusShell::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  // The focus ring, shown for any focus: the row takes it from a change of row, not only by Tab.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(FocusRing::accent(*this), 2));
  painter.setBrush(Qt::NoBrush);
  // A pen 2 wide reaches 1 to each side of its path, so the inset of 2 keeps the whole ring inside
  // the widget, 1 away from its edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
}

void StatusShell::mousePressEvent(QMouseEvent* event) {
  // A press on a button in the row is taken by that button and does not arrive here, so "Stop"
  // does not also open the run's progress.
  if (event->button() == Qt::LeftButton && tap_) {
    tap_();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

SidebarStatus::SidebarStatus(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), reader_(model.matchReader()) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Every change the foot observes asks for one rebuild on the next turn of the loop.
  auto later = [this] {
    if (pending_) return;
    // Further changes before the queued call runs find the flag set and add nothing: five signals
    // in one turn lead to one refresh. The flag is cleared before refresh(), so a change caused by
    // the refresh itself can queue another.
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] {
      pending_ = false;
      refresh();
    }, Qt::QueuedConnection);
  };
  connect(&model_, &AppModel::runChanged, this, [this, later] {
    // The new run is connected at once, not with the queued refresh, so that no state change of it
    // in between is missed.
    observeRun();
    later();
  });
  for (auto signal : {&AppModel::activityChanged, &AppModel::lastErrorChanged, &AppModel::scoringResumesAtChanged,
                      &AppModel::setupCompleteOverrideChanged, &AppModel::installedEnginesChanged,
                      &AppModel::verifiedAgentConfigurationChanged, &AppModel::agentReadyOverrideChanged,
                      &AppModel::showingSetupChanged, &AppModel::pendingProfileDocumentsChanged}) {
    connect(&model_, signal, this, later);
  }
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, later);
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, later);
  // This callback has no context object to disconnect it, as the connections above have, and it
  // holds a bare pointer to the foot. The observation is therefore kept in a member and not
  // dropped or handed elsewhere.
  saves_ = model_.container()->observeSaves([later](const StoreSaved&) { later(); });
  observeRun();
  refresh();
}

void SidebarStatus::observeRun() {
  // The former run must stop driving the foot. Disconnecting an empty or already ended connection
  // does nothing, so the first call and a model without a run need no case of their own.
  disconnect(runConnection_);
  if (auto run = model_.run()) {
    runConnection_ = connect(run.get(), &ScrapeProgress::stateChanged, this, [this] { refresh(); });
  }
}

void SidebarStatus::refresh() {
  build();
  // Tests the row asked for, not the one shown: with a count of 0 the foot is empty, and it could
  // not come back if the postings were not counted again.
  if (chosen_ == SidebarStatusRules::Row::waiting) recount();
}

void SidebarStatus::recount() {
  // One count runs at a time. Requests that come meanwhile only leave a mark, so three saves
  // during a count lead to one more count, which sees the result of all three.
  if (counting_) {
    countAgain_ = true;
    return;
  }
  counting_ = true;
  // The answer may come after the foot is destroyed; the guarded pointer is null then and the
  // count is dropped.
  QPointer<SidebarStatus> self(this);
  reader_->count(SidebarStatusRules::waitingDescriptor(), [self](std::int64_t count) {
    if (self) self->counted(count);
  });
}

void SidebarStatus::counted(std::int64_t count) {
  // Cleared before the recount below, which would otherwise take the finished count for a running
  // one and only set the mark again.
  counting_ = false;
  const bool changed = count != waiting_;
  waiting_ = count;
  if (std::exchange(countAgain_, false)) {
    recount();
  }
  // Calls build() and not refresh(), which would start another count for every changed number.
  if (changed) build();
}

void SidebarStatus::build() {
  const auto run = model_.run();
  const bool unfinishedRun = run && !run->state().isFinished;
  // The setup facts matter only while setup is incomplete and no run shows: a set-up app
  // builds its foot (before the first frame, and at every save of a run) without a query.
  std::optional<SetupProgress::Step> step;
  SetupProgress::Facts facts;
  std::optional<std::string> unreadable;
  if (!unfinishedRun && !model_.isSetupComplete()) {
    auto& context = model_.mainContext();
    std::shared_ptr<Profile> profile;
    std::vector<std::shared_ptr<SearchQuery>> searches;
    try {
      auto profiles = context.fetch<Profile>();
      if (!profiles.empty()) profile = profiles.front();
      searches = context.fetch<SearchQuery>();
    } catch (const std::exception& error) {
      // The exception's text is kept because it becomes the row's text. It also outranks the
      // result of choose(), since the facts below are then worked out from incomplete reads.
      unreadable = error.what();
    }
    facts = SidebarStatusRules::facts(model_.hasSelectedAgent(), profile, searches);
    step = SetupProgress::firstUnfinished(facts);
  }
  const auto choice = unreadable ? SidebarStatusRules::Row::unreadable
                                 : SidebarStatusRules::choose(unfinishedRun, model_.isSetupComplete(), step,
                                                              model_.isBusy(), model_.isVerifiedAgentMissing());
  // Kept even when the waiting row is hidden for lack of postings, so that refresh() goes on
  // counting.
  chosen_ = choice;
  std::optional<SidebarStatusRules::Row> shown = choice;
  if (choice == SidebarStatusRules::Row::waiting && waiting_ < 1) shown.reset();
  // A new kind of row gets its widgets; the row shown is only given its new texts.
  if (shown != row_ || (shown && !shell_)) makeRow(shown);
  // An empty foot has no widgets to fill. Past this point makeRow() has set the labels that the
  // chosen kind uses below.
  if (!shell_) return;

  // A row with a tap says what the tap does, as its tooltip and to assistive technology.
  auto setHelp = [this](const QString& help) {
    shell_->setToolTip(PlainText::toolTip(help));
    shell_->setAccessibleName(help);
  };
  switch (choice) {
    case SidebarStatusRules::Row::activity: {
      // This row is chosen only for an unfinished run, so the run is not null here.
      const auto& state = run->state();
      ElidedText::apply(first_, q(SidebarStatusRules::activityHeadline(state)));
      ElidedText::apply(second_, q(SidebarStatusRules::activityDetail(state)));
      setHelp("Show the run");
      break;
    }
    case SidebarStatusRules::Row::setupReminder: {
      // Stored on each build, because the row's tap is made once and the row then stays in place
      // while the user finishes one step and the next comes up.
      reminderStep_ = *step;
      ElidedText::apply(first_, "Finish setup");
      ElidedText::apply(second_, q(SidebarStatusRules::stepName(*step)));
      trailing_->setText(q(SidebarStatusRules::stepCount(SetupProgress::finishedCount(facts), SetupProgress::total)));
      setHelp("Go back to setup");
      break;
    }
    case SidebarStatusRules::Row::unreadable:
      // The store's own sentence, whole; read again with the next change the foot observes.
      first_->setText(q(*unreadable));
      setHelp(q(*unreadable));
      break;
    case SidebarStatusRules::Row::busy:
      // Up to two lines; a longer activity ends in an ellipsis, whole in its tooltip.
      ElidedText::apply(first_, q(model_.activity()), 2);
      break;
    case SidebarStatusRules::Row::agentMissing: {
      // Said at once, not first when a run cannot score: the program went since its test.
      // The runner's own sentence, whole: it says what to do.
      const std::string detail = SidebarStatusRules::missingAgentText(AgentEngine::active());
      first_->setText(q(detail));
      setHelp(q(detail));
      break;
    }
    case SidebarStatusRules::Row::waiting: {
      // Read once, so that the symbol and the second line agree on whether scoring is paused even
      // if the pause ends between them.
      const Instant now = instant::now();
      const auto& resumesAt = model_.scoringResumesAt();
      shell_->setSymbol(SidebarStatusRules::unscoredSymbol(resumesAt, now));
      ElidedText::apply(first_, q(SidebarStatusRules::unscoredTitle(waiting_)));
      ElidedText::apply(second_, q(SidebarStatusRules::unscoredDetail(resumesAt, model_.lastError(), now)));
      // Set without setHelp(), since the row has no tap to describe. The last error stays readable
      // here while the second line tells of a pause.
      shell_->setToolTip(PlainText::toolTip(q(SidebarStatusRules::unscoredHelp(model_.lastError()))));
      break;
    }
  }
}

// Leaves the new row with blank texts; build() fills them straight afterwards, so it must not be
// called alone.
void SidebarStatus::makeRow(std::optional<SidebarStatusRules::Row> kind) {
  // Focus inside the row that goes moves to the one that comes, not on to the next
  // control of the window (the match list's search field, where a Space would be typed).
  // A row with nothing to focus (the busy one), or an empty foot, holds it until a row that
  // has comes.
  FocusKeeping::hold(this, this);
  // Deleted later and not at once, because this can run inside a click on the old row or its
  // button, for example when stopping a run changes its state. Hidden first, so that it takes no
  // room beside the new row until then.
  if (shell_) {
    shell_->hide();
    shell_->deleteLater();
  }
  shell_ = nullptr;
  // The old widgets still exist until the event loop deletes them, so the guarded pointers would
  // not become null by themselves yet, and the text getters would answer for the row that has
  // gone.
  first_ = second_ = trailing_ = nullptr;
  button_ = nullptr;
  row_ = kind;
  if (!kind) return;

  // Also points first_ and second_ at the new labels. The content has no parent until the
  // StatusShell adopts it.
  auto twoLines = [this] {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new ToneLabel(QString(), TextStyle::caption, SystemColor::primary, content);
    auto* bottom = new ToneLabel(QString(), TextStyle::caption2, SystemColor::secondary, content);
    // A line longer than the sidebar is wide ends in an ellipsis, whole in its tooltip.
    ElidedText::apply(top, QString());
    ElidedText::apply(bottom, QString());
    column->addWidget(top);
    column->addWidget(bottom);
    first_ = top;
    second_ = bottom;
    return content;
  };
  auto iconButton = [this](const QString& name, const std::string& symbol, const QString& help) {
    auto* button = new QToolButton();
    button->setAutoRaise(true);
    Theme::keepIcon(button, [symbol](const QColor& c) { return MatchSymbols::icon(symbol, c); }, SystemColor::secondary);
    button->setAccessibleName(name);
    button->setToolTip(help);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button_ = button;
    return button;
  };

  // The closures below run long after this call returns, so they copy a pointer to the model,
  // which must outlive the foot.
  AppModel* model = &model_;
  switch (*kind) {
    case SidebarStatusRules::Row::activity: {
      auto* content = twoLines();
      auto* stop = iconButton("Stop", "xmark", "Stop this run");
      connect(stop, &QToolButton::clicked, this, [model] { model->stopRun(); });
      shell_ = new StatusShell(std::nullopt, content, stop, [model] { model->setShowingProgress(true); }, this);
      break;
    }
    case SidebarStatusRules::Row::setupReminder: {
      auto* content = twoLines();
      auto* count = new ToneLabel(QString(), Theme::font(TextStyle::caption2), SystemColor::secondary);
      trailing_ = count;
      shell_ = new StatusShell("circle.dotted", content, count, [this, model] {
        // The step is read at the click, not when the row was made, and is set before setup is
        // shown.
        model->setSetupStep(reminderStep_);
        model->setShowingSetup(true);
      }, this);
      break;
    }
    case SidebarStatusRules::Row::unreadable: {
      auto* text = new ToneLabel(QString(), TextStyle::caption, SystemColor::primary);
      text->setWordWrap(true);
      first_ = text;
      shell_ = new StatusShell("exclamationmark.triangle", text, nullptr, nullptr, this);
      break;
    }
    case SidebarStatusRules::Row::busy: {
      auto* text = new ToneLabel(QString(), TextStyle::caption, SystemColor::primary);
      first_ = text;
      shell_ = new StatusShell(std::nullopt, text, nullptr, nullptr, this);
      break;
    }
    case SidebarStatusRules::Row::agentMissing: {
      auto* text = new ToneLabel(QString(), TextStyle::caption, SystemColor::primary);
      text->setWordWrap(true);
      first_ = text;
      shell_ = new StatusShell("exclamationmark.triangle", text, nullptr, [this, model] {
        // The page is chosen before the window opens. The hook is looked up at the click, so it
        // may be set after this row was made; without one only the page is set.
        model->setSettingsTab(SettingsTab::agent);
        if (openSettings_) openSettings_();
      }, this);
      break;
    }
    case SidebarStatusRules::Row::waiting: {
      auto* content = twoLines();
      auto* scoreNow = iconButton("Score Now", "play.fill", "Score them now");
      connect(scoreNow, &QToolButton::clicked, this, [model] { model->scoreBacklog(true); });
      // The symbol is a first one for an unpaused state, which build() corrects at once. Leaving
      // it out would give the row a spinner, and setSymbol() could then not change it.
      shell_ = new StatusShell(SidebarStatusRules::unscoredSymbol(std::nullopt, instant::now()), content, scoreNow,
                               nullptr, this);
      break;
    }
  }
  layout_->addWidget(shell_);
  // The row's own Tab stop, else its button; a row with neither shows the focus ring while it
  // holds the focus.
  QWidget* stop = shell_;
  // This is the waiting row's case: it has no tap, so the focus goes to "Score Now".
  if (shell_->focusPolicy() == Qt::NoFocus && button_) stop = button_;
  FocusKeeping::handBack(this, stop);
}

// These getters answer with an empty value when the foot is empty or the shown row lacks that
// part, as the busy row lacks a second line.
QString SidebarStatus::firstLine() const { return first_ ? ElidedText::fullText(first_) : QString(); }
QString SidebarStatus::secondLine() const { return second_ ? ElidedText::fullText(second_) : QString(); }
QString SidebarStatus::trailingText() const { return trailing_ ? trailing_->text() : QString(); }
QString SidebarStatus::help() const { return shell_ ? shell_->toolTip() : QString(); }
std::optional<std::string> SidebarStatus::symbol() const {
  return shell_ ? shell_->symbol() : std::optional<std::string>();
}

}  // namespace korvani

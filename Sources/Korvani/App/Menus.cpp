/*
 * Builds the app's menu bar and keeps its items in step with the app state. A chosen item writes
 * to the model, asks the updater, calls a hook or emits a signal; it does not update the menus
 * itself. Change signals from the model, its run coordinator and the updater lead back to one
 * refresh, which works out titles, check marks and enabled states afresh. The items must therefore
 * exist before the signals are connected and the first refresh runs. An application-wide event
 * filter reads the same live actions to decide which key presses belong to the menus.
 */
#include "Korvani/App/Menus.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QActionGroup>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QString>

#include <utility>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/ScrapeService.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

namespace {

// Passes the size explicitly, because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Where a command's key works: in the main window, wherever the focus is in it, or in every
// window of the app (the setup sheet, Settings) for the commands that make sense anywhere.
enum class Reach { mainWindow, everyWindow };

// With the default empty key the item gets no shortcut and `reach` has no effect, as for "About
// Korvani".
QAction* addItem(QMenu* menu, const char* title, QKeySequence key = {}, Reach reach = Reach::mainWindow) {
  auto* action = menu->addAction(QString::fromUtf8(title));
  if (!key.isEmpty()) {
    action->setShortcut(key);
    action->setShortcutContext(reach == Reach::everyWindow ? Qt::ApplicationShortcut : Qt::WindowShortcut);
  }
  return action;
}

// Lets the menus' shortcuts win over a focused widget's own use of the same keys (a line
// edit takes Ctrl+U for itself): a shortcut override for an enabled menu key, in the
// menus' window or, for a key of every window, in any window, is refused, so the key
// reaches the menu command.
class MenuShortcutGuard : public QObject {
 public:
  MenuShortcutGuard(QMenuBar* bar, QObject* parent) : QObject(parent), bar_(bar) {}

 protected:
  // Installed on the application object, so it sees events for objects in all windows, not just
  // the menu bar's. Returning false lets an event go on to its receiver; returning true ends its
  // delivery here.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The type test comes first because this runs for a great many events; it is also what makes
    // the cast to QKeyEvent below valid.
    if (event->type() != QEvent::ShortcutOverride || !bar_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    const bool inMenusWindow = widget->window() == bar_->window();
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    // The search is recursive, so submenus are covered too. Actions are read anew on each key
    // press, so a replaced action or a changed enabled state counts at once.
    for (auto* menu : bar_->findChildren<QMenu*>()) {
      for (auto* action : menu->actions()) {
        const bool reaches = inMenusWindow || action->shortcutContext() == Qt::ApplicationShortcut;
        // The whole key combination must match: Ctrl+Shift+R does not trigger the item on Ctrl+R.
        // A disabled item claims nothing, so its key stays with the focused widget.
        if (reaches && action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
          // Both steps are needed: an accepted override would make Qt send the key to the widget
          // as ordinary input, and returning true keeps the widget from accepting it after this.
          event->ignore();
          return true;
        }
      }
    }
    return false;
  }

 private:
  // Turns null when the bar is destroyed, which the filter checks, since the guard belongs to
  // another parent and may outlive the bar.
  QPointer<QMenuBar> bar_;
};

}  // namespace

Menus::Menus(QMenuBar* bar, AppModel& model, UpdateChecker& updates, Hooks hooks, QObject* parent)
    : QObject(parent), model_(model), updates_(updates), hooks_(std::move(hooks)), bar_(bar) {
  // The order matters: connecting uses the menus made by the build, and refreshing dereferences
  // the actions without null checks.
  build(bar);
  connectSignals();
  refresh();
  // The guard is a child of this object, so it is deleted along with it, and Qt then drops it from
  // the application's filters.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(new MenuShortcutGuard(bar, this));
}

void Menus::build(QMenuBar* bar) {
  // The application menu: on this desktop a menu named after the app.
  applicationMenu_ = bar->addMenu("Korvani");
  about_ = addItem(applicationMenu_, "About Korvani");
  connect(about_, &QAction::triggered, this, [this] {
    // Calling an empty std::function throws, so a hook that was not given makes the item do
    // nothing.
    if (hooks_.showAbout) hooks_.showAbout();
  });
  checkForUpdates_ = addItem(applicationMenu_, "Check for Updates...", QKeySequence(Qt::CTRL | Qt::Key_U), Reach::everyWindow);
  connect(checkForUpdates_, &QAction::triggered, this, [this] { updates_.checkForUpdates(); });
  applicationMenu_->addSeparator();
  settings_ = addItem(applicationMenu_, "Settings...", QKeySequence(Qt::CTRL | Qt::Key_Comma), Reach::everyWindow);
  settings_->setMenuRole(QAction::PreferencesRole);
  connect(settings_, &QAction::triggered, this, [this] {
    if (hooks_.openSettings) hooks_.openSettings();
  });
  applicationMenu_->addSeparator();
  quit_ = addItem(applicationMenu_, "Quit Korvani", QKeySequence(Qt::CTRL | Qt::Key_Q), Reach::everyWindow);
  quit_->setMenuRole(QAction::QuitRole);
  connect(quit_, &QAction::triggered, this, [this] {
    // Quit still works without a hook: it then goes straight to the app's own quit request.
    if (hooks_.quit) {
      hooks_.quit();
    } else {
      AppDelegate::requestQuit();
    }
  });

  fileMenu_ = bar->addMenu("File");
  newSearch_ = addItem(fileMenu_, "New Search", QKeySequence(Qt::CTRL | Qt::Key_N), Reach::everyWindow);
  connect(newSearch_, &QAction::triggered, this, [this] { model_.addSearch(); });

  viewMenu_ = bar->addMenu("View");
  toggleSidebar_ = addItem(viewMenu_, "Toggle Sidebar", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
  connect(toggleSidebar_, &QAction::triggered, this, [this] { emit sidebarToggleRequested(); });
  toggleToolbar_ = addItem(viewMenu_, "Toggle Toolbar", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
  connect(toggleToolbar_, &QAction::triggered, this, [this] { emit toolbarToggleRequested(); });

  jobsMenu_ = bar->addMenu("Jobs");
  runTodaysScrape_ = addItem(jobsMenu_, "Run Today's Scrape", QKeySequence(Qt::CTRL | Qt::Key_R), Reach::everyWindow);
  connect(runTodaysScrape_, &QAction::triggered, this, [this] { runTodaysScrape(model_); });
  scoreWaitingPostings_ =
      addItem(jobsMenu_, "Score Waiting Postings", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
              Reach::everyWindow);
  connect(scoreWaitingPostings_, &QAction::triggered, this, [this] { model_.scoreBacklog(true); });
  // Stands in for the outdated-score command until the match views give theirs.
  outdatedScore_ = addItem(jobsMenu_, "No Outdated Matches", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R),
                          Reach::everyWindow);
  setUpAgents_ = addItem(jobsMenu_, "Set Up Agents...", QKeySequence(Qt::CTRL | Qt::Key_L), Reach::everyWindow);
  connect(setUpAgents_, &QAction::triggered, this, [this] { model_.setShowingSetup(true); });
  jobsMenu_->addSeparator();

  filterMatches_ = addItem(jobsMenu_, "Filter Matches...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
  connect(filterMatches_, &QAction::triggered, this, [this] {
    // The command can be chosen while another page shows, so the page is switched as well as the
    // filters opened.
    model_.setSidebar(SidebarItem::matches);
    model_.setShowingMatchFilters(true);
  });

  sortMenu_ = jobsMenu_->addMenu("Sort Matches By");
  sortGroup_ = new QActionGroup(this);
  sortGroup_->setExclusive(true);
  for (auto sort : MatchFilter::allSorts) {
    auto* action = sortMenu_->addAction(text(MatchFilter::title(sort)));
    action->setCheckable(true);
    sortGroup_->addAction(action);
    connect(action, &QAction::triggered, this, [this, sort] {
      // A copy of the current filter with one field changed, so the order, the gate failure
      // setting and the other criteria survive a new sort.
      auto filter = model_.matchFilter();
      filter.sort = sort;
      model_.setMatchFilter(filter);
    });
    // Kept in the order of MatchFilter::allSorts; refresh pairs the two by index, so nothing may
    // be skipped or inserted here.
    sortActions_.push_back(action);
  }
  sortMenu_->addSeparator();
  orderGroup_ = new QActionGroup(this);
  orderGroup_->setExclusive(true);
  // Both order items start without a title, because their wording depends on the chosen sort;
  // refresh fills it in.
  descending_ = sortMenu_->addAction(QString());
  ascending_ = sortMenu_->addAction(QString());
  for (auto* action : {descending_, ascending_}) {
    action->setCheckable(true);
    orderGroup_->addAction(action);
    const bool isAscending = action == ascending_;
    connect(action, &QAction::triggered, this, [this, isAscending] {
      auto filter = model_.matchFilter();
      filter.isAscending = isAscending;
      model_.setMatchFilter(filter);
    });
  }

  runHistory_ = addItem(jobsMenu_, "Show Run History", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
  connect(runHistory_, &QAction::triggered, this, [this] {
    model_.setSidebar(SidebarItem::searches);
    model_.setShowingSearchRuns(!model_.isShowingSearchRuns());
  });
  gateFailures_ = addItem(jobsMenu_, "Show Gate Failures", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G));
  gateFailures_->setCheckable(true);
  connect(gateFailures_, &QAction::triggered, this, [this] {
    auto filter = model_.matchFilter();
    filter.showsGateFailures = !filter.showsGateFailures;
    model_.setMatchFilter(filter);
  });
  clearMatchFilters_ = addItem(jobsMenu_, "Clear Match Filters", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
  connect(clearMatchFilters_, &QAction::triggered, this, [this] {
    // Filter and search text are separate model values, and both must be reset for the item to
    // turn itself off again in refresh.
    model_.setMatchFilter(MatchFilter{});
    model_.setMatchSearch("");
  });
  jobsMenu_->addSeparator();

  matchesPage_ = addItem(jobsMenu_, "Matches");
  connect(matchesPage_, &QAction::triggered, this, [this] { model_.setSidebar(SidebarItem::matches); });
  searchesPage_ = addItem(jobsMenu_, "Searches");
  connect(searchesPage_, &QAction::triggered, this, [this] { model_.setSidebar(SidebarItem::searches); });
  profilePage_ = addItem(jobsMenu_, "Profile");
  connect(profilePage_, &QAction::triggered, this, [this] { model_.setSidebar(SidebarItem::profile); });
}

void Menus::connectSignals() {
  // Takes no parameters, so it can be connected to signals whatever arguments they carry.
  auto refreshNow = [this] { refresh(); };
  connect(&model_, &AppModel::matchFilterChanged, this, refreshNow);
  connect(&model_, &AppModel::matchSearchChanged, this, refreshNow);
  connect(&model_, &AppModel::showingSearchRunsChanged, this, refreshNow);
  auto& coordinator = model_.runCoordinator();
  connect(&coordinator, &RunCoordinator::lifecycleChanged, this, refreshNow);
  connect(&coordinator, &RunCoordinator::activeChanged, this, refreshNow);
  connect(&coordinator, &RunCoordinator::stateChanged, this, refreshNow);
  connect(&updates_, &UpdateChecker::controllerChanged, this, refreshNow);
  connect(&updates_, &UpdateChecker::stateChanged, this, refreshNow);
  // Whether the updater can check changes without a signal (a check ends): look again
  // whenever the menu opens.
  connect(applicationMenu_, &QMenu::aboutToShow, this, refreshNow);
  connect(jobsMenu_, &QMenu::aboutToShow, this, refreshNow);
}

void Menus::setOutdatedScoreAction(QAction* action) {
  if (!action || action == outdatedScore_) return;
  // A run command: its key works in every window, as the other run commands' do.
  action->setShortcutContext(Qt::ApplicationShortcut);
  jobsMenu_->insertAction(setUpAgents_, action);
  if (outdatedScore_) {
    jobsMenu_->removeAction(outdatedScore_);
    if (ownsOutdatedScore_) delete outdatedScore_.data();
  }
  outdatedScore_ = action;
  ownsOutdatedScore_ = false;
  refresh();
}

// Can run at any time and as often as wanted, since it reads the state whole and keeps none.
// Setting a check mark here emits toggled, not triggered, so the commands' handlers do not run and
// nothing is written back to the model.
void Menus::refresh() {
  const bool running = model_.runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running;
  const bool busy = model_.isBusy();
  const auto& filter = model_.matchFilter();

  checkForUpdates_->setEnabled(updates_.canCheck());
  newSearch_->setEnabled(running);

  // The whole "Jobs" menu goes dark once quitting begins, on top of each item's own rule.
  jobsMenu_->menuAction()->setEnabled(running);
  runTodaysScrape_->setEnabled(running && !busy);
  scoreWaitingPostings_->setEnabled(running && !busy);
  if (outdatedScore_) {
    // The command keeps its own rule (it goes dark while busy, and so while quitting); the
    // stand-in has nothing to rescore.
    if (ownsOutdatedScore_ || !running) outdatedScore_->setEnabled(false);
  }
  setUpAgents_->setEnabled(running);
  filterMatches_->setEnabled(running);
  sortMenu_->menuAction()->setEnabled(running);
  for (std::size_t i = 0; i < sortActions_.size(); ++i) {
    sortActions_[i]->setEnabled(running);
    sortActions_[i]->setChecked(MatchFilter::allSorts[i] == filter.sort);
  }
  descending_->setText(text(MatchFilter::descendingTitle(filter.sort)));
  ascending_->setText(text(MatchFilter::ascendingTitle(filter.sort)));
  descending_->setEnabled(running);
  ascending_->setEnabled(running);
  descending_->setChecked(!filter.isAscending);
  ascending_->setChecked(filter.isAscending);
  runHistory_->setText(model_.isShowingSearchRuns() ? "Hide Run History" : "Show Run History");
  runHistory_->setEnabled(running);
  gateFailures_->setEnabled(running);
  gateFailures_->setChecked(filter.showsGateFailures);
  // Default criteria with some search text still leave something to clear, so the item stays
  // enabled until both are back at their defaults.
  clearMatchFilters_->setEnabled(running && (filter != MatchFilter{} || !model_.matchSearch().empty()));
  matchesPage_->setEnabled(running);
  searchesPage_->setEnabled(running);
  profilePage_->setEnabled(running);
}

void Menus::runTodaysScrape(AppModel& model) {
  // Stays true if the count throws. Otherwise a store with 0 jobs gives true and one with 12 gives
  // false.
  bool isFirst = true;
  try {
    isFirst = model.mainContext().fetchCount<Job>() == 0;
  } catch (...) {
    // An unreadable store counts as empty: the run is treated as the first.
  }
  ScrapeService service(model, model.liveClients());
  const auto engine = AgentEngine::active();
  auto refused = model.startRun(service, engine, engine.storedModel(), isFirst);
  // Said by the Run button of the Matches page, shown for it.
  if (refused) model.setSidebar(SidebarItem::matches);
  // Also called when the run was started, then with an empty refusal. It must follow the test
  // above, because the value is moved from here.
  model.noteRefusal(AppModel::UserCommand::run, std::move(refused));
}

}  // namespace korvani

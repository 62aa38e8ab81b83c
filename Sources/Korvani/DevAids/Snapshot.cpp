/*
 * Walks the app through its pages and states and photographs each one in the light and the dark
 * appearance. runIfRequested reads the variables, checks the store and hands a Tour to run, which
 * prepares the folder and awaits one page coroutine after another on the main thread. The pages
 * share one Context: each changes the app model, pauses so the views can catch up, then calls
 * shoot, which leaves the picture to WindowCapture. The model is held through a QPointer and
 * tested again after waits, since it can go away during any of them. The pages leave the model
 * ready for the next one, so their order matters.
 */
#include "Korvani/DevAids/Snapshot.h"

#include <QApplication>
#include <QDialog>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Store/Models.h"
#include "Korvani/DevAids/SeedData.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/UI/Grid.h"
#include "Korvani/Views/Settings/MCPSettings.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani::Snapshot {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Set once a call finds a folder named, before the store check, so a later call neither starts a
// second tour nor repeats the refusal. A call that finds no folder leaves it false.
bool hasStarted = false;

// Each word goes both to setAppearance and into the picture's file name.
const std::vector<std::string> appearanceWords = {"light", "dark"};

// Declared ahead because Context::fail calls it.
void endSheets();

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x1E, 0x1E, 0x1E);
  const QColor base(0x16, 0x16, 0x16);
  const QColor text(0xEC, 0xEC, 0xEC);
  const QColor button(0x2C, 0x2C, 0x2C);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0x24, 0x24, 0x24));
  p.setColor(QPalette::ToolTipBase, button);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x8A, 0x8A));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(0x3A, 0x3A, 0x3A));
  p.setColor(QPalette::Midlight, QColor(0x33, 0x33, 0x33));
  p.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
  p.setColor(QPalette::Dark, QColor(0x12, 0x12, 0x12));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Link, QColor(0xA6, 0xB9, 0xAB));
  p.setColor(QPalette::Highlight, QColor(99, 125, 107));
  p.setColor(QPalette::HighlightedText, Qt::white);
  // Has to follow the calls above: setColor without a group writes the role for all groups, the
  // disabled one included, and would overwrite these greys.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, QColor(0x70, 0x70, 0x70));
  }
  return p;
}

// A lookup supplied by the environment replaces the process's own entirely: when it finds nothing,
// getenv is not asked. With getenv, a variable set to nothing gives an empty string and an unset
// one gives none, a difference pageSet depends on.
std::optional<std::string> variable(const Environment& environment, const char* name) {
  if (environment.launch.variable) return environment.launch.variable(name);
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool isPopupLike(const QWidget& window) {
  const auto type = window.windowType();
  return type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen;
}

// What the tour holds while it runs.
struct Context {
  Tour tour;
  // Null until run fills it in after the settings page, and null again if the window is destroyed.
  // attachedSheet then finds nothing, and the capture falls back to the main window it looks up
  // itself.
  QPointer<QWidget> mainWindow;

  std::ostream& out() const { return tour.environment.out ? *tour.environment.out : std::cout; }

  // Awaiting gives the main thread back to the event loop, and that is when the views lay out and
  // repaint. A blocking sleep here would photograph the state before the change.
  QCoro::Task<> pause(std::chrono::milliseconds duration) {
    auto wait = tour.environment.wait ? tour.environment.wait : WindowCapture::Wait(WindowCapture::sleep);
    auto step = wait(duration);
    co_await step;
  }

  // The capture step: "<folder>/<name>-<word>.png" of `window` (none: the main window).
  QCoro::Task<> shoot(std::string name, std::string word, QPointer<QWidget> window) {
    // Members the environment leaves empty are passed on empty; capture puts its own defaults in
    // their place.
    WindowCapture::Options options;
    options.wait = tour.environment.wait;
    options.out = tour.environment.out;
    options.screenGrab = tour.environment.screenGrab;
    const std::string path = picturePath(tour.folder, name, word);
    auto step = WindowCapture::capture(path, window, options);
    co_await step;
    // The capture returns no result, so the file on disk decides whether the picture counts as
    // written.
    ++asked;
    std::error_code error;
    if (fs::is_regular_file(path, error)) ++written;
  }

  // Says why the tour took nothing and ends the app with status 1.
  void fail(const std::string& sentence) {
    out() << "SNAPSHOT failed: " << sentence << std::endl;
    endSheets();
    // The status is recorded before the quit is asked for, because requestQuit takes no status of
    // its own.
    if (tour.environment.requestQuit) {
      AppTermination::setExitCode(1);
      tour.environment.requestQuit();
    } else {
      AppTermination::finish(1);
    }
  }

  // Pictures attempted and pictures found on disk afterwards. The end of run compares them to tell
  // a tour that wrote nothing from one that was asked for nothing.
  int asked = 0;
  int written = 0;

  // The qualified name is needed: a plain admits would find this member, which hides the free
  // function.
  bool admits(const std::string& key) const { return Snapshot::admits(tour.pages, key); }
};

// A failed fetch looks the same as having no searches: searchPage then takes no picture, and
// statusPage has nothing to switch off.
std::vector<std::shared_ptr<SearchQuery>> savedSearches(AppModel& model) {
  try {
    return model.mainContext().fetch<SearchQuery>();
  } catch (...) {
    return {};
  }
}

// ---- the sidebar pages ----

QCoro::Task<> sidebarPages(Context& c) {
  static const std::vector<SidebarItem> items = {SidebarItem::matches, SidebarItem::searches, SidebarItem::profile};
  for (const auto& word : appearanceWords) {
    // The raw value of an item is both the page key tested here and the picture's name below. With
    // no item admitted the round only changes the palette.
    std::vector<SidebarItem> wanted;
    for (auto item : items) {
      if (c.admits(rawValue(item))) wanted.push_back(item);
    }
    setAppearance(word);
    for (auto item : wanted) {
      // The model may have gone during the previous wait or capture.
      if (!c.tour.model) co_return;
      c.tour.model->setSidebar(item);
      auto settle = c.pause(800ms);
      co_await settle;
      // No window is named, so the capture takes the main window.
      auto step = c.shoot(rawValue(item), word, nullptr);
      co_await step;
    }
  }
}

// ---- settings, setup, detail, filters ----

// The agent-access tab learns of the tour's writes of its setting.
void reloadAgentAccess() {
  // All widgets, not just the top-level ones, because a tab is normally nested inside a window.
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* tab = qobject_cast<MCPSettings*>(widget)) tab->reload();
  }
}

// Puts a setting back as it was before the tour touched it (absent stays absent).
void restoreSetting(const char* key, const std::optional<UserDefaults::Value>& before) {
  if (before) {
    UserDefaults::standard().set(key, *before);
  } else {
    UserDefaults::standard().remove(key);
  }
}

QCoro::Task<> settingsPage(Context& c) {
  // The settings are the user's own, not the tour's: the agent-access switch goes back to
  // what it was, or the next normal launch would listen on the MCP port.
  const auto mcpBefore = UserDefaults::standard().value("mcpEnabled");
  // Kept because the loop below moves the model through every tab in its list.
  const auto tabBefore = c.tour.model ? std::optional<SettingsTab>(c.tour.model->settingsTab()) : std::nullopt;
  // Looked up before the settings window opens, so that settingsWindow can leave it out. The
  // context's own mainWindow is not filled in yet at this point.
  QPointer<QWidget> main = WindowCapture::mainWindow();
  if (c.tour.openSettings) c.tour.openSettings();
  {
    auto settle = c.pause(1000ms);
    co_await settle;
  }
  static const std::vector<SettingsTab> tabs = {SettingsTab::general, SettingsTab::agent, SettingsTab::mcp,
                                                SettingsTab::updates};
  for (const auto& word : appearanceWords) {
    setAppearance(word);
    for (auto tab : tabs) {
      if (!c.tour.model) co_return;
      c.tour.model->setSettingsTab(tab);
      // This tab is photographed twice in each appearance: switched off here under its own name,
      // then switched on by the common steps below. The setting is written first and the tab
      // reloaded after it, so that the reload has the new value to read.
      if (tab == SettingsTab::mcp) {
        UserDefaults::standard().set("mcpEnabled", false);
        reloadAgentAccess();
        auto settle = c.pause(800ms);
        co_await settle;
        // The window is looked up anew for each picture. If none is found the result is null and
        // the capture photographs the main window instead.
        auto step = c.shoot("settings-mcp-off", word, settingsWindow(main));
        co_await step;
        UserDefaults::standard().set("mcpEnabled", true);
        reloadAgentAccess();
      }
      auto settle = c.pause(800ms);
      co_await settle;
      auto step = c.shoot("settings-" + rawValue(tab), word, settingsWindow(main));
      co_await step;
    }
  }
  restoreSetting("mcpEnabled", mcpBefore);
  // Open tabs have to read the restored value too, or they would go on showing the tour's last
  // one.
  reloadAgentAccess();
  if (c.tour.model && tabBefore) c.tour.model->setSettingsTab(*tabBefore);
}

// The agent step as a user sees it: the sample data only marks the agent as ready, so
// nothing tests it and the step would show an agent in use that was never checked beside
// "AI connected.". Without the mark the step tests the chosen agent found on this computer
// and shows what it answered (or that none is installed).
QCoro::Task<> checkAgentStep(Context& c) {
  if (!c.tour.model) co_return;
  c.tour.model->setAgentReadyOverride(std::nullopt);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    for (auto* step : window->findChildren<ConnectAgentStep*>()) step->checkAll();
  }
  // Waits at most 40 turns of 250 ms, about 10 seconds. If a check is still going by then, the
  // step is photographed as it stands.
  for (int turn = 0; turn < 40; ++turn) {
    bool checking = false;
    // The steps are searched for again on each turn, because widgets can be destroyed during the
    // pause and kept pointers would dangle. When no step exists, checking stays false and the wait
    // ends at once.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      for (auto* step : window->findChildren<ConnectAgentStep*>()) checking = checking || step->state()->isChecking;
    }
    if (!checking) break;
    auto wait = c.pause(250ms);
    co_await wait;
  }
}

QCoro::Task<> setupPage(Context& c) {
  static const std::vector<SetupStep> steps = {SetupStep::ai, SetupStep::cv, SetupStep::search};
  for (const auto& word : appearanceWords) {
    if (!c.tour.model) co_return;
    setAppearance(word);
    c.tour.model->setShowingSetup(true);
    {
      // The sheet needs time to open before its steps are changed.
      auto settle = c.pause(1400ms);
      co_await settle;
    }
    for (auto step : steps) {
      if (!c.tour.model) co_return;
      c.tour.model->setSetupStep(step);
      auto settle = c.pause(1000ms);
      co_await settle;
      // Read before checkAgentStep clears the override, and put back once the picture is taken.
      // For the other steps this writes the same value again.
      std::optional<bool> readyOverride;
      if (c.tour.model) readyOverride = c.tour.model->agentReadyOverride();
      if (step == SetupStep::ai) {
        auto checked = checkAgentStep(c);
        co_await checked;
      }
      auto shot = c.shoot("setup-" + std::string(SetupProgress::rawValue(step)), word, attachedSheet(c.mainWindow));
      co_await shot;
      // The later steps need the agent the sample data marks as ready.
      if (c.tour.model) c.tour.model->setAgentReadyOverride(readyOverride);
    }
    if (!c.tour.model) co_return;
    // Back to the first step and closed, so the dark round opens the sheet from the same state as
    // the light one.
    c.tour.model->setSetupStep(SetupStep::ai);
    c.tour.model->setShowingSetup(false);
    auto settle = c.pause(500ms);
    co_await settle;
  }
}

QCoro::Task<> detailPage(Context& c) {
  if (!c.tour.model) co_return;
  c.tour.model->setSidebar(SidebarItem::matches);
  auto best = bestScoredPosting(*c.tour.model);
  // Without a posting there is no detail to show, so the page takes no picture.
  if (!best) co_return;
  {
    auto loaded = c.pause(900ms);
    co_await loaded;
  }
  if (!c.tour.model) co_return;
  // The list opens its first posting, the best one, by itself, so the matches page shows
  // it already: this page shows the next best that the list shows (it keeps its selection
  // on a shown row), another match in detail.
  const auto opened = c.tour.model->selection();
  c.tour.model->setSelection(best);
  if (opened == best) {
    // Each turn selects the best posting not yet tried and reads the selection back; if the list
    // moved it elsewhere, that posting has no shown row and joins the tried ones. With scores 91
    // (already open), 88 (not shown) and 80, the 88 is selected, found replaced and set aside, and
    // the 80 stays. Since tried grows on every failure, the loop ends at the latest when no
    // posting is left.
    std::vector<PersistentIdentifier> tried{*best};
    while (auto next = bestScoredPosting(*c.tour.model, tried)) {
      c.tour.model->setSelection(next);
      if (c.tour.model->selection() == next) break;
      tried.push_back(*next);
    }
  }
  for (const auto& word : appearanceWords) {
    setAppearance(word);
    auto settle = c.pause(900ms);
    co_await settle;
    auto shot = c.shoot("detail", word, nullptr);
    co_await shot;
  }
  if (c.tour.model) c.tour.model->setSelection(std::nullopt);
}

QCoro::Task<> filtersPage(Context& c) {
  if (!c.tour.model) co_return;
  c.tour.model->setSidebar(SidebarItem::matches);
  // A selection left over from before would keep a posting open beside the list.
  c.tour.model->setSelection(std::nullopt);
  for (const auto& word : appearanceWords) {
    if (!c.tour.model) co_return;
    setAppearance(word);
    c.tour.model->setShowingMatchFilters(true);
    {
      auto settle = c.pause(1200ms);
      co_await settle;
    }
    {
      // Looked up only after the pause, when the popover has had time to appear. When none is
      // found, the main window is photographed.
      auto shot = c.shoot("filters", word, popoverWindow());
      co_await shot;
    }
    if (!c.tour.model) co_return;
    c.tour.model->setShowingMatchFilters(false);
    auto settle = c.pause(500ms);
    co_await settle;
  }
  if (!c.tour.model) co_return;
  // The second half narrows the list by score and by text together, with the popover closed, and
  // photographs the result in the main window.
  auto filter = c.tour.model->matchFilter();
  filter.minimumScore = 70;
  c.tour.model->setMatchFilter(filter);
  c.tour.model->setMatchSearch("data");
  for (const auto& word : appearanceWords) {
    setAppearance(word);
    auto settle = c.pause(900ms);
    co_await settle;
    auto shot = c.shoot("matches-filtered", word, nullptr);
    co_await shot;
  }
  if (!c.tour.model) co_return;
  // The filter and the search text return to their defaults, because the pages that follow use the
  // same model.
  c.tour.model->setMatchFilter(MatchFilter());
  c.tour.model->setMatchSearch("");
  auto settle = c.pause(500ms);
  co_await settle;
}

// ---- list states, searches, places, status, progress ----

QCoro::Task<> emptyPage(Context& c) {
  if (!c.tour.model) co_return;
  c.tour.model->setSidebar(SidebarItem::matches);
  c.tour.model->setSelection(std::nullopt);
  // The picture relies on no posting matching this text.
  c.tour.model->setMatchSearch("qqzz");
  for (const auto& word : appearanceWords) {
    setAppearance(word);
    auto settle = c.pause(900ms);
    co_await settle;
    auto shot = c.shoot("matches-empty", word, nullptr);
    co_await shot;
  }
  if (!c.tour.model) co_return;
  c.tour.model->setMatchFilter(MatchFilter());
  c.tour.model->setMatchSearch("");
  auto settle = c.pause(500ms);
  co_await settle;
}

// One sheet to photograph: the picture's name, what the sheet is opened on, and how long to wait
// before the shot. The wait is set per sheet because the two used below are given different times,
// 1200 and 2500 ms.
struct PlaceSheetEntry {
  std::string name;
  PlaceSheetTarget target;
  std::chrono::milliseconds settle;
};

QCoro::Task<> searchPage(Context& c) {
  if (!c.tour.model) co_return;
  c.tour.model->setSidebar(SidebarItem::searches);
  const auto searches = savedSearches(*c.tour.model);
  if (searches.empty()) co_return;
  // Only the first search fetched is shown. The shared pointer keeps it alive across the waits of
  // both rounds.
  const auto search = searches.front();
  c.tour.model->setSelection(search->persistentModelID());
  for (const auto& word : appearanceWords) {
    if (!c.tour.model) co_return;
    setAppearance(word);
    {
      auto settle = c.pause(900ms);
      co_await settle;
      auto shot = c.shoot("search", word, nullptr);
      co_await shot;
    }
    if (!c.tour.model) co_return;
    // The runs are shown within the same window, so this picture also names no window.
    c.tour.model->setShowingSearchRuns(true);
    {
      auto settle = c.pause(900ms);
      co_await settle;
      auto shot = c.shoot("search-runs", word, nullptr);
      co_await shot;
    }
    if (!c.tour.model) co_return;
    c.tour.model->setShowingSearchRuns(false);
    {
      auto settle = c.pause(500ms);
      co_await settle;
    }
    std::vector<PlaceSheetEntry> sheets;
    sheets.push_back({"place-search", PlaceSheetTarget::newPlace(), 1200ms});
    // Editing needs an existing place; for a search without places only the new-place sheet is
    // photographed.
    if (!search->places().empty()) sheets.push_back({"place", PlaceSheetTarget::edit(search->places().front()), 2500ms});
    for (const auto& entry : sheets) {
      if (!c.tour.model) co_return;
      c.tour.model->setPlaceSheet(entry.target);
      {
        auto settle = c.pause(entry.settle);
        co_await settle;
      }
      {
        auto shot = c.shoot(entry.name, word, attachedSheet(c.mainWindow));
        co_await shot;
      }
      if (!c.tour.model) co_return;
      // Closed, with a pause after it, before the next sheet opens; otherwise attachedSheet could
      // return the one still on screen.
      c.tour.model->setPlaceSheet(std::nullopt);
      auto settle = c.pause(500ms);
      co_await settle;
    }
  }
  if (c.tour.model) c.tour.model->setSelection(std::nullopt);
}

QCoro::Task<> statusPage(Context& c) {
  if (!c.tour.model) co_return;
  c.tour.model->setSetupCompleteOverride(false);
  c.tour.model->setSidebar(SidebarItem::matches);
  const auto searches = savedSearches(*c.tour.model);
  // Runs parallel to searches by index. With two searches, the second switched off by the user, it
  // holds true and false, and the loop at the end writes exactly those back.
  std::vector<bool> wasEnabled;
  for (const auto& search : searches) {
    wasEnabled.push_back(search->isEnabled());
    search->setIsEnabled(false);
  }
  for (const auto& word : appearanceWords) {
    setAppearance(word);
    auto settle = c.pause(800ms);
    co_await settle;
    auto shot = c.shoot("status-setup", word, nullptr);
    co_await shot;
  }
  // Each search ends as it was: one the user switched off stays off.
  for (std::size_t i = 0; i < searches.size(); ++i) searches[i]->setIsEnabled(wasEnabled[i]);
  // Clearing the override, rather than setting it to true, hands the question back to the model.
  if (c.tour.model) c.tour.model->setSetupCompleteOverride(std::nullopt);
}

// Serves both run-sheet pages, which differ only in picture name and progress object. The name is
// a bare pointer kept across suspensions, so it has to outlive the task; the callers pass string
// literals.
QCoro::Task<> progressPage(Context& c, const char* name, std::shared_ptr<ScrapeProgress> progress) {
  if (!c.tour.model) co_return;
  // The run is in place before the sheet is shown and removed only after the last one is closed,
  // so the sheet has a run behind it for as long as it is up.
  c.tour.model->setRun(std::move(progress));
  for (const auto& word : appearanceWords) {
    if (!c.tour.model) co_return;
    setAppearance(word);
    c.tour.model->setShowingProgress(true);
    {
      auto settle = c.pause(1200ms);
      co_await settle;
      auto shot = c.shoot(name, word, attachedSheet(c.mainWindow));
      co_await shot;
    }
    if (!c.tour.model) co_return;
    c.tour.model->setShowingProgress(false);
    auto settle = c.pause(500ms);
    co_await settle;
  }
  if (c.tour.model) c.tour.model->setRun(nullptr);
}

void endSheets() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || !WindowCapture::isSheet(*window)) continue;
    // A dialog is rejected, so it finishes as cancelled; any other sheet is simply closed.
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
      dialog->reject();
    } else {
      window->close();
    }
  }
}

}  // namespace

// ---- pieces ----

const std::vector<std::string>& pageKeys() {
  // The first three are the sidebar pages; the others follow the order in which run tests them.
  // run spells its keys out itself, so a key changed here has to be changed there as well.
  static const std::vector<std::string> keys = {"matches", "searches", "profile", "settings", "setup", "detail",
                                                "filters", "empty",    "search",  "status",   "progress", "scoring"};
  return keys;
}

// "setup,,detail" gives the set of setup and detail. An empty value gives an empty set, not none:
// nothing is admitted, and the tour ends normally without a picture.
PageSet pageSet(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::set<std::string> pages;
  std::size_t start = 0;
  for (;;) {
    // For "filters,empty" the comma is at 7, so the first piece is "filters" and the search goes
    // on at 8. No further comma is found, the rest, "empty", is the last piece, and the loop
    // stops.
    const std::size_t comma = value->find(',', start);
    const std::string piece = value->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) pages.insert(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pages;
}

bool admits(const PageSet& pages, const std::string& key) { return !pages || pages->count(key) > 0; }

std::string picturePath(const std::string& folder, const std::string& name, const std::string& appearance) {
  return folder + "/" + name + "-" + appearance + ".png";
}

void setAppearance(const std::string& word) {
  if (qApp == nullptr) return;
  if (word == "light") {
    // The light colours come from the running style, while the dark ones are written out in
    // darkPalette.
    QApplication::setPalette(QApplication::style()->standardPalette());
  } else {
    QApplication::setPalette(darkPalette());
  }
}

QWidget* settingsWindow(QWidget* excluded) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Passing null for excluded leaves nothing out, so the main window itself could then be
    // returned.
    if (window == excluded || !window->isVisible()) continue;
    if (WindowCapture::isSheet(*window) || isPopupLike(*window)) continue;
    return window;
  }
  return nullptr;
}

QWidget* popoverWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    // Either sign is enough: a popover class need not have the popup window type, and a popup need
    // not have the word in its class name.
    if (QString::fromLatin1(window->metaObject()->className()).contains("Popover") ||
        window->windowType() == Qt::Popup) {
      return window;
    }
  }
  return nullptr;
}

QWidget* attachedSheet(QWidget* window) {
  if (window == nullptr) return nullptr;
  for (QWidget* candidate : QApplication::topLevelWidgets()) {
    if (candidate == window || !candidate->isVisible() || !WindowCapture::isSheet(*candidate)) continue;
    QWidget* parent = candidate->parentWidget();
    // Compares the window that holds the parent, so a sheet whose parent is a widget deep inside
    // the window is found too.
    if (parent != nullptr && parent->window() == window) return candidate;
  }
  return nullptr;
}

std::optional<PersistentIdentifier> bestScoredPosting(AppModel& model) { return bestScoredPosting(model, {}); }

std::optional<PersistentIdentifier> bestScoredPosting(AppModel& model, const std::vector<PersistentIdentifier>& except) {
  std::vector<std::shared_ptr<Job>> jobs;
  try {
    jobs = model.mainContext().fetch<Job>();
  } catch (...) {
    return std::nullopt;
  }
  std::shared_ptr<Job> pick;
  std::int64_t best = 0;
  for (const auto& job : jobs) {
    if (std::find(except.begin(), except.end(), job->persistentModelID()) != except.end()) continue;
    const auto score = job->score();
    const std::int64_t overall = score ? score->overall() : 0;
    // The test on pick lets the first posting in even at 0, so a store with only unscored postings
    // still gives one. For scores 0, 85, 85 and 60 the pick moves to the second posting and stays
    // there, since an equal score does not replace it.
    if (!pick || overall > best) {
      pick = job;
      best = overall;
    }
  }
  if (!pick) return std::nullopt;
  return pick->persistentModelID();
}

namespace {

// Edits a local copy and hands it back through setState, so the progress object receives a
// complete state each time.
void change(ScrapeProgress& progress, const std::function<void(ScrapeProgressState&)>& edit) {
  auto state = progress.state();
  edit(state);
  progress.setState(std::move(state));
}

void changePhase(ScrapeProgress& progress, const std::string& id,
                 const std::function<void(ScrapeProgressState::Phase&)>& edit) {
  // An id that no phase has changes nothing, though the state is still set once.
  change(progress, [&](ScrapeProgressState& state) {
    for (auto& phase : state.phases) {
      if (phase.id == id) edit(phase);
    }
  });
}

}  // namespace

std::shared_ptr<ScrapeProgress> demoProgress() {
  auto progress = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  auto& p = *progress;
  change(p, [](auto& s) { s.isFirstRun = true; });
  change(p, [](auto& s) { s.found = 41; });
  change(p, [](auto& s) { s.stored = 12; });
  change(p, [](auto& s) { s.scored = 5; });
  change(p, [](auto& s) { s.strongFits = 2; });
  p.setDetail(std::string("Scoring Senior Data Scientist at ") + SeedData::employers[0]);
  changePhase(p, "search", [](auto& phase) { phase.state = ScrapeProgressState::PhaseState::done; });
  changePhase(p, "read", [](auto& phase) { phase.state = ScrapeProgressState::PhaseState::done; });
  changePhase(p, "score", [](auto& phase) { phase.state = ScrapeProgressState::PhaseState::active; });
  // Matches the counts above: 5 of 12 stored postings scored, about 0.42. The fraction is not
  // derived from them, so both have to be changed together.
  changePhase(p, "score", [](auto& phase) { phase.fraction = 5.0 / 12.0; });
  changePhase(p, "score", [](auto& phase) { phase.eta = 140.0; });
  return progress;
}

std::shared_ptr<ScrapeProgress> demoScoring() {
  auto progress = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  auto& p = *progress;
  std::vector<ScrapeProgressState::Phase> scoring;
  for (const auto& phase : p.state().phases) {
    if (phase.id == "score") scoring.push_back(phase);
  }
  // Has to come before the changePhase calls, which can only edit phases that are present. Keeping
  // the score phase alone makes this an operation without searching or reading.
  p.setPhases(std::move(scoring));
  change(p, [](auto& s) { s.toScore = 99; });
  change(p, [](auto& s) { s.scored = 12; });
  change(p, [](auto& s) { s.strongFits = 3; });
  p.setDetail(std::string("Scoring Senior AI Engineer at ") + demoScoringEmployer);
  changePhase(p, "score", [](auto& phase) { phase.state = ScrapeProgressState::PhaseState::active; });
  // 12 of the 99 to score, about 0.12; it has to be kept in step with the counts above by hand.
  changePhase(p, "score", [](auto& phase) { phase.fraction = 12.0 / 99.0; });
  changePhase(p, "score", [](auto& phase) { phase.eta = 2400.0; });
  return progress;
}

// ---- the tour ----

QCoro::Task<> run(Tour tour) {
  // Lives in this coroutine's frame. The pages take it by reference, which holds because each is
  // awaited here before the next begins.
  Context c{std::move(tour), nullptr};

  // Keeping the display awake is a no-op here: Linux desktops offer no assertion a
  // program can take without a session service, and the tour's windows are drawn by the
  // app whether or not the screen is lit.
  {
    std::error_code error;
    fs::create_directories(c.tour.folder, error);
    std::error_code ignored;
    // The check on the folder decides, not the error from making it: a folder that already exists
    // is fine, and the error only adds its reason to the message.
    if (!fs::is_directory(c.tour.folder, ignored)) {
      c.fail("the folder " + c.tour.folder + " could not be made" + (error ? " (" + error.message() + ")" : "") +
             ", so no picture was taken.");
      co_return;
    }
  }
  {
    auto settle = c.pause(1500ms);
    co_await settle;
  }

  {
    auto pages = sidebarPages(c);
    co_await pages;
  }
  if (c.admits("settings")) {
    auto page = settingsPage(c);
    co_await page;
  }
  // Recorded before the setup, search and progress pages, which find their sheets through it.
  c.mainWindow = WindowCapture::mainWindow();
  if (c.admits("setup")) {
    auto page = setupPage(c);
    co_await page;
  }
  if (c.admits("detail")) {
    auto page = detailPage(c);
    co_await page;
  }
  if (c.admits("filters")) {
    auto page = filtersPage(c);
    co_await page;
  }
  if (c.admits("empty")) {
    auto page = emptyPage(c);
    co_await page;
  }
  if (c.admits("search")) {
    auto page = searchPage(c);
    co_await page;
  }
  if (c.admits("status")) {
    auto page = statusPage(c);
    co_await page;
  }
  if (c.admits("progress")) {
    auto page = progressPage(c, "progress", demoProgress());
    co_await page;
  }
  if (c.admits("scoring")) {
    auto page = progressPage(c, "scoring", demoScoring());
    co_await page;
  }

  // Only a tour in which every attempt failed counts as failed. With 24 asked and 1 written it
  // still reports done, as it does when nothing was asked.
  if (c.asked > 0 && c.written == 0) {
    c.fail("none of the " + std::to_string(c.asked) + " pictures could be written to " + c.tour.folder + ".");
    co_return;
  }
  c.out() << "SNAPSHOT done " << c.tour.folder << std::endl;
  endSheets();
  if (c.tour.environment.requestQuit) {
    c.tour.environment.requestQuit();
  } else {
    AppDelegate::requestQuit();
  }
}

void runIfRequested(AppModel& model, OpenSettings openSettings) {
  runIfRequested(model, std::move(openSettings), Environment{});
}

void runIfRequested(AppModel& model, OpenSettings openSettings, Environment environment) {
  // APP_SNAPSHOT's mere presence turns the probes on, a tour or not.
  GridProbes::installAutomaticMarks();
  const auto folder = variable(environment, "APP_SNAPSHOT");
  // Returns before hasStarted is set, so a later call can still start the tour once the variable
  // has a value.
  if (!folder || folder->empty()) return;
  if (hasStarted) return;
  hasStarted = true;
  try {
    // Called only for its check: an exception means refusal, and the returned value is not needed.
    Store::temporaryStoreURL(environment.launch);
  } catch (...) {
    std::ostream& out = environment.out ? *environment.out : std::cout;
    out << refusalText << std::endl;
    if (environment.requestQuit) {
      environment.requestQuit();
    } else {
      AppDelegate::requestQuit();
    }
    return;
  }
  Tour tour;
  tour.folder = *folder;
  tour.pages = pageSet(variable(environment, "APP_SNAPSHOT_PAGES"));
  tour.model = &model;
  tour.openSettings = std::move(openSettings);
  // Moved last, because the page list above is still read through it.
  tour.environment = std::move(environment);
  // Runs on by itself on the main thread; nobody waits for it.
  run(std::move(tour));
}

}  // namespace korvani::Snapshot

#pragma once

// The screenshot tour (APP_SNAPSHOT=<folder>): walks every page of the app in the light
// and the dark appearance, saves each window as "<folder>/<name>-<light|dark>.png" with
// its layout file beside it, prints one "SNAPSHOT ..." line per picture and
// "SNAPSHOT done <folder>", and quits. It drives the app only through the app state, the
// "mcpEnabled" setting and the open-settings action, waits for the views to settle and
// captures windows. APP_SNAPSHOT_PAGES (comma-separated page keys) narrows the tour. It
// runs only on a temporary store.

#include <QPointer>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Korvani/Store/Persistence.h"
#include "Korvani/Store/Store.h"
#include "Korvani/DevAids/WindowCapture.h"
#endif

namespace korvani {

class AppModel;
class ScrapeProgress;

namespace Snapshot {

inline constexpr const char* refusalText = "SNAPSHOT refused: set APP_STORE to a file in /tmp";
// The employer named by the demo scoring operation; no sample posting has it.
inline constexpr const char* demoScoringEmployer = "Lumen Forge";

// Opens the app's settings window (KorvaniApp::openSettings).
using OpenSettings = std::function<void()>;
using PageSet = std::optional<std::set<std::string>>;

// What the tour reads of its surroundings and how it ends; the defaults are the process's.
struct Environment {
  Store::LaunchEnvironment launch = Store::LaunchEnvironment::process();
  std::ostream* out = nullptr;  // standard output when none
  // Every wait of the tour and its captures; WindowCapture::sleep when none.
  WindowCapture::Wait wait;
  // Asks the app to quit; AppDelegate::requestQuit when none.
  std::function<void()> requestQuit;
  // How a capture reads the screen; WindowCapture's default when none.
  std::function<QPixmap(QWidget&)> screenGrab;
};

// Main thread; returns at once. The first call that finds APP_SNAPSHOT set and not empty
// checks the store (refusing, and asking to quit, without a temporary one) and starts the
// tour; every later call does nothing.
void runIfRequested(AppModel& model, OpenSettings openSettings);
void runIfRequested(AppModel& model, OpenSettings openSettings, Environment environment);

// The page keys in tour order.
const std::vector<std::string>& pageKeys();
// APP_SNAPSHOT_PAGES read: none when unset (every page); otherwise the pieces between
// commas, untrimmed, empty pieces dropped.
PageSet pageSet(const std::optional<std::string>& value);
// Exact key equality; no set admits every page.
bool admits(const PageSet& pages, const std::string& key);
// "<folder>/<name>-<appearance>.png", by plain concatenation.
std::string picturePath(const std::string& folder, const std::string& name, const std::string& appearance);

// Switches every window of the app to the light ("light") or dark (any other word)
// appearance through the application palette.
void setAppearance(const std::string& word);

// The window lookups, over the application's top-level windows.
// A visible window that is not `excluded`, no sheet and no popup, tool tip or splash.
QWidget* settingsWindow(QWidget* excluded);
// A visible window whose class name contains "Popover", or a visible popup.
QWidget* popoverWindow();
// The visible sheet attached to `window`; none when `window` is none or has none.
QWidget* attachedSheet(QWidget* window);

// The stored posting with the highest overall score (none counts 0), the first fetched
// winning ties; none when there is no posting or the fetch fails.
std::optional<PersistentIdentifier> bestScoredPosting(AppModel& model);
// The same, leaving out the postings `except`.
std::optional<PersistentIdentifier> bestScoredPosting(AppModel& model, const std::vector<PersistentIdentifier>& except);

// The run progress sheet's two demonstration states: a first daily run part-way through
// scoring, and an operation that only scores waiting postings. New objects every call.
std::shared_ptr<ScrapeProgress> demoProgress();
std::shared_ptr<ScrapeProgress> demoScoring();

struct Tour {
  std::string folder;
  PageSet pages;
  QPointer<AppModel> model;
  OpenSettings openSettings;
  Environment environment;
};

// The tour task itself: every admitted page in order, the done line, every sheet ended,
// then the quit request.
QCoro::Task<> run(Tour tour);

}  // namespace Snapshot

}  // namespace korvani

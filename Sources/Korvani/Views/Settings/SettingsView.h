#pragma once

// The settings window: four tabs (General, AI agent, MCP, Updates), each a grouped form
// 560 points wide whose height follows its content up to 640 points. The selected tab
// lives in the app state, so it survives a relaunch and other code can switch it.
//
// The pages write the user's defaults directly and start only their own small actions
// (a portal install, an agent test, adding an AI client, an update check); each reports
// its outcome as a line on the page, never in a dialog.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Services/Agents/AgentProbe.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Views/Settings/MCPSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;

namespace korvani {

class FormSection;
class MCPListener;
class SymbolLabel;
class ToneLabel;
class UpdateChecker;

// The tabs' labels and symbols, in window order.
namespace SettingsTabs {
const std::vector<SettingsTab>& allCases();
std::string label(SettingsTab tab);   // "General", "AI agent", "MCP", "Updates"
std::string symbol(SettingsTab tab);  // "gearshape", "brain", "powerplug.portrait", "arrow.down.circle"
}  // namespace SettingsTabs

// ---- General: daily run and portals ----

// The daily-run settings as stored; the daily scheduler reads the same keys and defaults.
namespace DailyRunSettings {
inline constexpr const char* runDailyKey = "runDaily";
inline constexpr const char* runHourKey = "runHour";
bool runDaily();       // true when absent
std::int64_t runHour();  // 8 when absent
void setRunDaily(bool value);
void setRunHour(std::int64_t hour);
// "00:00" … "23:00"
std::string hourLabel(std::int64_t hour);
}  // namespace DailyRunSettings

// The Portals section: the installed portal tools, their state and an Install button.
class PortalSettings : public QWidget {
  Q_OBJECT
 public:
  // Calls `done` on the main thread with nothing (installed) or the install's error.
  using Installer = std::function<void(const Portal& portal, std::function<void(std::exception_ptr)> done)>;
  struct Services {
    std::function<std::vector<Portal>()> installed;  // PortalRunner::installed
    Installer install;                               // PortalRunner::install off the GUI thread
    std::function<bool()> hasBun;                    // bun resolves on the login shell's path
    std::function<void(const Portal&)> acknowledgeUpdate;  // PortalRunner::acknowledgeUpdate
  };

  // The caption with the bun installer, shown while bun cannot be found.
  static std::string bunWarning();
  // What a portal row ends with: "installing", "install", "ready" or "off".
  static std::string trailing(const Portal& portal, const std::set<std::string>& installing);
  // What keeps a portal from running, said on its row: "needs bun" while bun is missing,
  // "install failed" after its last install failed or was cut short (also in an earlier
  // session); none for a portal that is switched off or being installed, or that nothing
  // keeps from running.
  static std::optional<std::string> problem(const Portal& portal, const std::set<std::string>& installing,
                                            bool hasBun, const std::set<std::string>& failedInstalls);
  // The line under a seeded portal the user changed, saying the app ships a newer version and
  // how to get it without losing the changes; none for any other portal.
  static std::optional<std::string> newerShippedLine(const Portal& portal);
  // For a portal brought to the version that ships (here or by a headless run), naming the files
  // the user added that it kept.
  static std::optional<std::string> updatedLine(const Portal& portal);

  explicit PortalSettings(Services services = {}, QWidget* parent = nullptr);
  ~PortalSettings() override;

  void install(const Portal& portal);
  void reload();

  const std::vector<Portal>& portals() const { return portals_; }
  const std::set<std::string>& installing() const { return installing_; }
  const std::optional<std::string>& error() const { return error_; }
  FormSection* section() const { return section_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  Services services_;
  std::vector<Portal> portals_;
  std::set<std::string> installing_;
  // The portals whose last install failed.
  std::set<std::string> failed_;
  std::optional<std::string> error_;
  FormSection* section_;
  QVBoxLayout* rows_;
};

// The General tab: "Daily run" and "Portals".
class GeneralSettings : public QWidget {
  Q_OBJECT
 public:
  explicit GeneralSettings(PortalSettings::Services portals = {}, QWidget* parent = nullptr);
  QCheckBox* runDailyToggle() const { return runDaily_; }
  QComboBox* hourPicker() const { return hour_; }
  PortalSettings* portals() const { return portals_; }

 private:
  QCheckBox* runDaily_;
  QComboBox* hour_;
  PortalSettings* portals_;
};

// ---- AI agent ----

class AgentSettings : public QWidget {
  Q_OBJECT
 public:
  // Calls `done` on the main thread with the test's status.
  using Tester = std::function<void(AgentEngine engine, std::string model, std::function<void(AgentStatus)> done)>;
  struct Services {
    Tester test;                                // AgentProbe::test off the GUI thread
    std::function<bool(AgentEngine)> isFound;   // Shell::resolve(engine.executable())
  };

  // The engine chosen by "agentEngine": codex for "codex", claude for any other text.
  static AgentEngine chosenEngine();

  explicit AgentSettings(AppModel& model, Services services = {}, QWidget* parent = nullptr);
  ~AgentSettings() override;

  // Tests the chosen engine and records the outcome in the app state.
  void test();
  // Changes the chosen engine (what the picker does) and tests it.
  void choose(AgentEngine engine);

  const std::optional<std::string>& testResult() const { return testResult_; }
  bool isTesting() const { return isTesting_; }
  QPushButton* testButton() const { return testButton_; }
  QLabel* resultLabel() const;
  // The "installed"/"not found" text of an engine's row.
  QString engineRowState(AgentEngine engine) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void rebuildPickers();
  // Shows the engine chosen elsewhere (setup's Use This): a click on the engine the page would
  // otherwise still show as chosen would change nothing.
  void followEngine();
  // Shows the app state's newest test result when it is about the configuration chosen now.
  void adoptLastTest(bool onlyPassed);

  AppModel& model_;
  Services services_;
  std::optional<std::string> testResult_;
  // The engine and configuration the result is about: once that configuration changes, the
  // result says nothing about what would run.
  std::optional<std::pair<AgentEngine, std::string>> resultConfiguration_;
  bool isTesting_ = false;
  // Counts the tests this page started; an answer speaks on the page only for the newest.
  std::uint64_t testGeneration_ = 0;
  QRadioButton* claude_;
  QRadioButton* codex_;
  std::vector<std::pair<AgentEngine, SymbolLabel*>> engineRows_;
  QWidget* pickers_;
  QVBoxLayout* pickersLayout_;
  QWidget* testRow_;
  QPushButton* testButton_;
  QProgressBar* busy_;
  ToneLabel* result_;
};

// ---- the window ----

class UpdateSettings;

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  // What the pages reach outside the app state; tests give fakes.
  struct Services {
    PortalSettings::Services portals;
    AgentSettings::Services agent;
    MCPSettings::Services mcp;
  };

  static constexpr int pageWidth = 560;
  static constexpr int maximumPageHeight = 640;

  SettingsView(AppModel& model, MCPListener& listener, UpdateChecker& updates, Services services = {},
               QWidget* parent = nullptr);

  ~SettingsView() override;

  QTabWidget* tabs() const { return tabs_; }
  QWidget* page(SettingsTab tab) const;
  // The line above the pages that says a change could not be saved, with "Try Again";
  // hidden while every change is saved.
  QWidget* saveNotice() const { return saveNotice_; }

 private:
  void showSaveFailure(const std::optional<std::string>& failure);

  AppModel& model_;
  QTabWidget* tabs_;
  std::vector<QWidget*> pages_;
  QWidget* saveNotice_ = nullptr;
  QLabel* saveNoticeText_ = nullptr;
};

}  // namespace korvani

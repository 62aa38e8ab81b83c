#pragma once

// The app's one piece of central state (main thread only): what the main window shows,
// which sheets are open, the match filter, the current operation's progress, the state of
// first-run setup, the installed and verified agents, and the commands that start and stop
// operations. It owns the run coordinator and keeps five settings in the user defaults.
//
// Every setter notifies (its own signal) only when the value changed; the settings tied
// to a field are written on every assignment, changed or not.


#include <QObject>

// moc cannot parse parts of the C++20 standard library (concepts); it needs none of
// these to read the class.
#ifndef Q_MOC_RUN
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Agents/AgentProbe.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Agents/CVImporter.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/RunHost.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "KorvaniKit/Portals/SearchPlace.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/MCP/SetupProgress.h"
#endif

namespace korvani {

class MainExecutor;
class MatchReader;
class MatchReaderObserver;
class ScrapeService;

// The sidebar's sections, in sidebar order.
enum class SidebarItem { matches, searches, profile };
std::string rawValue(SidebarItem item);
// Exact and case-sensitive.
std::optional<SidebarItem> sidebarItemFromRaw(std::string_view raw);
const std::vector<SidebarItem>& allSidebarItems();

// The settings window's tabs.
enum class SettingsTab { general, agent, mcp, updates };
std::string rawValue(SettingsTab tab);
std::optional<SettingsTab> settingsTabFromRaw(std::string_view raw);

// The setup wizard's step.
using SetupStep = SetupProgress::Step;

// What the place sheet edits: an existing place, or a new one.
class PlaceSheetTarget {
 public:
  static PlaceSheetTarget newPlace() { return PlaceSheetTarget(std::nullopt); }
  static PlaceSheetTarget edit(SearchPlace place) { return PlaceSheetTarget(std::move(place)); }

  bool isNew() const { return !place_; }
  // The place being changed (edit only).
  const std::optional<SearchPlace>& place() const { return place_; }
  // "new", or the edited place's id in upper-case UUID text.
  std::string id() const;

 private:
  explicit PlaceSheetTarget(std::optional<SearchPlace> place) : place_(std::move(place)) {}
  std::optional<SearchPlace> place_;
};

// The match filter the app starts with: the default while the store is overridden, else
// the one stored under "matchFilter" (the default when missing or unreadable).
MatchFilter restoredMatchFilter();

class AppModel : public QObject, public RunHost {
  Q_OBJECT

 public:
  // Settings keys this state owns.
  static constexpr const char* scoringResumesAtKey = "scoringResumesAt";
  static constexpr const char* matchFilterKey = "matchFilter";
  static constexpr const char* settingsTabKey = "settings.tab";
  static constexpr const char* verifiedConfigurationKey = "agent.verifiedConfiguration";
  static constexpr const char* setupCompleteKey = "setupComplete";

  // What recovery writes into a record left open without a known cause: a crash, a kill or
  // a power cut ended it as well as a quit.
  static constexpr const char* interruptedRunText =
      "Ended without finishing. Saved jobs and scores are preserved; run again to continue.";

  // Tests an agent for verifyActiveAgentIfNeeded(); the default runs AgentProbe off the
  // main thread. A stop ends the test at once (CancellationError).
  using AgentTester =
      std::function<QCoro::Task<AgentStatus>(AgentEngine engine, std::string model, std::stop_token stop)>;

  explicit AppModel(std::shared_ptr<ModelContainer> container, QObject* parent = nullptr);
  // With the main executor the match reader answers through (the app's first-frame one),
  // and what follows the reader (tests and benchmarks).
  AppModel(std::shared_ptr<ModelContainer> container, MainExecutor& readerAnswers,
           std::shared_ptr<MatchReaderObserver> readerObserver = nullptr, QObject* parent = nullptr);
  ~AppModel() override;

  // True when APP_STORE names a store (a test store): some settings are then left alone.
  static bool isStoreOverridden();

  // ---- fields ----

  const std::shared_ptr<ModelContainer>& container() const override { return container_; }
  ModelContext& mainContext() const override { return container_->mainContext(); }
  // The one background reader of the match views (the list, the detail, the outdated-score
  // item and the sidebar foot), made once for the store: a page shown again reuses it.
  const std::shared_ptr<MatchReader>& matchReader() const { return matchReader_; }

  const std::optional<SidebarItem>& sidebar() const { return sidebar_; }
  void setSidebar(std::optional<SidebarItem> value);
  const std::optional<PersistentIdentifier>& selection() const { return selection_; }
  void setSelection(std::optional<PersistentIdentifier> value);
  const std::string& activity() const { return activity_; }
  void setActivity(std::string value) override;
  const std::vector<ProfileSource>& pendingProfileDocuments() const override { return pendingProfileDocuments_; }
  void setPendingProfileDocuments(std::vector<ProfileSource> value);
  const std::string& lastError() const override { return lastError_; }
  void setLastError(std::string value) override;
  const std::string& shutdownMessage() const { return shutdownMessage_; }
  void setShutdownMessage(std::string value) override;
  const std::optional<Instant>& scoringResumesAt() const override { return scoringResumesAt_; }
  void setScoringResumesAt(std::optional<Instant> value) override;
  const MatchFilter& matchFilter() const { return matchFilter_; }
  void setMatchFilter(MatchFilter value);
  bool isShowingMatchFilters() const { return isShowingMatchFilters_; }
  void setShowingMatchFilters(bool value);
  bool isShowingSearchRuns() const { return isShowingSearchRuns_; }
  void setShowingSearchRuns(bool value);
  const std::string& matchSearch() const { return matchSearch_; }
  void setMatchSearch(std::string value);
  const std::optional<PlaceSheetTarget>& placeSheet() const { return placeSheet_; }
  void setPlaceSheet(std::optional<PlaceSheetTarget> value);
  bool isShowingSetup() const { return isShowingSetup_; }
  void setShowingSetup(bool value);
  SetupStep setupStep() const { return setupStep_; }
  void setSetupStep(SetupStep value);
  const std::shared_ptr<ScrapeProgress>& run() const override { return run_; }
  void setRun(std::shared_ptr<ScrapeProgress> value) override;
  bool isShowingProgress() const { return isShowingProgress_; }
  void setShowingProgress(bool value);
  // Present from the end of construction on.
  RunCoordinator& runCoordinator() const override { return *runCoordinator_; }
  const std::optional<bool>& setupCompleteOverride() const { return setupCompleteOverride_; }
  void setSetupCompleteOverride(std::optional<bool> value);
  const AgentEngineSet& installedEngines() const override { return installedEngines_; }
  void setInstalledEngines(AgentEngineSet value);
  const std::string& verifiedAgentConfiguration() const { return verifiedAgentConfiguration_; }
  void setVerifiedAgentConfiguration(std::string value);
  const std::optional<bool>& agentReadyOverride() const { return agentReadyOverride_; }
  void setAgentReadyOverride(std::optional<bool> value);
  SettingsTab settingsTab() const { return settingsTab_; }
  void setSettingsTab(SettingsTab value);

  // A command the user gave that did not do what they asked, and the sentence that says why:
  // the control that gives it shows the sentence beside it until that command is given again.
  enum class UserCommand { run, newSearch };
  struct Refusal {
    UserCommand command;
    std::string sentence;
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };
  const std::optional<Refusal>& refusal() const { return refusal_; }
  // The refusal of `command` becomes `sentence`; none clears it (another command's stays).
  void noteRefusal(UserCommand command, std::optional<std::string> sentence);

  // ---- commands ----

  // An operation is active, or the app no longer admits operations (quitting).
  bool isBusy() const override;
  // Setup complete: the override when set, else the "setupComplete" setting.
  bool isSetupComplete() const override;

  // Adds a search and shows it, or opens setup where a step is missing; a refusal (the
  // store cannot be read, the app is quitting) is noted for New Search.
  void addSearch();
  void scoreBacklog(bool force) override;
  void followZoneChange() override { emit timeZoneChanged(); }
  std::optional<std::string> startRun(ScrapeService& service, AgentEngine engine, const std::string& model,
                                      bool isFirst) override;
  void rescoreOutdated(std::int64_t withinDays, std::int64_t limit);
  void stopRun();
  void recoverInterruptedRuns();
  void refreshInstalledEngines() override;
  QCoro::Task<> verifyActiveAgentIfNeeded();
  // The first profile, inserted when there is none; a detached one while quitting. Throws
  // the store's failure when it cannot be read.
  std::shared_ptr<Profile> profile();
  // The first profile as the store holds it: the profile, none, or the store's sentence when
  // it cannot be read. A view shows a failed read as such, never as "no profile", which would
  // offer to build a new one over the user's.
  struct ProfileRead {
    std::shared_ptr<Profile> profile;    // null when none is stored or the read failed
    std::optional<std::string> failure;  // the store's sentence for a failed read
  };
  ProfileRead readProfile();
  // The first profile; none when there is none or the store cannot be read.
  std::shared_ptr<Profile> profileIfAny() override;
  SetupProgress::Facts setupFacts() override;
  SetupProgress::Facts readSetupFacts() override;
  bool hasSelectedAgent() const override;
  // The active agent passed its test once, but its program is found no more. False until
  // the installed agents have been looked up.
  bool isVerifiedAgentMissing() const;
  void recordAgentTest(AgentEngine engine, bool ready);
  // Records a finished test of `tested`, the configuration taken when the test started.
  // A test that ends after the settings moved on proves nothing about them: nothing is
  // recorded.
  void recordAgentTest(AgentEngine engine, const std::string& tested, bool ready);
  // The same, keeping the test's status as the newest result about `tested`, which every
  // view that shows a test's result follows (one made in setup shows in Settings too).
  void recordAgentTest(AgentEngine engine, const std::string& tested, const AgentStatus& status);
  // The newest finished test of the chosen agent, wherever it ran: the configuration it
  // tested and its one-line result.
  struct AgentTestResult {
    AgentEngine engine;
    std::string configuration;
    bool ready = false;
    std::string summary;
  };
  const std::optional<AgentTestResult>& lastAgentTest() const { return lastAgentTest_; }
  // engine|path|model: a change of executable or model voids an earlier passed test.
  static std::string configuration(AgentEngine engine);
  void finishSetup();

  void setAgentTester(AgentTester tester) { agentTester_ = std::move(tester); }
  // Ends the start-up agent check for good (the quit sequence calls it): a test in flight
  // stops its agent at once, and none starts after.
  void stopAgentCheck() { agentCheckStop_.request_stop(); }

  // The clients every operation this state starts runs with: ScrapeClients::live() unless
  // a test puts in its own.
  using ClientsFactory = std::function<ScrapeClients()>;
  void setClientsFactory(ClientsFactory factory);
  ScrapeClients liveClients() const override;

 signals:
  void sidebarChanged();
  void selectionChanged();
  void activityChanged();
  void pendingProfileDocumentsChanged();
  void lastErrorChanged();
  void shutdownMessageChanged();
  void scoringResumesAtChanged();
  void matchFilterChanged();
  void showingMatchFiltersChanged();
  void showingSearchRunsChanged();
  void matchSearchChanged();
  void placeSheetChanged();
  void showingSetupChanged();
  void setupStepChanged();
  void runChanged();
  void showingProgressChanged();
  void runCoordinatorChanged();
  void setupCompleteOverrideChanged();
  void installedEnginesChanged();
  void verifiedAgentConfigurationChanged();
  // A test ended and is the newest result (lastAgentTest()).
  void agentTestRecorded();
  void agentReadyOverrideChanged();
  void settingsTabChanged();
  void refusalChanged();
  // The machine's time zone changed: "today" and the times shown are another zone's.
  void timeZoneChanged();

 private:
  RunCoordinator::Request request(RunCoordinator::Kind kind, AgentEngine engine, std::string model,
                                  bool isFirstRun, std::int64_t withinDays, std::int64_t limit) const;
  SetupProgress::Facts factsOf(const std::vector<std::shared_ptr<SearchQuery>>& searches,
                               const std::shared_ptr<Profile>& profile);

  std::shared_ptr<ModelContainer> container_;
  std::optional<SidebarItem> sidebar_ = SidebarItem::matches;
  std::optional<PersistentIdentifier> selection_;
  std::string activity_;
  std::vector<ProfileSource> pendingProfileDocuments_;
  std::string lastError_;
  std::string shutdownMessage_;
  std::optional<Instant> scoringResumesAt_;
  MatchFilter matchFilter_;
  bool isShowingMatchFilters_ = false;
  bool isShowingSearchRuns_ = false;
  std::string matchSearch_;
  std::optional<PlaceSheetTarget> placeSheet_;
  bool isShowingSetup_ = false;
  SetupStep setupStep_ = SetupStep::ai;
  std::shared_ptr<ScrapeProgress> run_;
  bool isShowingProgress_ = false;
  std::unique_ptr<RunCoordinator> runCoordinator_;
  std::optional<bool> setupCompleteOverride_;
  AgentEngineSet installedEngines_;
  bool enginesLookedUp_ = false;
  std::string verifiedAgentConfiguration_;
  std::optional<AgentTestResult> lastAgentTest_;
  std::optional<bool> agentReadyOverride_;
  SettingsTab settingsTab_ = SettingsTab::general;
  std::optional<Refusal> refusal_;

  AgentTester agentTester_;
  ClientsFactory clientsFactory_;
  std::stop_source agentCheckStop_;
  std::unique_ptr<SerialExecutor> probeExecutor_;
  // Last, so it goes first.
  std::shared_ptr<MatchReader> matchReader_;
};

}  // namespace korvani

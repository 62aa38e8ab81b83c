#pragma once

// The first-run setup sheet: connect an AI agent command line, build the profile from
// documents, create the first search, then start the first daily run. The sheet keeps no
// state of its own: its step is AppModel::setupStep and its progress is derived from the
// store and the app state each time it is shown or something changes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Agents/AgentProbe.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "Korvani/UI/Brand.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/MCP/SetupProgress.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvani {

class FlowLayout;
class ModelPicker;
class ProfilePage;
class SelectableChip;
class VersionPicker;

namespace profileui {
class RoundedPanel;
class Spinner;
class StyledText;
class SymbolButton;
class SymbolView;
}  // namespace profileui

// ---- the sheet's rules ----

namespace SetupSheet {

// "AI", "Your profile", "First search"; 1, 2, 3.
std::string railTitle(SetupStep step);
int number(SetupStep step);

// The facts as the sheet sees them: the agent selection, the first profile built from
// documents with nothing pending, and an enabled search with at least one term.
SetupProgress::Facts facts(AppModel& model);

// The footer sentence: each step tests only its own fact.
std::string requirement(SetupStep step, const SetupProgress::Facts& facts);
// Where the sheet must be: the step itself when it can be entered, else the profile step
// when an agent is ready, else the agent step.
SetupStep enforcedStep(SetupStep step, const SetupProgress::Facts& facts);
// "Back": cv from search, ai from cv; none on ai.
std::optional<SetupStep> backTarget(SetupStep step);
bool canContinue(SetupStep step, const SetupProgress::Facts& facts, bool busy);
bool canStartSearching(const SetupProgress::Facts& facts, bool busy);
bool railEnabled(SetupStep step, const SetupProgress::Facts& facts, bool busy);

}  // namespace SetupSheet

// ---- provider rows ----

namespace ProviderRowRules {

struct EngineTexts {
  std::string displayName;
  std::string subscriptionTitle;  // step 1
  std::string installCommand;
  std::string signInCommand;
};
EngineTexts texts(AgentEngine engine);

enum class Control { test, setUp, hideSteps, inUse, useThis };
// The header's controls, left to right.
std::vector<Control> controls(bool hasInstalls, const AgentStatus& status, bool isInUse, bool isExpanded);
// Green when ready, red for the failures, secondary otherwise.
AppColor statusTone(const AgentStatus& status);

// One numbered step of a row's setup steps.
struct StepLine {
  int number = 0;
  bool isDone = false;
  std::string title;
  bool hasLink = false;                 // "Get it"
  std::optional<std::string> command;   // a command to copy or run
  std::optional<std::string> hint;      // the line under the command
  friend bool operator==(const StepLine&, const StepLine&) = default;
};
std::vector<StepLine> steps(AgentEngine engine, bool hasInstalls, const AgentStatus& status);

// Shown when no terminal could be started for a command.
inline constexpr const char* noTerminalText =
    "No terminal could be opened on this computer. Copy the command and run it in a terminal.";

}  // namespace ProviderRowRules

// The outside calls of the agent step; tests replace them.
struct AgentChecks {
  std::function<QCoro::Task<std::vector<AgentInstall>>(AgentEngine)> discover;
  std::function<QCoro::Task<AgentStatus>(AgentEngine, std::string model)> test;
  // The engine's executable resolves on the search path.
  std::function<bool(AgentEngine)> resolves;
  // Opens a terminal running the command; false when none could be started.
  std::function<bool(const std::string&)> runInTerminal;
  std::function<void(const std::string&)> openURL;
  // Puts the command on the clipboard.
  std::function<void(const std::string&)> copy;

  static AgentChecks standard();
};

// The numbered circle of a step.
class StepMarker : public QWidget {
  Q_OBJECT
 public:
  StepMarker(int number, bool isDone, bool isCurrent, QWidget* parent = nullptr);
  void set(int number, bool isDone, bool isCurrent);
  bool isDone() const { return isDone_; }
  bool isCurrent() const { return isCurrent_; }
  QSize sizeHint() const override { return {24, 24}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
  bool isDone_;
  bool isCurrent_;
};

// A shell command the user can copy or run in a terminal.
class CommandLine_ : public QWidget {
  Q_OBJECT
 public:
  CommandLine_(std::string command, AgentChecks checks, QWidget* parent = nullptr);

  const std::string& command() const { return command_; }
  bool didCopy() const { return didCopy_; }
  // A command line shown anew starts uncopied.
  void reset();
  void copy();
  void runInTerminal();
  bool showsNoTerminalNote() const;
  profileui::SymbolButton* copyButton() const { return copyButton_; }
  profileui::SymbolButton* runButton() const { return runButton_; }

 private:
  std::string command_;
  AgentChecks checks_;
  bool didCopy_ = false;
  profileui::SymbolButton* copyButton_;
  profileui::SymbolButton* runButton_;
  QWidget* note_;
};

// One engine's card in the agent step. It keeps no state: `update` shows new values.
class ProviderRow : public QWidget {
  Q_OBJECT
 public:
  struct Values {
    AgentStatus status = AgentStatus::unknown();
    std::vector<AgentInstall> installs;
    bool isInUse = false;
    bool isExpanded = false;
  };
  struct Actions {
    std::function<void()> onUse;
    std::function<void()> onTest;
    std::function<void()> onToggleSteps;
    std::function<void()> onRefreshVersion;
    std::function<void()> onConfigurationChange;
  };

  ProviderRow(AgentEngine engine, Values values, Actions actions, AgentChecks checks, QWidget* parent = nullptr);

  void update(const Values& values);

  AgentEngine engine() const { return engine_; }
  const Values& values() const { return values_; }
  QString statusText() const;
  AppColor statusTone() const;
  bool showsSpinner() const;
  // The titles of the controls shown, left to right.
  std::vector<QString> controlTitles() const;
  // Presses the control with this title (as a click would).
  bool press(const QString& title);
  bool showsVersionRow() const;
  bool showsSteps() const;
  // The command lines shown in the steps now.
  std::vector<CommandLine_*> commandLines() const;
  std::vector<bool> stepsDone() const;
  VersionPicker* versionPicker() const { return versionPicker_; }
  ModelPicker* modelPicker() const { return modelPicker_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct StepView {
    StepMarker* marker;
    profileui::StyledText* title;
    CommandLine_* command = nullptr;
    QWidget* hint = nullptr;
    QWidget* link = nullptr;
  };

  AgentEngine engine_;
  Values values_;
  Actions actions_;
  AgentChecks checks_;
  profileui::Spinner* spinner_;
  profileui::StyledText* status_;
  std::map<ProviderRowRules::Control, QWidget*> controls_;
  QWidget* versionRow_;
  VersionPicker* versionPicker_;
  ModelPicker* modelPicker_;
  QWidget* divider_;
  QWidget* steps_;
  std::vector<StepView> stepViews_;
};

// The agent step's state and operations, shared with the tasks it starts so that a test
// still in flight when the step goes away records its result.
class ConnectAgentState {
 public:
  ConnectAgentState(AppModel& model, AgentChecks checks);

  std::map<AgentEngine, AgentStatus, AgentEngineOrder> statuses;
  std::map<AgentEngine, std::vector<AgentInstall>, AgentEngineOrder> installs;
  AgentEngineSet expanded;
  bool isChecking = false;
  // Called after every change (main thread); the view sets and clears it.
  std::function<void()> onChange;

  AgentStatus status(AgentEngine engine) const;
  std::vector<AgentInstall> installsOf(AgentEngine engine) const;
  // The setting "agentEngine" as stored ("claude" when absent).
  static std::string engineID();

  static QCoro::Task<> checkAll(std::shared_ptr<ConnectAgentState> state);
  static QCoro::Task<> test(std::shared_ptr<ConnectAgentState> state, AgentEngine engine);
  static QCoro::Task<> refreshVersion(std::shared_ptr<ConnectAgentState> state, AgentEngine engine);
  // "Use this": the engine becomes the active one and is tested.
  static void use(const std::shared_ptr<ConnectAgentState>& state, AgentEngine engine);
  void toggleSteps(AgentEngine engine);
  // Another install or model was picked in the engine's row.
  void configurationChanged(AgentEngine engine);

  const AgentChecks& checks() const { return checks_; }

 private:
  void changed();
  QPointer<AppModel> model_;
  AgentChecks checks_;
};

// Step 1: find, choose and test an agent command line.
class ConnectAgentStep : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectAgentStep(AppModel& model, AgentChecks checks = AgentChecks::standard(), QWidget* parent = nullptr);
  ~ConnectAgentStep() override;

  const std::shared_ptr<ConnectAgentState>& state() const { return state_; }
  ProviderRow* row(AgentEngine engine) const;
  QPushButton* checkAgainButton() const;
  // Starts the full check (also run when the step is first shown).
  void checkAll();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  std::shared_ptr<ConnectAgentState> state_;
  std::map<AgentEngine, ProviderRow*, AgentEngineOrder> rows_;
  profileui::SymbolButton* checkAgain_;
  bool checkedOnShow_ = false;
};

// ---- the first search ----

namespace FirstSearchRules {

inline constexpr const char* searchTitle = "From my CV";
inline constexpr std::int64_t reachBackChoices[] = {7, 14, 30};

// The titles typed in the add field: split at commas, each trimmed (spaces and tabs, and
// line breaks too when `trimLineBreaks`), blanks dropped.
std::vector<std::string> typedTitles(const std::string& extra, bool trimLineBreaks);
// The search's terms: chosen chips (suggestions, then added titles) followed by the typed
// titles, later case-insensitive duplicates dropped.
std::vector<std::string> terms(const std::vector<std::string>& suggestions, const std::vector<std::string>& added,
                               const std::set<std::string>& chosen, const std::string& extra);

struct Titles {
  std::vector<std::string> added;
  std::set<std::string> chosen;
};
// "Add": a typed title that matches a listed one ignoring case switches that one on;
// any other becomes a new chip, switched on.
Titles addTitles(const std::vector<std::string>& suggestions, Titles titles, const std::string& extra);

// The one-sentence summary, and whether it is the warning. `places` are the names of the
// places the search runs in ("any location" when there is none).
std::string summary(const std::vector<std::string>& terms, const std::vector<std::string>& places,
                    std::int64_t days);

// The search's places once the user is done with the Where field, which stands for the place
// `editing` (none: the field stood for no place), left holding `typed`. Only that place
// changes, and keeps its id: empty text removes it; a name it does not already have (or one
// it has without coordinates, when the city is found) makes it `found` (the city table's
// place of that name) with the old radius, none when it had none, or, when the table knows
// no such city, the bare name, which without coordinates keeps no radius. Text for no place
// adds one in front. `editing` becomes the place the field now stands for.
// `radiusBefore` stands for the radius the place had before the edit, when it was stored
// by its bare name first.
std::vector<SearchPlace> placesForWhere(std::vector<SearchPlace> places, std::optional<UUID>& editing,
                                        const std::string& typed, const std::optional<SearchPlace>& found,
                                        std::optional<std::int64_t> radiusBefore = std::nullopt);

// What the Where field makes of the city table's answer (best first) for the text typed: the
// one city the text names, which is stored at once, or the rows to choose from, when the best
// city's own name is not the text before any comma or several cities go by it. The field never
// puts another city in place of the one typed. Text that only begins names gives neither.
struct WhereAnswer {
  std::optional<SearchPlace> city;
  std::vector<CityLookup::Hit> choices;
};
WhereAnswer whereAnswer(const std::vector<MapItem>& items, const std::string& typed);
// What the list of those cities is headed with: which city of the name typed is meant.
std::string whereCaption(const std::string& typed);

}  // namespace FirstSearchRules

// The first-search step's state and its writes to the store, free of widgets.
class FirstSearchModel {
 public:
  explicit FirstSearchModel(AppModel& model);
  ~FirstSearchModel();
  FirstSearchModel(const FirstSearchModel&) = delete;
  FirstSearchModel& operator=(const FirstSearchModel&) = delete;

  std::vector<std::string> suggestions() const;
  // Every chip, suggestions first.
  std::vector<std::string> chips() const;
  std::vector<std::string> terms() const;
  // The summary sentence. A place reads as a run sends it, with the country the city table
  // adds ("Geneva, Switzerland"); one whose cities are still offered and that goes without a
  // country reads "Valencia (no city picked)".
  std::string summary() const;

  const std::set<std::string>& chosen() const { return chosen_; }
  const std::string& location() const { return location_; }
  const std::string& extra() const { return extra_; }
  const std::vector<std::string>& addedTitles() const { return addedTitles_; }
  std::int64_t maxAgeDays() const { return maxAgeDays_; }
  bool isLoaded() const { return loaded_; }
  bool canAdd() const;

  // Each change stores the search at once, but for the Where field's text: that is stored
  // by finishLocation(), once the user is done typing.
  void load();
  void toggle(const std::string& title);
  void addTitles();
  void setExtra(std::string text);
  void setLocation(std::string text);
  // Changes the one place the field was loaded from to the Where text (see
  // FirstSearchRules::placesForWhere), looked up in the city table, and stores it at once.
  // When the table has not been read yet, the place is stored by its name and gets its city
  // when the table answers, even if the step is gone by then. `stored` runs after each store
  // while the step exists.
  // When the table's answer leaves a choice, the place is stored by its name as typed and
  // whereChoices() holds the cities to choose from until the text changes or one is chosen.
  void finishLocation(std::function<void()> stored = {}, bool lookUpAgain = false);
  // Looks the Where field's place up as finishLocation does when it is stored by its name
  // alone, though the text is unchanged: the step is shown again, or the field was filled
  // from the CV, and the cities of that name are offered again (or its one city stored).
  void lookUpWhere(std::function<void()> stored = {});
  const std::vector<CityLookup::Hit>& whereChoices() const { return whereChoices_; }
  // Makes the chosen city the Where field's place and stores it at once.
  void chooseWhere(std::size_t index);
  void setMaxAgeDays(std::int64_t days);
  void save();
  // Takes the titles and the reach back saved elsewhere meanwhile (an assistant over MCP, the
  // Searches page), which the step would otherwise write back as it had them with the next
  // change. Titles typed into the field stay the field's. Called on every save of the store.
  void follow();
  // The city table the Where text is looked up in and the thread its answers come back on
  // (tests give fakes).
  void usePlaceSearch(std::shared_ptr<AddressSearch> search, std::shared_ptr<MainExecutor> main);
  // The id of the stored place the Where field stands for, if any.
  const std::optional<UUID>& whereID() const { return whereID_; }

  // The step's search: the oldest titled exactly "From my CV"; none too when the searches
  // cannot be read (readError() then says why).
  std::shared_ptr<SearchQuery> search() const;
  // The store's sentence while the searches cannot be read. The step then writes nothing: a
  // search it could not see may be the user's, and a new one beside it, or the step's
  // default titles over it, would lose what they chose.
  const std::optional<std::string>& readError() const { return readError_; }

 private:
  struct StoredSearch {
    std::shared_ptr<SearchQuery> query;
    std::optional<std::string> unread;
  };
  StoredSearch readSearch() const;

  AppModel& model_;
  std::set<std::string> chosen_;
  std::string location_;
  std::string extra_;
  std::vector<std::string> addedTitles_;
  std::int64_t maxAgeDays_ = 14;
  // The titles and reach back as the step last read or wrote them: what differs from them in
  // the store was saved by someone else.
  struct Written {
    std::vector<std::string> terms;
    std::int64_t maxAgeDays = 0;
  };
  std::optional<Written> written_;
  bool loaded_ = false;
  std::optional<std::string> readError_;
  std::optional<UUID> whereID_;
  std::shared_ptr<AddressSearch> placeSearch_;
  std::shared_ptr<MainExecutor> main_;
  // Bumped by every finished Where text; an answer for an older one is dropped.
  std::uint64_t whereGeneration_ = 0;
  std::vector<CityLookup::Hit> whereChoices_;
  // The radius of the place the text replaced, for the city chosen later.
  std::int64_t choiceRadiusBefore_ = 0;
  // Handed out weakly to pending lookups, which find it empty once the step is gone.
  std::shared_ptr<FirstSearchModel*> self_;
};

// Step 3: the job titles, the place and the reach-back of the first search.
class FirstSearchStep : public QWidget {
  Q_OBJECT
 public:
  explicit FirstSearchStep(AppModel& model, QWidget* parent = nullptr);
  ~FirstSearchStep() override;

  FirstSearchModel& searchModel() { return search_; }
  void refresh();
  // Takes what stands in the Where field as typed to the end (the user moves on).
  void finishEditing();

  std::vector<SelectableChip*> chipWidgets() const { return chipWidgets_; }
  QLineEdit* extraField() const { return extraField_; }
  QLineEdit* whereField() const { return whereField_; }
  // The cities the Where text leaves to choose from, under a caption asking which one is
  // meant; both hidden while there are none.
  QListWidget* whereChoices() const { return whereChoices_; }
  QString whereCaptionText() const;
  bool showsWhereCaption() const;
  profileui::SymbolButton* addButton() const { return addButton_; }
  QAbstractButton* segment(std::int64_t days) const;
  QString captionText() const;
  QString summaryText() const;
  std::string summarySymbol() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildChips();
  void chooseWhere(QListWidgetItem* item);

  AppModel& model_;
  FirstSearchModel search_;
  profileui::StyledText* caption_;
  QWidget* chipsHost_;
  FlowLayout* chipsLayout_;
  std::vector<std::string> shownChips_;
  std::vector<SelectableChip*> chipWidgets_;
  QLineEdit* extraField_;
  profileui::SymbolButton* addButton_;
  QLineEdit* whereField_;
  profileui::StyledText* whereCaption_;
  QListWidget* whereChoices_;
  std::vector<UUID> shownChoices_;
  // Where Tab put the focus when it left the Where field, until the cities it offers show.
  QPointer<QWidget> tabbedPastWhere_;
  std::map<std::int64_t, QAbstractButton*> segments_;
  profileui::SymbolView* summarySymbol_;
  profileui::StyledText* summary_;
  SaveObservation saves_;
};

// ---- the sheet ----

// Step 2: the documents panel in its setup form, under a heading.
class ImportCVStep : public QWidget {
  Q_OBJECT
 public:
  explicit ImportCVStep(AppModel& model, QWidget* parent = nullptr);
  ~ImportCVStep() override;
  void refresh();
  QString heading() const;
  ProfilePage* page() const { return page_; }

 private:
  AppModel& model_;
  profileui::StyledText* heading_;
  profileui::StyledText* explanation_;
  ProfilePage* page_;
  SaveObservation saves_;
};

// One entry of the sheet's step rail.
class SetupStepButton : public QAbstractButton {
  Q_OBJECT
 public:
  SetupStepButton(SetupStep step, QWidget* parent = nullptr);
  void set(bool isDone, bool isCurrent);
  SetupStep step() const { return step_; }
  bool isCurrent() const { return isCurrent_; }
  StepMarker* marker() const { return marker_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  SetupStep step_;
  bool isCurrent_ = false;
  bool isHovered_ = false;
  StepMarker* marker_;
};

// The setup sheet: a window-modal dialog of 880 by 620 points.
class SetupView : public QDialog {
  Q_OBJECT
 public:
  // Makes the view of a step; tests give their own (no outside calls).
  using StepFactory = std::function<QWidget*(SetupStep step, AppModel& model, QWidget* parent)>;
  static StepFactory standardSteps();

  explicit SetupView(AppModel& model, StepFactory steps = standardSteps(), QWidget* parent = nullptr);
  ~SetupView() override;

  // Reads the facts again, moves back to an enterable step when needed and updates
  // the rail, the content and the footer.
  void refresh();
  void enforceStepOrder();
  SetupProgress::Facts facts() const { return SetupSheet::facts(model_); }

  // The footer's actions, as the buttons run them.
  void back();
  void finishStepEdits();
  void continueToNext();
  void startSearching();

  // For tests and tools.
  SetupStep shownStep() const { return shownStep_; }
  QWidget* content() const { return content_; }
  QString requirementText() const;
  SetupStepButton* railButton(SetupStep step) const;
  QPushButton* backButton() const { return back_; }
  QPushButton* continueButton() const { return continue_; }
  QPushButton* startButton() const { return start_; }

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void showStep(SetupStep step);

  AppModel& model_;
  StepFactory steps_;
  std::optional<SetupProgress::Facts> lastFacts_;
  SetupStep shownStep_ = SetupStep::ai;
  bool hasContent_ = false;
  std::map<SetupStep, SetupStepButton*> rail_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  // The footer's buttons; it holds the keyboard for the forward button until it can be pressed.
  QWidget* right_;
  QPushButton* back_;
  profileui::StyledText* requirement_;
  QPushButton* continue_;
  QPushButton* start_;
  SaveObservation saves_;
  bool refreshing_ = false;
};

// Presents the setup sheet over `window` whenever AppModel::isShowingSetup is true and
// takes it down when it turns false.
class SetupSheetPresenter : public QObject {
  Q_OBJECT
 public:
  SetupSheetPresenter(AppModel& model, QWidget* window, SetupView::StepFactory steps = SetupView::standardSteps());
  ~SetupSheetPresenter() override;
  SetupView* sheet() const { return sheet_; }

 private:
  void follow();

  AppModel& model_;
  QPointer<QWidget> window_;
  SetupView::StepFactory steps_;
  QPointer<SetupView> sheet_;
};

}  // namespace korvani

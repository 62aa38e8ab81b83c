
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Common/ModelPicker.h"
#include "Korvani/Views/Common/VersionPicker.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

AgentEngine AgentSettings::chosenEngine() {
  return UserDefaults::standard().string(AgentEngine::engineKey).value_or("claude") == "codex" ? AgentEngine::codex
                                                                                              : AgentEngine::claude;
}

AgentSettings::AgentSettings(AppModel& model, Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
  if (!services_.isFound) {
    services_.isFound = [](AgentEngine engine) { return Shell::resolve(engine.executable()).has_value(); };
  }
  if (!services_.test) {
    // Tests are not queued behind each other: each waits for its agent on its own thread.
    // Its answer is recorded in the app state even when this page has gone.
    services_.test = [appModel = &model_](AgentEngine engine, std::string agentModel, std::function<void(AgentStatus)> done) {
      auto test = [engine, agentModel = std::move(agentModel)](std::stop_token stop) {
        try {
          return AgentProbe::test(engine, agentModel, stop);
        } catch (const std::exception& error) {
          return AgentStatus::failed(error.what());
        }
      };
      offMainThread(appModel, "agent-test", std::move(test), std::move(done));
    };
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(this);
  layout->addWidget(page);

  auto* scoring = page->addSection("Scoring");
  auto* use = new QWidget;
  auto* useLayout = new QHBoxLayout(use);
  useLayout->setContentsMargins(0, 0, 0, 0);
  claude_ = new QRadioButton(QString::fromStdString(AgentEngine::claude.displayName()), use);
  claude_->setObjectName("engine-claude");
  codex_ = new QRadioButton(QString::fromStdString(AgentEngine::codex.displayName()), use);
  codex_->setObjectName("engine-codex");
  auto* group = new QButtonGroup(use);
  group->addButton(claude_);
  group->addButton(codex_);
  useLayout->addWidget(claude_);
  useLayout->addWidget(codex_);
  scoring->addLabeledRow("Use", use);
  (chosenEngine() == AgentEngine::codex ? codex_ : claude_)->setChecked(true);
  connect(claude_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) choose(AgentEngine::claude);
  });
  connect(codex_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) choose(AgentEngine::codex);
  });

  for (const auto& engine : AgentEngine::allCases()) {
    auto* state = new SymbolLabel(QString(), "checkmark.circle", TextStyle::body, SystemColor::secondary);
    state->setObjectName(("engine-state-" + engine.rawValue()).c_str());
    scoring->addLabeledRow(QString::fromStdString(engine.displayName()), state);
    engineRows_.emplace_back(engine, state);
  }
  pickers_ = new QWidget;
  pickersLayout_ = new QVBoxLayout(pickers_);
  pickersLayout_->setContentsMargins(0, 0, 0, 0);
  scoring->addRow(pickers_);
  auto* scoringNote = new ToneLabel(
      "Scoring one posting is a short, fixed judgement, so it defaults to a mid-size model at medium effort. Raise "
      "either if the scores read as careless; expect to spend more of your subscription per run.",
      TextStyle::caption, SystemColor::secondary);
  scoringNote->setWordWrap(true);
  scoring->addRow(scoringNote);

  auto* connection = page->addSection("Connection");
  auto* testRow = new QWidget;
  testRow_ = testRow;
  auto* testLayout = new QHBoxLayout(testRow);
  testLayout->setContentsMargins(0, 0, 0, 0);
  testButton_ = new QPushButton(testRow);
  testButton_->setObjectName("agent-test");
  connect(testButton_, &QPushButton::clicked, this, [this] { test(); });
  testLayout->addWidget(testButton_);
  busy_ = new QProgressBar(testRow);
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedSize(60, 10);
  testLayout->addWidget(busy_);
  testLayout->addStretch(1);
  connection->addRow(testRow);
  result_ = new ToneLabel(QString(), TextStyle::callout, SystemColor::primary);
  result_->setObjectName("agent-result");
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connection->addRow(result_);
  auto* connectionNote = new ToneLabel(
      "No API key is asked for and none is stored. The app runs the CLI you are already signed in to, so scoring "
      "bills to your own subscription.",
      TextStyle::caption, SystemColor::secondary);
  connectionNote->setWordWrap(true);
  connection->addRow(connectionNote);
  page->sections()->addStretch(1);

  rebuildPickers();
  render();
  // A model or program picked anywhere may void the shown result.
  connect(&PickerSettings::shared(), &PickerSettings::changed, this, [this](const QString& key) {
    if (key == AgentEngine::engineKey) followEngine();
    render();
  });
  connect(&model_, &AppModel::verifiedAgentConfigurationChanged, this, [this] {
    // Verified elsewhere (setup's own test): a result this page holds about another
    // configuration no longer stands for what is verified.
    if (resultConfiguration_ && model_.verifiedAgentConfiguration() == AppModel::configuration(chosenEngine()) &&
        resultConfiguration_->second != model_.verifiedAgentConfiguration()) {
      testResult_.reset();
      resultConfiguration_.reset();
    }
    render();
  });
  connect(&model_, &AppModel::agentTestRecorded, this, [this] { adoptLastTest(false); });
  // A page opened after a test passed elsewhere (setup's own, before Settings was ever opened)
  // shows that test: it is the newest word on this configuration. A failed one is not taken
  // over, since showing the page tests an unverified agent again at once.
  adoptLastTest(true);
}

void AgentSettings::adoptLastTest(bool onlyPassed) {
  // A test that ended anywhere (setup's own, the start-up check) about the configuration
  // this page shows is the newest word on it, whatever the page said before.
  const auto& last = model_.lastAgentTest();
  if (!last || last->engine != chosenEngine() || last->configuration != AppModel::configuration(last->engine)) {
    return;
  }
  if (onlyPassed && !last->ready) return;
  testResult_ = last->summary;
  resultConfiguration_.emplace(last->engine, last->configuration);
  render();
}

AgentSettings::~AgentSettings() = default;

void AgentSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  render();
  // A found agent that is not verified yet is tested when the page comes up; a verified
  // one is not tested again.
  if (!model_.hasSelectedAgent() && services_.isFound(chosenEngine()) && !testResult_) test();
}

void AgentSettings::choose(AgentEngine engine) {
  const bool changed = chosenEngine() != engine;
  // Announced, so that setup's step, if open, shows the engine chosen here.
  PickerSettings::store(AgentEngine::engineKey, engine.rawValue());
  {
    QSignalBlocker blockClaude(claude_);
    QSignalBlocker blockCodex(codex_);
    (engine == AgentEngine::codex ? codex_ : claude_)->setChecked(true);
  }
  if (!changed) return;
  rebuildPickers();
  test();
}

void AgentSettings::followEngine() {
  QRadioButton* chosen = chosenEngine() == AgentEngine::codex ? codex_ : claude_;
  if (chosen->isChecked()) return;
  {
    QSignalBlocker blockClaude(claude_);
    QSignalBlocker blockCodex(codex_);
    chosen->setChecked(true);
  }
  rebuildPickers();
}

void AgentSettings::test() {
  const AgentEngine engine = chosenEngine();
  if (!services_.isFound(engine)) {
    model_.recordAgentTest(engine, false);
    testResult_ = "Not installed.";
    resultConfiguration_.emplace(engine, AppModel::configuration(engine));
    render();
    return;
  }
  isTesting_ = true;
  testResult_.reset();
  render();
  model_.recordAgentTest(engine, false);
  QPointer<AgentSettings> alive(this);
  QPointer<AppModel> model(&model_);
  const std::string tested = AppModel::configuration(engine);
  // Only the page's newest test speaks on it: an earlier one (of the engine chosen before,
  // say) ends after it has begun, and neither its answer nor its end of the waiting is
  // about what the page now shows.
  const std::uint64_t generation = ++testGeneration_;
  services_.test(engine, engine.storedModel(), [this, alive, model, engine, tested, generation](AgentStatus status) {
    const bool isNewest = alive && generation == testGeneration_;
    // Another model or program was picked while this test ran: its answer is about neither,
    // so nothing is recorded or shown.
    if (AppModel::configuration(engine) != tested) {
      if (!isNewest) return;
      isTesting_ = false;
      testResult_.reset();
      render();
      return;
    }
    const bool ready = status.kind() == AgentStatus::Kind::ready;
    // The app state records only an answer about the engine still chosen.
    const bool chosen = engine == AgentEngine::active();
    if (model) model->recordAgentTest(engine, tested, status);
    if (isNewest && chosen) {
      testResult_ = status.summary();
      resultConfiguration_.emplace(engine, tested);
    }
    // The waiting postings are scored at once under the newly verified agent.
    if (ready && chosen && model) model->scoreBacklog(true);
    if (!isNewest) return;
    isTesting_ = false;
    render();
  });
}

void AgentSettings::rebuildPickers() {
  while (QLayoutItem* item = pickersLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const AgentEngine engine = chosenEngine();
  auto* modelRow = new QWidget;
  auto* modelLayout = new QHBoxLayout(modelRow);
  modelLayout->setContentsMargins(0, 0, 0, 0);
  modelLayout->addWidget(new ToneLabel("Model", TextStyle::body, SystemColor::primary, modelRow));
  modelLayout->addWidget(new ModelPicker(engine, true, [] {}, modelRow), 1);
  pickersLayout_->addWidget(modelRow);
  auto* effort = new EffortPicker(engine);
  pickersLayout_->addWidget(effort);
  modelRow->show();
  effort->show();
}

void AgentSettings::render() {
  const AgentEngine engine = chosenEngine();
  for (auto& [rowEngine, label] : engineRows_) {
    const bool found = services_.isFound(rowEngine);
    label->setText(found ? "installed" : "not found");
    label->setSymbol(found ? "checkmark.circle" : "xmark.circle");
    label->setTone(found ? SystemColor::secondary : Brand::red);
  }
  testButton_->setText(QString::fromStdString("Test " + engine.displayName()));
  const bool canTest = !isTesting_ && services_.isFound(engine);
  // "Test" waits for its answer disabled: the keyboard waits in its row meanwhile, instead of
  // going on to the model menus, where an arrow key would change the model, and comes back
  // with the answer.
  FocusKeeping::setEnabled(testButton_, canTest, testRow_);
  busy_->setVisible(isTesting_);
  // While a test of this page runs its line waits for the answer.
  std::optional<std::string> shown = isTesting_ ? std::nullopt : testResult_;
  // A result is about one engine: under another it says nothing.
  if (shown && resultConfiguration_ && resultConfiguration_->first != engine) shown.reset();
  if (shown && resultConfiguration_ &&
      AppModel::configuration(resultConfiguration_->first) != resultConfiguration_->second) {
    shown = "Not checked yet.";
  }
  result_->setText(shown ? QString::fromStdString(*shown) : QString());
  result_->setVisible(shown.has_value());
}

QLabel* AgentSettings::resultLabel() const { return result_; }

QString AgentSettings::engineRowState(AgentEngine engine) const {
  for (const auto& [rowEngine, label] : engineRows_) {
    if (rowEngine == engine) return label->text();
  }
  return {};
}

}  // namespace korvani

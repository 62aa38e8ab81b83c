/*
 * Shows the setup step in which a person installs, signs in to, tests and chooses an AI engine.
 * ConnectAgentStep shares a ConnectAgentState with the coroutines it starts and owns one
 * ProviderRow per engine. A press in a row calls one of its Actions, which changes the state or
 * starts a probe; the state then calls onChange, and refresh() pushes new Values into the rows.
 * ProviderRowRules derives a row's controls, tone and steps from those values, so a row decides
 * little itself. Discovery, tests, the terminal, the browser and the clipboard are reached through
 * the functions in AgentChecks.
 */
#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/UI/Contrast.h"
#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/UI/FocusRing.h"
#include "Korvani/UI/ExternalURL.h"
#include "Korvani/Views/Common/ModelPicker.h"
#include "Korvani/Views/Profile/ProfileSymbols.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Korvani/Views/Common/VersionPicker.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

using profileui::StyledText;
using profileui::SymbolButton;

// ---- outside calls ----

namespace {

// One worker for the probes' child processes, shared by every copy of the checks. When the
// last copy goes (the sheet closes, the app quits) the child under way is stopped rather
// than waited for.
struct ProbeWorker {
  // The body runs before the members are destroyed, so the stop is requested while the worker
  // still exists. The worker is declared last and therefore goes first after that.
  ~ProbeWorker() { stop.request_stop(); }
  std::stop_source stop;
  SerialExecutor worker{"korvani.agent-setup"};
};

}  // namespace

// The discover and test functions capture the same shared_ptr, so the worker lives as long as a
// copy of either one. Both queue on that one serial worker and therefore run their child processes
// there, not on the caller's thread.
AgentChecks AgentChecks::standard() {
  auto probes = std::make_shared<ProbeWorker>();
  AgentChecks checks;
  // Every probe gets a token of the same stop source. A stop source cannot be rearmed, so one stop
  // request ends discovery and tests alike; here that happens only in the destructor of
  // ProbeWorker.
  checks.discover = [probes](AgentEngine engine) {
    return AgentProbe::discoverOn(probes->worker, engine, probes->stop.get_token());
  };
  checks.test = [probes](AgentEngine engine, std::string model) {
    return AgentProbe::testOn(probes->worker, engine, std::move(model), probes->stop.get_token());
  };
  // Unlike discover and test, this answers at once on the calling thread. It tells only that the
  // engine's executable can be found, not that it runs or is signed in.
  checks.resolves = [](AgentEngine engine) { return Shell::resolve(engine.executable()).has_value(); };
  checks.runInTerminal = [](const std::string& command) { return AgentProbe::runInTerminal(command); };
  checks.openURL = [](const std::string& url) { ExternalURL::open(QUrl(QString::fromStdString(url))); };
  checks.copy = [](const std::string& command) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(command));
  };
  return checks;
}

// ---- row rules ----

namespace ProviderRowRules {

// An engine other than codex falls through to the Claude texts, so a new engine needs its own
// branch here. The two commands are not just labels: CommandLine_ copies them and hands them to
// the terminal exactly as written.
EngineTexts texts(AgentEngine engine) {
  if (engine == AgentEngine::codex) {
    return {"Codex", "A ChatGPT Plus, Pro or Business plan", "npm install -g @openai/codex", "codex login"};
  }
  return {"Claude Code", "A Claude Pro or Max subscription", "npm install -g @anthropic-ai/claude-code",
          "claude auth login"};
}

// The result is never empty, because one of "Set up" and "Hide steps" is always added;
// ProviderRow::update relies on that when it calls shown.back(). With installs, in use and
// expanded it gives test, hideSteps, inUse. With no installs, status unknown, not in use and
// collapsed it gives setUp alone.
std::vector<Control> controls(bool hasInstalls, const AgentStatus& status, bool isInUse, bool isExpanded) {
  std::vector<Control> out;
  // A ready status offers Test even while the list of installs is empty.
  if (status.kind() == AgentStatus::Kind::ready || hasInstalls) out.push_back(Control::test);
  out.push_back(isExpanded ? Control::hideSteps : Control::setUp);
  if (isInUse) {
    out.push_back(Control::inUse);
  } else if (hasInstalls) {
    // An engine that is neither in use nor installed gets no control to choose it; its row offers
    // the setup steps instead.
    out.push_back(Control::useThis);
  }
  return out;
}

// The switch names each kind and has no default, so a compiler can warn when a kind is added.
// Unknown and checking are no verdict yet and leave the switch for the neutral colour.
AppColor statusTone(const AgentStatus& status) {
  switch (status.kind()) {
    case AgentStatus::Kind::ready: return Brand::green;
    case AgentStatus::Kind::notSignedIn:
    case AgentStatus::Kind::failed:
    case AgentStatus::Kind::notInstalled: return Brand::red;
    case AgentStatus::Kind::unknown:
    case AgentStatus::Kind::checking: break;
  }
  return SystemColor::secondary;
}

// ProviderRow builds its step views from this list once and later pairs them with a fresh list by
// index, so the count and the order must not depend on the arguments. Steps 2 and 3 are judged
// separately: with installs and a status of notSignedIn, step 2 is done and has no command, while
// step 3 is open with its command and hint. The subscription step is never marked done.
std::vector<StepLine> steps(AgentEngine engine, bool hasInstalls, const AgentStatus& status) {
  const EngineTexts t = texts(engine);
  const bool ready = status.kind() == AgentStatus::Kind::ready;
  StepLine subscribe{1, false, t.subscriptionTitle, true, std::nullopt, std::nullopt};
  StepLine install{2, hasInstalls, "Install " + t.displayName, false,
                   hasInstalls ? std::nullopt : std::optional<std::string>(t.installCommand), std::nullopt};
  StepLine signIn{3, ready, "Sign in", false, std::nullopt, std::nullopt};
  // The sign-in command and its hint come and go together, and only a passed test removes them.
  if (!ready) {
    signIn.command = t.signInCommand;
    signIn.hint = "Signs you in to your " + t.displayName + " account in the browser. Come back and press Test when "
                  "it is done.";
  }
  return {subscribe, install, signIn};
}

}  // namespace ProviderRowRules

// ---- command line ----

CommandLine_::CommandLine_(std::string command, AgentChecks checks, QWidget* parent)
    : QWidget(parent), command_(std::move(command)), checks_(std::move(checks)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* box = new profileui::RoundedPanel(8, SystemColor::quaternary, this);
  auto* boxLayout = new QHBoxLayout(box);
  boxLayout->setContentsMargins(12, 8, 12, 8);
  QFont mono = Theme::font(TextStyle::callout);
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily("monospace");
  auto* text = new QLabel(QString::fromStdString(command_), box);
  text->setFont(mono);
  // Plain text keeps the label from reading characters of the command as markup.
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  boxLayout->addWidget(text);
  box->setMaximumWidth(320);
  row->addWidget(box);
  copyButton_ = new SymbolButton("Copy the command", "doc.on.doc", SymbolButton::Look::plain, this);
  copyButton_->setIconOnly(true);
  copyButton_->setTone(SystemColor::secondary);
  copyButton_->setToolTip("Copy the command");
  connect(copyButton_, &QPushButton::clicked, this, &CommandLine_::copy);
  row->addWidget(copyButton_);
  runButton_ = new SymbolButton("Run in a terminal", "terminal", SymbolButton::Look::standard, this);
  runButton_->setFont(Theme::font(TextStyle::caption));
  connect(runButton_, &QPushButton::clicked, this, &CommandLine_::runInTerminal);
  row->addWidget(runButton_);
  row->addStretch(1);
  column->addLayout(row);
  auto* note = new StyledText(ProviderRowRules::noTerminalText, TextStyle::caption, SystemColor::secondary, this);
  note->setWraps(true);
  // The note starts hidden and appears only once a run fails to start.
  note->hide();
  note_ = note;
  column->addWidget(note_);
}

// ProviderRow::update calls this when the line comes back into view. Without it an old checkmark
// or terminal note would still stand beside the command.
void CommandLine_::reset() {
  didCopy_ = false;
  copyButton_->setSymbol("doc.on.doc");
  note_->hide();
}

// The checkmark has no timer; it stays until reset().
void CommandLine_::copy() {
  if (checks_.copy) checks_.copy(command_);
  didCopy_ = true;
  copyButton_->setSymbol("checkmark");
}

void CommandLine_::runInTerminal() {
  // A missing runInTerminal function counts as a run that did not start, so the note appears then
  // too. A later run that does start hides the note again.
  const bool started = checks_.runInTerminal && checks_.runInTerminal(command_);
  // Without a terminal the command is still here to copy; say so instead of failing silently.
  note_->setVisible(!started);
}

// isVisibleTo(this) looks only at visibility up to this widget, so the answer holds even while the
// window is not on screen.
bool CommandLine_::showsNoTerminalNote() const { return note_->isVisibleTo(this); }

// ---- provider row ----

namespace {

// The engine's logo: a square tile with the engine's initial.
class EngineLogo : public QWidget {
 public:
  EngineLogo(AgentEngine engine, QWidget* parent) : QWidget(parent), engine_(engine) {
    setFixedSize(32, 32);
    // The tile gets no accessible name; the engine's name stands beside it as text in the row.
    setAccessibleName(QString());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 8, 8);
    // The accent tile darkens just enough for its white glyph; on the fg2 tile, light in the
    // dark appearance, the glyph takes the nearest grey that reads.
    const QColor white = Palette::onAccent.resolve(this);
    const QColor fill = engine_ == AgentEngine::claude ? Contrast::readableFill(Palette::accent.resolve(this), white)
                                                       : Brand::fg2.resolve(this);
    painter.fillPath(tile, fill);
    QFont font = Theme::font(TextStyle::headline, QFont::Bold);
    painter.setFont(font);
    // The glyph's colour is derived from the fill, so the fill has to be settled first.
    painter.setPen(Contrast::readableText(white, fill));
    painter.drawText(rect(), Qt::AlignCenter, engine_ == AgentEngine::claude ? "C" : ">_");
  }

 private:
  AgentEngine engine_;
};

// The fixed-size label of a row control (80 by 24 points).
class ControlButton : public QPushButton {
 public:
  ControlButton(const QString& title, std::string symbol, bool isSelected, QWidget* parent)
      : QPushButton(title, parent), symbol_(std::move(symbol)), isSelected_(isSelected) {
    // One size for every control keeps the header steady when one button takes another's place,
    // such as "Set up" and "Hide steps".
    setFixedSize(80, 24);
    setFlat(true);
    setFont(Theme::font(TextStyle::caption, QFont::Medium));
    setCursor(Qt::ArrowCursor);
    setAccessibleName(title);
    if (isSelected_) setAccessibleDescription("selected");
    // Drawn here, not by the style: the focus ring too, in the title's colour.
    FocusRing::attach(this, [](const QWidget& button) { return static_cast<const ControlButton&>(button).tone(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, fill());
    const QColor tone = this->tone();
    const QFontMetrics metrics(font());
    const int symbol = 11;
    const int textWidth = metrics.horizontalAdvance(text());
    const int total = symbol + 4 + textWidth;
    // Symbol, gap and title are centred as one group, with at least 2 points on the left. A title
    // 40 wide gives total 55 and x = 12, so the text starts at 27. A title 70 wide gives total 85,
    // x is held at 2, and the title is elided to 61.
    const int x = std::max(2, (width() - total) / 2);
    ProfileSymbols::draw(painter, symbol_, QRectF(x, (height() - symbol) / 2.0, symbol, symbol), tone);
    painter.setPen(tone);
    painter.drawText(QRect(x + symbol + 4, 0, width() - x - symbol - 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(text(), Qt::ElideRight, width() - x - symbol - 6));
  }

 private:
  // The fill and the title each give way just enough for the title to read.
  QColor fill() const {
    return isSelected_ ? Contrast::readableFill(Palette::accent.resolve(this), Palette::onAccent.resolve(this))
                       : Palette::accent.opacity(0.08).resolve(this);
  }
  // The unselected fill is only 8 percent opaque, so contrast is measured against that fill laid
  // over the surface behind the button, not against the fill alone. tone() calls fill(); fill()
  // must not call tone(), or the two would recurse.
  QColor tone() const {
    return isSelected_ ? Palette::onAccent.resolve(this)
                       : Contrast::readableText(Palette::accentText.resolve(this),
                                                Contrast::over(fill(), Theme::surfaceBehind(this)));
  }

  std::string symbol_;
  bool isSelected_;
};

// The title is also the key by which ProviderRow::press finds a button, so the titles have to stay
// distinct.
QString controlTitle(ProviderRowRules::Control control) {
  switch (control) {
    case ProviderRowRules::Control::test: return "Test";
    case ProviderRowRules::Control::setUp: return "Set up";
    case ProviderRowRules::Control::hideSteps: return "Hide steps";
    case ProviderRowRules::Control::inUse: return "In use";
    case ProviderRowRules::Control::useThis: break;
  }
  return "Use this";
}

}  // namespace

ProviderRow::ProviderRow(AgentEngine engine, Values values, Actions actions, AgentChecks checks, QWidget* parent)
    : QWidget(parent), engine_(engine), actions_(std::move(actions)), checks_(std::move(checks)) {
  using ProviderRowRules::Control;
  // Everything a row can ever show is built here once, including all five control buttons and the
  // commands of steps 2 and 3. Later changes only show, hide or restyle these widgets through
  // update(), so the pointers kept in the members stay valid for the life of the row.
  const auto texts = ProviderRowRules::texts(engine);
  // This is the same colour paintEvent fills the row with; change the two together.
  Theme::setSurface(this, SystemColor::quaternaryFill);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  // Header.
  // No alignment on the rows that hold wrapping text: an aligned layout keeps the height of
  // its size hint, one line, however many lines a long status wraps onto. Their items are
  // aligned one by one instead.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new EngineLogo(engine, this), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(new StyledText(QString::fromStdString(texts.displayName), TextStyle::body, QFont::Medium,
                                   SystemColor::primary, this));
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(4);
  spinner_ = new profileui::Spinner(12, this);
  statusRow->addWidget(spinner_);
  status_ = new StyledText("", TextStyle::caption, SystemColor::secondary, this);
  status_->setWraps(true);
  statusRow->addWidget(status_, 1);
  titles->addLayout(statusRow);
  titles->addStretch(1);
  header->addLayout(titles, 1);
  header->addSpacing(12);
  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  controls->setAlignment(Qt::AlignTop);
  // Each control has its symbol and whether it is drawn as selected. The order of the array is the
  // order from left to right, whereas ProviderRowRules::controls decides only which of them are
  // visible.
  const std::pair<Control, std::pair<const char*, bool>> made[] = {
      {Control::test, {"bolt", false}},       {Control::setUp, {"gearshape", false}},
      {Control::hideSteps, {"chevron.up", false}}, {Control::inUse, {"checkmark", true}},
      {Control::useThis, {"checkmark", false}}};
  for (const auto& [control, look] : made) {
    auto* button = new ControlButton(controlTitle(control), look.first, look.second, this);
    switch (control) {
      // The actions are called without a check for an empty function, so whoever builds a row must
      // set all five of them, as ConnectAgentStep does.
      case Control::test: connect(button, &QPushButton::clicked, this, [this] { actions_.onTest(); }); break;
      case Control::setUp:
      case Control::hideSteps:
        connect(button, &QPushButton::clicked, this, [this] { actions_.onToggleSteps(); });
        break;
      case Control::inUse: break;  // a label, not a button
      case Control::useThis: connect(button, &QPushButton::clicked, this, [this] { actions_.onUse(); }); break;
    }
    controls->addWidget(button);
    controls_[control] = button;
  }
  header->addLayout(controls);
  column->addLayout(header);

  // Version and model.
  versionRow_ = new QWidget(this);
  auto* versionLayout = new QHBoxLayout(versionRow_);
  versionLayout->setContentsMargins(0, 0, 0, 0);
  versionLayout->setSpacing(16);
  versionLayout->setAlignment(Qt::AlignTop);
  auto* versionColumn = new QVBoxLayout;
  versionColumn->setSpacing(4);
  versionColumn->addWidget(new StyledText("Version", TextStyle::caption, SystemColor::secondary, versionRow_));
  auto* versionLine = new QHBoxLayout;
  versionLine->setSpacing(8);
  // Both pickers report through onConfigurationChange, because a new program and a new model each
  // make an earlier test result meaningless.
  versionPicker_ = new VersionPicker(
      engine, [this] { actions_.onConfigurationChange(); }, values.installs, versionRow_);
  versionLine->addWidget(versionPicker_, 1);
  auto* refresh = new SymbolButton("Refresh version", "arrow.clockwise", SymbolButton::Look::plain, versionRow_);
  refresh->setIconOnly(true);
  refresh->setTone(SystemColor::secondary);
  refresh->setToolTip("Refresh version");
  connect(refresh, &QPushButton::clicked, this, [this] { actions_.onRefreshVersion(); });
  versionLine->addWidget(refresh);
  versionColumn->addLayout(versionLine);
  versionLayout->addLayout(versionColumn, 1);
  auto* modelColumn = new QVBoxLayout;
  modelColumn->setSpacing(4);
  modelColumn->addWidget(new StyledText("Model", TextStyle::caption, SystemColor::secondary, versionRow_));
  modelPicker_ = new ModelPicker(engine, false, [this] { actions_.onConfigurationChange(); }, versionRow_);
  modelColumn->addWidget(modelPicker_);
  versionLayout->addLayout(modelColumn, 1);
  column->addWidget(versionRow_);

  // Setup steps.
  divider_ = profileui::divider(Qt::Horizontal, this);
  column->addWidget(divider_);
  steps_ = new QWidget(this);
  auto* stepsLayout = new QVBoxLayout(steps_);
  stepsLayout->setContentsMargins(0, 0, 0, 0);
  stepsLayout->setSpacing(16);
  // The views are made from the state with no installs and status unknown, since that is where
  // steps 2 and 3 both have a command and step 3 has its hint. The dereference of line.hint below
  // depends on it; a ready status here would leave the hint empty.
  const auto lines = ProviderRowRules::steps(engine, false, AgentStatus::unknown());
  for (const auto& line : lines) {
    // The braces set the pointers to null, and update() tests command and hint for null to learn
    // which parts a step has.
    StepView view{};
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    view.marker = new StepMarker(line.number, false, false, steps_);
    row->addWidget(view.marker, 0, Qt::AlignTop);
    auto* detail = new QVBoxLayout;
    detail->setSpacing(8);
    view.title = new StyledText(QString::fromStdString(line.title), TextStyle::callout, SystemColor::primary, steps_);
    detail->addWidget(view.title);
    // The step number picks the content: 1 gets the link to the subscription page, 2 the install
    // command, and 3 the sign-in command with its hint.
    if (line.number == 1) {
      auto* link = new SymbolButton("Get it", "arrow.up.right.square", SymbolButton::Look::plain, steps_);
      link->setTone(Palette::accentText);
      link->setFont(Theme::font(TextStyle::callout));
      connect(link, &QPushButton::clicked, this, [this] {
        if (checks_.openURL) checks_.openURL(engine_.subscriptionURL());
      });
      detail->addWidget(link, 0, Qt::AlignLeft);
      view.link = link;
    } else {
      const std::string command = line.number == 2 ? texts.installCommand : texts.signInCommand;
      view.command = new CommandLine_(command, checks_, steps_);
      detail->addWidget(view.command);
      if (line.number == 3) {
        auto* hint = new StyledText(QString::fromStdString(*line.hint), TextStyle::caption, SystemColor::secondary,
                                    steps_);
        hint->setWraps(true);
        detail->addWidget(hint);
        view.hint = hint;
      }
    }
    row->addLayout(detail, 1);
    stepsLayout->addLayout(row);
    stepViews_.push_back(view);
  }
  column->addWidget(steps_);
  // Hidden before the first update(), so that it finds the steps closed and treats an expanded
  // first state as newly opened.
  steps_->hide();
  divider_->hide();

  update(values);
}

// Brings all widgets in line with one snapshot of values. It may be called again with the same
// values; what the person has done in an open command line, such as a copy, then stays visible.
void ProviderRow::update(const Values& values) {
  using ProviderRowRules::Control;
  // This must be read before values_ and the visibility change, since it describes the row as it
  // was until now.
  const bool wasExpanded = values_.isExpanded && steps_->isVisibleTo(this);
  values_ = values;
  const bool hasInstalls = !values.installs.empty();

  spinner_->setVisible(values.status.kind() == AgentStatus::Kind::checking);
  status_->setText(QString::fromStdString(values.status.summary()));
  status_->setTone(ProviderRowRules::statusTone(values.status));

  const auto shown = ProviderRowRules::controls(hasInstalls, values.status, values.isInUse, values.isExpanded);
  // A control that goes while it has the keyboard focus hands it to the one shown in its place
  // ("Use this" to "In use", "Set up" to "Hide steps"), not to the sheet's next control.
  std::optional<Control> focused;
  for (auto& [control, widget] : controls_) {
    const bool show = std::find(shown.begin(), shown.end(), control) != shown.end();
    // The focus is caught before the widget is hidden, because Qt moves the focus on by itself
    // when a focused widget disappears.
    if (!show && FocusKeeping::hold(widget, this)) focused = control;
    widget->setVisible(show);
  }
  if (focused) {
    const auto partner = [](Control control) {
      switch (control) {
        case Control::setUp: return Control::hideSteps;
        case Control::hideSteps: return Control::setUp;
        case Control::inUse: return Control::useThis;
        case Control::useThis: return Control::inUse;
        case Control::test: break;
      }
      return control;
    };
    // The partner is used only if it is shown now; otherwise the last shown control gets the
    // focus. When "Use this" goes because the installs are gone, "In use" is not there either, and
    // the focus lands on "Set up". Test has no partner and always takes this fallback.
    const Control next = std::find(shown.begin(), shown.end(), partner(*focused)) != shown.end() ? partner(*focused)
                                                                                                   : shown.back();
    // This waits until the loop is through, so that the receiving button is already visible.
    FocusKeeping::handBack(this, controls_[next]);
  }

  versionRow_->setVisible(hasInstalls);
  // With installs the list is passed on every time, as a path or version may differ at the same
  // count. Without them it is passed only when the count changes: going from 2 to 0 empties the
  // picker once. A property not yet set reads as 0, so a row that starts empty skips the call.
  if (versionPicker_->property("shownInstalls").toInt() != static_cast<int>(values.installs.size()) || hasInstalls) {
    versionPicker_->setInstalls(values.installs);
    versionPicker_->setProperty("shownInstalls", static_cast<int>(values.installs.size()));
  }

  divider_->setVisible(values.isExpanded);
  steps_->setVisible(values.isExpanded);
  // Lines and views are paired by index, and the loop stops at the shorter of the two.
  const auto lines = ProviderRowRules::steps(engine_, hasInstalls, values.status);
  for (std::size_t i = 0; i < lines.size() && i < stepViews_.size(); ++i) {
    StepView& view = stepViews_[i];
    const auto& line = lines[i];
    view.marker->set(line.number, line.isDone, false);
    view.title->setTone(line.isDone ? SystemColor::secondary : SystemColor::primary);
    if (view.command != nullptr) {
      // steps_ is already visible at this point, so on reopening a command inside it counts as
      // visible too. wasExpanded catches that case, while the visibility test catches a command
      // that returns while the steps stay open.
      const bool show = line.command.has_value();
      // A command line shown anew (steps reopened, or the command back) starts uncopied.
      if (show && (!view.command->isVisibleTo(this) || !wasExpanded)) view.command->reset();
      view.command->setVisible(show);
    }
    if (view.hint != nullptr) view.hint->setVisible(line.hint.has_value());
  }
  // The class's own update(const Values&) hides the one of QWidget, hence the qualified call. The
  // repaint is needed because the border depends on isInUse.
  QWidget::update();
}

void ProviderRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(shape, SystemColor::quaternaryFill.resolve(this));
  const double width = values_.isInUse ? 2 : 1;
  const AppColor border = values_.isInUse ? Palette::accent : SystemColor::secondary.opacity(0.2);
  painter.setPen(QPen(border.resolve(this), width));
  painter.setBrush(Qt::NoBrush);
  // A stroke is centred on its path, so the path moves in by half the width to keep the border
  // inside the widget. In use, width 2 gives an inset of 1 and a radius of 11; otherwise it is 0.5
  // and 11.5. Either way the outer edge keeps the radius of 12.
  const double half = width / 2;
  painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 12 - half, 12 - half);
}

QString ProviderRow::statusText() const { return status_->text(); }
AppColor ProviderRow::statusTone() const { return status_->tone(); }
bool ProviderRow::showsSpinner() const { return spinner_->isVisibleTo(this); }
bool ProviderRow::showsVersionRow() const { return versionRow_->isVisibleTo(this); }
bool ProviderRow::showsSteps() const { return steps_->isVisibleTo(this); }

// The titles are worked out from the rules and the last values, not read from the buttons, so they
// come in the order of the rules.
std::vector<QString> ProviderRow::controlTitles() const {
  std::vector<QString> out;
  for (auto control : ProviderRowRules::controls(!values_.installs.empty(), values_.status, values_.isInUse,
                                                 values_.isExpanded)) {
    out.push_back(controlTitle(control));
  }
  return out;
}

// Clicks the visible button with this title and returns false when there is none. "In use" has no
// handler, so pressing it returns true and changes nothing. The loop ends right after the click,
// which may itself run update() and change what is visible.
bool ProviderRow::press(const QString& title) {
  for (auto& [control, widget] : controls_) {
    auto* button = static_cast<QPushButton*>(widget);
    if (button->text() == title && button->isVisibleTo(this)) {
      button->click();
      return true;
    }
  }
  return false;
}

// Step 1 has no command line and is skipped. The rest follow step order, so an install command
// comes before the sign-in command; closed steps give an empty list.
std::vector<CommandLine_*> ProviderRow::commandLines() const {
  std::vector<CommandLine_*> out;
  if (!showsSteps()) return out;
  for (const auto& view : stepViews_) {
    if (view.command != nullptr && view.command->isVisibleTo(this)) out.push_back(view.command);
  }
  return out;
}

// One entry per step, in step order. The markers are updated while the steps are closed too, so
// this does not depend on the row being expanded.
std::vector<bool> ProviderRow::stepsDone() const {
  std::vector<bool> out;
  for (const auto& view : stepViews_) out.push_back(view.marker->isDone());
  return out;
}

// ---- the step's state ----

ConnectAgentState::ConnectAgentState(AppModel& model, AgentChecks checks) : model_(&model), checks_(std::move(checks)) {}

// An engine without an entry has not been judged yet and reads as unknown.
AgentStatus ConnectAgentState::status(AgentEngine engine) const {
  auto found = statuses.find(engine);
  return found == statuses.end() ? AgentStatus::unknown() : found->second;
}

// An empty list can mean that discovery found nothing or has not finished. The status tells them
// apart, as checkAll sets notInstalled in the first case.
std::vector<AgentInstall> ConnectAgentState::installsOf(AgentEngine engine) const {
  auto found = installs.find(engine);
  return found == installs.end() ? std::vector<AgentInstall>{} : found->second;
}

// When nothing is stored the choice is "claude". The text is returned as stored, so it need not
// name a known engine, and callers compare or parse it.
std::string ConnectAgentState::engineID() {
  return UserDefaults::standard().string(AgentEngine::engineKey).value_or("claude");
}

namespace {

// Discovery stores the install it found straight into the settings. The row's version
// picker must hear of it now: otherwise it notices the new path only later (the next
// time the window becomes active), takes it for the user's choice and voids a connection
// test that has passed meanwhile.
void announcePathChange(AgentEngine engine, const std::string& pathBefore) {
  // Callers have to read pathBefore before they start discovery, or the two paths would be equal
  // and the change would go unannounced.
  const std::string path = engine.storedPath();
  if (path != pathBefore) PickerSettings::store(engine.pathKey(), path);
}

}  // namespace

void ConnectAgentState::changed() {
  // onChange is empty once the step's widget is gone, while a running task may still hold the
  // state and call this.
  if (onChange) onChange();
}

// Looks for each engine in turn, then tests the chosen one. The shared_ptr is taken by value so
// that the coroutine's frame keeps the state alive across each co_await, even after the view is
// destroyed. A reference would not do that.
QCoro::Task<> ConnectAgentState::checkAll(std::shared_ptr<ConnectAgentState> state) {
  state->isChecking = true;
  state->changed();
  if (state->model_) state->model_->refreshInstalledEngines();
  for (const AgentEngine& engine : AgentEngine::allCases()) {
    const std::string pathBefore = engine.storedPath();
    // The function is copied into the frame and its task is named, so both last through the
    // suspension whatever happens to the state's members.
    auto discover = state->checks_.discover;
    auto pending = discover(engine);
    std::vector<AgentInstall> found = co_await pending;
    announcePathChange(engine, pathBefore);
    state->installs[engine] = found;
    // Finding nothing replaces any earlier status and opens the steps, since installing is what
    // comes next.
    if (found.empty()) {
      state->statuses.insert_or_assign(engine, AgentStatus::notInstalled());
      state->expanded.insert(engine);
    }
    // Reporting inside the loop lets one engine's row fill in while the next is still being looked
    // for.
    state->changed();
  }
  // The test is skipped when the model overrides readiness with true, when the stored id names no
  // known engine, or when the executable cannot be found.
  const bool overridden = state->model_ && state->model_->agentReadyOverride() == std::optional<bool>(true);
  const auto chosen = AgentEngine::fromRaw(engineID());
  if (!overridden && chosen && state->checks_.resolves && state->checks_.resolves(*chosen)) {
    auto testing = test(state, *chosen);
    co_await testing;
  }
  // The flag is cleared only after the test as well, so "Check again" stays disabled through both
  // phases.
  state->isChecking = false;
  state->changed();
}

QCoro::Task<> ConnectAgentState::test(std::shared_ptr<ConnectAgentState> state, AgentEngine engine) {
  // The status goes to checking and the recorded pass is withdrawn before the probe starts, so an
  // old success does not stand while its replacement is pending. insert_or_assign is used because
  // operator[] would need an AgentStatus that can be default constructed.
  state->statuses.insert_or_assign(engine, AgentStatus::checking());
  if (state->model_) state->model_->recordAgentTest(engine, false);
  state->changed();
  const std::string model = engine.storedModel();
  // The configuration is noted before the suspension and compared afterwards. If it differs, the
  // coroutine leaves without touching the status or the record, so a late answer cannot overwrite
  // what configurationChanged() has set in the meantime.
  const std::string tested = AppModel::configuration(engine);
  auto tester = state->checks_.test;
  auto pending = tester(engine, model);
  AgentStatus status = co_await pending;
  // The model or program changed while the test ran: its answer is about neither.
  if (AppModel::configuration(engine) != tested) co_return;
  state->statuses.insert_or_assign(engine, status);
  const bool ready = status.kind() == AgentStatus::Kind::ready;
  // The result is recorded together with the configuration it was obtained for.
  if (state->model_) state->model_->recordAgentTest(engine, tested, status);
  // A failed test opens the steps; a passed one does not close them if they are open.
  if (!ready) state->expanded.insert(engine);
  state->changed();
}

// Repeats discovery for one engine only. Unlike checkAll it leaves the status, the expanded steps
// and isChecking alone, even when nothing is found.
QCoro::Task<> ConnectAgentState::refreshVersion(std::shared_ptr<ConnectAgentState> state, AgentEngine engine) {
  const std::string pathBefore = engine.storedPath();
  auto discover = state->checks_.discover;
  auto pending = discover(engine);
  std::vector<AgentInstall> found = co_await pending;
  announcePathChange(engine, pathBefore);
  state->installs[engine] = found;
  state->changed();
}

// The choice is stored first, because refresh() reads the engine in use from the settings and not
// from this object. The test is then started and its task dropped: a QCoro task starts at once and
// runs on without an owner, and its own shared_ptr keeps the state.
void ConnectAgentState::use(const std::shared_ptr<ConnectAgentState>& state, AgentEngine engine) {
  PickerSettings::store(AgentEngine::engineKey, engine.rawValue());
  if (state->model_) state->model_->recordAgentTest(engine, false);
  state->changed();
  test(state, engine);
}

void ConnectAgentState::toggleSteps(AgentEngine engine) {
  if (expanded.contains(engine)) {
    expanded.erase(engine);
  } else {
    expanded.insert(engine);
  }
  changed();
}

// A test result belongs to one program and model, so a change of either takes the engine back to
// unknown and withdraws the recorded pass. No new test is started here.
void ConnectAgentState::configurationChanged(AgentEngine engine) {
  statuses.insert_or_assign(engine, AgentStatus::unknown());
  if (model_) model_->recordAgentTest(engine, false);
  changed();
}

// ---- the step ----

ConnectAgentStep::ConnectAgentStep(AppModel& model, AgentChecks checks, QWidget* parent)
    : QWidget(parent), model_(model), state_(std::make_shared<ConnectAgentState>(model, std::move(checks))) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(new StyledText("Connect an AI", TextStyle::title2, QFont::DemiBold, SystemColor::primary, this));
  auto* intro = new StyledText(
      "Scoring runs on a subscription you already pay for. Korvani calls the command line tool you are signed in "
      "to, so there is no API key to paste and none is stored.",
      TextStyle::callout, SystemColor::secondary, this);
  intro->setWraps(true);
  layout->addWidget(intro);

  auto* box = new profileui::RoundedPanel(12, SystemColor::quaternary.opacity(0.4), this);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(16, 16, 16, 16);
  boxLayout->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->addWidget(new StyledText("AI agent", TextStyle::headline, SystemColor::primary, box));
  header->addStretch(1);
  checkAgain_ = new SymbolButton("Check again", "arrow.clockwise", SymbolButton::Look::plain, box);
  checkAgain_->setTone(Palette::accentText);
  connect(checkAgain_, &QPushButton::clicked, this, &ConnectAgentStep::checkAll);
  header->addWidget(checkAgain_);
  boxLayout->addLayout(header);

  // The rows' callbacks hold the state weakly, so a row never keeps it alive. Each call locks it
  // first and does nothing when it is gone; the locked pointer is then handed on to the coroutine.
  std::weak_ptr<ConnectAgentState> weak = state_;
  for (const AgentEngine& engine : AgentEngine::allCases()) {
    ProviderRow::Actions actions;
    actions.onUse = [weak, engine] {
      if (auto state = weak.lock()) ConnectAgentState::use(state, engine);
    };
    actions.onTest = [weak, engine] {
      if (auto state = weak.lock()) ConnectAgentState::test(state, engine);
    };
    actions.onToggleSteps = [weak, engine] {
      if (auto state = weak.lock()) state->toggleSteps(engine);
    };
    actions.onRefreshVersion = [weak, engine] {
      if (auto state = weak.lock()) ConnectAgentState::refreshVersion(state, engine);
    };
    actions.onConfigurationChange = [weak, engine] {
      if (auto state = weak.lock()) state->configurationChanged(engine);
    };
    // The row starts with empty values; the refresh() at the end of the constructor fills it in
    // once onChange and the rows are in place.
    auto* row = new ProviderRow(engine, ProviderRow::Values{}, std::move(actions), state_->checks(), box);
    boxLayout->addWidget(row);
    rows_[engine] = row;
  }
  layout->addWidget(box);
  layout->addStretch(1);

  // The state can outlive this widget through a running task, so the callback checks a guarded
  // pointer instead of relying on this.
  QPointer<ConnectAgentStep> guard(this);
  state_->onChange = [guard] {
    if (guard) guard->refresh();
  };
  // The engine in use is kept in the settings, so a change announced there has to redraw the rows
  // even if it did not come from this step.
  connect(&PickerSettings::shared(), &PickerSettings::changed, this, &ConnectAgentStep::refresh);
  refresh();
}

ConnectAgentStep::~ConnectAgentStep() {
  // Tasks still running keep the state and record their results; nothing is shown any more.
  state_->onChange = nullptr;
}

void ConnectAgentStep::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The automatic check runs once per widget. Hiding and showing the step again does not repeat
  // it; that is left to "Check again".
  if (checkedOnShow_) return;
  checkedOnShow_ = true;
  checkAll();
}

void ConnectAgentStep::checkAll() {
  // sender() is the button only when its click led here, so a repeated click during a check is
  // dropped, while the call from showEvent always goes through.
  if (state_->isChecking && sender() == checkAgain_) return;
  ConnectAgentState::checkAll(state_);
}

// Data flows one way here, from the settings and the state into the rows. The engine id is read
// once before the loop so that all rows are compared with the same choice; a stored id that
// matches no engine leaves every row not in use.
void ConnectAgentStep::refresh() {
  const std::string engineID = ConnectAgentState::engineID();
  for (auto& [engine, row] : rows_) {
    ProviderRow::Values values;
    values.status = state_->status(engine);
    values.installs = state_->installsOf(engine);
    values.isInUse = engineID == engine.rawValue();
    values.isExpanded = state_->expanded.contains(engine);
    row->update(values);
  }
  // "Check again" waits for its check disabled: the keyboard waits in the agent box meanwhile,
  // instead of going on to the next control ("Test", where a Space tests again), and comes back.
  FocusKeeping::setEnabled(checkAgain_, !state_->isChecking, checkAgain_->parentWidget());
}

// Returns null for an engine without a row. The row belongs to its Qt parent, so the caller must
// not delete it.
ProviderRow* ConnectAgentStep::row(AgentEngine engine) const {
  auto found = rows_.find(engine);
  return found == rows_.end() ? nullptr : found->second;
}

QPushButton* ConnectAgentStep::checkAgainButton() const { return checkAgain_; }

}  // namespace korvani

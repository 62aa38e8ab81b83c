/*
 * Shows the MCP page of the settings and drives the listener from it. The stored enabled flag
 * decides what is drawn: switching writes the flag, starts or stops the listener, then redraws the
 * client rows from the targets service. The status and token-failure lines are drawn apart from
 * the rows, from the listener's own state, whenever it signals a change. Adding a client goes
 * through the registrar service, whose answer is kept as either an added id or a failure text and
 * shown by the next redraw. Nothing is updated in place among the rows; they are thrown away and
 * built again.
 */
#include "Korvani/Views/Settings/MCPSettings.h"


#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

namespace {

// The one-line text of a client: small monospaced type on a faint rounded fill, cut at
// the tail when it does not fit, selectable.
class SnippetLabel : public QLabel {
 public:
  // The text passed in is kept whole in full_, because the label's own text is replaced by a
  // shortened one as soon as the room is too small.
  SnippetLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(Theme::font(TextStyle::caption).pointSizeF());
    setFont(font);
    setContentsMargins(8, 4, 8, 4);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(40);
    Theme::keepColour(this, QPalette::WindowText, SystemColor::secondary);
    setText(full_);
  }
  const QString& fullText() const { return full_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner block ends this painter before QLabel paints: two painters must not be active on
      // one widget at the same time.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 4, 4);
      painter.fillPath(path, SystemColor::secondary.opacity(0.12).resolve(this));
    }
    QLabel::paintEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const int room = contentsRect().width();
    // Shortened from full_ each time, not from the text now shown, so a label that grows wider
    // gets its cut characters back. The room is the contents rectangle, which already leaves out
    // the 8-pixel side margins.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, room));
  }
  // Both hints give a fixed width, so the length of the text never asks the row for room and
  // setting a new text while resizing does not change the width wanted.
  QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {120, QLabel::sizeHint().height()}; }

 private:
  QString full_;
};

}  // namespace

MCPSettings::StatusLook MCPSettings::statusLook(const MCPListener::State& state, MCPListener::KeyringRefusal keyring) {
  switch (state.kind()) {
    case MCPListener::State::Kind::running:
      // The keyring is looked at only in the running state. A failed listener with a locked
      // keyring therefore shows red and its summary alone, while a running one with a locked
      // keyring shows amber and the added sentence.
      if (keyring == MCPListener::KeyringRefusal::locked) {
        return {"exclamationmark.triangle.fill", Brand::amber,
                state.summary() + " Agents are refused while the keyring is locked: unlock it to let them in."};
      }
      if (keyring == MCPListener::KeyringRefusal::noKeyring) {
        // Nothing to unlock: only a new keyring, or a token from the environment, lets them in.
        return {"exclamationmark.triangle.fill", Brand::amber,
                state.summary() + " Agents are refused because there is no keyring to hold the token: \"Replace "
                                  "token\" below makes one, or set KORVANI_MCP_TOKEN."};
      }
      return {"checkmark.circle.fill", Palette::accentText, state.summary()};
    case MCPListener::State::Kind::failed:
      return {"exclamationmark.triangle.fill", Brand::red, state.summary()};
    case MCPListener::State::Kind::stopped:
      return {"circle", SystemColor::secondary, state.summary()};
    case MCPListener::State::Kind::portTaken:
      return {"exclamationmark.triangle.fill", Brand::red, state.summary()};
  }
  // Each case above returns, so this is reached only by a kind not listed there, which then looks
  // like the stopped state.
  return {"circle", SystemColor::secondary, state.summary()};
}

bool MCPSettings::isEnabledSetting() { return UserDefaults::standard().boolean(enabledKey).value_or(false); }

MCPSettings::MCPSettings(MCPListener& listener, Services services, QWidget* parent)
    : QWidget(parent), listener_(listener), services_(std::move(services)) {
  // Each service left empty gets its real implementation here, one by one, so a caller may replace
  // a single one. All three must be filled before the end of the constructor, as render() may call
  // targets at once.
  if (!services_.targets) services_.targets = [&listener] { return listener.targets(); };
  if (!services_.registrar) {
    services_.registrar = [this](const MCPConnectTarget& target, std::function<void(std::optional<std::string>)> done) {
      // Each add runs on a thread of its own: several may be in flight, the last to end wins.
      auto add = [target](std::stop_token stop) -> std::optional<std::string> {
        try {
          return mcpclients::registerBridge(target, stop);
        } catch (const std::exception& error) {
          // An exception becomes the row's failure text instead of leaving the thread. For a
          // command only the client's name is told and the error's own text is dropped; any other
          // kind of install appends it after the name.
          return target.install.kind == MCPConnectTarget::Install::Kind::command
                     ? target.name + " did not accept the command."
                     : target.name + ": " + error.what();
        }
      };
      offMainThread(this, "mcp-client-add", std::move(add), std::move(done));
    };
  }
  if (!services_.copy) {
    services_.copy = [](const std::string& text) {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
      }
    };
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(this);
  layout->addWidget(page);

  auto* access = page->addSection("Agent access");
  toggle_ = new QCheckBox("Let agents connect while Korvani is open");
  toggle_->setObjectName("mcp-enabled");
  // Set before the signal is connected, so that building the page neither writes the setting nor
  // starts the listener.
  toggle_->setChecked(isEnabledSetting());
  connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { setEndpointEnabled(on); });
  access->addRow(toggle_);
  status_ = new SymbolLabel(QString(), "circle", TextStyle::body, SystemColor::secondary);
  status_->setObjectName("mcp-status");
  status_->setWraps(true);
  access->addLabeledRow("Status", status_);
  connected_ = new SymbolLabel("An agent is connected.", "dot.radiowaves.left.and.right", TextStyle::body,
                               Palette::accentText);
  connected_->setObjectName("mcp-connected");
  access->addRow(connected_);
  auto* note = new ToneLabel(
      "There is no background service. When Korvani is closed nothing answers, and a client is told to open it.",
      TextStyle::caption, SystemColor::secondary);
  note->setWordWrap(true);
  access->addRow(note);

  clients_ = page->addSection("Connect an agent");
  auto* holder = new QWidget;
  // The rows have a holder widget of their own, which render() reaches through the layout's
  // parentWidget() and uses as the bounds for keeping the focus.
  clientRows_ = new QVBoxLayout(holder);
  clientRows_->setContentsMargins(0, 0, 0, 0);
  clientRows_->setSpacing(8);
  clients_->addRow(holder);

  token_ = page->addSection("Token");
  auto* tokenNote = new ToneLabel(
      "The token is what separates your own agent from anything else running on this computer. Replacing it stops "
      "every client that is already set up until you connect it again.",
      TextStyle::caption, SystemColor::secondary);
  tokenNote->setWordWrap(true);
  token_->addRow(tokenNote);
  auto* replace = new QPushButton("Replace token");
  replace->setObjectName("replace-token");
  Theme::keepIcon(replace, [](const QColor& c) { return symbolIcon("arrow.clockwise", c); }, SystemColor::primary);
  // The outcome is not known when rotateToken() returns; it comes with rotationEnded, which runs
  // renderTokenFailure(). The failure label is created further down, which works because the
  // handler reads the member only when clicked.
  connect(replace, &QPushButton::clicked, this, [this] {
    // The last attempt's failure goes; this one's, if any, shows when it ends.
    tokenFailure_->hide();
    listener_.rotateToken();
  });
  auto* replaceRow = new QWidget;
  auto* replaceLayout = new QHBoxLayout(replaceRow);
  replaceLayout->setContentsMargins(0, 0, 0, 0);
  replaceLayout->addWidget(replace);
  replaceLayout->addStretch(1);
  token_->addRow(replaceRow);
  tokenFailure_ = new SymbolLabel(QString(), "exclamationmark.triangle", TextStyle::caption, Brand::red);
  tokenFailure_->setObjectName("token-failure");
  tokenFailure_->setWraps(true);
  token_->addRow(tokenFailure_);
  page->sections()->addStretch(1);

  connect(&listener_, &MCPListener::stateChanged, this, &MCPSettings::renderStatus);
  connect(&listener_, &MCPListener::connectedClientsChanged, this, &MCPSettings::renderStatus);
  connect(&listener_, &MCPListener::keyringRefusalChanged, this, &MCPSettings::renderStatus);
  connect(&listener_, &MCPListener::rotationEnded, this, &MCPSettings::renderTokenFailure);
  // The signals tell only of later changes, so the present state is drawn once by hand.
  renderStatus();
  renderTokenFailure();
  render();
}

MCPSettings::~MCPSettings() = default;

void MCPSettings::setEndpointEnabled(bool on) {
  // Stored first, because render() reads the stored setting and not the switch.
  UserDefaults::standard().set(enabledKey, on);
  {
    // When the call comes from reload() the switch really moves; unblocked, its toggled signal
    // would enter this method again and start or stop the listener twice.
    QSignalBlocker block(toggle_);
    toggle_->setChecked(on);
  }
  if (on) {
    listener_.start();
  } else {
    listener_.stop();
  }
  render();
}

void MCPSettings::reload() {
  const bool on = isEnabledSetting();
  // Compared with the switch, so showing the tab with an unchanged setting neither restarts the
  // listener nor redraws the rows.
  if (on != toggle_->isChecked()) setEndpointEnabled(on);
}

void MCPSettings::showEvent(QShowEvent* event) {
  reload();
  QWidget::showEvent(event);
}

// isHidden() tells whether a section itself was hidden. isVisible() would also be false while the
// whole page is out of sight, for instance behind another tab.
bool MCPSettings::showsClientSections() const { return !clients_->isHidden() && !token_->isHidden(); }

void MCPSettings::add(const MCPConnectTarget& target) {
  QPointer<MCPSettings> self(this);
  // Copied, since the answer may come after this call has returned and the caller's target is
  // gone.
  const std::string id = target.id;
  services_.registrar(target, [this, self, id](std::optional<std::string> failure) {
    if (!self) return;
    if (failure) {
      // At most one of ran_ and failure_ is set. With client A added, a failure for client B
      // clears A's mark too, so A's button reads "Add" again; a success for B moves the mark from
      // A to B.
      ran_.reset();
      failure_ = std::move(failure);
    } else {
      ran_ = id;
      failure_.reset();
    }
    render();
  });
}

void MCPSettings::copy(const MCPConnectTarget& target) { services_.copy(target.text); }

void MCPSettings::renderStatus() {
  const auto look = statusLook(listener_.state(), listener_.keyringRefusal());
  status_->setSymbol(look.symbol);
  // The symbol carries the state's colour; the text stays secondary.
  status_->setTone(look.tone);
  status_->textLabel()->setTone(SystemColor::secondary);
  status_->setText(QString::fromStdString(look.text));
  // One line stands for any number of clients: 1 and 5 look the same, 0 hides it.
  connected_->setVisible(listener_.connectedClients() >= 1);
}

void MCPSettings::renderTokenFailure() {
  const auto& failure = listener_.rotationFailure();
  tokenFailure_->setText(QString::fromStdString(failure.value_or("")));
  tokenFailure_->setVisible(failure.has_value());
}

void MCPSettings::render() {
  // The keyboard's place among the client rows outlives their drawing: without this the focus
  // would go on to another control of the page (the switch, "Replace token"), where the next
  // Space does harm.
  QWidget* rows = clientRows_->parentWidget();
  FocusKeeping::hold(rows, rows, "target");
  const bool enabled = isEnabledSetting();
  // Agent access switched off takes the rows away; the page's switch keeps the keyboard.
  if (!enabled) FocusKeeping::handBack(rows, toggle_);
  clients_->setVisible(enabled);
  token_->setVisible(enabled);

  // takeAt() gives up the layout item but leaves its widget alive under the holder, so both have
  // to be disposed of. This runs before the check below, which leaves no rows behind when access
  // is off.
  while (QLayoutItem* item = clientRows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Deferred because a redraw can begin in the click handler of a button in these very rows,
      // if the registrar answers at once. Hiding it first keeps the old row from showing until
      // then.
      widget->deleteLater();
    }
    delete item;
  }
  // ran_ and failure_ are kept, so switching access on again brings back the "Added" mark or the
  // failure line.
  if (!enabled) return;
  targets_ = services_.targets();
  for (const auto& target : targets_) {
    auto* row = new QWidget;
    row->setObjectName("client-row");
    // rows() reads the id back from this property, and the focus keeping above is given the same
    // property name.
    row->setProperty("target", QString::fromStdString(target.id));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* name = new ToneLabel(QString::fromStdString(target.name), TextStyle::body, SystemColor::primary, row);
    name->setObjectName("client-name");
    name->setFixedWidth(112);
    layout->addWidget(name);
    auto* snippet = new SnippetLabel(QString::fromStdString(target.display()), row);
    snippet->setObjectName("client-text");
    layout->addWidget(snippet, 1);
    auto* copyButton = new QToolButton(row);
    copyButton->setObjectName("client-copy");
    copyButton->setAutoRaise(true);
    Theme::keepIcon(copyButton, [](const QColor& c) { return symbolIcon("document.on.document", c); },
                    SystemColor::primary);
    copyButton->setToolTip("Copy");
    // The handler holds its own copy of the target, as targets_ is replaced on each redraw.
    connect(copyButton, &QToolButton::clicked, this, [this, target] { copy(target); });
    layout->addWidget(copyButton);
    // False for every row while ran_ is empty.
    const bool added = ran_ == target.id;
    auto* addButton = new QPushButton(added ? "Added" : "Add", row);
    addButton->setObjectName("client-add");
    makeProminent(addButton);
    addButton->setEnabled(target.isAvailable() && !added);
    connect(addButton, &QPushButton::clicked, this, [this, target] { add(target); });
    layout->addWidget(addButton);
    clientRows_->addWidget(row);
    // A widget added to a parent already on screen is otherwise shown only later; the focus may be
    // handed to a control in this row just below.
    row->show();
  }
  // The same control of the client's row where it can still be pressed ("Added" cannot), else
  // the row's Copy; when the client went, the page's switch.
  QWidget* again = FocusKeeping::heldFor(rows);
  // After a successful "Add" the held button is found again but disabled; its parent is the row,
  // where Copy is always enabled.
  if (again != nullptr && !again->isEnabled()) again = again->parentWidget()->findChild<QWidget*>("client-copy");
  FocusKeeping::handBack(rows, again != nullptr ? again : toggle_);
  if (failure_) {
    auto* line = new SymbolLabel(QString::fromStdString(*failure_), "exclamationmark.triangle", TextStyle::caption,
                                 Brand::red);
    // Sits in the same layout after the rows, so the next redraw removes it with them; the name
    // lets rows() skip it and failureLabel() find it.
    line->setObjectName("client-failure");
    line->textLabel()->setWordWrap(true);
    clientRows_->addWidget(line);
    line->show();
  }
}

// Reads the widgets and not targets_, so it reports what is shown and is empty while access is
// off.
std::vector<MCPSettings::RowLook> MCPSettings::rows() const {
  std::vector<RowLook> out;
  for (int i = 0; i < clientRows_->count(); ++i) {
    QWidget* row = clientRows_->itemAt(i)->widget();
    if (!row || row->objectName() != "client-row") continue;
    RowLook look;
    look.id = row->property("target").toString().toStdString();
    look.name = row->findChild<QLabel*>("client-name")->text();
    // SnippetLabel has no Q_OBJECT, so it is looked up as a QLabel and cast. The cast holds
    // because render() gives this name to no other type; the full text is returned even when the
    // label shows a cut one.
    look.display = static_cast<SnippetLabel*>(row->findChild<QLabel*>("client-text"))->fullText();
    auto* button = row->findChild<QPushButton*>("client-add");
    look.button = button->text();
    look.buttonEnabled = button->isEnabled();
    out.push_back(std::move(look));
  }
  return out;
}

// Null when the last add did not fail or when access is off, since render() then draws no failure
// line.
ToneLabel* MCPSettings::failureLabel() const {
  for (int i = 0; i < clientRows_->count(); ++i) {
    QWidget* row = clientRows_->itemAt(i)->widget();
    if (row && row->objectName() == "client-failure") return static_cast<SymbolLabel*>(row)->textLabel();
  }
  return nullptr;
}

}  // namespace korvani

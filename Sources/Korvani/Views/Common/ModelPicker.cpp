/*
 * Keeps a model menu and an effort menu in step with one engine's stored settings. A choice or a
 * typed name is written through PickerSettings, whose changed signal comes back to the pickers of
 * that key, the writer included, and makes them read the store again. The model picker also has
 * state of its own: isCustom_ says whether the name field is open, and custom_ keeps the typed
 * text even while a listed model is chosen. Activating the window reads the store too, since a
 * write made past PickerSettings sends no signal.
 */
#include "Korvani/Views/Common/ModelPicker.h"

#include <algorithm>
#include <cctype>

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Korvani/UI/Theme.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

// Joined from two literals because a hex escape takes in the hex digits after it: "\x01custom"
// would be the character 0x1c followed by "ustom".
const std::string ModelPicker::otherIdentifier = std::string("\x01") + "custom";

std::string ModelPicker::stockDefault(AgentEngine engine) { return engine.defaultModel(); }

std::string ModelPicker::defaultIdentifier(AgentEngine engine) {
  return engine == AgentEngine::codex ? engine.defaultModel() : std::string();
}

std::string ModelPicker::defaultLabel(AgentEngine engine) {
  if (engine == AgentEngine::codex) return "Default (" + engine.defaultModel() + ")";
  if (const std::optional<std::string> configured = engine.configuredDefault()) return "Default (" + *configured + ")";
  return "Default";
}

std::vector<FullWidthMenu::Option> ModelPicker::options(AgentEngine engine) {
  std::vector<FullWidthMenu::Option> result{{defaultIdentifier(engine), defaultLabel(engine)}};
  for (const std::string& model : engine.suggestedModels()) {
    // The default already heads the list, so a suggestion equal to it would be a second entry with
    // the same identifier.
    if (model != defaultIdentifier(engine)) result.push_back({model, model});
  }
  result.push_back({otherIdentifier, "Other..."});
  return result;
}

std::string ModelPicker::hint(AgentEngine engine) {
  if (engine == AgentEngine::codex) {
    return "A plan does not include every model. Press Test: Codex says plainly when one is not available on your "
           "account.";
  }
  return "An alias follows the newest model of that family. Default uses whatever Claude Code is set to.";
}

std::string ModelPicker::trimmedBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of blanks alone ends here; substr would throw on npos. Otherwise "  a b\t" gives first 2
  // and last 4, so 3 characters are kept: "a b".
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

ModelPicker::ModelPicker(AgentEngine engine, bool showsHint, std::function<void()> onSelectionChange, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      showsHint_(showsHint),
      onSelectionChange_(std::move(onSelectionChange)),
      menu_(new FullWidthMenu(this)),
      field_(new QLineEdit(this)),
      hint_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(menu_);
  layout->addWidget(field_);
  layout->addWidget(hint_);

  field_->setPlaceholderText(QStringLiteral("Model name"));
  field_->setVisible(false);
  // textEdited comes only from the user's typing, so the setText calls below never store anything.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { editCustom(text); });

  hint_->setText(QString::fromStdString(hint(engine)));
  hint_->setWordWrap(true);
  hint_->setFont(Theme::font(TextStyle::caption));
  hint_->setVisible(showsHint_);
  changeEvent(nullptr);

  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusProxy(menu_);
  // The starting value counts as seen, so onSelectionChange_ runs only for a model that differs
  // from it.
  lastSeen_ = storedModel();
  connect(&PickerSettings::shared(), &PickerSettings::changed, this, [this](const QString& key) {
    if (key.toStdString() == engine_.modelKey()) noticeChange();
  });
  refresh();
}

std::string ModelPicker::storedModel() const { return PickerSettings::read(engine_.modelKey(), stockDefault(engine_)); }

void ModelPicker::appear() {
  if (loaded_) return;
  loaded_ = true;
  // For codex an empty text matches no menu entry, so it is replaced by the model's name. loaded_
  // is already set, so the notice this write causes goes through follow as any later one does.
  if (engine_ == AgentEngine::codex && storedModel().empty()) store(engine_.defaultModel());
  const std::string model = storedModel();
  const std::vector<std::string>& suggested = engine_.suggestedModels();
  if (!model.empty() && std::find(suggested.begin(), suggested.end(), model) == suggested.end()) {
    isCustom_ = true;
    custom_ = model;
    field_->setText(QString::fromStdString(custom_));
  }
  refresh();
}

// The mode is set before storing, because the store's notice runs follow, which judges the write
// by isCustom_. A listed choice leaves custom_ alone, so going back to Other stores the earlier
// name again.
void ModelPicker::choose(const std::string& identifier) {
  if (identifier == otherIdentifier) {
    isCustom_ = true;
    store(custom_);
  } else {
    isCustom_ = false;
    store(identifier);
  }
  refresh();
}

// The field and custom_ keep the blanks as typed and only the stored name loses them: " my-model "
// is stored as "my-model". follow trims before comparing, so it does not rewrite the field during
// typing.
void ModelPicker::editCustom(const QString& text) {
  custom_ = text.toStdString();
  store(trimmedBlanks(custom_));
}

// Compares with the raw setting, not storedModel(), which hides an absent key behind the default.
// An absent key equals no text, so choosing the default then still writes it.
void ModelPicker::store(const std::string& model) {
  // Writing the same text again is no change: nobody is told.
  if (UserDefaults::standard().string(engine_.modelKey()) == std::optional<std::string>(model)) return;
  PickerSettings::store(engine_.modelKey(), model);
}

void ModelPicker::refresh() {
  menu_->update("Model", options(engine_), isCustom_ ? otherIdentifier : storedModel(),
                [this](const std::string& identifier) { choose(identifier); }, true);
  field_->setVisible(isCustom_);
}

void ModelPicker::noticeChange() {
  const std::string stored = storedModel();
  if (loaded_) follow(stored);
  refresh();
  if (stored == lastSeen_) return;
  // Updated before the callback, so a notice arriving while it runs does not report the same model
  // twice.
  lastSeen_ = stored;
  if (onSelectionChange_) onSelectionChange_();
}

void ModelPicker::follow(const std::string& stored) {
  const auto menu = options(engine_);
  const bool listed = std::any_of(menu.begin(), menu.end(), [&](const FullWidthMenu::Option& option) {
    return option.id != otherIdentifier && option.id == stored;
  });
  // This picker's own write, or a choice its menu shows as it is.
  if (isCustom_ ? trimmedBlanks(custom_) == stored : listed) return;
  // Either a listed model replaced the typed name, which closes the field, or an unlisted name was
  // stored elsewhere, which opens the field with that name. A listed name typed here returned
  // above, so the field stays open.
  isCustom_ = !listed;
  if (listed) return;  // the name typed here waits for a return to Other, as after a menu choice
  custom_ = stored;
  field_->setText(QString::fromStdString(custom_));
}

void ModelPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appear();
}

bool ModelPicker::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) noticeChange();
  return QWidget::event(event);
}

// The constructor passes null to colour the hint without a real event, which is why the base class
// is called only for one. The palette set is the label's own, so it causes no further palette
// change here.
void ModelPicker::changeEvent(QEvent* event) {
  if (event == nullptr || event->type() == QEvent::PaletteChange) {
    QPalette palette = hint_->palette();
    palette.setColor(QPalette::WindowText, SystemColor::secondary.resolve(this));
    hint_->setPalette(palette);
  }
  if (event != nullptr) QWidget::changeEvent(event);
}

// ---- EffortPicker ----

std::vector<FullWidthMenu::Option> EffortPicker::options() {
  std::vector<FullWidthMenu::Option> result;
  for (const std::string& level : AgentEngine::effortLevels()) {
    std::string title = level;
    // The cast is needed because toupper is undefined for negative char values. Only the title
    // changes: "low" is shown as "Low" and stored as "low".
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    result.push_back({level, title});
  }
  return result;
}

EffortPicker::EffortPicker(AgentEngine engine, QWidget* parent)
    : QWidget(parent), engine_(engine), button_(new QComboBox(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Effort"), this);
  title->setBuddy(button_);
  layout->addWidget(title);
  layout->addWidget(button_, 1);
  button_->setAccessibleName(QStringLiteral("Effort"));
  for (const FullWidthMenu::Option& option : options()) {
    button_->addItem(QString::fromStdString(option.title), QString::fromStdString(option.id));
  }
  setFocusProxy(button_);
  // activated is sent for the user's choice and not for setCurrentIndex, so refresh never writes
  // back what it has read.
  connect(button_, &QComboBox::activated, this, [this](int index) {
    PickerSettings::store(engine_.effortKey(), button_->itemData(index).toString().toStdString());
  });
  connect(&PickerSettings::shared(), &PickerSettings::changed, this, [this](const QString& key) {
    if (key.toStdString() == engine_.effortKey()) refresh();
  });
  refresh();
}

std::string EffortPicker::storedEffort() const { return PickerSettings::read(engine_.effortKey(), "medium"); }

void EffortPicker::refresh() {
  const QSignalBlocker quiet(button_);
  // A stored value that is none of the levels shows no item.
  button_->setCurrentIndex(button_->findData(QString::fromStdString(storedEffort())));
}

bool EffortPicker::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) refresh();
  return QWidget::event(event);
}

}  // namespace korvani

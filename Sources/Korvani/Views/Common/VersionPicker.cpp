/*
 * Lets the user choose which found install of an agent runs, and keeps pickers of the same setting
 * in step. A choice in the combo box goes through FullWidthMenu::select() to the callback that
 * refresh() installed, which stores the path and announces its key. Pickers listening for that key
 * then run noticeChange(), which refills the menu and reports a path not seen before. The stored
 * path is the shared state, so it is read again on each refresh instead of being kept by the menu.
 */
#include "Korvani/Views/Common/VersionPicker.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>

#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

// ---- PickerSettings ----

PickerSettings& PickerSettings::shared() {
  static PickerSettings* instance = new PickerSettings();  // lives as long as the process
  return *instance;
}

std::string PickerSettings::read(const std::string& key, const std::string& fallback) {
  return UserDefaults::standard().string(key).value_or(fallback);
}

// Writes before it emits, because the connected pickers read the setting back inside the signal.
void PickerSettings::store(const std::string& key, const std::string& value) {
  UserDefaults::standard().set(key, UserDefaults::Value(value));
  emit shared().changed(QString::fromStdString(key));
}

// ---- FullWidthMenu ----

FullWidthMenu::FullWidthMenu(QWidget* parent) : QWidget(parent), button_(new QComboBox(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button_);
  button_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button_->setFixedHeight(fixedHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(fixedHeight);
  setFocusProxy(button_);
  // activated fires for a choice by the user, not for setCurrentIndex(), so update() cannot be
  // mistaken for a pick.
  connect(button_, &QComboBox::activated, this, [this](int index) { select(index); });
}

void FullWidthMenu::update(const std::string& label, const std::vector<Option>& options, const std::string& selection,
                           std::function<void(const std::string&)> onSelect, bool isEnabled) {
  // Taken even when the options are equal, so a later pick runs the newest action.
  onSelect_ = std::move(onSelect);
  if (options != options_) {
    // Filling an empty combo box moves its current index to the first item; blocked, that step
    // stays unseen by listeners.
    const QSignalBlocker quiet(button_);
    button_->clear();
    for (const Option& option : options) {
      button_->addItem(QString::fromStdString(option.title), QString::fromStdString(option.id));
    }
    options_ = options;
    ++rebuilds_;
  }
  for (std::size_t index = 0; index < options_.size(); ++index) {
    if (options_[index].id == selection) {
      const QSignalBlocker quiet(button_);
      button_->setCurrentIndex(static_cast<int>(index));
      break;
    }
  }
  button_->setEnabled(isEnabled);
  button_->setAccessibleName(QString::fromStdString(label));
}

void FullWidthMenu::select(int index) {
  const QVariant identifier = button_->itemData(index);
  // An index without an item yields an invalid QVariant, which the type check drops.
  if (identifier.typeId() == QMetaType::QString && onSelect_) onSelect_(identifier.toString().toStdString());
}

QSize FullWidthMenu::sizeHint() const { return QSize(button_->sizeHint().width(), fixedHeight); }
QSize FullWidthMenu::minimumSizeHint() const { return QSize(button_->minimumSizeHint().width(), fixedHeight); }

// ---- VersionPicker ----

VersionPicker::VersionPicker(AgentEngine engine, std::function<void()> onSelectionChange,
                             std::vector<AgentInstall> installs, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      onSelectionChange_(std::move(onSelectionChange)),
      installs_(std::move(installs)),
      menu_(new FullWidthMenu(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(menu_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusProxy(menu_);
  // The path found at start counts as already seen, so building a picker does not call
  // onSelectionChange_.
  lastSeen_ = storedPath();
  connect(&PickerSettings::shared(), &PickerSettings::changed, this, [this](const QString& key) {
    if (key.toStdString() == engine_.pathKey()) noticeChange();
  });
  refresh();
}

std::string VersionPicker::place(const std::string& path, const std::string& home) {
  if (path.find("/ChatGPT.app/") != std::string::npos) return "ChatGPT app";
  if (path.find("/Claude.app/") != std::string::npos) return "Claude app";
  // On this platform the vendor's desktop app keeps its codex in its install folder.
  const std::string vendorApp = "/opt/ChatGPT/";
  // rfind with position 0 can match only at the start, so this is a prefix test.
  if (path.rfind(vendorApp, 0) == 0) return "ChatGPT app";

  const std::size_t slash = path.rfind('/');
  // "/usr/bin/tool" gives "/usr/bin", "/tool" keeps "/", and a bare "tool" gives an empty folder.
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Only a whole leading folder is the home folder: "/home/ann" is not inside "/home/an".
  if (!base.empty() && base != "/" && folder.rfind(base, 0) == 0 &&
      (folder.size() == base.size() || folder[base.size()] == '/')) {
    // With home "/home/an/", the path "/home/an/bin/tool" becomes "~/bin", and a file directly in
    // the home folder gives "~".
    folder = "~" + folder.substr(base.size());
  }
  return folder;
}

std::string VersionPicker::title(const AgentInstall& install, const std::string& home) {
  return install.version + " \u00B7 " + place(install.path, home);
}

std::vector<FullWidthMenu::Option> VersionPicker::options(const std::vector<AgentInstall>& installs,
                                                          const std::string& home) {
  std::vector<FullWidthMenu::Option> result;
  result.reserve(installs.size());
  for (const AgentInstall& install : installs) result.push_back({install.path, title(install, home)});
  return result;
}

// A stored path that is no longer among the installs falls back to the first one for display; the
// setting itself is not rewritten.
std::optional<AgentInstall> VersionPicker::current(const std::vector<AgentInstall>& installs,
                                                   const std::string& storedPath) {
  for (const AgentInstall& install : installs) {
    if (install.path == storedPath) return install;
  }
  if (installs.empty()) return std::nullopt;
  return installs.front();
}

std::string VersionPicker::storedPath() const { return PickerSettings::read(engine_.pathKey(), ""); }

// Refreshes the menu without calling onSelectionChange_, even if another install is now the one
// shown.
void VersionPicker::setInstalls(std::vector<AgentInstall> installs) {
  installs_ = std::move(installs);
  refresh();
}

void VersionPicker::refresh() {
  const std::optional<AgentInstall> shown = current(installs_, storedPath());
  const std::string key = engine_.pathKey();
  // With fewer than two installs there is nothing to choose, so the menu is disabled. The action
  // holds its own copy of the key.
  menu_->update("Version", options(installs_, folders::home().string()), shown ? shown->path : std::string(),
                [key](const std::string& path) { PickerSettings::store(key, path); }, installs_.size() >= 2);
}

void VersionPicker::noticeChange() {
  const std::string stored = storedPath();
  refresh();
  if (stored == lastSeen_) return;
  // Updated before the callback, so a nested noticeChange() with the same path does not report it
  // twice. Picking the current entry again also ends at the check above.
  lastSeen_ = stored;
  if (onSelectionChange_) onSelectionChange_();
}

bool VersionPicker::event(QEvent* event) {
  // Another writer may have changed the setting while the window was in the background.
  if (event->type() == QEvent::WindowActivate) noticeChange();
  return QWidget::event(event);
}

}  // namespace korvani

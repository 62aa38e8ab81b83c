#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QWidget>

#include "Korvani/Services/Agents/AgentProbe.h"
#include "Korvani/Services/Agents/AgentRunner.h"

class QComboBox;

namespace korvani {

// Tells the pickers on screen that one of them stored a setting, so every picker of the
// same key sees the change at once (the settings store itself sends no notifications).
class PickerSettings : public QObject {
  Q_OBJECT
 public:
  static PickerSettings& shared();

  // The stored text of a key, or `fallback` when the key is absent.
  static std::string read(const std::string& key, const std::string& fallback);
  // Stores the text and announces the key.
  static void store(const std::string& key, const std::string& value);

 signals:
  void changed(const QString& key);
};

// The app's pop-up menu: as wide as it is offered, always 24 points high; lists titled
// options and reports the identifier of the one the user picks.
class FullWidthMenu : public QWidget {
  Q_OBJECT
 public:
  static constexpr int fixedHeight = 24;

  struct Option {
    std::string id;
    std::string title;
    bool operator==(const Option&) const = default;
  };

  explicit FullWidthMenu(QWidget* parent = nullptr);

  // One update: takes the action, rebuilds the items only when the options changed,
  // selects the first option whose id is `selection` (none: the selection stays), then
  // the enabled state and the accessibility label.
  void update(const std::string& label, const std::vector<Option>& options, const std::string& selection,
              std::function<void(const std::string&)> onSelect, bool isEnabled);

  const std::vector<Option>& options() const { return options_; }
  QComboBox* button() const { return button_; }
  // How many times the items were built (for checking that equal updates keep them).
  int rebuildCount() const { return rebuilds_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void select(int index);

  QComboBox* button_;
  std::function<void(const std::string&)> onSelect_;
  std::vector<Option> options_;
  int rebuilds_ = 0;
};

// Chooses which found install of an agent command line runs for one engine; stores the
// chosen executable path under "agentPath.<engine>".
class VersionPicker : public QWidget {
  Q_OBJECT
 public:
  VersionPicker(AgentEngine engine, std::function<void()> onSelectionChange, std::vector<AgentInstall> installs,
                QWidget* parent = nullptr);

  // Where an install lives: "ChatGPT app", "Claude app", or its folder with the home
  // folder written as "~".
  static std::string place(const std::string& path, const std::string& home);
  // "<version> · <place>".
  static std::string title(const AgentInstall& install, const std::string& home);
  static std::vector<FullWidthMenu::Option> options(const std::vector<AgentInstall>& installs,
                                                    const std::string& home);
  // The install whose path is stored, else the first; none without installs.
  static std::optional<AgentInstall> current(const std::vector<AgentInstall>& installs,
                                             const std::string& storedPath);

  void setInstalls(std::vector<AgentInstall> installs);
  void setOnSelectionChange(std::function<void()> action) { onSelectionChange_ = std::move(action); }
  std::string storedPath() const;
  FullWidthMenu* menu() const { return menu_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void refresh();
  void noticeChange();

  AgentEngine engine_;
  std::function<void()> onSelectionChange_;
  std::vector<AgentInstall> installs_;
  std::string lastSeen_;
  FullWidthMenu* menu_;
};

}  // namespace korvani

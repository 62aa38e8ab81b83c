#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Views/Common/VersionPicker.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace korvani {

// The model choice of one engine, stored under "agentModel.<engine>": a menu of the
// default, the suggested models and "Other..." with a field for any other model name.
class ModelPicker : public QWidget {
  Q_OBJECT
 public:
  // The menu identifier of "Other..." (a control character no model name starts with).
  static const std::string otherIdentifier;

  // The model the key stands for while it is absent.
  static std::string stockDefault(AgentEngine engine);
  // The identifier of the Default entry: codex's default model; empty for claude (the
  // claude command line then uses its own default).
  static std::string defaultIdentifier(AgentEngine engine);
  static std::string defaultLabel(AgentEngine engine);
  static std::vector<FullWidthMenu::Option> options(AgentEngine engine);
  static std::string hint(AgentEngine engine);
  // Spaces and tabs removed from both ends.
  static std::string trimmedBlanks(const std::string& text);

  ModelPicker(AgentEngine engine, bool showsHint, std::function<void()> onSelectionChange = [] {},
              QWidget* parent = nullptr);

  // Applies a menu choice by its identifier.
  void choose(const std::string& identifier);
  // What typing in the model-name field does.
  void editCustom(const QString& text);

  std::string storedModel() const;
  bool isCustom() const { return isCustom_; }
  const std::string& custom() const { return custom_; }
  // The one-time adjustment when the picker first appears (run from the first show).
  void appear();

  FullWidthMenu* menu() const { return menu_; }
  QLineEdit* field() const { return field_; }
  QLabel* hintLabel() const { return hint_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void store(const std::string& model);
  void refresh();
  void noticeChange();
  // Shows a model chosen elsewhere (the other window's picker), so that a keystroke in the
  // name field never writes back the name this picker held before.
  void follow(const std::string& stored);

  AgentEngine engine_;
  bool showsHint_;
  std::function<void()> onSelectionChange_;
  bool isCustom_ = false;
  std::string custom_;
  bool loaded_ = false;
  std::string lastSeen_;
  FullWidthMenu* menu_;
  QLineEdit* field_;
  QLabel* hint_;
};

// The reasoning effort of one engine, stored under "agentEffort.<engine>".
class EffortPicker : public QWidget {
  Q_OBJECT
 public:
  // "low", "medium", "high" with their titles "Low", "Medium", "High".
  static std::vector<FullWidthMenu::Option> options();

  explicit EffortPicker(AgentEngine engine, QWidget* parent = nullptr);

  std::string storedEffort() const;
  QComboBox* button() const { return button_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void refresh();

  AgentEngine engine_;
  QComboBox* button_;
};

}  // namespace korvani

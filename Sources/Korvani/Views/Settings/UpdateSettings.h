#pragma once

// The Updates tab: the running version, the automatic daily check, the last check, a
// check on demand with its outcome, and what a check sends.

#include <string>

#include <QWidget>

#include "Korvani/Services/Updates/UpdateChecker.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace korvani {

class SymbolLabel;
class ToneLabel;

class UpdateSettings : public QWidget {
  Q_OBJECT
 public:
  // The last check's date (abbreviated date, short time), or "Not yet".
  static std::string lastChecked(const UpdateChecker& updates);
  // The result line for a state: empty for idle and checking.
  static std::string result(const UpdateChecker::State& state);
  // The web domain a check asks (the release feed's host).
  static std::string feedDomain();
  static std::string privacyNote();

  explicit UpdateSettings(UpdateChecker& updates, QWidget* parent = nullptr);

  QCheckBox* automaticToggle() const { return automatic_; }
  QPushButton* checkButton() const { return check_; }
  QProgressBar* progress() const { return progress_; }
  QString versionText() const;
  QString lastCheckedText() const;
  // The result line as shown; empty when hidden.
  QString resultText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  UpdateChecker& updates_;
  QLabel* version_;
  QCheckBox* automatic_;
  QLabel* last_;
  QPushButton* check_;
  QProgressBar* progress_;
  SymbolLabel* result_;
  ToneLabel* failed_;
};

}  // namespace korvani

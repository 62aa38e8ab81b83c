#pragma once

// The Updates tab: the running version, the automatic daily check, the last check that
// reached the feed and the last that failed since, a check on demand with its outcome, and
// what a check sends.

#include <optional>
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
  // "Failed <date>. <reason>" for the last check when it failed after the last look; none
  // otherwise.
  static std::optional<std::string> lastFailure(const UpdateChecker& updates);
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
  // The "Last try" row as shown; empty when hidden.
  QString lastFailureText() const;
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
  QLabel* failure_;
  QWidget* failureRow_;
  QPushButton* check_;
  QProgressBar* progress_;
  SymbolLabel* result_;
  ToneLabel* failed_;
};

}  // namespace korvani

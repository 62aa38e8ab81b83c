#pragma once

// The run progress sheet: what the current (or last) operation is doing, its counters,
// its phases with their markers, bars and time left, one status line, and the buttons
// that stop it, score what was left, go to the matches or leave it running. It only reads
// the progress; every element follows the progress state and whether the app is busy.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Views/Matches/MatchViewParts.h"

class QLabel;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

class QVariantAnimation;

namespace korvani {

// The texts and rules of the sheet, free of widgets.
namespace ScrapeProgressRules {

// Exactly one phase, and it is the "score" phase: backlog, rescore and single scoring.
bool isScoringOnly(const ScrapeProgressState& state);
// toScore minus scored (absent scored counts as 0), never below 0; none without toScore.
std::optional<int> left(const ScrapeProgressState& state);
std::string title(const ScrapeProgressState& state);
// Shown only while the run works; none for a daily run that is not the first.
std::optional<std::string> explanation(const ScrapeProgressState& state);

struct Tile {
  std::optional<int> value;
  std::string label;
  friend bool operator==(const Tile&, const Tile&) = default;
};
std::vector<Tile> tiles(const ScrapeProgressState& state);
// The digits, or an em dash when absent.
std::string tileValue(const std::optional<int>& value);
// "12 found", "no found".
std::string tileAccessibility(const Tile& tile);

struct StatusLine {
  enum class Kind { none, stopReason, detail };
  Kind kind = Kind::none;
  std::string text;
};
StatusLine statusLine(const ScrapeProgressState& state);

// Whether anything the run read is left to score: the scoring's own count when it began,
// else postings it stored beyond those it scored.
bool leftToScore(const ScrapeProgressState& state);

struct Buttons {
  bool stop = false;
  bool scoreTheRest = false;
  bool seeMatches = false;
  bool runInBackground = false;
};
Buttons buttons(const ScrapeProgressState& state);

// The time left beside a phase: only with an estimate and while the phase is not done.
std::optional<std::string> timeLeft(const ScrapeProgressState::Phase& phase);
// The bar under a phase's title: only while the phase is active and has a fraction.
std::optional<double> bar(const ScrapeProgressState::Phase& phase);

inline constexpr double sheetWidth = 560;

}  // namespace ScrapeProgressRules

// One counter tile: the value (or an em dash) over its label.
class StatTile : public QWidget {
  Q_OBJECT
 public:
  StatTile(std::optional<int> value, const std::string& label, QWidget* parent = nullptr);
  // A larger value counts up to itself from the one shown; any other change shows at once.
  void setValue(std::optional<int> value);
  // The value the tile shows once any counting has ended.
  QString valueText() const;
  // The text drawn at this moment.
  QString shownText() const;
  static constexpr int countingMilliseconds = 400;
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<int> value_;
  std::string labelText_;
  QVariantAnimation* counting_;
  ToneLabel* value_label_;
  ToneLabel* label_;
};

// One phase line: its marker, title (with a bar while active), and time left.
class PhaseRow : public QWidget {
  Q_OBJECT
 public:
  explicit PhaseRow(ScrapeProgressState::Phase phase, QWidget* parent = nullptr);
  const ScrapeProgressState::Phase& phase() const { return phase_; }
  QString title() const;
  // The time-left text shown, empty when none.
  QString timeLeft() const;
  bool showsBar() const;

 private:
  ScrapeProgressState::Phase phase_;
  QLabel* title_;
  QLabel* eta_ = nullptr;
  QProgressBar* bar_ = nullptr;
};

// The sheet's content for one progress.
class ScrapeProgressView : public QWidget {
  Q_OBJECT
 public:
  ScrapeProgressView(AppModel& model, std::shared_ptr<ScrapeProgress> progress, std::function<void()> dismiss,
                     QWidget* parent = nullptr);

  const std::shared_ptr<ScrapeProgress>& progress() const { return progress_; }

  QString title() const;
  QString explanation() const;
  bool showsExplanation() const;
  std::vector<StatTile*> tiles() const;
  std::vector<PhaseRow*> phaseRows() const;
  QString statusText() const;
  QString statusHelp() const;
  // The scroll area the status line lies in: a long stop reason scrolls there, so the sheet
  // fits its screen.
  QScrollArea* statusArea() const { return statusArea_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* scoreRestButton() const { return scoreRest_; }
  QPushButton* seeMatchesButton() const { return seeMatches_; }
  QPushButton* backgroundButton() const { return background_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // What a window manager's title bar may take before the window is shown, and the gap
  // kept to the screen's edges.
  static constexpr int titleBarAllowance = 40;
  static constexpr int screenMargin = 8;

  void refreshFromState();
  void updateBusy();
  // The status line's height: all of its text, or what leaves the sheet inside the screen.
  void fitStatus();
  void setStatusHeight(int height);

  AppModel& model_;
  std::shared_ptr<ScrapeProgress> progress_;
  std::function<void()> dismiss_;
  QPointer<QObject> progressConnection_;

  ToneLabel* title_;
  ToneLabel* explanation_;
  QHBoxLayout* tilesRow_;
  QVBoxLayout* phases_;
  QWidget* phaseHost_;
  QWidget* status_;
  MatchSymbol* statusSymbol_;
  ToneLabel* statusText_;
  QScrollArea* statusArea_;
  QPushButton* stop_;
  QPushButton* scoreRest_;
  QPushButton* seeMatches_;
  QPushButton* background_;
  std::vector<StatTile*> tiles_;
  std::vector<PhaseRow*> rows_;
  std::vector<ScrapeProgressRules::Tile> shownTiles_;
  std::vector<ScrapeProgressState::Phase> shownPhases_;
};

}  // namespace korvani

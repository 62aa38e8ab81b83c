#pragma once

// The sidebar's status foot: the one row at the bottom of the sidebar that says the most
// important thing going on (the run, the next setup step, other busy work, the postings
// waiting for a score), and the rules that choose and word it.

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/MCP/SetupProgress.h"
#endif

class QLabel;
class QVBoxLayout;

namespace korvani {

class MatchSymbol;

namespace SidebarStatusRules {

// `unreadable` stands where the reminder would: the store could not say which setup steps are
// done, and a step named from nothing read would send the user through setup again.
enum class Row { activity, setupReminder, unreadable, busy, agentMissing, waiting };

// The first case that holds: an unfinished run, incomplete setup with a step left, a busy
// coordinator, a verified agent whose program is gone, else the waiting postings (which may
// show nothing).
Row choose(bool hasUnfinishedRun, bool isSetupComplete, const std::optional<SetupProgress::Step>& firstUnfinished,
           bool isBusy, bool agentMissing);

// The setup facts the foot reads: documents waiting to be built play no part.
SetupProgress::Facts facts(bool hasSelectedAgent, const std::shared_ptr<Profile>& firstProfile,
                           const std::vector<std::shared_ptr<SearchQuery>>& searches);

std::string activityHeadline(const ScrapeProgressState& state);
// The progress detail, or "Working".
std::string activityDetail(const ScrapeProgressState& state);
// "AI", "Your profile", "First search".
std::string stepName(SetupProgress::Step step);
std::string stepCount(int done, int total);

bool isPaused(const std::optional<Instant>& resumesAt, Instant now);
std::string unscoredTitle(std::int64_t count);
std::string unscoredDetail(const std::optional<Instant>& resumesAt, const std::string& lastError, Instant now);
std::string unscoredHelp(const std::string& lastError);
std::string unscoredSymbol(const std::optional<Instant>& resumesAt, Instant now);
// The missing agent's row: the runner's own sentence for an agent that is not installed.
std::string missingAgentText(AgentEngine engine);

// The postings that wait for a score: no score, status "new", some text.
FetchDescriptor<Job> waitingDescriptor();

}  // namespace SidebarStatusRules

// One status row: an indicator (a symbol, or a spinner without one), the content, a flexible
// space and a trailing view. A click anywhere outside its buttons runs the row's tap; a row
// with a tap also takes keyboard focus, and Return, Enter or Space run it.
class StatusShell : public QWidget {
  Q_OBJECT
 public:
  StatusShell(std::optional<std::string> symbol, QWidget* content, QWidget* trailing, std::function<void()> tap,
              QWidget* parent = nullptr);
  const std::optional<std::string>& symbol() const { return symbol_; }
  // Another symbol for a row made with one.
  void setSymbol(const std::string& symbol);
  // What a click on the row does (nothing for rows without a tap).
  void tap();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<std::string> symbol_;
  MatchSymbol* symbolView_ = nullptr;
  std::function<void()> tap_;
};

class MatchReader;

// The single status row at the bottom of the sidebar.
class SidebarStatus : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarStatus(AppModel& model, QWidget* parent = nullptr);

  // Chooses the row from the current state and shows it, and counts the postings waiting
  // for a score again when that row is the one to show. The count runs on an ingestion executor;
  // until it answers the row shows the last count known (none at first). A row of the kind
  // already shown is updated in place, so keyboard focus and hover stay on it; a row of
  // another kind takes the keyboard focus the foot had, and a row with nothing to focus (or
  // an empty foot) holds it for the next.
  void refresh();

  // What shows now: none when the foot is empty.
  std::optional<SidebarStatusRules::Row> row() const { return row_; }
  QString firstLine() const;
  QString secondLine() const;
  QString trailingText() const;
  QString help() const;
  std::optional<std::string> symbol() const;
  StatusShell* shell() const { return shell_; }
  // The row's icon button ("Stop" or "Score Now"), when it has one.
  QToolButton* button() const { return button_; }
  // Opens the settings window; the missing agent's row opens it at its AI agent page.
  void setOpenSettings(std::function<void()> open) { openSettings_ = std::move(open); }

 private:
  void observeRun();
  void build();
  // Puts the widgets of a row of this kind in place of the shown one (none: an empty foot).
  void makeRow(std::optional<SidebarStatusRules::Row> kind);
  void recount();
  void counted(std::int64_t count);

  AppModel& model_;
  std::shared_ptr<MatchReader> reader_;
  std::int64_t waiting_ = 0;
  bool counting_ = false;
  bool countAgain_ = false;
  QVBoxLayout* layout_;
  QPointer<StatusShell> shell_;
  QPointer<QLabel> first_;
  QPointer<QLabel> second_;
  QPointer<QLabel> trailing_;
  QPointer<QToolButton> button_;
  std::optional<SidebarStatusRules::Row> row_;
  // The step the setup reminder opens.
  SetupProgress::Step reminderStep_ = SetupProgress::Step::ai;
  // The row the state asked for, shown or not (the waiting row shows only with a count).
  SidebarStatusRules::Row chosen_ = SidebarStatusRules::Row::waiting;
  QMetaObject::Connection runConnection_;
  SaveObservation saves_;
  bool pending_ = false;
  std::function<void()> openSettings_;
};

}  // namespace korvani

#pragma once

// The Matches page's toolbar: the search field, the filter button with its popover and the
// button that starts today's run.

#include <string>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Views/Common/RefusalNote.h"
#include "Korvani/Views/Matches/MatchFilters.h"
#include "Korvani/Views/Matches/MatchListRules.h"
#include "Korvani/Views/Matches/MatchViewParts.h"

class QAction;
class QPushButton;
class QToolButton;

namespace korvani {

// The match search box: every edit goes into the binding at once; a change of the bound
// text from elsewhere reaches the field on the next syncFromBinding(). Return does nothing.
class MatchSearchField : public QLineEdit {
  Q_OBJECT
 public:
  MatchSearchField(ValueBinding<std::string> text, const QString& prompt, QWidget* parent = nullptr);
  // Writes the bound text into the field when the two differ.
  void syncFromBinding();
  void setBinding(ValueBinding<std::string> text) { text_ = std::move(text); }
  // The trailing "Clear" symbol, shown while the field holds text.
  QAction* clearAction() const { return clear_; }

 private:
  ValueBinding<std::string> text_;
  QAction* clear_ = nullptr;
};

// The Matches page's toolbar: the search field, the filter button with its popover and the
// button that starts today's run.
class MatchesToolbar : public QWidget {
  Q_OBJECT
 public:
  explicit MatchesToolbar(AppModel& model, QWidget* parent = nullptr);
  ~MatchesToolbar() override;

  void setPlaces(std::vector<std::string> places);
  void setPortals(std::vector<std::string> portals);
  void setFirstRun(bool isFirstRun) { isFirstRun_ = isFirstRun; }
  bool isFirstRun() const { return isFirstRun_; }

  // Builds a service with the app's clients and starts today's run with the chosen engine
  // ("agentEngine") and its stored model; what stopped it is said under the button.
  void runScrape();

  MatchSearchField* searchField() const { return search_; }
  QToolButton* filterButton() const { return filter_; }
  QPushButton* runButton() const { return run_; }
  // Why the last run the user asked for did not start; hidden while nothing stopped one.
  RefusalNote* runRefusal() const { return runRefusal_; }
  // The symbol the filter button shows now.
  const std::string& filterSymbolName() const { return filterSymbol_; }
  // The popover while it is shown.
  MatchFilterPopover* popover() const { return popover_; }

 private:
  void updateFilterButton();
  void updateRunButton();
  void syncPopover();

  AppModel& model_;
  std::vector<std::string> places_;
  std::vector<std::string> portals_;
  bool isFirstRun_ = true;
  MatchSearchField* search_;
  QToolButton* filter_;
  QPushButton* run_;
  RefusalNote* runRefusal_;
  std::string filterSymbol_;
  QPointer<MatchFilterPopover> popover_;
};

}  // namespace korvani

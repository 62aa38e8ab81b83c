#pragma once

// The small form that sorts and narrows the match list. Every control writes its field of
// the bound filter the moment it changes; there is nothing to apply or cancel.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QFrame>

#include "Korvani/Views/Matches/MatchViewParts.h"
#include "KorvaniKit/Rules/MatchFilter.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QPushButton;
class QToolButton;

namespace korvani {

// The texts of the filter form, free of widgets.
namespace MatchFilterRules {

// "-search" removed, the other dashes as blanks, each word capitalised:
// "west-coast" → "West Coast", "board-search" → "Board".
std::string optionLabel(std::string_view raw);
// The chooser's button text: the all-text when no offered option is chosen, the one
// chosen option's label, or "<n> Chosen".
std::string summary(const std::set<std::string>& selection, const std::vector<std::string>& options,
                    const std::string& all);
// 0 "Any Time", 1 "Today", else "Last <n> Days".
std::string ageTitle(std::int64_t days);
// 0 "Any", else "<n> and Up".
std::string scoreTitle(std::int64_t minimum);
// The chooser rows show only with two or more names to choose from.
bool showsChooser(const std::vector<std::string>& options);
// Reset is possible exactly while the filter is not the default one.
bool canReset(const MatchFilter& filter);

inline constexpr const char* everyPlace = "Every Place";
inline constexpr const char* everyPortal = "Every Portal";
inline constexpr const char* gateHelp = "Include postings a location or language gate ruled out";
inline constexpr double width = 280;
inline constexpr double inset = 16;

}  // namespace MatchFilterRules

// The popover's content. It keeps no state of its own: every control reads the bound
// filter and writes it back at once.
class MatchFilterPopover : public QFrame {
  Q_OBJECT
 public:
  MatchFilterPopover(ValueBinding<MatchFilter> filter, std::vector<std::string> places,
                     std::vector<std::string> portals, QWidget* parent = nullptr);

  // Shows the bound filter's current value in every control.
  void sync();

  // Opens as a popup below `anchor`; `closed` runs once when it closes.
  void popUp(QWidget* anchor, std::function<void()> closed);

  QComboBox* sortPicker() const { return sort_; }
  QComboBox* orderPicker() const { return order_; }
  QComboBox* scorePicker() const { return score_; }
  QComboBox* foundPicker() const { return found_; }
  // Absent (nullptr) when fewer than two names are offered.
  QToolButton* placeChooser() const { return place_; }
  QToolButton* portalChooser() const { return portal_; }
  QCheckBox* gateToggle() const { return gates_; }
  QCheckBox* closedToggle() const { return closed_; }
  QCheckBox* unreachableToggle() const { return unreachable_; }
  QPushButton* resetButton() const { return reset_; }
  // The row labels in order, for tests and tools.
  std::vector<QString> rowLabels() const;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  QToolButton* chooser(const QString& title, const std::vector<std::string>& options,
                       std::set<std::string> MatchFilter::*field, const std::string& all);
  void edit(const std::function<void(MatchFilter&)>& change);

  ValueBinding<MatchFilter> filter_;
  std::vector<std::string> places_;
  std::vector<std::string> portals_;
  QFormLayout* form_;
  QComboBox* sort_;
  QComboBox* order_;
  QComboBox* score_;
  QComboBox* found_;
  QToolButton* place_ = nullptr;
  QToolButton* portal_ = nullptr;
  QCheckBox* gates_;
  QCheckBox* closed_;
  QCheckBox* unreachable_;
  QPushButton* reset_;
  bool syncing_ = false;
  std::function<void()> onClosed_;
};

}  // namespace korvani

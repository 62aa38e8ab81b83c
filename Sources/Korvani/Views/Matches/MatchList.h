#pragma once

// The Matches page's content column: the scored postings that pass the match filter and
// the search text, one row each, with the page's toolbar (search field, filter button and
// popover, today's run) and an explanatory empty state. The list reads the store only
// through its own background reader and keeps the app's selection on a visible row.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/UI/Selection.h"
#include "Korvani/Views/Matches/MatchFilters.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "KorvaniKit/Runtime/SnapshotRefresh.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace korvani {


// The texts and rules of the match list, free of widgets.
namespace MatchListRules {

// What a list load is for: the filter and the search text exactly as typed.
struct Request {
  MatchFilter filter;
  std::string text;
  friend bool operator==(const Request&, const Request&) = default;
};

// The filter differs from the default one, or there is any search text (a blank counts).
bool isNarrowed(const MatchFilter& filter, const std::string& searchText);
// "<n> new today" and "<visible> of <scored> shown", each when it applies, joined by " · ".
std::string subtitle(std::int64_t newToday, std::size_t visibleCount, std::int64_t scoredCount, bool narrowed);
std::string emptyTitle(bool hasJobs, std::int64_t scoredCount, const std::string& searchText);
// With no posting stored, the reason the last run gave for stopping early (`runProblem`)
// replaces the hint, so a run that found nothing says why.
std::string emptyDescription(bool hasJobs, std::int64_t scoredCount, bool narrowed,
                             const std::optional<std::string>& runProblem = std::nullopt);
// The stop reason of a run that has ended; none while it runs or when it stopped for none.
std::optional<std::string> runProblem(const ScrapeProgressState& run);
// The empty state offers "Clear Filters" only when clearing can bring rows back.
bool offersClearFilters(bool narrowed, std::int64_t scoredCount);

// The selection the list wants: none to leave it as it is (no rows, or the selected row
// is visible), else the first visible row.
std::optional<PersistentIdentifier> keptSelection(const std::vector<PersistentIdentifier>& visible,
                                                  const std::optional<PersistentIdentifier>& selection);
std::optional<PersistentIdentifier> keptSelectionAmong(const VisibleMatches& visible,
                                                  const std::optional<PersistentIdentifier>& selection);

// One fact chip of a row.
struct Chip {
  std::string text;
  std::optional<std::string> symbol;
  std::optional<AppColor> tone;  // none: the chip's muted default
};
// Band, vetoed, review, closed, unreachable, deadline: each when it applies, in this order.
std::vector<Chip> rowChips(const MatchListCandidate& job);
// The company, then " · " and the location when there is one.
std::string companyLine(const MatchListCandidate& job);
// The filter button's symbol: filled while the filter narrows (the search text plays no part).
std::string filterSymbol(const MatchFilter& filter);
// Only "codex" picks codex; anything else is claude.
AgentEngine engineFor(const std::string& engineID);

inline constexpr const char* searchPrompt = "Search Matches";
inline constexpr const char* searchHelp = "Find a match by title, company, location, or portal";
inline constexpr const char* filterHelp = "Sort and filter the matches (Ctrl+Alt+F)";
inline constexpr const char* runTitle = "Run Today's Scrape";
inline constexpr const char* runHelp = "Search every portal and score what is new (Ctrl+R)";
inline constexpr double searchFieldWidth = 176;

}  // namespace MatchListRules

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
  // ("agentEngine") and its stored model.
  void runScrape();

  MatchSearchField* searchField() const { return search_; }
  QToolButton* filterButton() const { return filter_; }
  QPushButton* runButton() const { return run_; }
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
  std::string filterSymbol_;
  QPointer<MatchFilterPopover> popover_;
};

// What one row shows: its ring, title, company line and chips, made from its candidate.
struct MatchRowLook {
  QString title;
  QString companyLine;
  std::vector<MatchListRules::Chip> chips;
  std::optional<int> score;
  bool isMuted = false;  // the ring of a vetoed posting
  // The row as assistive technology reads it: title, company line, score and chips.
  QString accessibleText() const;

  static MatchRowLook of(const MatchListCandidate& job);
};

// The visible matches as an item model: one row per candidate, in the snapshot's order.
// It holds the snapshot's rows, never copies of them.
class MatchListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit MatchListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  // New rows; the list shown now, handed out again by the store, changes nothing.
  void setMatches(VisibleMatches matches);
  const VisibleMatches& matches() const { return matches_; }
  const MatchListCandidate& candidate(int row) const { return matches_[static_cast<std::size_t>(row)]; }
  // The row of a posting, or none.
  std::optional<int> rowOf(const PersistentIdentifier& id) const;
  // How many times the rows were replaced since the model was made.
  int resets() const { return resets_; }
  // How many indexes of rows were asked for since the model was made: what a view costs
  // per row it looks at.
  std::int64_t indexesMade() const { return indexesMade_; }

  QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  VisibleMatches matches_;
  int resets_ = 0;
  mutable std::int64_t indexesMade_ = 0;
};

// Paints one match row: the row look of the app's selection, the score ring, up to two
// lines of title, the company line and the chips, wrapped into further lines when they do
// not fit. Every colour is resolved from the view's palette while painting, so appearance
// switches show at once.
class MatchRowDelegate : public RowSelectionDelegate {
  Q_OBJECT
 public:
  MatchRowDelegate(QAbstractItemView* view, const MatchListModel& model, std::function<bool(const QModelIndex&)> isSelected);

  // A row's height with two title lines, the company line and one line of chips.
  static int rowHeight();
  // The same with `chipLines` lines of chips.
  static int rowHeight(int chipLines);
  // The width the title, company line and chips have in a row this wide.
  static double textWidth(double rowWidth);
  // The lines of chips every row is given at this row width: as many as the most chips a
  // row the filter lets through can show take there, so no chip is dropped and all rows
  // keep one height (the list lays out and paints only the rows on screen).
  int chipLines(int rowWidth) const;
  // The filter of the rows shown: which chips they can have.
  void setFilter(const MatchFilter& filter);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // How many rows were painted since the delegate was made.
  int rowsPainted() const { return rowsPainted_; }

 private:
  const MatchListModel& model_;
  std::function<bool(const QModelIndex&)> isSelected_;
  mutable int rowsPainted_ = 0;
  QPointer<QAbstractItemView> view_;
  MatchFilter filter_;
  mutable std::vector<double> widestChips_;
  // What painting works out again for every row on screen, kept by what it depends on: the
  // readable tone of a text on a fill, and each score ring as drawn (its colours, its offset
  // within a pixel and the screen's pixel ratio are in its key).
  mutable std::map<std::pair<QRgb, QRgb>, QColor> readable_;
  mutable std::map<QString, QPixmap> rings_;
  QColor readableOn(const QColor& tone, const QColor& fill) const;
};

// The rows' scroll bar, repainted only when what it shows changes. A new list of many rows
// leaves its handle at its least length at the same place, yet Qt repaints the whole bar at
// every change of range or value, and a bar as tall as the list is filled in stripes handed
// to a thread pool that the painting waits for: on a busy machine, the most of a keystroke's
// time on the GUI thread.
class MatchRowsScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;
  // How many changes of range, steps or value asked for a repaint since the bar was made.
  int repaintsAsked() const { return repaintsAsked_; }

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the bar's paint depends on that a change of range or value can move: the handle's
  // place, and which ends it is at (their arrows are drawn disabled there).
  struct Look {
    QRect handle;
    bool atMinimum;
    bool atMaximum;
    bool operator==(const Look&) const = default;
  };
  Look look() const;

  std::optional<Look> painted_;
  int repaintsAsked_ = 0;
};

// The visible matches with single selection bound to the app's selection: a list view over
// the model that paints only the rows on screen, all of one height. Clicks and the keys
// of the list (arrows, page up and down, home, end) move the bound selection; the owner
// calls followSelection() when the selection changes elsewhere. New rows keep the user's
// place: only a selection change or a new request scrolls to the selected row.
//
// Every row has the height the delegate gives for the chip lines at the list's width, so
// a row's place is arithmetic: laying out, painting, hit-testing, scrolling and moving the
// cursor cost the same for ten rows as for a million. QListView's own layout would visit
// every row after each new list; it never runs here. The view stays a QListView, so
// assistive technology reads it as a list.
class MatchRows : public QListView {
  Q_OBJECT
 public:
  using Selection = std::optional<PersistentIdentifier>;

  explicit MatchRows(ValueBinding<Selection> selection, QWidget* parent = nullptr);

  // Whether new rows bring the selected row into view, or keep the rows on screen where
  // they are (a reload after a save).
  enum class Scroll { toSelection, keepPlace };
  void setJobs(const VisibleMatches& jobs, Scroll scroll = Scroll::toSelection);
  // The filter the rows were chosen by: the row height leaves room for the chips they can have.
  void setFilter(const MatchFilter& filter);
  int count() const { return matches_->rowCount(); }
  const MatchListCandidate& job(int row) const { return matches_->candidate(row); }
  MatchRowLook rowLook(int row) const { return MatchRowLook::of(job(row)); }
  // Whether the row draws the selected look (the app's selection is its posting).
  bool isRowSelected(int row) const;
  QRect rowRect(int row) const { return visualRect(matches_->index(row)); }
  MatchListModel* matchModel() const { return matches_; }
  MatchRowDelegate* rowDelegate() const { return delegate_; }
  MatchRowsScrollBar* rowsScrollBar() const { return static_cast<MatchRowsScrollBar*>(verticalScrollBar()); }
  // Shows the bound selection: its row becomes current and, unless told otherwise, is
  // scrolled into view.
  void followSelection(Scroll scroll = Scroll::toSelection);

  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  QSize viewportSizeHint() const override;

 private:
  void followChipLines();
  // Works out the chip lines and the row height at the viewport's width; whether they changed.
  bool measureRows();
  // The row at this height of the content (0 at the first row's top), or -1 outside the rows.
  int rowAtContentY(int y) const;
  // The height every row has now.
  int rowHeight() const { return rowHeight_; }
  ValueBinding<Selection> selection_;
  MatchListModel* matches_ = nullptr;
  MatchRowDelegate* delegate_ = nullptr;
  bool following_ = false;
  int chipLines_ = 1;
  int rowHeight_ = 0;
  // The row under the pointer, as QAbstractItemView tracks it for its paint.
  QPersistentModelIndex hover_;
};

// The content column of the Matches page.
class MatchesList : public QWidget {
  Q_OBJECT
 public:
  using Refresh = SnapshotRefresh<MatchListRules::Request, MatchListSnapshot>;

  explicit MatchesList(AppModel& model, QWidget* parent = nullptr);
  // The list reading through `reader`, made for the model's container.
  MatchesList(AppModel& model, std::shared_ptr<MatchReader> reader, QWidget* parent = nullptr);
  ~MatchesList() override;

  // Points the refresher at the current filter and search text (and loads).
  void configureRefresh();
  bool isNarrowed() const;
  void keepSelection();
  // Stops the list from acting on the app state: for a list on its way out, which would
  // otherwise still move the selection until it is deleted.
  void retire();
  bool isRetired() const { return retired_; }
  std::string emptyTitle(std::int64_t scoredCount) const;
  std::string emptyDescription(std::int64_t scoredCount) const;

  const MatchListSnapshot& snapshot() const { return refresh_->value(); }
  const std::shared_ptr<Refresh>& refresh() const { return refresh_; }
  std::string title() const { return "Matches"; }
  std::string subtitle() const;
  bool showsEmptyState() const;
  MatchPlaceholder* emptyState() const { return empty_; }
  MatchesToolbar* toolbar() const { return toolbar_; }
  MatchRows* rows() const { return rows_; }
  // How many loads this list started (each after its debounce).
  int loadsStarted() const { return loadsStarted_; }
  // The list's reader.
  const std::shared_ptr<MatchReader>& reader() const { return reader_; }
  // How many times the reader read the store, whole or the changed postings by id.
  int storeReads() const;
  // When the list asked for its first load, and when that load's rows came in on the main
  // thread: what a first read is dated by.
  using Moment = std::chrono::steady_clock::time_point;
  std::optional<Moment> firstLoadAsked() const { return firstLoadAsked_; }
  std::optional<Moment> firstLoadArrived() const { return firstLoadArrived_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void snapshotChanged();
  void errorChanged();
  void updateEmptyState();

  AppModel& model_;
  std::shared_ptr<Refresh> refresh_;
  std::shared_ptr<MatchReader> reader_;
  bool retired_ = false;
  int observer_ = -1;
  std::optional<std::string> lastError_;
  int loadsStarted_ = 0;
  std::optional<Moment> firstLoadAsked_;
  std::optional<Moment> firstLoadArrived_;
  bool shown_ = false;
  // The request of the rows shown: a reload for the same one keeps the list's scroll place.
  std::optional<MatchListRules::Request> shownRequest_;
  SaveObservation saves_;
  QMetaObject::Connection runState_;

  MatchesToolbar* toolbar_;
  QLabel* title_;
  QLabel* subtitle_;
  MatchRows* rows_;
  MatchPlaceholder* empty_;
  QStackedLayout* stack_;
};

}  // namespace korvani

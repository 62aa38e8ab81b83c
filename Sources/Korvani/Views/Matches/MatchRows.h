#pragma once

// The rows engine of the match list: a list view whose rows all have one height, so it lays
// out, paints, hit-tests and scrolls only what is on screen, and its scroll bar.

#include <optional>

#include <QListView>
#include <QScrollBar>

#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/MatchListData.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Views/Matches/MatchRowDelegate.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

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
  // The reading place a resize kept: the row at the top, how far into it (a share of its
  // height), and the offset and row height it gave.
  struct Place {
    int row = 0;
    double into = 0;
    int offset = 0;
    int height = 0;
  };
  std::optional<Place> place_;
};

}  // namespace korvani

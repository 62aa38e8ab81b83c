#include "Korvani/Views/Matches/MatchRows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include <QAccessible>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOption>

namespace korvani {

void MatchRowsScrollBar::sliderChange(SliderChange change) {
  if (change != SliderOrientationChange && painted_ && *painted_ == look()) return;
  ++repaintsAsked_;
  QScrollBar::sliderChange(change);
}

void MatchRowsScrollBar::paintEvent(QPaintEvent* event) {
  painted_ = look();
  QScrollBar::paintEvent(event);
}

MatchRowsScrollBar::Look MatchRowsScrollBar::look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          value() == minimum(), value() == maximum()};
}

MatchRows::MatchRows(ValueBinding<Selection> selection, QWidget* parent)
    : QListView(parent), selection_(std::move(selection)) {
  // Its own bar in place of the view's: the view's handlers of the bar are connected anew.
  auto* bar = new MatchRowsScrollBar(Qt::Vertical);
  setVerticalScrollBar(bar);
  connect(bar, &QScrollBar::actionTriggered, this, &MatchRows::verticalScrollbarAction);
  connect(bar, &QScrollBar::valueChanged, this, &MatchRows::verticalScrollbarValueChanged);
  // The model and the delegate first: the settings below already lay out.
  matches_ = new MatchListModel(this);
  setModel(matches_);
  const MatchListModel* matches = matches_;
  auto current = selection_.get;
  delegate_ = new MatchRowDelegate(this, *matches_, [current, matches](const QModelIndex& index) {
    const auto selection = current();
    return selection && index.isValid() && index.row() < matches->rowCount() &&
           matches->candidate(index.row()).id == *selection;
  });
  setItemDelegate(delegate_);
  setObjectName("match-rows");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setFocusPolicy(Qt::StrongFocus);
  setViewportMargins(0, 4, 0, 4);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  measureRows();
  // The row look shows the app's selection; the view's own highlight is never drawn.
  NativeSelectionOff::apply(viewport());
}

void MatchRows::setJobs(const VisibleMatches& jobs, Scroll scroll) {
  // The same list handed out again: nothing changed, not even where the user scrolled to.
  if (jobs.isSameList(matches_->matches())) return;
  if (scroll == Scroll::toSelection) {
    matches_->setMatches(jobs);
    followSelection();
    return;
  }
  // Keep the row at the top of the viewport where it is, so rows added or removed above
  // it do not move what the user reads; without that row, keep the scroll offset.
  const int offset = verticalScrollBar()->value();
  const QModelIndex top = indexAt(QPoint(1, 1));
  const std::optional<PersistentIdentifier> topID =
      top.isValid() ? std::optional(matches_->candidate(top.row()).id) : std::nullopt;
  const int topY = top.isValid() ? visualRect(top).top() : 0;
  matches_->setMatches(jobs);
  followSelection(Scroll::keepPlace);
  // The scroll range follows the new rows only once they are laid out.
  executeDelayedItemsLayout();
  int target = offset;
  if (const auto row = topID ? matches_->rowOf(*topID) : std::nullopt) {
    target = offset + visualRect(matches_->index(*row)).top() - topY;
  }
  verticalScrollBar()->setValue(target);
}

void MatchRows::resizeEvent(QResizeEvent* event) {
  // The row at the top stays there, as far into it as before: the width sets the lines of
  // chips and so every row's height, and the offset in pixels would land on another row.
  // The place noted at the last resize is kept while the user has not scrolled since, so a
  // resize in several steps does not round it away.
  const int before = rowHeight();
  const int offset = verticalOffset();
  Place place;
  if (place_ && place_->offset == offset && place_->height == before) {
    place = *place_;
  } else if (before > 0) {
    place = {offset / before, static_cast<double>(offset % before) / before, offset, before};
  }
  // First, so a new row height is laid out once instead of after a pass with the old one.
  const bool changed = measureRows();
  QListView::resizeEvent(event);
  if (!changed) return;
  scheduleDelayedItemsLayout();
  if (before <= 0 || rowHeight() <= 0) return;
  // The range for the new height now, so the place is not clamped to the old one.
  updateGeometries();
  const std::int64_t value = static_cast<std::int64_t>(place.row) * rowHeight() + std::lround(place.into * rowHeight());
  verticalScrollBar()->setValue(static_cast<int>(std::min<std::int64_t>(value, INT_MAX)));
  place_ = Place{place.row, place.into, verticalOffset(), rowHeight()};
}

void MatchRows::setFilter(const MatchFilter& filter) {
  delegate_->setFilter(filter);
  followChipLines();
}

bool MatchRows::measureRows() {
  const int lines = delegate_->chipLines(viewport()->width());
  const int height = MatchRowDelegate::rowHeight(lines);
  const bool changed = lines != chipLines_ || height != rowHeight_;
  chipLines_ = lines;
  rowHeight_ = height;
  return changed;
}

void MatchRows::followChipLines() {
  // Another number of chip lines changes every row's height.
  if (measureRows()) scheduleDelayedItemsLayout();
}

bool MatchRows::isRowSelected(int row) const {
  const auto selection = selection_.get();
  return selection && row >= 0 && row < count() && job(row).id == *selection;
}

void MatchRows::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // QListView's own version names the row to assistive technology by its place in the
  // layout it keeps, which this view never makes; the row number is that place here.
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(current.row());
    QAccessible::updateAccessibility(&focus);
  }
  QAbstractItemView::currentChanged(current, previous);
  if (following_ || !current.isValid() || current.row() >= count()) return;
  selection_.set(job(current.row()).id);
}

void MatchRows::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  if (QAccessible::isActive()) {
    const std::pair<const QItemSelection*, QAccessible::Event> changes[] = {{&selected, QAccessible::SelectionAdd},
                                                                           {&deselected, QAccessible::SelectionRemove}};
    for (const auto& [ranges, type] : changes) {
      if (ranges->isEmpty() || !ranges->first().isValid()) continue;
      QAccessibleEvent event(this, type);
      event.setChild(ranges->first().top());
      QAccessible::updateAccessibility(&event);
    }
  }
  QAbstractItemView::selectionChanged(selected, deselected);
}

int MatchRows::rowAtContentY(int y) const {
  const int height = rowHeight();
  if (height <= 0 || y < 0) return -1;
  const int row = y / height;
  return row < count() ? row : -1;
}

QRect MatchRows::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != matches_ || index.column() != 0 || index.row() >= count()) return {};
  const int height = rowHeight();
  return QRect(-horizontalOffset(), index.row() * height - verticalOffset(), viewport()->width(), height);
}

QModelIndex MatchRows::indexAt(const QPoint& point) const {
  if (point.x() < 0 || point.x() >= viewport()->width()) return {};
  const int row = rowAtContentY(point.y() + verticalOffset());
  return row < 0 ? QModelIndex() : matches_->index(row);
}

int MatchRows::horizontalOffset() const {
  // The rows are as wide as the viewport: nothing scrolls sideways.
  return 0;
}

int MatchRows::verticalOffset() const { return verticalScrollBar()->value(); }

void MatchRows::doItemsLayout() {
  // In place of QListView's layout of every row: the rows' height (fonts may have changed),
  // the scroll range and a repaint.
  measureRows();
  QAbstractItemView::doItemsLayout();
}

void MatchRows::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  horizontalScrollBar()->setRange(0, 0);
  if (geometry().isEmpty() || count() <= 0 || rowHeight() <= 0) {
    bar->setRange(0, 0);
  } else {
    const std::int64_t content = static_cast<std::int64_t>(count()) * rowHeight();
    bar->setSingleStep(rowHeight());
    bar->setPageStep(viewport()->height());
    bar->setRange(0, static_cast<int>(std::clamp<std::int64_t>(content - viewport()->height(), 0, INT_MAX)));
  }
  QAbstractItemView::updateGeometries();
}

QSize MatchRows::viewportSizeHint() const {
  return QSize(viewport()->width(),
               static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(count()) * rowHeight(), INT_MAX)));
}

void MatchRows::scrollContentsBy(int dx, int dy) { viewport()->scroll(isRightToLeft() ? -dx : dx, dy); }

void MatchRows::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != matches_ || index.column() != 0 || index.row() >= count()) return;
  // The scroll range must already hold new rows.
  executeDelayedItemsLayout();
  const QRect rect = visualRect(index);
  const QRect area = viewport()->rect();
  if (hint == EnsureVisible && area.contains(rect)) {
    viewport()->update(rect);
    return;
  }
  const bool above = hint == EnsureVisible && rect.top() < area.top();
  const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
  int value = verticalScrollBar()->value();
  if (hint == PositionAtTop || above) {
    value += rect.top();
  } else if (hint == PositionAtBottom || below) {
    value += std::min(rect.top(), rect.bottom() - area.height() + 1);
  } else if (hint == PositionAtCenter) {
    value += rect.top() - (area.height() - rect.height()) / 2;
  }
  verticalScrollBar()->setValue(value);
}

QModelIndex MatchRows::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = count();
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return rows > 0 ? matches_->index(0) : QModelIndex();
  const int height = rowHeight();
  if (height <= 0) return matches_->index(0);
  // As QListView moves: a band one row high steps up or down a row at a time from where
  // the key puts it until it meets a row other than the current one; of the rows it meets,
  // the nearest to the current one wins.
  const int row = current.row();
  const std::int64_t content = static_cast<std::int64_t>(rows) * height;
  const int viewHeight = viewport()->height();
  auto nearestIn = [row, height, rows](std::int64_t top, std::int64_t bottom) {
    const int first = static_cast<int>(std::max<std::int64_t>(top, 0) / height);
    const int last = static_cast<int>(std::min<std::int64_t>(bottom / height, rows - 1));
    if (first > last || (first == row && last == row)) return -1;
    if (last < row) return last;
    if (first > row) return first;
    return row - 1 >= first ? row - 1 : row + 1;
  };
  std::int64_t top = static_cast<std::int64_t>(row) * height;
  switch (action) {
    case MoveHome: return matches_->index(0);
    case MoveEnd: return matches_->index(rows - 1);
    case MoveLeft:
    case MoveRight: return current;
    case MovePageUp:
      // A page less than two rows high still moves a row.
      top = std::max<std::int64_t>(std::min<std::int64_t>(top - viewHeight + 2 * height, top), height);
      [[fallthrough]];
    case MovePrevious:
    case MoveUp:
      for (;;) {
        top -= height;
        if (top + height - 1 <= 0) return current;
        if (const int found = nearestIn(top, top + height - 1); found >= 0) return matches_->index(found);
      }
    case MovePageDown:
      top = std::max<std::int64_t>(top + viewHeight - 2 * height, top);
      if (top + height - 1 > content - height) top = content - 2 * height + 1;
      [[fallthrough]];
    case MoveNext:
    case MoveDown:
      for (;;) {
        top += height;
        if (top >= content) return current;
        if (const int found = nearestIn(top, std::min(top + height - 1, content)); found >= 0) {
          return matches_->index(found);
        }
      }
  }
  return current;
}

void MatchRows::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (!selectionModel()) return;
  QItemSelection selection;
  const int top = rowAtContentY(rect.top() + verticalOffset());
  const int bottom = rect.height() == 1 ? top : rowAtContentY(rect.bottom() + verticalOffset());
  if (top >= 0 && bottom >= 0) selection.select(matches_->index(std::min(top, bottom)), matches_->index(std::max(top, bottom)));
  selectionModel()->select(selection, command);
}

QRegion MatchRows::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect area = viewport()->rect();
  for (const auto& range : selection) {
    if (!range.isValid() || range.model() != matches_ || range.parent().isValid()) continue;
    const QRect rect = visualRect(matches_->index(range.top())).united(visualRect(matches_->index(range.bottom())));
    if (area.intersects(rect)) region += rect.intersected(area);
  }
  return region;
}

void MatchRows::mousePressEvent(QMouseEvent* event) {
  // A press would also scroll to the pressed row once the double-click time has passed, a
  // timer QListView stops when the user scrolls meanwhile and that cannot be reached here.
  // The pressed row becomes the selection, which scrolls to it at once.
  const bool autoScrolls = hasAutoScroll();
  setAutoScroll(false);
  QListView::mousePressEvent(event);
  setAutoScroll(autoScrolls);
}

bool MatchRows::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: hover_ = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()); break;
    case QEvent::HoverLeave: hover_ = QPersistentModelIndex(); break;
    default: break;
  }
  return QListView::viewportEvent(event);
}

void MatchRows::paintEvent(QPaintEvent* event) {
  executeDelayedItemsLayout();
  const int height = rowHeight();
  if (height <= 0 || count() == 0) return;
  // Only the rows the damaged area meets, each with the options and states QListView gives.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int first = rowAtContentY(std::max(0, area.top() + verticalOffset()));
  if (first < 0) return;
  const int bottom = rowAtContentY(area.bottom() + verticalOffset());
  const int last = bottom < 0 ? count() - 1 : bottom;
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selections = selectionModel();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QStyle::State state = option.state;
  const bool enabled = (state & QStyle::State_Enabled) != 0;
  const bool editing = this->state() == EditingState;
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = matches_->index(row);
    option.rect = visualRect(index);
    option.state = state;
    if (selections && selections->isSelected(index)) option.state |= QStyle::State_Selected;
    if (enabled) {
      QPalette::ColorGroup group = QPalette::Normal;
      if (!(matches_->flags(index) & Qt::ItemIsEnabled)) {
        option.state &= ~QStyle::State_Enabled;
        group = QPalette::Disabled;
      }
      option.palette.setCurrentColorGroup(group);
    }
    if (focus && current == index) {
      option.state |= QStyle::State_HasFocus;
      if (editing) option.state |= QStyle::State_Editing;
    }
    if (index == hover_) {
      option.state |= QStyle::State_MouseOver;
    } else {
      option.state &= ~QStyle::State_MouseOver;
    }
    itemDelegateForIndex(index)->paint(&painter, option, index);
  }
}

void MatchRows::followSelection(Scroll scroll) {
  const auto selection = selection_.get();
  const auto row = selection ? matches_->rowOf(*selection) : std::nullopt;
  following_ = true;
  if (row) {
    const QModelIndex index = matches_->index(*row);
    // A new current row scrolls to itself unless auto-scrolling is off.
    const bool autoScrolls = hasAutoScroll();
    if (scroll == Scroll::keepPlace) setAutoScroll(false);
    if (currentIndex() != index) setCurrentIndex(index);
    setAutoScroll(autoScrolls);
    if (scroll == Scroll::toSelection) scrollTo(index);
  } else {
    setCurrentIndex(QModelIndex());
  }
  following_ = false;
  viewport()->update();
}
}  // namespace korvani

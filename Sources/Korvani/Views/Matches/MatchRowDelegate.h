#pragma once

// One match row: what it shows (`MatchRowLook`), the visible matches as an item model
// (`MatchListModel`) and the delegate that paints a row (`MatchRowDelegate`).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QPixmap>
#include <QPointer>

#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/MatchListData.h"
#include "Korvani/UI/Selection.h"
#include "Korvani/Views/Matches/MatchListRules.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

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

}  // namespace korvani

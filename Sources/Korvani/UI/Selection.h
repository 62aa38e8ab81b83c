#pragma once

#include <optional>

#include <functional>
#include <vector>

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include "Korvani/UI/Brand.h"

class QAbstractItemView;
class QPainter;
class QVariantAnimation;

namespace korvani {

// The app's own row look for lists: a rounded, inset fill behind the selected row in a
// colour the list chooses, and a faint fill under the pointer. The platform's own
// selection highlight is switched off so this is the only selection look.
namespace RowSelection {

enum class Look { selected, hovered, plain };

inline constexpr double horizontalInset = 8;
inline constexpr double cornerRadius = 8;
// Hover fades in and out; a change of selection alone is not animated.
inline constexpr int hoverFadeMilliseconds = 120;

// A selected row keeps its fill while hovered; hover shows only on unselected rows.
Look look(bool isSelected, bool isHovering);
// The filled area: the row inset by 8 points left and right, full height.
QRectF backgroundRect(const QRectF& row);
// Paints the row background; `hoverAmount` (0…1) is how far the hover fill has faded in.
void paint(QPainter& painter, const QRectF& row, bool isSelected, double hoverAmount, const QColor& fill,
           const QColor& hover);

}  // namespace RowSelection

// Switches off the selection highlight of the item view that encloses `widget` (the
// nearest one up the parent chain), leaving every other view alone. Returns true when it
// changed a view; a view already switched off is not touched again.
namespace NativeSelectionOff {
bool apply(QWidget* widget);
bool isOff(const QAbstractItemView* view);
}  // namespace NativeSelectionOff

// A row of widgets with the row look: the owner says whether it is selected; hovering
// is tracked here. When the row is placed inside an item view (as an index widget), that
// view's own highlight is switched off.
class SelectableRow : public QWidget {
  Q_OBJECT
 public:
  explicit SelectableRow(AppColor fill, QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  bool isHovering() const { return hovering_; }
  double hoverAmount() const { return hoverAmount_; }
  void setFill(AppColor fill);
  // The colour of text drawn on the selected fill: the fill gives way just enough for it
  // to read.
  void setSelectedText(std::optional<AppColor> text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void setHovering(bool hovering);

  AppColor fill_;
  std::optional<AppColor> selectedText_;
  bool selected_ = false;
  bool hovering_ = false;
  double hoverAmount_ = 0;
  QVariantAnimation* fade_;
};

// The row look for item views whose rows the delegate paints. Which row is selected
// comes from the app's state through `isSelected`; the view's own selection state is
// ignored and never drawn.
class RowSelectionDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  RowSelectionDelegate(QAbstractItemView* view, AppColor fill, std::function<bool(const QModelIndex&)> isSelected);
  ~RowSelectionDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // How far the hover fill of a row has faded in (0…1).
  double hoverAmount(const QModelIndex& index) const;
  QModelIndex hoveredIndex() const { return hovered_; }
  void setHoveredIndex(const QModelIndex& index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Fade {
    QPersistentModelIndex index;
    double amount = 0;
    QVariantAnimation* animation = nullptr;
  };
  void fadeTo(const QModelIndex& index, double target);

  // The view while it is whole; none once its destruction has begun.
  QAbstractItemView* liveView() const;

  // Held as plain objects: during the view's destruction its viewport still sends events,
  // and reaching the view through its own type then would read a half-destroyed object.
  QPointer<QObject> view_;
  QPointer<QObject> viewport_;
  AppColor fill_;
  std::function<bool(const QModelIndex&)> isSelected_;
  QPersistentModelIndex hovered_;
  std::vector<Fade> fades_;
};

}  // namespace korvani

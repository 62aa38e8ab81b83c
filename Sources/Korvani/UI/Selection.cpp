/*
 * Paints the background of list rows, both for rows that are widgets and for rows a delegate
 * draws, and makes the item view's own highlight invisible. Both kinds hand a selected flag and a
 * hover amount from 0 to 1 to the same paint function, so they look alike. The amounts come from
 * animations that start from the current amount, so a pointer that turns back causes no jump. The
 * delegate keeps one fade for each index that is hovered or fading, and follows the pointer
 * through an event filter on the viewport.
 */
#include "Korvani/UI/Selection.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "Korvani/UI/Contrast.h"

namespace korvani {

namespace RowSelection {

Look look(bool isSelected, bool isHovering) {
  if (isSelected) return Look::selected;
  return isHovering ? Look::hovered : Look::plain;
}

QRectF backgroundRect(const QRectF& row) { return row.adjusted(horizontalInset, 0, -horizontalInset, 0); }

void paint(QPainter& painter, const QRectF& row, bool isSelected, double hoverAmount, const QColor& fill,
           const QColor& hover) {
  QColor colour;
  if (isSelected) {
    colour = fill;
  } else if (hoverAmount > 0) {
    colour = hover;
    // The fade scales the colour's own opacity: a hover colour with alpha 0.1 at amount 0.5 is
    // painted with 0.05.
    colour.setAlphaF(static_cast<float>(hover.alphaF() * std::clamp(hoverAmount, 0.0, 1.0)));
  } else {
    return;
  }
  QPainterPath shape;
  shape.addRoundedRect(backgroundRect(row), cornerRadius, cornerRadius);
  // The painter belongs to the caller, and the delegate goes on to draw the item with it, so the
  // antialiasing hint must not stay set.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(shape, colour);
  painter.restore();
}

}  // namespace RowSelection

namespace NativeSelectionOff {

namespace {
// The mark is a dynamic property of the view itself, so it needs no list kept here and goes away
// with the view.
constexpr const char* marker = "korvaniNativeSelectionOff";
}

bool isOff(const QAbstractItemView* view) { return view != nullptr && view->property(marker).toBool(); }

// The walk starts at the parent, so a view passed in is not itself changed. A null widget, or one
// with no item view above it, gives false.
bool apply(QWidget* widget) {
  for (QWidget* ancestor = widget ? widget->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
    auto* view = qobject_cast<QAbstractItemView*>(ancestor);
    if (view == nullptr) continue;
    // Ends the walk rather than going on to an outer view, since only the nearest one is
    // concerned.
    if (isOff(view)) return false;
    // The view paints its highlight with the palette's highlight colours: make them
    // invisible, and keep selected text in the normal text colour.
    QPalette palette = view->palette();
    // Each colour group has its own entry. With Active alone, the highlight would come back as
    // soon as the window lost focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      palette.setColor(group, QPalette::Highlight, Qt::transparent);
      palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
    }
    view->setPalette(palette);
    view->setProperty(marker, true);
    return true;
  }
  return false;
}

}  // namespace NativeSelectionOff

// ---- SelectableRow ----

SelectableRow::SelectableRow(AppColor fill, QWidget* parent)
    : QWidget(parent), fill_(fill), fade_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_Hover);
  fade_->setDuration(RowSelection::hoverFadeMilliseconds);
  fade_->setEasingCurve(QEasingCurve::OutQuad);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverAmount_ = value.toDouble();
    update();
  });
}

// Hovering is still tracked while the row is selected, so a row deselected under the pointer shows
// its hover fill at once.
void SelectableRow::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

void SelectableRow::setFill(AppColor fill) {
  fill_ = fill;
  update();
}

void SelectableRow::setSelectedText(std::optional<AppColor> text) {
  selectedText_ = text;
  update();
}

void SelectableRow::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  fade_->stop();
  // A pointer that leaves at 0.4 fades from 0.4 to 0 instead of starting at full.
  fade_->setStartValue(hoverAmount_);
  fade_->setEndValue(hovering ? 1.0 : 0.0);
  fade_->start();
}

void SelectableRow::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QWidget::enterEvent(event);
}

void SelectableRow::leaveEvent(QEvent* event) {
  setHovering(false);
  QWidget::leaveEvent(event);
}

bool SelectableRow::event(QEvent* event) {
  // Each time the row lands in a (new) parent chain, the enclosing list loses its own
  // highlight; rows recreated for new items do it again.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) NativeSelectionOff::apply(this);
  return QWidget::event(event);
}

void SelectableRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor fill = fill_.resolve(this);
  if (selectedText_) fill = Contrast::readableFill(fill, selectedText_->resolve(this));
  RowSelection::paint(painter, QRectF(rect()), selected_, hoverAmount_, fill, Palette::hoverBackground.resolve(this));
}

// ---- RowSelectionDelegate ----

RowSelectionDelegate::RowSelectionDelegate(QAbstractItemView* view, AppColor fill,
                                           std::function<bool(const QModelIndex&)> isSelected)
    : QStyledItemDelegate(view), view_(view), fill_(fill), isSelected_(std::move(isSelected)) {
  if (view != nullptr) {
    // Without tracking, move events arrive only while a mouse button is held, and hovering would
    // go unnoticed.
    view->setMouseTracking(true);
    viewport_ = view->viewport();
    view->viewport()->installEventFilter(this);
  }
}

QAbstractItemView* RowSelectionDelegate::liveView() const {
  // qobject_cast asks the object's current type, which stops being an item view as soon as
  // its destructor runs.
  return qobject_cast<QAbstractItemView*>(view_.data());
}

RowSelectionDelegate::~RowSelectionDelegate() {
  // The animations are made without a parent, so those still on record are deleted here.
  for (Fade& fade : fades_) delete fade.animation;
}

double RowSelectionDelegate::hoverAmount(const QModelIndex& index) const {
  for (const Fade& fade : fades_) {
    if (fade.index == index) return fade.amount;
  }
  return 0;
}

void RowSelectionDelegate::setHoveredIndex(const QModelIndex& index) {
  if (QPersistentModelIndex(index) == hovered_) return;
  // Moving from one index to another runs two fades at once, the old one to 0 and the new one to
  // 1. If the old index was removed from the model meanwhile, there is nothing to fade.
  if (hovered_.isValid()) fadeTo(hovered_, 0);
  hovered_ = index;
  if (index.isValid()) fadeTo(index, 1);
}

void RowSelectionDelegate::fadeTo(const QModelIndex& index, double target) {
  auto found = std::find_if(fades_.begin(), fades_.end(), [&](const Fade& fade) { return fade.index == index; });
  if (found == fades_.end()) {
    fades_.push_back(Fade{QPersistentModelIndex(index), 0, new QVariantAnimation()});
    // Adding an element may move the vector's storage, so the earlier iterator cannot be used.
    found = std::prev(fades_.end());
    QVariantAnimation* animation = found->animation;
    animation->setDuration(RowSelection::hoverFadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    // The animation's address identifies the record. A pointer to the record would not last,
    // because records move when others are added or erased.
    connect(animation, &QVariantAnimation::valueChanged, this, [this, animation](const QVariant& value) {
      for (Fade& fade : fades_) {
        if (fade.animation != animation) continue;
        fade.amount = value.toDouble();
        // Only this item's rectangle is repainted, and nothing if the index has left the model
        // during the fade.
        if (auto* view = liveView(); view && fade.index.isValid()) view->viewport()->update(view->visualRect(fade.index));
      }
    });
    connect(animation, &QVariantAnimation::finished, this, [this, animation] {
      // A row that has faded out needs no record any more.
      auto done = std::find_if(fades_.begin(), fades_.end(), [&](const Fade& fade) {
        // A finished fade-in stands at 1 and keeps its record, from which hoverAmount goes on
        // reading 1.
        return fade.animation == animation && fade.amount <= 0;
      });
      if (done != fades_.end()) {
        // Deletion waits for the event loop because this runs inside the animation's own signal.
        done->animation->deleteLater();
        fades_.erase(done);
      }
    });
  }
  QVariantAnimation* animation = found->animation;
  animation->stop();
  animation->setStartValue(found->amount);
  animation->setEndValue(target);
  animation->start();
}

bool RowSelectionDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched != nullptr && watched == viewport_) {
    QAbstractItemView* view = liveView();
    if (view == nullptr || view->viewport() != watched) {
      // The view is being destroyed (or has a new viewport): stop watching this one.
      watched->removeEventFilter(this);
      viewport_ = nullptr;
      return false;
    }
    if (event->type() == QEvent::MouseMove) {
      // Over empty space indexAt gives an invalid index, which fades out the last hovered one.
      setHoveredIndex(view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    } else if (event->type() == QEvent::Leave) {
      setHoveredIndex(QModelIndex());
    }
  }
  return QStyledItemDelegate::eventFilter(watched, event);
}

void RowSelectionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Without a callback no row counts as selected.
  const bool selected = isSelected_ ? isSelected_(index) : false;
  // The background goes first, so that the item's content is drawn over it.
  RowSelection::paint(*painter, QRectF(option.rect), selected, hoverAmount(index), fill_.resolve(option.widget),
                      Palette::hoverBackground.resolve(option.widget));
  // The view's own selection, hover and focus looks are never drawn.
  QStyleOptionViewItem plain(option);
  plain.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
  QStyledItemDelegate::paint(painter, plain, index);
}

}  // namespace korvani

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractButton>
#include <QLayout>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "Korvani/UI/Brand.h"

namespace korvani {

// A small, non-interactive capsule: an optional symbol and a text in one tone.
class BrandChip : public QWidget {
  Q_OBJECT
 public:
  static constexpr double horizontalPadding = 8;
  static constexpr double verticalPadding = 2;
  static constexpr double gap = 4;

  BrandChip(QString text, std::optional<std::string> symbol = std::nullopt,
            std::optional<AppColor> tone = std::nullopt, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const std::optional<std::string>& symbol() const { return symbol_; }
  // The tone of text and symbol: the given one, else Brand::muted.
  AppColor tone() const { return tone_.value_or(Brand::muted); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double symbolSide() const;

  QString text_;
  std::optional<std::string> symbol_;
  std::optional<AppColor> tone_;
};

// An on/off capsule button for picking words out of a short list. It never flips its
// own state: a click calls `toggle`, and the owner calls setOn with its new state.
class SelectableChip : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr double horizontalPadding = 12;
  static constexpr double verticalPadding = 8;
  static constexpr double gap = 4;

  SelectableChip(QString title, bool isOn, std::function<void()> toggle, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  bool isOn() const { return isChecked(); }
  void setOn(bool on) { setChecked(on); }
  void setToggle(std::function<void()> toggle) { toggle_ = std::move(toggle); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
  void resizeEvent(QResizeEvent* event) override;
  bool hitButton(const QPoint& position) const override;

 private:
  double symbolSide() const;

  QString title_;
  std::function<void()> toggle_;
};

// The title and icon of one sidebar page ("matches", "searches" or "profile", the page's
// raw value), drawn in one tint. The matches page shows the brand mark at `markHeight`.
class PageLabel : public QWidget {
  Q_OBJECT
 public:
  static constexpr double gap = 6;

  PageLabel(std::string_view page, AppColor tint, double markHeight, QWidget* parent = nullptr);

  // "Matches", "Searches", "Profile"; empty for any other page.
  static QString title(std::string_view page);
  // The symbol of a page; nothing for matches (it shows the mark) and unknown pages.
  static std::optional<std::string> symbol(std::string_view page);

  void setTint(AppColor tint);
  const std::string& page() const { return page_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF iconSize() const;

  std::string page_;
  AppColor tint_;
  double markHeight_;
};

// Lays items left to right at their ideal sizes and wraps them into further rows when the
// width runs out; an item wider than the flow is laid as wide as the flow. Rows are left-aligned; items shorter than their row are centred in it.
// Hidden widgets take no place.
class FlowLayout : public QLayout {
 public:
  struct Row {
    std::vector<std::size_t> indices;
    double width = 0;
    double height = 0;
  };

  // The flow's least width with an item wider than this: such an item is laid narrower.
  static constexpr double narrowestRow = 160;

  explicit FlowLayout(double spacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

  // Greedy row breaking in item order; an item wider than `width` gets a row of its own,
  // `width` wide.
  static std::vector<Row> arrange(const std::vector<QSizeF>& sizes, double width, double spacing);
  // The size wanted for a proposed width (absent: unlimited); never wider than proposed.
  static QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing);
  // Where each item goes inside `bounds`, in item order, each at its ideal size.
  static std::vector<QRectF> placements(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing);

  double flowSpacing() const { return spacing_; }

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  // The ideal sizes of the shown items, measured once per change of the items.
  const std::vector<QSizeF>& sizes() const;

  double spacing_;
  QList<QLayoutItem*> items_;
  mutable std::optional<std::vector<QSizeF>> sizes_;
  mutable std::vector<QLayoutItem*> shown_;
};

}  // namespace korvani

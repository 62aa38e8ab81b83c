#include "Korvani/Views/Common/Chips.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QMouseEvent>

#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

// A left click at a point of the widget, as the window system delivers it.
void click(QWidget& widget, QPoint at) {
  const QPointF local(at);
  const QPointF global(widget.mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(&widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(&widget, &release);
}

std::vector<std::vector<std::size_t>> rowIndices(const std::vector<FlowLayout::Row>& rows) {
  std::vector<std::vector<std::size_t>> result;
  for (const auto& row : rows) result.push_back(row.indices);
  return result;
}

TEST(FlowLayoutArithmetic, RowsBreakGreedilyAtTheAvailableWidth) {
  const std::vector<QSizeF> sizes = {{30, 10}, {40, 10}, {20, 10}};
  struct Case {
    double width;
    std::vector<std::vector<std::size_t>> rows;
  };
  const std::vector<Case> cases = {
      {100, {{0, 1, 2}}},     // 30 + 5 + 40 + 5 + 20 = 100 exactly: one row
      {99, {{0, 1}, {2}}},    // one point less moves the last item down
      {75, {{0, 1}, {2}}},    // 30 + 5 + 40 = 75 fits exactly
      {74, {{0}, {1, 2}}},
      {10, {{0}, {1}, {2}}},  // every item wider than the width gets its own row
      {1e9, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(rowIndices(FlowLayout::arrange(sizes, c.width, 5)), c.rows);
  }
  EXPECT_TRUE(FlowLayout::arrange({}, 100, 5).empty());
}

TEST(FlowLayoutArithmetic, RowsKeepTheirWidthAndTallestItem) {
  const auto rows = FlowLayout::arrange({{30, 10}, {40, 24}, {20, 16}}, 80, 4);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].width, 74);
  EXPECT_DOUBLE_EQ(rows[0].height, 24);
  EXPECT_DOUBLE_EQ(rows[1].width, 20);
  EXPECT_DOUBLE_EQ(rows[1].height, 16);
}

TEST(FlowLayoutArithmetic, SizeForAProposedWidth) {
  const std::vector<QSizeF> sizes = {{30, 10}, {40, 24}, {20, 16}};
  // Unlimited width: one row, as wide as that row.
  EXPECT_EQ(FlowLayout::sizeThatFits(sizes, std::nullopt, 4), QSizeF(98, 24));
  // Two rows: heights plus one spacing; the widest row's width.
  EXPECT_EQ(FlowLayout::sizeThatFits(sizes, 80.0, 4), QSizeF(74, 44));
  // An item wider than proposed is laid as wide as the proposal.
  EXPECT_EQ(FlowLayout::sizeThatFits({{150, 10}}, 100.0, 4), QSizeF(100, 10));
  EXPECT_EQ(FlowLayout::sizeThatFits({}, 100.0, 4), QSizeF(0, 0));
  EXPECT_EQ(FlowLayout::sizeThatFits({}, std::nullopt, 4), QSizeF(0, 0));
}

TEST(FlowLayoutArithmetic, ItemsAreLeftAlignedAndCentredInTheirRow) {
  const std::vector<QSizeF> sizes = {{30, 10}, {40, 24}, {20, 16}, {150, 8}};
  const auto frames = FlowLayout::placements(sizes, QRectF(10, 20, 80, 500), 4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], QRectF(10, 27, 30, 10));   // centred in a 24-high row
  EXPECT_EQ(frames[1], QRectF(44, 20, 40, 24));
  EXPECT_EQ(frames[2], QRectF(10, 48, 20, 16));   // next row starts 4 below the tallest item
  EXPECT_EQ(frames[3], QRectF(10, 68, 80, 8));    // wider than the flow: laid as wide as the flow
  EXPECT_TRUE(FlowLayout::placements({}, QRectF(0, 0, 10, 10), 4).empty());
}

QWidget* fixedBox(int width, int height, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setFixedSize(width, height);
  return box;
}

TEST(FlowLayoutWidget, PlacesWidgetsAndSkipsHiddenOnes) {
  QWidget host;
  auto* layout = new FlowLayout(4, &host);
  QWidget* a = fixedBox(30, 10, &host);
  QWidget* hidden = fixedBox(500, 50, &host);
  QWidget* b = fixedBox(40, 24, &host);
  QWidget* c = fixedBox(20, 16, &host);
  layout->addWidget(a);
  layout->addWidget(hidden);
  layout->addWidget(b);
  layout->addWidget(c);
  hidden->hide();

  EXPECT_TRUE(layout->hasHeightForWidth());
  EXPECT_EQ(layout->sizeHint(), QSize(98, 24));
  EXPECT_EQ(layout->heightForWidth(80), 44);
  EXPECT_EQ(layout->minimumSize(), QSize(40, 24));

  layout->setGeometry(QRect(0, 0, 80, 44));
  EXPECT_EQ(a->geometry(), QRect(0, 7, 30, 10));
  EXPECT_EQ(b->geometry(), QRect(34, 0, 40, 24));
  EXPECT_EQ(c->geometry(), QRect(0, 28, 20, 16));

  // Showing an item renews the measured sizes.
  hidden->show();
  EXPECT_EQ(layout->sizeHint().width(), 30 + 4 + 500 + 4 + 40 + 4 + 20);
}

TEST(FlowLayoutWidget, AnEmptyLayoutWantsNoSpace) {
  QWidget host;
  auto* layout = new FlowLayout(8, &host);
  EXPECT_EQ(layout->sizeHint(), QSize(0, 0));
  EXPECT_EQ(layout->heightForWidth(300), 0);
}

// A title longer than its column (an agent's draft): the chip is laid as wide as the flow,
// draws as much of the title as fits, and keeps the whole title in its tooltip and for
// assistive technology; the flow does not ask its column for the title's width.
TEST(FlowLayoutWidget, AChipLongerThanTheFlowIsLaidAsWideAsTheFlow) {
  const QString title = QString("Senior Principal Staff Engineer ").repeated(5).trimmed();
  QWidget host;
  auto* layout = new FlowLayout(8, &host);
  auto* chip = new SelectableChip(title, true, nullptr, &host);
  auto* badge = new BrandChip(title, std::nullopt, std::nullopt, &host);
  auto* shortChip = new SelectableChip(QStringLiteral("Analyst"), false, nullptr, &host);
  layout->addWidget(chip);
  layout->addWidget(badge);
  layout->addWidget(shortChip);
  ASSERT_GT(chip->sizeHint().width(), 600) << "the title must be longer than the flow for this test to show anything";
  EXPECT_LE(layout->minimumSize().width(), FlowLayout::narrowestRow);

  host.resize(300, layout->heightForWidth(300));
  host.show();
  layout->activate();
  EXPECT_EQ(chip->geometry().width(), 300);
  EXPECT_EQ(badge->geometry().width(), 300);
  EXPECT_EQ(shortChip->width(), shortChip->sizeHint().width());
  EXPECT_EQ(chip->toolTip(), title);
  EXPECT_EQ(badge->toolTip(), title);
  EXPECT_TRUE(shortChip->toolTip().isEmpty());
  EXPECT_EQ(chip->accessibleName().isEmpty() ? chip->text() : chip->accessibleName(), title);
  EXPECT_EQ(badge->accessibleName(), title);
}

// ---- SelectableChip ----

TEST(SelectableChipBehaviour, AClickCallsToggleAndTheOwnerDecidesTheState) {
  bool chosen = false;
  int toggles = 0;
  SelectableChip chip(QStringLiteral("iOS Developer"), chosen, nullptr);
  chip.setToggle([&] {
    ++toggles;
    chosen = !chosen;
    chip.setOn(chosen);
  });
  chip.resize(chip.sizeHint());
  const QSize offSize = chip.sizeHint();

  click(chip, chip.rect().center());
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(chip.isOn());
  EXPECT_EQ(chip.sizeHint(), offSize);  // only colours and the symbol change

  // Without the owner's help the chip keeps its state.
  chip.setToggle([&] { ++toggles; });
  click(chip, chip.rect().center());
  EXPECT_EQ(toggles, 2);
  EXPECT_TRUE(chip.isOn());

  // The corner outside the capsule is not part of the button.
  click(chip, QPoint(0, 0));
  EXPECT_EQ(toggles, 2);
}

TEST(SelectableChipBehaviour, RendersOnAndOff) {
  testing::TemporaryFolder folder;
  QWidget host;
  auto* layout = new FlowLayout(8, &host);
  auto* on = new SelectableChip(QStringLiteral("Backend"), true, [] {});
  auto* off = new SelectableChip(QStringLiteral("Frontend"), false, [] {});
  layout->addWidget(on);
  layout->addWidget(off);
  host.resize(400, 60);
  const QImage image = host.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString((folder / "chips.png").string())));
  // The on chip's fill is the accent at low opacity: greener than the off chip's fill.
  const QColor onFill = image.pixelColor(on->geometry().left() + 8, on->geometry().center().y());
  const QColor offFill = image.pixelColor(off->geometry().left() + 8, off->geometry().center().y());
  EXPECT_NE(onFill, offFill);
  EXPECT_GT(onFill.green(), onFill.red());
}

}  // namespace
}  // namespace korvani

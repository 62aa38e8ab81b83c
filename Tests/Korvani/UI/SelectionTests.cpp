/*
 * Checks how list rows show selection and hover in the app's own fill in place of the view's
 * highlight. The rules are tested alone first, then through a delegate painting a real list, then
 * on a row that is itself a widget; the sidebar's background is tested last. The drawing tests
 * give the palette known colours and read pixels back, and the hover tests wait for fades to
 * finish before checking their end values.
 */
#include "Korvani/UI/Selection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QListView>
#include <QMouseEvent>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvani/UI/SidebarSurface.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

void wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// Drops the alpha byte, so colours compare as plain 0xRRGGBB numbers.
std::uint32_t rgbOf(const QColor& colour) { return static_cast<std::uint32_t>(colour.rgb()) & 0xFFFFFFu; }

TEST(RowSelectionRules, SelectionWinsOverHover) {
  using RowSelection::Look;
  EXPECT_EQ(RowSelection::look(true, true), Look::selected);
  EXPECT_EQ(RowSelection::look(true, false), Look::selected);
  EXPECT_EQ(RowSelection::look(false, true), Look::hovered);
  EXPECT_EQ(RowSelection::look(false, false), Look::plain);
  // The fill is inset by 8 on the left and right, 300 - 2 × 8 = 284, and keeps the row's full
  // height.
  EXPECT_EQ(RowSelection::backgroundRect(QRectF(0, 10, 300, 40)), QRectF(8, 10, 284, 40));
}

TEST(RowSelectionRules, OnlyTheEnclosingListLosesItsHighlightAndOnlyOnce) {
  QWidget window;
  auto* first = new QListView(&window);
  auto* second = new QListView(&window);
  auto* row = new QWidget(first->viewport());
  auto* inner = new QWidget(row);

  // The call starts two levels below the viewport, so it has to climb the parents to reach the
  // list.
  EXPECT_TRUE(NativeSelectionOff::apply(inner));
  EXPECT_TRUE(NativeSelectionOff::isOff(first));
  EXPECT_FALSE(NativeSelectionOff::isOff(second));
  // A fully transparent highlight leaves the view's own selection with nothing visible to paint.
  EXPECT_EQ(first->palette().color(QPalette::Active, QPalette::Highlight).alpha(), 0);
  EXPECT_FALSE(NativeSelectionOff::apply(row));  // already off: left alone

  QWidget loose;
  EXPECT_FALSE(NativeSelectionOff::apply(&loose));
}

// A shown three-row list whose delegate asks the fixture which row is selected. That answer is
// independent of the view's own selection model, which lets a test set the two apart.
class RowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.setStringList({QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")});
    view_.setModel(&model_);
    view_.resize(300, 200);
    // The callback reads selectedRow_ each time it is asked, so it needs the fixture to outlive
    // the painting.
    delegate_ = new RowSelectionDelegate(&view_, Palette::selectionBackground,
                                         [this](const QModelIndex& index) { return index.row() == selectedRow_; });
    view_.setItemDelegate(delegate_);
    // White means an unfilled row and blue would be the view's own highlight, so a pixel tells who
    // painted it.
    QPalette palette = view_.palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::Highlight, Qt::blue);
    view_.setPalette(palette);
    view_.show();
    wait(20);  // lists lay out their items once shown
  }

  // Samples 20 px in from the row's right edge, which is also well inside the 8 px inset of the
  // fill.
  QColor rowBackground(int row) {
    const QImage image = view_.viewport()->grab().toImage();
    const QRect rect = view_.visualRect(model_.index(row));
    return image.pixelColor(rect.right() - 20, rect.center().y());  // clear of the text
  }

  // Declared before the view so that it is destroyed after it.
  QStringListModel model_;
  QListView view_;
  RowSelectionDelegate* delegate_ = nullptr;
  int selectedRow_ = 1;
};

TEST_F(RowListTest, TheAppsSelectionIsDrawnAndTheViewsOwnNever) {
  view_.setCurrentIndex(model_.index(0));  // the view's own selection
  view_.selectionModel()->select(model_.index(0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(rgbOf(rowBackground(1)), 0xECECECu);
  // Row 0 is selected in the view but not in the app, so it must stay white.
  EXPECT_EQ(rgbOf(rowBackground(0)), 0xFFFFFFu);
  // The inset edge stays unfilled.
  const QImage image = view_.viewport()->grab().toImage();
  const QRect second = view_.visualRect(model_.index(1));
  // Two pixels from the edge lies within the 8 px inset.
  EXPECT_EQ(rgbOf(image.pixelColor(second.right() - 2, second.center().y())), 0xFFFFFFu);

  testing::TemporaryFolder folder;
  EXPECT_TRUE(image.save(QString::fromStdString((folder / "rows.png").string())));
}

TEST_F(RowListTest, HoverFadesInAndOutOnUnselectedRowsOnly) {
  delegate_->setHoveredIndex(model_.index(2));
  EXPECT_LT(delegate_->hoverAmount(model_.index(2)), 1.0);  // fades in rather than jumping
  wait(250);
  EXPECT_DOUBLE_EQ(delegate_->hoverAmount(model_.index(2)), 1.0);
  EXPECT_NE(rgbOf(rowBackground(2)), 0xFFFFFFu);

  // Hovering the selected row shows the selection fill, not the hover fill.
  delegate_->setHoveredIndex(model_.index(1));
  // Long enough for row 2 to fade out as well, which the checks below depend on.
  wait(200);
  EXPECT_EQ(rgbOf(rowBackground(1)), 0xECECECu);
  EXPECT_DOUBLE_EQ(delegate_->hoverAmount(model_.index(2)), 0.0);
  EXPECT_EQ(rgbOf(rowBackground(2)), 0xFFFFFFu);
}

// The list's viewport still sends events while the list is destroyed; the delegate must
// stop watching instead of reaching into the half-destroyed list (the sanitized build
// reports any such read).
TEST(RowSelectionDelegateLifetime, AListDestroyedWhileAPointerHoversItEndsQuietly) {
  QStringListModel model({QStringLiteral("First"), QStringLiteral("Second")});
  auto* view = new QListView;
  view->setModel(&model);
  view->resize(300, 200);
  auto* delegate = new RowSelectionDelegate(view, Palette::selectionBackground, [](const QModelIndex&) { return false; });
  view->setItemDelegate(delegate);
  view->show();
  wait(20);
  // Sent straight to the viewport, so the test needs no real pointer; the point lies in the first
  // row.
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 5), QPointF(10, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &move);
  // Makes sure a hover is in place, since deleting an idle list would prove nothing.
  EXPECT_TRUE(delegate->hoveredIndex().isValid());
  delete view;
  wait(200);  // fades that were under way end without a list
}

TEST(SelectableRowBehaviour, HoverAndSelectionOfAWidgetRow) {
  QListView list;
  list.resize(300, 200);
  auto* row = new SelectableRow(Palette::selectionBackground);
  list.setIndexWidget(QModelIndex(), row);  // no model: place it by hand
  // Changing the parent hides a widget, so it has to be shown again afterwards.
  row->setParent(list.viewport());
  row->show();
  // The test never calls apply itself; the row turned the highlight off on joining the list.
  EXPECT_TRUE(NativeSelectionOff::isOff(&list));

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->isHovering());
  wait(200);
  EXPECT_DOUBLE_EQ(row->hoverAmount(), 1.0);
  row->setSelected(true);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  // The flag changes with the event, while the hover amount takes time to fade.
  EXPECT_FALSE(row->isHovering());
  wait(200);
  EXPECT_DOUBLE_EQ(row->hoverAmount(), 0.0);
  EXPECT_TRUE(row->isSelected());
}

TEST(SidebarSurfaceBehaviour, FillsTheSidebarWithTheInactiveWindowColourBehindItsContent) {
  QWidget sidebar;
  QPalette palette = sidebar.palette();
  // Red would give away a fill taken from the active colour group.
  palette.setColor(QPalette::Active, QPalette::Window, Qt::red);
  palette.setColor(QPalette::Inactive, QPalette::Window, QColor(0x12, 0x34, 0x56));
  sidebar.setPalette(palette);
  auto* content = new QWidget(&sidebar);
  SidebarSurface* surface = SidebarSurface::attach(&sidebar);
  // Attaching again returns the existing surface and adds no second one.
  EXPECT_EQ(SidebarSurface::attach(&sidebar), surface);
  sidebar.resize(200, 400);
  sidebar.show();
  EXPECT_EQ(surface->geometry(), QRect(0, 0, 200, 400));
  // Child order is stacking order, so a lower index is further back. The content was created
  // first, so attach has to move the surface beneath it.
  EXPECT_EQ(sidebar.children().indexOf(surface) < sidebar.children().indexOf(content), true);
  const QImage image = sidebar.grab().toImage();
  EXPECT_EQ(rgbOf(image.pixelColor(100, 200)), 0x123456u);
}

}  // namespace
}  // namespace korvani

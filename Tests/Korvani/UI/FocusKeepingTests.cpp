#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "Korvani/UI/FocusKeeping.h"
#include "Support/FocusMarks.h"

namespace korvani {
namespace {

using testing::FocusMarks::focusedName;

// A window of rows, each a named row with its client's key and an "add" button, drawn again
// from a list of keys as a settings page draws its rows.
class Rows : public QWidget {
 public:
  Rows() {
    auto* layout = new QVBoxLayout(this);
    area = new QWidget(this);
    layout->addWidget(area);
    rows = new QVBoxLayout(area);
    after = new QPushButton("After", this);
    layout->addWidget(after);
  }

  void draw(const std::vector<std::string>& keys, bool withButtons = true) {
    while (QLayoutItem* item = rows->takeAt(0)) {
      item->widget()->hide();
      item->widget()->deleteLater();
      delete item;
    }
    for (const std::string& key : keys) {
      auto* row = new QWidget;
      row->setObjectName("row");
      row->setProperty("key", QString::fromStdString(key));
      auto* layout = new QVBoxLayout(row);
      if (withButtons) {
        auto* add = new QPushButton(QString::fromStdString("Add " + key), row);
        add->setObjectName("add");
        layout->addWidget(add);
      }
      rows->addWidget(row);
      row->show();
    }
  }

  QWidget* row(const std::string& key) const {
    for (auto* row : area->findChildren<QWidget*>("row")) {
      if (!row->isHidden() && row->property("key").toString().toStdString() == key) return row;
    }
    return nullptr;
  }
  QWidget* add(const std::string& key) const {
    QWidget* found = row(key);
    return found ? found->findChild<QWidget*>("add") : nullptr;
  }

  QWidget* area;
  QVBoxLayout* rows;
  QPushButton* after;
};

class FocusKeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(300, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  Rows window;
};

// Drawn again in another order, the rows' controls bear the same names; the focus goes back to
// the control of the row that had it, found by the row's key, or to that row when it has no
// such control any more. A row that went leaves the focus with the holder.
TEST_F(FocusKeepingTest, AControlMadeAnewTakesTheFocusBackInItsOwnRow) {
  struct Case {
    const char* what;
    std::vector<std::string> redrawn;
    bool withButtons;
    std::string expected;  // "add b", "row b" or "holder"
  };
  const std::vector<Case> cases{
      {"the same rows", {"a", "b"}, true, "add b"},
      {"another order", {"b", "a"}, true, "add b"},
      {"a row before it", {"c", "a", "b"}, true, "add b"},
      {"its control gone", {"a", "b"}, false, "row b"},
      {"its row gone", {"a", "c"}, true, "holder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.draw({"a", "b"});
    ASSERT_NE(window.add("b"), nullptr);
    window.add("b")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(window.add("b")->hasFocus());

    ASSERT_TRUE(FocusKeeping::hold(window.area, window.area, "key"));
    window.draw(c.redrawn, c.withButtons);
    QWidget* again = FocusKeeping::heldFor(window.area);
    FocusKeeping::handBack(window.area, again);
    QWidget* expected = c.expected == "add b" ? window.add("b") : c.expected == "row b" ? window.row("b") : window.area;
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), expected) << "the focus is on " << focusedName();
    QApplication::processEvents();  // the old rows go
  }
}

// A control disabled while it has the focus leaves it with its holder and takes it back once
// enabled; when the user has moved on meanwhile, the focus stays where they put it.
TEST_F(FocusKeepingTest, ADisabledControlTakesTheFocusBackUnlessTheUserMovedOn) {
  window.draw({"a"});
  QWidget* add = window.add("a");
  QWidget* row = window.row("a");
  ASSERT_NE(add, nullptr);
  for (const bool movedOn : {false, true}) {
    SCOPED_TRACE(movedOn ? "moved on" : "waited");
    add->setFocus(Qt::TabFocusReason);
    FocusKeeping::setEnabled(add, false, row);
    EXPECT_EQ(QApplication::focusWidget(), row) << "the focus is on " << focusedName();
    if (movedOn) {
      window.after->setFocus(Qt::MouseFocusReason);
      EXPECT_EQ(FocusKeeping::heldFor(row), nullptr);
    }
    FocusKeeping::setEnabled(add, true, row);
    FocusKeeping::handBack(row, add);  // as a view that hands it to a control of its choice
    EXPECT_EQ(QApplication::focusWidget(), movedOn ? window.after : add) << "the focus is on " << focusedName();
  }
}

}  // namespace
}  // namespace korvani

/*
 * Checks that PlainText gets strings onto the screen unchanged where Qt would otherwise read them
 * as rich text or take an ampersand as a mnemonic. Tooltips and titles are encoded first and then
 * compared as Qt would show them; a message box is adjusted in place after its texts are set.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include "Korvani/UI/PlainText.h"
#include "Support/ShownText.h"

namespace korvani {
namespace {

TEST(PlainTextTest, ToolTipsShowTheTextAsWritten) {
  const std::vector<QString> cases = {
      "",
      "Searching jobindex",
      "Tom & Jerry",
      testing::markupAndAmpersand,
      "<i>unclosed",
      "line one\n<b>line two</b>",
      "  spaced   <u>out</u>",
      "&lt;not an entity&gt;",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(testing::shownToolTip(PlainText::toolTip(text)), text) << text.toStdString();
  }
  // Plain text stays as it is, so it keeps the tooltip's own wrapping.
  EXPECT_EQ(PlainText::toolTip("Tom & Jerry"), "Tom & Jerry");
}

TEST(PlainTextTest, TitlesShowEveryAmpersand) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"R&D", "R&&D"}, {"&&", "&&&&"}, {"Every Place", "Every Place"}, {"&", "&&"}};
  QMenu menu;
  for (const auto& [raw, title] : cases) {
    EXPECT_EQ(PlainText::title(raw), title);
    // The menu shows the raw text, with no mnemonic taken from it.
    QAction* action = menu.addAction(PlainText::title(raw));
    // With no icon text set, Qt derives it from the title by removing mnemonic markers, so "R&&D"
    // comes back as "R&D".
    EXPECT_EQ(action->iconText(), raw) << raw.toStdString();
  }
}

TEST(PlainTextTest, AMessageBoxShowsEveryTextLiterally) {
  QMessageBox box;
  box.setText(testing::markupAndAmpersand);
  box.setInformativeText(testing::markupAndAmpersand);
  PlainText::keepLiteral(box);
  const auto labels = box.findChildren<QLabel*>();
  int holding = 0;
  for (auto* label : labels) {
    // The box may hold other labels, such as the one for its icon.
    if (label->text() != testing::markupAndAmpersand) continue;
    ++holding;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  // Without the count, the loop would pass even if no label held the text.
  EXPECT_EQ(holding, 2) << "both the text and the informative text have a label";
}

}  // namespace
}  // namespace korvani

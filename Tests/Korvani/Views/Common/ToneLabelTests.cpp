#include <gtest/gtest.h>

#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Support/ShownText.h"

namespace korvani {
namespace {

// Search titles, place names and errors reach the settings and searches through this label.
TEST(ToneLabelTest, ShowsOutsideTextAsWritten) {
  ToneLabel label(testing::markupAndAmpersand, TextStyle::body, SystemColor::primary);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace korvani

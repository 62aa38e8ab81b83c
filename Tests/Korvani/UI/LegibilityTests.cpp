// The drawn-output check itself: it must pass what a reader can read and catch each way
// text goes missing, and the shared tone helpers must keep passing it through appearance
// switches.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "Support/Legibility.h"

namespace korvani {
namespace {

// Shows small windows, lets Qt lay them out and paint them, then hands them to Legibility::check,
// which returns one string per problem found. The first two tests build windows with known defects
// and look for the expected wording in those strings; the last keeps one window open through
// repeated appearance switches and expects no problems. The appearance belongs to the whole
// process, so each test sets it before creating widgets, and events must be run after showing or
// switching and before checking.
void settle() {
  // Handling one event can post another, such as a relayout that then asks for a repaint, so a
  // single pass may leave the window half laid out.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A symbol-drawing widget of the kind the views use, in a fixed colour.
class FixedSymbol : public QWidget {
  Q_OBJECT
 public:
  // The fixed size keeps the layout from stretching the widget, so the symbol fills exactly 24 by
  // 24.
  FixedSymbol(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(24, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    Theme::drawSymbol(painter, "checkmark", QRectF(rect()), colour_);
  }

 private:
  QColor colour_;
};

struct Case {
  const char* name;
  // Fills the window before it is shown. Widgets put in the layout become the window's children
  // and are deleted with it.
  std::function<void(QWidget& window, QVBoxLayout& layout)> build;
  const char* expected;  // a piece of the one problem reported, or empty for none
};

TEST(LegibilityCheck, PassesReadableWindowsAndNamesEachWayTextGoesMissing) {
  Snapshot::setAppearance("light");
  const std::vector<Case> cases{
      {"plain label", [](QWidget&, QVBoxLayout& l) { l.addWidget(new QLabel("Readable")); }, ""},
      {"transparent text",
       [](QWidget&, QVBoxLayout& l) {
         auto* label = new QLabel("Gone");
         QPalette p = label->palette();
         // QLabel draws its text in the WindowText role; alpha 0 leaves the text set but no pixel
         // changed.
         p.setColor(QPalette::WindowText, QColor(0, 0, 0, 0));
         label->setPalette(p);
         l.addWidget(label);
       },
       "draws nothing"},
      {"faint text",
       [](QWidget&, QVBoxLayout& l) {
         auto* label = new QLabel("Faint");
         QPalette p = label->palette();
         // Alpha 60 of 255 is about 24% black: over white it blends to grey 195, a contrast of
         // roughly 1.8 to 1. The text is drawn, yet too faintly.
         p.setColor(QPalette::WindowText, QColor(0, 0, 0, 60));
         label->setPalette(p);
         l.addWidget(label);
       },
       "text contrast"},
      {"wrapped text cut by its height",
       [](QWidget&, QVBoxLayout& l) {
         auto* label = new QLabel("A caption long enough to wrap onto a second and a third line in a narrow box");
         label->setWordWrap(true);
         // Both sides are fixed, so the label cannot grow to the several lines this text takes at
         // 120 px.
         label->setFixedSize(120, 20);
         l.addWidget(label);
       },
       "wrapped text needs"},
      {"one line wider than its label",
       [](QWidget&, QVBoxLayout& l) {
         auto* label = new QLabel("A line that does not fit");
         // Word wrap is off here, so the width is what runs short, unlike the case above.
         label->setFixedWidth(40);
         l.addWidget(label);
       },
       "px wide in"},
      {"white symbol on a light page",
       [](QWidget& w, QVBoxLayout& l) { l.addWidget(new FixedSymbol(Qt::white, &w)); }, "contrast"},
      {"dark symbol on a light page",
       [](QWidget& w, QVBoxLayout& l) { l.addWidget(new FixedSymbol(Qt::black, &w)); }, ""},
      {"white icon on a light button",
       [](QWidget&, QVBoxLayout& l) {
         // The button has no text, which leaves the icon as the one thing to judge.
         auto* button = new QPushButton;
         button->setIcon(Theme::symbolIcon("plus", Qt::white));
         l.addWidget(button);
       },
       "symbol contrast"},
      {"horizontal scroll bar",
       [](QWidget&, QVBoxLayout& l) {
         auto* scroll = new QScrollArea;
         auto* wide = new QWidget;
         // At 900 px the content exceeds the 200 px area and forces the horizontal bar, while its
         // 40 px height fits, so no vertical bar joins in.
         wide->setFixedSize(900, 40);
         scroll->setWidget(wide);
         scroll->setFixedSize(200, 100);
         l.addWidget(scroll);
       },
       "horizontal scroll bar"},
  };
  for (const auto& c : cases) {
    // A fresh window per case, destroyed with its children at the end of the pass, keeps one
    // case's defect out of the next.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    c.build(window, *layout);
    window.resize(320, 200);
    window.show();
    settle();
    const auto problems = testing::Legibility::check(window);
    if (std::string(c.expected).empty()) {
      EXPECT_TRUE(problems.empty()) << c.name << ":\n" << testing::Legibility::report(problems);
    } else {
      // Exactly one problem means the defect set off no second report. The assertion also guards
      // the read of problems[0] below.
      ASSERT_EQ(problems.size(), 1u) << c.name << ":\n" << testing::Legibility::report(problems);
      EXPECT_NE(problems[0].find(c.expected), std::string::npos) << c.name << ": " << problems[0];
    }
  }
}

// An empty check box in the platform's look on a dark card: the box's outline is the card's
// tone give or take a shade. The text beside it reads; the indicator is what goes missing.
TEST(LegibilityCheck, NamesAnIndicatorThatDoesNotStandOutFromItsSurface) {
  Snapshot::setAppearance("light");
  for (const bool radio : {false, true}) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* card = new QWidget;
    // A plain child widget paints no background of its own; without this the light page would show
    // through the dark card.
    card->setAutoFillBackground(true);
    QPalette dark = card->palette();
    // These are roles a style may draw frames and fills from. Giving them one colour makes the
    // indicator's outline merge with the card.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::Mid, QPalette::Dark,
                      QPalette::Shadow, QPalette::Light, QPalette::Midlight}) {
      dark.setColor(role, QColor(0x14, 0x14, 0x14));
    }
    // White on 0x14 grey has a contrast of about 18 to 1, so the caption itself gives no cause for
    // a report.
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    card->setPalette(dark);
    auto* cardLayout = new QVBoxLayout(card);
    // The two button types have no common pointer type for the conditional, hence the casts.
    // Neither button is checked, so the indicator is judged in its off state.
    QAbstractButton* button = radio ? static_cast<QAbstractButton*>(new QRadioButton("Codex"))
                                    : static_cast<QAbstractButton*>(new QCheckBox("Let agents connect"));
    cardLayout->addWidget(button);
    layout->addWidget(card);
    window.resize(320, 120);
    window.show();
    settle();
    const auto problems = testing::Legibility::check(window);
    const std::string all = testing::Legibility::report(problems);
    EXPECT_NE(all.find("indicator (off)"), std::string::npos) << (radio ? "radio" : "check box") << ":\n" << all;
    EXPECT_EQ(all.find("text contrast"), std::string::npos) << all;
  }
}

// The shared labels in the secondary tone, on a page that switches appearance several
// times: each must stay drawn at the contrast it had.
TEST(LegibilityCheck, SecondaryTextStaysReadableThroughAppearanceSwitches) {
  Snapshot::setAppearance("light");
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* match = new ToneLabel("3 new today", Theme::font(TextStyle::callout), SystemColor::secondary);
  auto* tone = new ToneLabel("Waiting for the next run", TextStyle::callout, SystemColor::secondary);
  auto* styled = new profileui::StyledText("Drop your CV here", TextStyle::callout, SystemColor::secondary);
  layout->addWidget(match);
  layout->addWidget(tone);
  layout->addWidget(styled);
  window.resize(320, 160);
  window.show();
  settle();
  // The page starts light, so each of the five words is a real change.
  for (const char* word : {"dark", "light", "dark", "light", "dark"}) {
    Snapshot::setAppearance(word);
    settle();
    const auto problems = testing::Legibility::check(window);
    EXPECT_TRUE(problems.empty()) << "after switching to " << word << ":\n" << testing::Legibility::report(problems);
    for (QLabel* label : std::initializer_list<QLabel*>{match, tone, styled}) {
      // The expected colour is resolved from the window's palette after the switch. A label still
      // holding the previous appearance's tone fails here even if it happens to be readable.
      EXPECT_EQ(label->palette().color(QPalette::WindowText),
                SystemColor::secondary.resolve(Theme::appearance(window.palette()), window.palette()))
          << label->text().toStdString() << " after switching to " << word;
    }
  }
  // Leaves the process in the light appearance for the tests that follow.
  Snapshot::setAppearance("light");
}

}  // namespace
}  // namespace korvani

#include "LegibilityTests.moc"

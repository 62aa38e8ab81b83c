/*
 * Drives the model, effort and version pickers and the menu they are built on, without a user.
 * Every test starts on a fresh in-memory settings store; pickers are built on it, choices are made
 * by direct calls or by emitting the combo box's signal, and the tests then compare the stored
 * value, the shown title and the number of change reports. Model pickers on the same key follow
 * each other through that store. For a model picker, appear() is the step that settles a stored
 * value on first showing, so most tests call it before they look.
 */
#include "Korvani/Views/Common/ModelPicker.h"
#include "Korvani/Views/Common/VersionPicker.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using Option = FullWidthMenu::Option;

// Replaces the process-wide standard settings before each test, so that values stored by one test
// never reach the next. The pickers must be built after SetUp, as they use whatever store is
// standard.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_shared<InMemoryUserDefaults>();
    UserDefaults::setStandard(defaults_);
  }
  UserDefaults& defaults() { return *defaults_; }
  // Gives no value for a key that was never written, which the tests tell apart from a key that
  // holds an empty text.
  std::optional<std::string> stored(const std::string& key) { return defaults_->string(key); }

  std::shared_ptr<InMemoryUserDefaults> defaults_;
};

QString shownTitle(const FullWidthMenu* menu) { return menu->button()->currentText(); }

// ---- Option lists ----

TEST_F(PickerTest, ModelMenusListDefaultSuggestionsAndOther) {
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the c of custom would become part of the escape. The result is one control character plus six
  // letters, hence the size 7 below.
  const std::string other = std::string("\x01") + "custom";
  EXPECT_EQ(ModelPicker::otherIdentifier, other);
  EXPECT_EQ(ModelPicker::otherIdentifier.size(), 7u);
  // The first entry's title differs from its identifier; the identifier is what gets stored when
  // the entry is chosen.
  EXPECT_EQ(ModelPicker::options(AgentEngine::codex),
            (std::vector<Option>{{"gpt-6-luna", "Default (gpt-6-luna)"},
                                 {"gpt-6.1-sol", "gpt-6.1-sol"},
                                 {"gpt-6.1-terra", "gpt-6.1-terra"},
                                 {"gpt-6-astra", "gpt-6-astra"},
                                 {other, "Other..."}}));
  EXPECT_EQ(ModelPicker::options(AgentEngine::claude), (std::vector<Option>{{"", "Default"},
                                                                           {"opus", "opus"},
                                                                           {"sonnet", "sonnet"},
                                                                           {"haiku", "haiku"},
                                                                           {"fable", "fable"},
                                                                           {other, "Other..."}}));
  EXPECT_EQ(EffortPicker::options(), (std::vector<Option>{{"low", "Low"}, {"medium", "Medium"}, {"high", "High"}}));
  // Only blanks and tabs at the ends go; the one between the words stays.
  EXPECT_EQ(ModelPicker::trimmedBlanks(" \tmy model \t"), "my model");
  EXPECT_EQ(ModelPicker::trimmedBlanks(" \t "), "");
}

// ---- ModelPicker ----

TEST_F(PickerTest, CodexWithoutAStoredModelShowsItsDefaultAndStoresNothing) {
  int changes = 0;
  ModelPicker picker(AgentEngine::codex, true, [&] { ++changes; });
  picker.appear();
  EXPECT_EQ(shownTitle(picker.menu()), QStringLiteral("Default (gpt-6-luna)"));
  // Showing the default is not choosing it: the key stays unwritten, so the picker has no change
  // to report.
  EXPECT_FALSE(stored("agentModel.codex"));
  EXPECT_EQ(changes, 0);
  // The picker itself is never shown, so isVisible would be false for every child. isVisibleTo
  // asks whether the child would be visible if the picker were.
  EXPECT_FALSE(picker.field()->isVisibleTo(&picker));
  EXPECT_TRUE(picker.hintLabel()->isVisibleTo(&picker));
  EXPECT_TRUE(picker.hintLabel()->text().startsWith(QStringLiteral("A plan does not include every model.")));
}

TEST_F(PickerTest, CodexWithAnEmptyStoredModelGetsItsDefaultOnFirstAppearance) {
  // Unlike in the test above the key exists here, and that makes the first appearance write the
  // default and report it.
  defaults().set("agentModel.codex", "");
  int changes = 0;
  ModelPicker picker(AgentEngine::codex, false, [&] { ++changes; });
  picker.appear();
  picker.appear();  // runs once per picker
  EXPECT_EQ(stored("agentModel.codex"), "gpt-6-luna");
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(picker.hintLabel()->isVisibleTo(&picker));
}

TEST_F(PickerTest, ClaudeShowsTheStockDefaultOrTheDefaultEntryForAnEmptyModel) {
  {
    // The block destroys this picker before the key is written below, so it is gone when the
    // setting changes.
    ModelPicker picker(AgentEngine::claude, false);
    picker.appear();
    EXPECT_EQ(shownTitle(picker.menu()), QStringLiteral("sonnet"));
  }
  defaults().set("agentModel.claude", "");
  int changes = 0;
  ModelPicker picker(AgentEngine::claude, false, [&] { ++changes; });
  picker.appear();
  EXPECT_EQ(shownTitle(picker.menu()), QStringLiteral("Default"));
  picker.choose("opus");
  EXPECT_EQ(stored("agentModel.claude"), "opus");
  picker.choose("");
  EXPECT_EQ(stored("agentModel.claude"), "");
  EXPECT_EQ(shownTitle(picker.menu()), QStringLiteral("Default"));
  // Two choices, two reports; going back to the default entry counts as a change like any other.
  EXPECT_EQ(changes, 2);
}

TEST_F(PickerTest, AnUnknownStoredModelOpensOnOtherWithItsName) {
  defaults().set("agentModel.claude", "claude-experimental");
  int changes = 0;
  ModelPicker picker(AgentEngine::claude, false, [&] { ++changes; });
  picker.appear();
  EXPECT_TRUE(picker.isCustom());
  EXPECT_EQ(shownTitle(picker.menu()), QStringLiteral("Other..."));
  EXPECT_EQ(picker.field()->text(), QStringLiteral("claude-experimental"));
  EXPECT_TRUE(picker.field()->isVisibleTo(&picker));
  // Opening on a name outside the suggestions only displays it; the stored name is neither
  // replaced nor reported.
  EXPECT_EQ(changes, 0);
}

TEST_F(PickerTest, OtherStoresTheTypedNameWithoutSurroundingBlanks) {
  int changes = 0;
  ModelPicker picker(AgentEngine::claude, false, [&] { ++changes; });
  picker.appear();
  picker.choose(ModelPicker::otherIdentifier);
  EXPECT_EQ(stored("agentModel.claude"), "");  // the field was never used
  EXPECT_TRUE(picker.field()->isVisibleTo(&picker));
  picker.editCustom(QStringLiteral("  my model\t"));
  EXPECT_EQ(stored("agentModel.claude"), "my model");
  // One report for the switch to Other, which replaced the value read until then, and one for the
  // edit.
  EXPECT_EQ(changes, 2);

  // A suggested model hides the field; the typed text waits for a return to Other.
  picker.choose("haiku");
  EXPECT_FALSE(picker.isCustom());
  EXPECT_FALSE(picker.field()->isVisibleTo(&picker));
  EXPECT_EQ(stored("agentModel.claude"), "haiku");
  picker.choose(ModelPicker::otherIdentifier);
  // Returning to Other stores the field's text as it was typed, while editCustom trims what it
  // stores. The four changes are Other, the edit, haiku and Other again.
  EXPECT_EQ(stored("agentModel.claude"), "  my model\t");
  EXPECT_EQ(changes, 4);
}

TEST_F(PickerTest, EveryChangeOfTheSettingIsReportedOnceAndEqualWritesNotAtAll) {
  int first = 0;
  int second = 0;
  ModelPicker a(AgentEngine::claude, false, [&] { ++first; });
  ModelPicker b(AgentEngine::claude, false, [&] { ++second; });
  a.appear();
  b.appear();
  // Nothing is stored yet, so the pickers read the stock default, and choosing that same value
  // must stay silent.
  a.choose("sonnet");  // the value it already reads: no change
  EXPECT_EQ(first, 0);
  a.choose("opus");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);  // another picker of the same key sees it at once
  EXPECT_EQ(shownTitle(b.menu()), QStringLiteral("opus"));
  // Building a picker is not a change, so the counter it shares with the first picker stays at 1.
  ModelPicker codex(AgentEngine::codex, false, [&] { ++first; });
  EXPECT_EQ(first, 1);
}

// The one model setting in two windows (setup's step and Settings): a model chosen in one is
// shown in the other, and a name typed in the other goes on from it rather than writing back
// the name that picker held before.
TEST_F(PickerTest, AModelChosenInTheOtherWindowIsShownAndTypingGoesOnFromIt) {
  // The name is not among the suggestions, so both pickers start in the custom state, and the
  // choice below has to take the other picker out of it.
  defaults().set("agentModel.claude", "my-model");
  ModelPicker here(AgentEngine::claude, false);
  ModelPicker there(AgentEngine::claude, false);
  here.appear();
  there.appear();
  ASSERT_TRUE(here.isCustom());

  there.choose("opus");
  EXPECT_FALSE(here.isCustom());
  EXPECT_EQ(shownTitle(here.menu()), QStringLiteral("opus"));

  there.choose(ModelPicker::otherIdentifier);
  there.editCustom(QStringLiteral("team-model"));
  EXPECT_TRUE(here.isCustom());
  EXPECT_EQ(shownTitle(here.menu()), QStringLiteral("Other..."));
  EXPECT_EQ(here.field()->text(), QStringLiteral("team-model"));

  // Real key events are used so that the text is added to what the field holds: "team-model" plus
  // "-2". A field still holding its former text would store "my-model-2" instead.
  QTest::keyClicks(here.field(), "-2");
  EXPECT_EQ(stored("agentModel.claude"), "team-model-2");
}

TEST_F(PickerTest, TheMenuReportsTheChosenIdentifierNotItsTitle) {
  ModelPicker picker(AgentEngine::codex, false);
  picker.appear();
  QComboBox* button = picker.menu()->button();
  const int index = button->findText(QStringLiteral("Other..."));
  // findText gives -1 for a missing title, which must not be passed on as an index.
  ASSERT_GE(index, 0);
  button->setCurrentIndex(index);
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test sends
  // it itself.
  emit button->activated(index);
  EXPECT_TRUE(picker.isCustom());
  EXPECT_EQ(stored("agentModel.codex"), "");
}

TEST_F(PickerTest, EffortDefaultsToMediumAndStoresLowerCase) {
  EffortPicker picker(AgentEngine::claude);
  EXPECT_EQ(picker.button()->currentText(), QStringLiteral("Medium"));
  const int high = picker.button()->findText(QStringLiteral("High"));
  picker.button()->setCurrentIndex(high);
  emit picker.button()->activated(high);
  EXPECT_EQ(stored("agentEffort.claude"), "high");
  // The key contains the engine's name, so an effort chosen for one engine leaves the other's
  // unwritten.
  EXPECT_FALSE(stored("agentEffort.codex"));
}

// ---- FullWidthMenu ----

TEST_F(PickerTest, EqualUpdatesKeepTheItemsAndAnUnknownSelectionKeepsTheShownOne) {
  FullWidthMenu menu;
  std::vector<std::string> picked;
  const auto onSelect = [&](const std::string& id) { picked.push_back(id); };
  const std::vector<Option> options = {{"a", "Alpha"}, {"b", "Beta"}};
  menu.update("Label", options, "b", onSelect, true);
  EXPECT_EQ(menu.rebuildCount(), 1);
  EXPECT_EQ(menu.button()->currentIndex(), 1);
  // With equal options the items are not rebuilt and an unknown selection leaves index 1 in place,
  // yet the enabled flag of this call still takes effect.
  menu.update("Label", options, "nothing", onSelect, false);
  EXPECT_EQ(menu.rebuildCount(), 1);
  EXPECT_EQ(menu.button()->currentIndex(), 1);
  EXPECT_FALSE(menu.button()->isEnabled());
  EXPECT_EQ(menu.button()->accessibleName(), QStringLiteral("Label"));

  // The identifiers are the same as before; a changed title alone is enough to force a rebuild.
  menu.update("Label", {{"a", "Alpha"}, {"b", "Beta 2"}}, "nothing", onSelect, true);
  EXPECT_EQ(menu.rebuildCount(), 2);
  EXPECT_EQ(menu.button()->currentIndex(), 0);  // a rebuild shows the first item
  emit menu.button()->activated(1);
  // The callback gets the identifier, not the title "Beta 2". The single entry also shows that
  // none of the three updates called it.
  EXPECT_EQ(picked, std::vector<std::string>{"b"});
  EXPECT_EQ(menu.height(), 24);
  // The height is fixed: asking for 80 still gives 24.
  menu.resize(500, 80);
  EXPECT_EQ(menu.height(), 24);
}

// ---- VersionPicker ----

TEST_F(PickerTest, InstallPlacesNameTheAppOrTheFolderWithTheHomeAsTilde) {
  struct Case {
    const char* path;
    const char* place;
  };
  // An install inside a known app is named after the app, any other after its folder. /home/anna
  // begins with the same letters as the home /home/ann but is another folder, so it gets no tilde.
  const std::vector<Case> cases = {
      {"/Applications/ChatGPT.app/Contents/Resources/codex", "ChatGPT app"},
      {"/Applications/Claude.app/Contents/MacOS/claude", "Claude app"},
      {"/opt/ChatGPT/resources/codex-cli/bin/codex", "ChatGPT app"},
      {"/home/ann/.local/bin/claude", "~/.local/bin"},
      {"/home/ann/claude", "~"},
      {"/home/anna/bin/claude", "/home/anna/bin"},
      {"/usr/local/bin/claude", "/usr/local/bin"},
      {"/claude", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VersionPicker::place(c.path, "/home/ann"), c.place);
    // A trailing slash on the home folder must not alter the result.
    EXPECT_EQ(VersionPicker::place(c.path, "/home/ann/"), c.place);
  }
  EXPECT_EQ(VersionPicker::title({"2.1.0", "/usr/bin/claude"}, "/home/ann"), "2.1.0 \u00B7 /usr/bin");
}

TEST_F(PickerTest, TheStoredInstallIsShownElseTheFirstWithoutStoringIt) {
  const std::vector<AgentInstall> installs = {{"1.0", "/usr/bin/codex"}, {"2.0", "/opt/tools/codex"}};
  // Installs are matched by their path. Without a match the first one is taken, and an empty list
  // gives no value at all.
  EXPECT_EQ(VersionPicker::current(installs, "/opt/tools/codex"), installs[1]);
  EXPECT_EQ(VersionPicker::current(installs, "/elsewhere/codex"), installs[0]);
  EXPECT_EQ(VersionPicker::current({}, "/usr/bin/codex"), std::nullopt);

  // Must be stored before the picker is built: the index is checked straight after construction,
  // with no further call.
  defaults().set("agentPath.codex", "/opt/tools/codex");
  int changes = 0;
  VersionPicker picker(AgentEngine::codex, [&] { ++changes; }, installs);
  EXPECT_EQ(picker.menu()->button()->currentIndex(), 1);
  EXPECT_TRUE(picker.menu()->button()->isEnabled());

  defaults().set("agentPath.codex", "/elsewhere/codex");
  VersionPicker other(AgentEngine::codex, [&] { ++changes; }, installs);
  EXPECT_EQ(other.menu()->button()->currentIndex(), 0);
  // The picker shows the first install as a stand-by, but the path it did not find stays in the
  // settings.
  EXPECT_EQ(stored("agentPath.codex"), "/elsewhere/codex");
  // The first picker is still alive when the key is rewritten above, and that outside write is not
  // reported.
  EXPECT_EQ(changes, 0);

  emit other.menu()->button()->activated(1);
  EXPECT_EQ(stored("agentPath.codex"), "/opt/tools/codex");
  // Both pickers share this counter, so only the one that was used has reported. Model pickers
  // differ: there each picker on the key reports the change.
  EXPECT_EQ(changes, 1);
}

TEST_F(PickerTest, FewerThanTwoInstallsDisableTheMenu) {
  VersionPicker one(AgentEngine::claude, [] {}, {{"2.1.0", "/usr/bin/claude"}});
  EXPECT_EQ(one.menu()->button()->count(), 1);
  // A single install is still listed, but there is nothing to choose between.
  EXPECT_FALSE(one.menu()->button()->isEnabled());
  VersionPicker none(AgentEngine::claude, [] {}, {});
  EXPECT_EQ(none.menu()->button()->count(), 0);
  EXPECT_FALSE(none.menu()->button()->isEnabled());
}

TEST_F(PickerTest, PickersRender) {
  testing::TemporaryFolder folder;
  QWidget host;
  // The host owns both pickers as their parent and deletes them, so it has to outlive their use
  // here.
  auto* model = new ModelPicker(AgentEngine::codex, true, [] {}, &host);
  auto* version = new VersionPicker(AgentEngine::codex, [] {}, {{"1.0", "/usr/bin/codex"}, {"2.0", "/opt/codex"}}, &host);
  model->setGeometry(0, 0, 360, 80);
  version->setGeometry(0, 90, 360, 24);
  host.resize(360, 120);
  host.show();
  const QImage image = host.grab().toImage();
  EXPECT_TRUE(image.save(QString::fromStdString((folder / "pickers.png").string())));
  // The picker was given 80 px of height, yet its menu keeps its own 24.
  EXPECT_EQ(model->menu()->height(), 24);
}

}  // namespace
}  // namespace korvani

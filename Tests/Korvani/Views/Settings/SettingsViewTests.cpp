#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "KorvaniKit/Foundation/Digest.h"
#include "Support/AppModelFixture.h"
#include "Support/PaintedText.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Korvani/Views/Common/VersionPicker.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Settings/UpdateSettings.h"
#include "Support/MCPSettingsFixture.h"
#include "Support/FocusMarks.h"
#include "Support/SavedVariable.h"
#include "Support/TemporaryFolder.h"
#include "Support/Legibility.h"
#include "Korvani/App/App.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/UI/AppStyle.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Settings/MCPSettings.h"
#include "Korvani/Views/Searches/SearchesView.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Korvani/Services/Runs/ScrapeWorker.h"

namespace korvani {
namespace {

using testing::spinUntil;

Portal portal(std::string name, bool enabled, bool needsInstall) {
  Portal p;
  p.name = std::move(name);
  p.isEnabled = enabled;
  p.needsInstall = needsInstall;
  return p;
}

// ---- the window ----

class SettingsViewTest : public testing::AppModelFixture {
 protected:
  void TearDown() override {
    view.reset();
    if (listener) {
      bool done = false;
      listener->shutdown([&] { done = true; });
      spinUntil([&] { return done; });
      listener.reset();
    }
    unsetenv("APP_STORE");
    AppModelFixture::TearDown();
  }

  SettingsView::Services fakes() {
    SettingsView::Services services;
    services.portals.installed = [] { return std::vector<Portal>{portal("city-jobs-search", true, false)}; };
    services.portals.hasBun = [] { return true; };
    services.portals.install = [](const Portal&, std::function<void(std::exception_ptr)> done) { done(nullptr); };
    services.agent.isFound = [](AgentEngine) { return false; };
    services.agent.test = [](AgentEngine, std::string, std::function<void(AgentStatus)>) {};
    services.mcp.targets = [] { return std::vector<MCPConnectTarget>{}; };
    return services;
  }

  // Shows the window with every kind of control on its tabs: a portal to install beside a
  // ready one, agent access on with a client to add.
  SettingsView* showWithEveryControl(SettingsWindow& window) {
    defaults->set("mcpEnabled", true);
    listener = testing::makeTestListener(keychain);
    auto services = fakes();
    services.portals.installed = [] {
      return std::vector<Portal>{portal("city-jobs-search", true, false), portal("jobindex", true, true)};
    };
    services.mcp.targets = [] {
      MCPConnectTarget shell;
      shell.id = "shell";
      shell.name = "Shell";
      shell.install = MCPConnectTarget::Install::command("sh");
      shell.text = "sh mcp add korvani -- korvani-mcp";
      return std::vector<MCPConnectTarget>{shell};
    };
    auto* settings = new SettingsView(*model, *listener, updates, services);
    window.setContent(settings);
    Theme::themed(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    return settings;
  }

  SettingsView& open(AppModel& state) {
    listener = testing::makeTestListener(keychain);
    view = std::make_unique<SettingsView>(state, *listener, updates, fakes());
    return *view;
  }

  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  std::unique_ptr<MCPListener> listener;
  UpdateChecker updates{AppVersion{"1.4.2", 27}};
  std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, TheStoredTabIsOpenedOnlyWhenItNamesATab) {
  struct Case {
    std::optional<std::string> stored;
    int index;
  };
  const std::vector<Case> cases{{"updates", 3}, {"mcp", 2}, {"Updates", 0}, {"", 0}, {"banana", 0}, {std::nullopt, 0}};
  for (const auto& c : cases) {
    if (c.stored) {
      defaults->set("settings.tab", UserDefaults::Value(*c.stored));
    } else {
      defaults->remove("settings.tab");
    }
    AppModel state(container);
    auto& settings = open(state);
    EXPECT_EQ(settings.tabs()->currentIndex(), c.index) << c.stored.value_or("<none>");
    view.reset();
    bool done = false;
    listener->shutdown([&] { done = true; });
    spinUntil([&] { return done; });
  }
}

TEST_F(SettingsViewTest, TabsAreLabelledInOrderAndEveryPageIs560Wide) {
  auto& settings = open(*model);
  ASSERT_EQ(settings.tabs()->count(), 4);
  const std::vector<QString> labels{"General", "AI agent", "MCP", "Updates"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(settings.tabs()->tabText(i), labels[static_cast<std::size_t>(i)]);
    EXPECT_EQ(settings.tabs()->widget(i)->width(), SettingsView::pageWidth);
  }
}

// The texts that send the user into the settings window ("Install one under Portals in
// Settings > General") name a tab it has, and a section that tab shows.
TEST_F(SettingsViewTest, TextsThatNameAPlaceInSettingsNameOneThatIsThere) {
  auto& settings = open(*model);
  const std::vector<std::string> texts{SearchRules::portalsNote, ScrapeWorker::noReadyPortalText,
                                       ScrapeWorker::installPortalHint};
  const QRegularExpression place(QStringLiteral("(?:under ([A-Z][\\w ]*?) in )?Settings > ([A-Z][\\w ]*\\w)"));
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto found = place.match(QString::fromStdString(text));
    ASSERT_TRUE(found.hasMatch()) << "names no place in Settings";
    int tab = -1;
    for (int i = 0; i < settings.tabs()->count(); ++i) {
      if (settings.tabs()->tabText(i) == found.captured(2)) tab = i;
    }
    ASSERT_GE(tab, 0) << "the settings window has no tab " << found.captured(2).toStdString();
    if (found.captured(1).isEmpty()) continue;
    QStringList sections;
    for (auto* header : settings.tabs()->widget(tab)->findChildren<QLabel*>("section-header")) sections << header->text();
    EXPECT_TRUE(sections.contains(found.captured(1)))
        << "the " << found.captured(2).toStdString() << " tab has no section " << found.captured(1).toStdString()
        << " (it has " << sections.join(", ").toStdString() << ")";
  }
}

TEST_F(SettingsViewTest, ChangingTabsWritesTheSettingUnlessTheStoreIsOverridden) {
  auto& settings = open(*model);
  settings.tabs()->setCurrentIndex(2);
  EXPECT_EQ(model->settingsTab(), SettingsTab::mcp);
  EXPECT_EQ(defaults->string("settings.tab"), "mcp");
  model->setSettingsTab(SettingsTab::updates);
  EXPECT_EQ(settings.tabs()->currentIndex(), 3);
  EXPECT_EQ(defaults->string("settings.tab"), "updates");

  auto store = folder / "override.store";
  std::ofstream(store) << "";
  setenv("APP_STORE", store.c_str(), 1);
  settings.tabs()->setCurrentIndex(1);
  EXPECT_EQ(model->settingsTab(), SettingsTab::agent);
  EXPECT_EQ(defaults->string("settings.tab"), "updates");
}

TEST_F(SettingsViewTest, EveryControlIsDisabledOnceQuittingBegan) {
  auto& settings = open(*model);
  settings.show();
  EXPECT_TRUE(settings.isEnabled());
  coordinator().closeAdmission();
  EXPECT_FALSE(settings.isEnabled());
  for (auto* control : settings.findChildren<QAbstractButton*>()) EXPECT_FALSE(control->isEnabled());
}

TEST_F(SettingsViewTest, TheWindowRenders) {
  testing::TemporaryFolder shots;
  auto& settings = open(*model);
  settings.show();
  for (int i = 0; i < settings.tabs()->count(); ++i) {
    settings.tabs()->setCurrentIndex(i);
    // The page measures its content after the layout settles.
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    const QImage image = settings.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString::fromStdString((shots / ("settings-" + std::to_string(i) + ".png")).string())));
  }
}

// A status of 300 characters, in words (a failure's own message can be that long).
std::string longStatus() {
  std::string text = "The command did not finish:";
  for (int i = 0; text.size() < 300; ++i) text += (i % 3 == 0 ? " the agent" : i % 3 == 1 ? " stopped" : " answering");
  return text.substr(0, 300);
}

// Every status line of the window holding a 300-character text, in the settings window as
// the app makes it, in both appearances: each is drawn whole, all its lines inside its
// widget and nothing wider than the page.
TEST_F(SettingsViewTest, EveryStatusLineIsDrawnWholeWithALongText) {
  AppStyle::install();  // drawn in the app's own style
  const QString status = QString::fromStdString(longStatus());
  listener = testing::makeTestListener(keychain);
  auto services = fakes();
  std::vector<std::function<void(AgentStatus)>> tests;
  services.agent.isFound = [](AgentEngine) { return true; };
  services.agent.test = [&tests](AgentEngine, std::string, std::function<void(AgentStatus)> done) {
    tests.push_back(std::move(done));
  };
  SettingsWindow window(*model);
  auto* settings = new SettingsView(*model, *listener, updates, services);
  window.setContent(settings);
  Theme::themed(&window);
  window.show();
  auto* agent = settings->findChild<AgentSettings*>();
  auto* mcp = settings->findChild<MCPSettings*>();
  ASSERT_NE(agent, nullptr);
  ASSERT_NE(mcp, nullptr);
  agent->test();
  ASSERT_FALSE(tests.empty());
  tests.back()(AgentStatus::failed(longStatus()));
  ASSERT_EQ(agent->resultLabel()->text(), status);
  const auto fill = [&] {
    mcp->status()->setText(status);
    // A found version and a failed look come from the feed; both lines are shown here at once.
    auto* result = settings->findChild<SymbolLabel*>("update-result");
    auto* failed = settings->findChild<QLabel*>("update-failed");
    result->setText(status);
    failed->setText(status);
    result->show();
    failed->show();
  };
  for (const char* appearance : {"light", "dark"}) {
    Snapshot::setAppearance(appearance);
    for (int tab : {1, 2, 3}) {
      settings->tabs()->setCurrentIndex(tab);
      QApplication::processEvents();
      fill();
      for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
      const auto problems = testing::Legibility::check(window);
      EXPECT_TRUE(problems.empty()) << appearance << ", tab " << tab << ":\n" << testing::Legibility::report(problems);
      // Whole within the page, which keeps its width: a line does not widen the window.
      EXPECT_EQ(settings->tabs()->currentWidget()->width(), SettingsView::pageWidth) << "tab " << tab;
      for (auto* label : settings->tabs()->currentWidget()->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == status) {
          EXPECT_LE(label->mapTo(&window, QPoint(label->width(), 0)).x(), window.width()) << "tab " << tab;
          EXPECT_LE(label->width(), SettingsView::pageWidth) << "tab " << tab;
        }
      }
    }
  }
  Snapshot::setAppearance("light");
}

// A keyboard user sees where Tab has taken them on every tab of the window, in both
// appearances: the tab bar, each page (a scroll area) and every control on it, the prominent
// "Add" of an agent client among them.
TEST_F(SettingsViewTest, EveryTabStopShowsTheFocus) {
  AppStyle::install();  // drawn in the app's own style
  SettingsWindow window(*model);
  SettingsView* settings = showWithEveryControl(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  for (const char* appearance : {"light", "dark"}) {
    Snapshot::setAppearance(appearance);
    for (int tab = 0; tab < settings->tabs()->count(); ++tab) {
      SCOPED_TRACE(std::string(appearance) + ", tab " + std::to_string(tab));
      settings->tabs()->setCurrentIndex(tab);
      for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
      testing::FocusMarks::expectEveryStopMarked(window);
    }
  }
  Snapshot::setAppearance("light");
}

// The focus marks follow the keyboard only: a control clicked on every tab of the window, the
// tab bar, the pages and the prominent "Add" among them, shows no ring.
TEST_F(SettingsViewTest, AClickedControlShowsNoFocusRing) {
  AppStyle::install();
  SettingsWindow window(*model);
  SettingsView* settings = showWithEveryControl(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  for (int tab = 0; tab < settings->tabs()->count(); ++tab) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    settings->tabs()->setCurrentIndex(tab);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    testing::FocusMarks::expectNoMarkAfterAClick(window);
  }
}

// ---- General ----

class GeneralSettingsTest : public testing::AppModelFixture {};

TEST_F(GeneralSettingsTest, DailyRunDefaultsAndWrites) {
  PortalSettings::Services none;
  none.installed = [] { return std::vector<Portal>{}; };
  none.hasBun = [] { return true; };
  GeneralSettings general(none);
  EXPECT_TRUE(general.runDailyToggle()->isChecked());
  EXPECT_EQ(general.hourPicker()->currentText(), "08:00");
  EXPECT_EQ(general.hourPicker()->count(), 24);
  EXPECT_EQ(general.hourPicker()->itemText(0), "00:00");
  EXPECT_EQ(general.hourPicker()->itemText(23), "23:00");
  EXPECT_FALSE(defaults->contains("runDaily")) << "showing the page writes nothing";

  general.runDailyToggle()->click();
  EXPECT_EQ(defaults->boolean("runDaily"), false);
  EXPECT_FALSE(general.hourPicker()->isEnabled());
  EXPECT_EQ(general.hourPicker()->currentText(), "08:00");

  general.runDailyToggle()->click();
  general.hourPicker()->setCurrentIndex(23);
  EXPECT_EQ(defaults->integer("runHour"), 23);

  defaults->set("runDaily", false);
  defaults->set("runHour", 6);
  GeneralSettings stored(none);
  EXPECT_FALSE(stored.runDailyToggle()->isChecked());
  EXPECT_EQ(stored.hourPicker()->currentText(), "06:00");
}

class PortalSettingsTest : public testing::AppModelFixture {
 protected:
  PortalSettings& open(bool hasBun = true) {
    PortalSettings::Services services;
    services.installed = [this] { return installed; };
    services.hasBun = [hasBun] { return hasBun; };
    services.install = [this](const Portal& p, std::function<void(std::exception_ptr)> done) {
      started.push_back(p.name);
      pending.push_back(std::move(done));
    };
    view = std::make_unique<PortalSettings>(services);
    view->reload();
    return *view;
  }

  QString trailingOf(const std::string& name) {
    for (auto* row : view->findChildren<QWidget*>("portal-row")) {
      if (row->isHidden() || row->property("portal").toString().toStdString() != name) continue;
      if (row->findChild<QProgressBar*>("portal-installing")) return "installing";
      if (row->findChild<QPushButton*>("portal-install")) return "Install";
      if (row->findChild<QWidget*>("portal-ready")) return "ready";
      if (row->findChild<QLabel*>("portal-off")) return "off";
    }
    return "<no row>";
  }

  // What the portal's row draws, its name and controls included.
  QString drawnRow(const std::string& name) {
    if (!view->isVisible()) view->show();
    QCoreApplication::processEvents();
    for (auto* row : view->findChildren<QWidget*>("portal-row")) {
      if (row->isHidden() || row->property("portal").toString().toStdString() != name) continue;
      return testing::paintedText(*row);
    }
    return "<no row>";
  }

  QString errorLine() {
    for (auto* label : view->findChildren<QLabel*>("portal-error")) {
      if (!label->isHidden()) return label->text();
    }
    return {};
  }

  std::vector<Portal> installed;
  std::vector<std::string> started;
  std::vector<std::function<void(std::exception_ptr)>> pending;
  std::unique_ptr<PortalSettings> view;
};

TEST_F(PortalSettingsTest, EachRowEndsInTheRightControl) {
  installed = {portal("city-jobs-search", true, false), portal("jobindex", false, true), portal("quiet", false, false)};
  open();
  EXPECT_EQ(trailingOf("city-jobs-search"), "ready");
  EXPECT_EQ(trailingOf("jobindex"), "Install") << "needs install wins over off";
  EXPECT_EQ(trailingOf("quiet"), "off");
  EXPECT_EQ(PortalSettings::trailing(installed[1], {"jobindex"}), "installing");
}

// A keyboard user reached the second portal's Install while the first one installs; the
// first ending redraws the rows, and the second's Install keeps the focus for its Space.
TEST_F(PortalSettingsTest, AnInstallButtonKeepsTheKeyboardWhenAnotherInstallEnds) {
  installed = {portal("jobindex", true, true), portal("city-jobs-search", true, true)};
  open();
  view->show();
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  const auto installButton = [&](const std::string& name) -> QPushButton* {
    for (auto* row : view->findChildren<QWidget*>("portal-row")) {
      if (row->isVisible() && row->property("portal").toString().toStdString() == name) {
        return row->findChild<QPushButton*>("portal-install");
      }
    }
    return nullptr;
  };
  ASSERT_NE(installButton("jobindex"), nullptr);
  installButton("jobindex")->click();
  ASSERT_EQ(started, std::vector<std::string>{"jobindex"});
  ASSERT_NE(installButton("city-jobs-search"), nullptr);
  installButton("city-jobs-search")->setFocus(Qt::TabFocusReason);

  installed[0].needsInstall = false;
  pending[0](nullptr);
  EXPECT_EQ(trailingOf("jobindex"), "ready");
  ASSERT_NE(installButton("city-jobs-search"), nullptr);
  EXPECT_TRUE(installButton("city-jobs-search")->hasFocus());
  ASSERT_TRUE(QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(started, (std::vector<std::string>{"jobindex", "city-jobs-search"}));
}

// Space on a portal's Install: while it installs its row holds the keyboard (no other control
// of the window takes the next key), and when the install fails the row's Install again has
// it for another Space; one that succeeds leaves the focus in its row.
TEST_F(PortalSettingsTest, TheKeyboardStaysWithThePortalItInstalls) {
  installed = {portal("jobindex", true, true), portal("city-jobs-search", true, true)};
  open();
  view->show();
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  const auto row = [&](const std::string& name) -> QWidget* {
    for (auto* candidate : view->findChildren<QWidget*>("portal-row")) {
      if (candidate->isVisible() && candidate->property("portal").toString().toStdString() == name) return candidate;
    }
    return nullptr;
  };
  const auto focusIsIn = [&](const std::string& name) {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && row(name) != nullptr && (focused == row(name) || row(name)->isAncestorOf(focused));
  };
  ASSERT_NE(row("jobindex"), nullptr);
  row("jobindex")->findChild<QPushButton*>("portal-install")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(started, std::vector<std::string>{"jobindex"});
  ASSERT_EQ(trailingOf("jobindex"), "installing");
  EXPECT_TRUE(focusIsIn("jobindex")) << "the focus went to " << testing::FocusMarks::focusedName();

  pending[0](std::make_exception_ptr(std::runtime_error("bun install failed")));
  ASSERT_EQ(trailingOf("jobindex"), "Install");
  EXPECT_EQ(QApplication::focusWidget(), row("jobindex")->findChild<QPushButton*>("portal-install"))
      << "the focus went to " << testing::FocusMarks::focusedName();
  ASSERT_TRUE(QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(started, (std::vector<std::string>{"jobindex", "jobindex"}));

  installed[0].needsInstall = false;
  pending[1](nullptr);
  ASSERT_EQ(trailingOf("jobindex"), "ready");
  EXPECT_TRUE(focusIsIn("jobindex")) << "the focus went to " << testing::FocusMarks::focusedName();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Space);
  EXPECT_EQ(started.size(), 2u) << "a Space after the install started another";
}

TEST_F(PortalSettingsTest, InstallsRunSideBySideAndTheLastFailureIsShown) {
  installed = {portal("jobindex", false, true), portal("city-jobs-search", true, true)};
  open();
  view->install(installed[0]);
  view->install(installed[1]);
  EXPECT_EQ(trailingOf("jobindex"), "installing");
  EXPECT_EQ(trailingOf("city-jobs-search"), "installing");

  // The first fails after the second started; the second then succeeds.
  installed[1].needsInstall = false;
  pending[0](std::make_exception_ptr(PortalError("lockfile had changes", "INSTALL_FAILED")));
  EXPECT_EQ(errorLine(), "Jobindex: lockfile had changes");
  EXPECT_EQ(trailingOf("jobindex"), "Install");
  EXPECT_EQ(trailingOf("city-jobs-search"), "installing");
  pending[1](nullptr);
  EXPECT_EQ(trailingOf("city-jobs-search"), "ready") << "re-read after every install";
  EXPECT_EQ(errorLine(), "Jobindex: lockfile had changes") << "kept until the next install starts";

  // A failure that is not the tool's own carries no portal name; a new install clears it.
  view->install(installed[0]);
  EXPECT_EQ(errorLine(), "");
  pending[2](std::make_exception_ptr(std::runtime_error("bun was not found.")));
  EXPECT_EQ(errorLine(), "bun was not found.");

  // After a successful install a portal that is switched off shows "off".
  installed[0].needsInstall = false;
  view->install(installed[0]);
  pending[3](nullptr);
  EXPECT_EQ(trailingOf("jobindex"), "off");
  EXPECT_EQ(errorLine(), "");
}

TEST_F(PortalSettingsTest, AMissingBunIsWarnedOfAndNamedOnEveryRowItKeepsFromRunning) {
  installed = {portal("jobindex", true, true), portal("city-jobs-search", true, false), portal("quiet", false, false)};
  open(false);
  auto* warning = view->findChild<QWidget*>("bun-warning");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(static_cast<SymbolLabel*>(warning)->text().toStdString(),
            "The portal CLIs run on bun, which is not installed. Install it with `curl -fsSL "
            "https://bun.sh/install | bash`, then reopen this app.");
  struct Case {
    std::string portal;
    QString drawn;
  };
  const std::vector<Case> withoutBun = {
      {"jobindex", "Jobindex needs bun Install"},
      {"city-jobs-search", "City Jobs needs bun"},
      {"quiet", "Quiet off"},
  };
  for (const auto& c : withoutBun) EXPECT_EQ(drawnRow(c.portal), c.drawn) << c.portal;

  open(true);
  EXPECT_EQ(view->findChild<QWidget*>("bun-warning"), nullptr);
  const std::vector<Case> withBun = {
      {"jobindex", "Jobindex Install"},
      {"city-jobs-search", "City Jobs ready"},
      {"quiet", "Quiet off"},
  };
  for (const auto& c : withBun) EXPECT_EQ(drawnRow(c.portal), c.drawn) << c.portal;
}

TEST_F(PortalSettingsTest, APortalWhoseInstallFailedSaysSoUntilAnInstallSucceeds) {
  installed = {portal("jobindex", true, true)};
  open();
  view->install(installed[0]);
  pending[0](std::make_exception_ptr(PortalError("lockfile had changes", "INSTALL_FAILED")));
  EXPECT_EQ(drawnRow("jobindex"), "Jobindex install failed Install");
  // Trying again shows progress only; a success leaves the row ready.
  view->install(installed[0]);
  EXPECT_EQ(drawnRow("jobindex"), "Jobindex");
  installed[0].needsInstall = false;
  pending[1](nullptr);
  EXPECT_EQ(drawnRow("jobindex"), "Jobindex ready");
}

// The rows as a user meets them at the next start, read from the portal folder itself: a
// portal whose install began in an earlier session and never finished says it failed and
// offers Install; a seeded portal the user changed is ready and has a line saying a newer
// version ships, and how to get it; the one left as shipped has no such line.
TEST_F(PortalSettingsTest, RowsSayWhatThePortalFolderHolds) {
  namespace fs = std::filesystem;
  testing::SavedVariable savedData("XDG_DATA_HOME");
  testing::TemporaryFolder data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const fs::path live = PortalRunner::liveDirectory();
  const fs::path seed = fs::path(KORVANI_SOURCE_DIR) / "Portals";
  fs::copy(seed / "remotive-search", live / "remotive-search", fs::copy_options::recursive);
  std::ofstream(live / "remotive-search" / "SKILL.md", std::ios::app) << "\nMy own note.\n";
  const fs::path own = live / "own-search" / "cli";
  fs::create_directories(own / "src");
  fs::create_directories(own / "node_modules" / "dep");
  std::ofstream(own / "src" / "cli.ts") << "console.log('{}');";
  std::ofstream(own / "package.json") << R"({"dependencies": {"dep": "file:./dep"}})";
  std::ofstream(own / PortalRunner::installMarkerName) << "begun";

  PortalSettings::Services services;
  services.hasBun = [] { return true; };
  services.install = [this](const Portal& p, std::function<void(std::exception_ptr)> done) {
    started.push_back(p.name);
    pending.push_back(std::move(done));
  };
  view = std::make_unique<PortalSettings>(services);
  view->reload();
  EXPECT_EQ(drawnRow("own-search"), "Own install failed Install");
  EXPECT_EQ(drawnRow("arbeitnow-search"), "Arbeitnow ready");
  EXPECT_EQ(drawnRow("remotive-search"), "Remotive ready");
  std::vector<QString> lines;
  for (auto* label : view->findChildren<QLabel*>("portal-newer")) {
    if (!label->isHidden()) lines.push_back(label->text());
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].startsWith("Remotive: a newer version ships with Korvani")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("move the folder ") && lines[0].contains("/Korvani/Portals/remotive-search out of "))
      << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains("delete", Qt::CaseInsensitive)) << "the advice deletes what the user made";
}

// A seeded portal the user left alone meets the version this app ships: the page says it was
// updated, and the file the user put in its folder (a cli/.env, which bun reads) is still there.
TEST_F(PortalSettingsTest, APortalBroughtToTheShippedVersionSaysSoAndKeepsTheUsersFile) {
  namespace fs = std::filesystem;
  testing::SavedVariable savedData("XDG_DATA_HOME");
  testing::TemporaryFolder data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  PortalRunner::installed();  // seeds the live folder, with its records
  const fs::path portal = PortalRunner::liveDirectory() / "arbeitnow-search";
  const fs::path tool = portal / "cli" / "src" / "cli.ts";
  ASSERT_TRUE(fs::exists(portal / PortalRunner::seedRecordName)) << "the seed portals were not found";
  // As an earlier version of the app left it: another cli.ts, recorded as seeded.
  const std::string earlier = "// an earlier version\n";
  std::ofstream(tool, std::ios::trunc) << earlier;
  std::ifstream recordIn(portal / PortalRunner::seedRecordName);
  std::string record, line;
  while (std::getline(recordIn, line)) {
    if (line.ends_with("  cli/src/cli.ts")) line = digest::sha256Hex(earlier) + "  cli/src/cli.ts";
    record += line + "\n";
  }
  std::ofstream(portal / PortalRunner::seedRecordName, std::ios::trunc) << record;
  std::ofstream(portal / "cli" / ".env") << "HTTPS_PROXY=http://proxy.example:3128\n";

  PortalSettings::Services services;
  services.hasBun = [] { return true; };
  view = std::make_unique<PortalSettings>(services);
  view->reload();
  std::vector<QString> lines;
  for (auto* label : view->findChildren<QLabel*>("portal-updated")) {
    if (!label->isHidden()) lines.push_back(label->text());
  }
  EXPECT_EQ(lines, std::vector<QString>{"Arbeitnow: updated to the version that ships with Korvani. Files you added to "
                                        "its folder were kept: cli/.env."});
  std::ifstream toolIn(tool);
  const std::string shipped((std::istreambuf_iterator<char>(toolIn)), std::istreambuf_iterator<char>());
  EXPECT_NE(shipped, earlier) << "the shipped version did not replace the earlier one";
  std::ifstream envIn(portal / "cli" / ".env");
  const std::string env((std::istreambuf_iterator<char>(envIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ(env, "HTTPS_PROXY=http://proxy.example:3128\n") << "the user's .env was lost";
}

// ---- AI agent ----

class AgentSettingsTest : public testing::AppModelFixture {
 protected:
  AgentSettings& open(std::set<std::string> found = {"claude", "codex"}) {
    AgentEngineSet installed;
    for (const auto& engine : AgentEngine::allCases()) {
      if (found.count(engine.rawValue())) installed.insert(engine);
    }
    model->setInstalledEngines(installed);
    AgentSettings::Services services;
    services.isFound = [found](AgentEngine engine) { return found.count(engine.rawValue()) > 0; };
    services.test = [this](AgentEngine engine, std::string modelName, std::function<void(AgentStatus)> done) {
      tested.push_back(engine.rawValue() + ":" + modelName);
      pending.push_back(std::move(done));
    };
    view = std::make_unique<AgentSettings>(*model, services);
    return *view;
  }

  std::vector<std::string> tested;
  std::vector<std::function<void(AgentStatus)>> pending;
  std::unique_ptr<AgentSettings> view;
};

TEST_F(AgentSettingsTest, ClaudeCodeIsChosenUnlessCodexIsStored) {
  EXPECT_EQ(AgentSettings::chosenEngine(), AgentEngine::claude);
  defaults->set("agentEngine", "banana");
  EXPECT_EQ(AgentSettings::chosenEngine(), AgentEngine::claude);
  defaults->set("agentEngine", "codex");
  EXPECT_EQ(AgentSettings::chosenEngine(), AgentEngine::codex);
  auto& agent = open({"claude"});
  EXPECT_EQ(agent.testButton()->text(), "Test Codex");
  EXPECT_EQ(agent.engineRowState(AgentEngine::claude), "installed");
  EXPECT_EQ(agent.engineRowState(AgentEngine::codex), "not found");
}

// Setup's Use This chooses an engine while Settings is open: the page shows it, so that
// choosing the other engine back is a click that counts; and a choice made here is announced,
// so that setup's step shows it in turn.
TEST_F(AgentSettingsTest, AnEngineChosenElsewhereIsShownAndChoosingTheOtherBackIsStoredAndSaid) {
  auto& agent = open();
  auto* claude = agent.findChild<QRadioButton*>("engine-claude");
  auto* codex = agent.findChild<QRadioButton*>("engine-codex");
  ASSERT_TRUE(claude->isChecked());

  PickerSettings::store(AgentEngine::engineKey, "codex");
  EXPECT_TRUE(codex->isChecked());
  EXPECT_EQ(agent.testButton()->text(), "Test Codex");

  std::vector<QString> announced;
  QObject::connect(&PickerSettings::shared(), &PickerSettings::changed, &agent,
                   [&](const QString& key) { announced.push_back(key); });
  claude->click();
  EXPECT_EQ(defaults->string("agentEngine"), "claude");
  EXPECT_NE(std::find(announced.begin(), announced.end(), QString(AgentEngine::engineKey)), announced.end());
}

TEST_F(AgentSettingsTest, ChoosingAMissingEngineShowsNotInstalledAtOnce) {
  auto& agent = open({"claude"});
  model->setVerifiedAgentConfiguration("something");
  agent.findChild<QRadioButton*>("engine-codex")->click();
  EXPECT_EQ(defaults->string("agentEngine"), "codex");
  EXPECT_EQ(agent.testResult(), "Not installed.");
  EXPECT_FALSE(agent.isTesting());
  EXPECT_FALSE(agent.testButton()->isEnabled());
  EXPECT_TRUE(tested.empty());
  EXPECT_EQ(model->verifiedAgentConfiguration(), "") << "recorded as not ready";
}

TEST_F(AgentSettingsTest, AnEngineChangeDuringATestTestsAtOnceAndTheLateAnswerNeverLandsOnTheNewPage) {
  auto& agent = open();
  agent.test();
  EXPECT_TRUE(agent.isTesting());
  EXPECT_FALSE(agent.testButton()->isEnabled());
  EXPECT_TRUE(agent.resultLabel()->isHidden());
  agent.choose(AgentEngine::codex);
  ASSERT_EQ(tested.size(), 2u);
  EXPECT_EQ(tested[0], "claude:sonnet");
  EXPECT_EQ(tested[1], "codex:" + AgentEngine::codex.storedModel());

  pending[1](AgentStatus::ready(2.34, "0.9.1"));
  EXPECT_EQ(agent.testResult(), "Ready \u00b7 answered in 2.3 s \u00b7 0.9.1");
  EXPECT_FALSE(agent.isTesting());
  EXPECT_TRUE(model->hasSelectedAgent());
  const auto verified = model->verifiedAgentConfiguration();

  // claude's late pass records nothing, and the Codex page goes on showing Codex's answer.
  pending[0](AgentStatus::ready(1.0, "2.1.0"));
  EXPECT_EQ(model->verifiedAgentConfiguration(), verified);
  EXPECT_EQ(agent.testResult(), "Ready \u00b7 answered in 2.3 s \u00b7 0.9.1");
  EXPECT_EQ(agent.resultLabel()->text(), "Ready \u00b7 answered in 2.3 s \u00b7 0.9.1");
}

// The earlier engine answers while the chosen one is still being tested: the page waits on,
// nothing is verified, and nothing is scored under an engine that no test has passed.
TEST_F(AgentSettingsTest, AnAnswerOfTheEngineChosenBeforeEndsNeitherTheWaitNorStartsScoring) {
  prepareSetup();
  model->setAgentReadyOverride(std::nullopt);
  addWaitingJob("Analyst");
  auto& agent = open();
  agent.test();
  agent.choose(AgentEngine::codex);
  ASSERT_EQ(pending.size(), 2u);

  pending[0](AgentStatus::ready(1.0, "2.1.0"));
  EXPECT_TRUE(agent.isTesting());
  EXPECT_TRUE(agent.resultLabel()->isHidden());
  EXPECT_FALSE(agent.testButton()->isEnabled());
  EXPECT_FALSE(model->hasSelectedAgent());
  EXPECT_EQ(coordinator().active(), nullptr);

  // Back to Claude Code, whose first test answers only now: the newest test is still running.
  agent.choose(AgentEngine::claude);
  ASSERT_EQ(pending.size(), 3u);
  pending[1](AgentStatus::failed("Not signed in."));
  EXPECT_TRUE(agent.isTesting());
  EXPECT_TRUE(agent.resultLabel()->isHidden());

  pending[2](AgentStatus::ready(1.5, "2.1.0"));
  EXPECT_FALSE(agent.isTesting());
  EXPECT_EQ(agent.resultLabel()->text(), "Ready \u00b7 answered in 1.5 s \u00b7 2.1.0");
  EXPECT_TRUE(model->hasSelectedAgent());
  auto handle = coordinator().active();
  ASSERT_NE(handle, nullptr) << "the pass of the chosen engine scores the waiting postings";
  EXPECT_EQ(handle->kind, RunCoordinator::Kind::backlog);
  finish(handle);
}

TEST_F(AgentSettingsTest, AModelPickedDuringATestIsNotRecordedAsVerified) {
  auto& agent = open();
  agent.test();
  ASSERT_EQ(tested, (std::vector<std::string>{"claude:sonnet"}));
  // The model picker writes the setting while sonnet is still being tested.
  defaults->set(AgentEngine(AgentEngine::claude).modelKey(), UserDefaults::Value(std::string("opus")));
  pending[0](AgentStatus::ready(1.0, "2.1.0"));
  EXPECT_FALSE(model->hasSelectedAgent()) << "opus never passed a test";
  EXPECT_EQ(model->verifiedAgentConfiguration(), "");
  EXPECT_FALSE(agent.testResult()) << "sonnet's answer says nothing about opus";
  EXPECT_FALSE(agent.isTesting());
  EXPECT_TRUE(agent.testButton()->isEnabled());
}

// The result line says what the app knows: a passed test of sonnet says nothing of opus.
TEST_F(AgentSettingsTest, TheResultLineSaysNotCheckedOnceTheTestedConfigurationChanged) {
  auto& agent = open();
  agent.test();
  pending[0](AgentStatus::ready(1.0, "2.1.0"));
  const QString ready = QString::fromUtf8("Ready \u00b7 answered in 1.0 s \u00b7 2.1.0");
  EXPECT_EQ(agent.resultLabel()->text(), ready);
  const std::string modelKey = AgentEngine(AgentEngine::claude).modelKey();

  PickerSettings::store(modelKey, "opus");
  EXPECT_FALSE(model->hasSelectedAgent());
  EXPECT_EQ(agent.resultLabel()->text(), "Not checked yet.");
  EXPECT_FALSE(agent.resultLabel()->isHidden());

  PickerSettings::store(modelKey, "sonnet");
  EXPECT_TRUE(model->hasSelectedAgent()) << "the tested configuration is back";
  EXPECT_EQ(agent.resultLabel()->text(), ready);

  // A failure is about its configuration too.
  agent.test();
  pending[1](AgentStatus::notSignedIn("Please log in"));
  EXPECT_EQ(agent.resultLabel()->text(), "Not signed in.");
  PickerSettings::store(modelKey, "opus");
  EXPECT_EQ(agent.resultLabel()->text(), "Not checked yet.");
}

// Setup's own test verifies opus while the page shows its earlier result about sonnet: the
// page no longer says opus is not checked.
TEST_F(AgentSettingsTest, AVerificationMadeElsewhereReplacesTheResultAboutAnotherConfiguration) {
  auto& agent = open();
  agent.test();
  pending[0](AgentStatus::ready(1.0, "2.1.0"));
  const std::string modelKey = AgentEngine(AgentEngine::claude).modelKey();
  PickerSettings::store(modelKey, "opus");
  ASSERT_EQ(agent.resultLabel()->text(), "Not checked yet.");

  model->recordAgentTest(AgentEngine::claude, AppModel::configuration(AgentEngine::claude), true);
  ASSERT_TRUE(model->hasSelectedAgent());
  EXPECT_TRUE(agent.resultLabel()->isHidden() || agent.resultLabel()->text() != "Not checked yet.")
      << "the page still says " << agent.resultLabel()->text().toStdString();
  // Back to sonnet, which this page's result was about: not verified any more, not shown as ready.
  PickerSettings::store(modelKey, "sonnet");
  EXPECT_FALSE(model->hasSelectedAgent());
  EXPECT_NE(agent.resultLabel()->text().toStdString(), "Ready \u00b7 answered in 1.0 s \u00b7 2.1.0");
}

QCoro::Task<std::vector<AgentInstall>> installedAt(std::string path) {
  co_return std::vector<AgentInstall>{AgentInstall{"2.1.0", path}};
}

QCoro::Task<AgentStatus> answering(AgentStatus status) { co_return status; }

// Settings said the agent is not signed in; the user signs in and tests it again in setup,
// which passes for the very same configuration. Settings then shows that pass, and a later
// failure in setup just as well: the newest result wins wherever it was made.
TEST_F(AgentSettingsTest, ATestInSetupOfTheSameConfigurationReplacesTheShownResult) {
  model->setAgentReadyOverride(std::nullopt);
  auto& agent = open();
  agent.test();
  pending[0](AgentStatus::notSignedIn("Please log in"));
  ASSERT_EQ(agent.resultLabel()->text(), "Not signed in.");

  std::optional<AgentStatus> answer = AgentStatus::ready(1.5, "2.1.0");
  AgentChecks checks;
  checks.discover = [](AgentEngine engine) { return installedAt(engine.storedPath()); };
  checks.test = [&answer](AgentEngine, std::string) { return answering(*answer); };
  checks.resolves = [](AgentEngine) { return true; };
  checks.runInTerminal = [](const std::string&) { return false; };
  checks.openURL = [](const std::string&) {};
  checks.copy = [](const std::string&) {};
  ConnectAgentStep step(*model, checks);
  step.checkAll();
  ASSERT_TRUE(spinUntil([&] { return !step.state()->isChecking; }));
  ASSERT_TRUE(model->hasSelectedAgent()) << "setup's test did not pass";
  EXPECT_EQ(agent.resultLabel()->text().toStdString(), "Ready \u00b7 answered in 1.5 s \u00b7 2.1.0");
  EXPECT_FALSE(agent.resultLabel()->isHidden());

  answer = AgentStatus::failed("Claude Code failed: the service is down.");
  ASSERT_TRUE(step.row(AgentEngine::claude)->press("Test"));
  ASSERT_TRUE(spinUntil([&] { return !step.row(AgentEngine::claude)->showsSpinner(); }));
  EXPECT_FALSE(model->hasSelectedAgent());
  EXPECT_EQ(agent.resultLabel()->text().toStdString(), "Claude Code failed: the service is down.");
}

// A new user tests the agent in setup and only then opens Settings > AI agent for the first
// time: the page shows that test's result, without testing again. A result about another
// configuration (a model picked since) is not shown as this one's.
TEST_F(AgentSettingsTest, SettingsFirstOpenedAfterSetupsTestShowsThatTest) {
  model->setAgentReadyOverride(std::nullopt);
  AgentChecks checks;
  checks.discover = [](AgentEngine engine) { return installedAt(engine.storedPath()); };
  checks.test = [](AgentEngine, std::string) { return answering(AgentStatus::ready(2.5, "2.1.0")); };
  checks.resolves = [](AgentEngine) { return true; };
  checks.runInTerminal = [](const std::string&) { return false; };
  checks.openURL = [](const std::string&) {};
  checks.copy = [](const std::string&) {};
  ConnectAgentStep step(*model, checks);
  step.checkAll();
  ASSERT_TRUE(spinUntil([&] { return !step.state()->isChecking; }));
  ASSERT_TRUE(model->hasSelectedAgent()) << "setup's test did not pass";

  auto& agent = open();
  agent.show();
  QApplication::processEvents();
  EXPECT_TRUE(tested.empty()) << "the agent setup verified is not tested again";
  EXPECT_FALSE(agent.resultLabel()->isHidden()) << "the page shows no result";
  EXPECT_EQ(agent.resultLabel()->text().toStdString(), "Ready \u00b7 answered in 2.5 s \u00b7 2.1.0");

  view.reset();
  defaults->set(AgentEngine::claude.modelKey(), "another-model");
  auto& again = open();
  EXPECT_TRUE(again.resultLabel()->isHidden()) << "a result about the model used before: "
                                              << again.resultLabel()->text().toStdString();
}

// Space on "Test" disables it until the agent answers: meanwhile the keyboard waits in the
// test's row instead of going on to the next control (the model menus below, where an arrow
// key changes the model and voids the test), and the answer gives it back to "Test".
TEST_F(AgentSettingsTest, TheKeyboardWaitsForTheTestItStarted) {
  open();
  view->show();
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  ASSERT_EQ(pending.size(), 1u) << "showing the page tests the agent found";
  pending[0](AgentStatus::ready(1, "2.1.0"));
  const std::string modelBefore = AgentEngine::claude.storedModel();
  const std::string effortBefore = AgentEngine::claude.storedEffort();
  ASSERT_TRUE(view->testButton()->isEnabled());
  view->testButton()->setFocus(Qt::TabFocusReason);

  QTest::keyClick(view->testButton(), Qt::Key_Space);
  ASSERT_EQ(pending.size(), 2u) << "Space started no test";
  QWidget* waiting = QApplication::focusWidget();
  ASSERT_NE(waiting, nullptr) << "the focus left the page";
  EXPECT_TRUE(view->isAncestorOf(waiting) && waiting->isAncestorOf(view->testButton()))
      << "the focus went to " << waiting->metaObject()->className();
  QTest::keyClick(waiting, Qt::Key_Down);
  EXPECT_EQ(AgentEngine::claude.storedModel(), modelBefore);
  EXPECT_EQ(AgentEngine::claude.storedEffort(), effortBefore);
  EXPECT_EQ(pending.size(), 2u);

  pending[1](AgentStatus::ready(1, "2.1.0"));
  EXPECT_TRUE(view->testButton()->hasFocus()) << "the answer left the focus where it waited";
}

TEST_F(AgentSettingsTest, AFailedTestRecordsNotReady) {
  auto& agent = open();
  agent.test();
  pending[0](AgentStatus::notSignedIn("Please log in"));
  EXPECT_EQ(agent.testResult(), "Not signed in.");
  EXPECT_FALSE(model->hasSelectedAgent());
  EXPECT_FALSE(agent.resultLabel()->isHidden());
}

TEST_F(AgentSettingsTest, ShowingThePageTestsOnlyAFoundUnverifiedAgent) {
  {
    auto& agent = open();
    agent.show();
    QApplication::processEvents();
    EXPECT_EQ(tested.size(), 1u);
    pending[0](AgentStatus::ready(1.0, "2.1.0"));
  }
  view.reset();
  tested.clear();
  open().show();
  QApplication::processEvents();
  EXPECT_TRUE(tested.empty()) << "a verified agent is not tested again";
  view.reset();
  model->setVerifiedAgentConfiguration("");
  open({}).show();
  QApplication::processEvents();
  EXPECT_TRUE(tested.empty()) << "a missing agent is not tested";
}

TEST_F(AgentSettingsTest, APassScoresWaitingPostingsOnlyOnceSetupIsComplete) {
  prepareSetup(false);
  model->setAgentReadyOverride(std::nullopt);
  addWaitingJob("Analyst");
  auto& agent = open();
  agent.test();
  pending[0](AgentStatus::ready(1.0, "2.1.0"));
  EXPECT_EQ(coordinator().active(), nullptr) << "setup is not complete";

  model->setSetupCompleteOverride(true);
  agent.test();
  pending[1](AgentStatus::ready(1.0, "2.1.0"));
  auto handle = coordinator().active();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->kind, RunCoordinator::Kind::backlog);
  finish(handle);
}

// ---- Updates ----

class FakeUpdater final : public Updater {
 public:
  bool canCheckForUpdates() const override { return canCheck; }
  void checkForUpdates() override { ++checks; }
  bool automaticallyChecksForUpdates() const override { return automatic; }
  void setAutomaticallyChecksForUpdates(bool enabled) override { automatic = enabled; }
  std::optional<Instant> lastUpdateCheckDate() const override { return last; }
  std::optional<CheckFailure> lastFailure() const override { return failure; }

  bool canCheck = true;
  int checks = 0;
  bool automatic = false;
  std::optional<Instant> last;
  std::optional<CheckFailure> failure;
};

class UpdateSettingsTest : public testing::AppModelFixture {
 protected:
  UpdateChecker updates{AppVersion{"2.0", 40}, [this](UpdaterDelegate&) {
                          auto updater = std::make_unique<FakeUpdater>();
                          fake = updater.get();
                          return updater;
                        }};
  FakeUpdater* fake = nullptr;
};

TEST_F(UpdateSettingsTest, WithoutAControllerThePageShowsItsDefaults) {
  UpdateSettings page(updates);
  EXPECT_EQ(page.versionText(), "2.0");
  EXPECT_TRUE(page.automaticToggle()->isChecked());
  EXPECT_EQ(page.lastCheckedText(), "Not yet");
  EXPECT_FALSE(page.checkButton()->isEnabled());
  EXPECT_EQ(page.resultText(), "");
  page.automaticToggle()->click();
  EXPECT_TRUE(page.automaticToggle()->isChecked()) << "nothing to change without an updater";

  UpdateChecker unnamed(AppVersion{"0", 0});
  EXPECT_EQ(UpdateSettings(unnamed).versionText(), "0");
}

TEST_F(UpdateSettingsTest, ACheckShowsItsProgressAndOutcome) {
  UpdateSettings page(updates);
  page.show();
  updates.startUpdater();
  ASSERT_NE(fake, nullptr);
  EXPECT_TRUE(page.checkButton()->isEnabled());
  EXPECT_FALSE(page.automaticToggle()->isChecked());
  page.automaticToggle()->click();
  EXPECT_TRUE(fake->automatic);

  page.checkButton()->click();
  EXPECT_EQ(fake->checks, 1);
  EXPECT_FALSE(page.progress()->isHidden());
  EXPECT_EQ(page.resultText(), "");
  updates.relay().didNotFindUpdate();
  EXPECT_EQ(page.resultText(), "This is the newest version.");
  EXPECT_TRUE(page.progress()->isHidden());

  page.checkButton()->click();
  EXPECT_EQ(page.resultText(), "") << "a new check clears the line";
  page.checkButton()->click();
  EXPECT_EQ(fake->checks, 3) << "checking again asks the updater again";
  updates.relay().didAbortWithError("The release list could not be reached.");
  EXPECT_EQ(page.resultText(), "The release list could not be reached.");

  Release release;
  release.version = "2.1";
  updates.relay().didFindValidUpdate(release);
  EXPECT_EQ(page.resultText(), "Korvani 2.1 is ready to install.");

  fake->last = instant::parseISO8601("2025-01-05T15:04:00Z");
  page.hide();
  page.show();
  EXPECT_EQ(page.lastCheckedText().toStdString(), abbreviatedDateTime(*fake->last));
  EXPECT_NE(UpdateSettings::privacyNote().find("A look asks api.korvani.app for"), std::string::npos);
}

// The updater's own check that could not reach the feed is no look: "Last looked" keeps the
// last real one, and the failure is said on its own row, when it happened and why, as soon as
// it happens; the result line stays the user's own checks'.
TEST_F(UpdateSettingsTest, AFailedCheckIsSaidWithItsTimeAndReasonAndTheLastLookStays) {
  UpdateSettings page(updates);
  page.show();
  updates.startUpdater();
  ASSERT_NE(fake, nullptr);
  fake->last = instant::parseISO8601("2025-01-05T15:04:00Z");
  page.hide();
  page.show();
  EXPECT_EQ(page.lastFailureText(), "") << "no failure, no row";

  const std::string reason = "Could not reach Korvani to look for an update: Could not resolve host";
  fake->failure = CheckFailure{*instant::parseISO8601("2025-01-06T09:30:00Z"), reason};
  updates.relay().didAbortWithError(reason);
  EXPECT_EQ(page.lastFailureText().toStdString(),
            "Failed " + abbreviatedDateTime(fake->failure->at) + ". " + reason);
  EXPECT_EQ(page.lastCheckedText().toStdString(), abbreviatedDateTime(*fake->last));
  EXPECT_EQ(page.resultText(), "");

  fake->failure.reset();
  fake->last = instant::parseISO8601("2025-01-06T09:45:00Z");
  updates.relay().didNotFindUpdate();
  EXPECT_EQ(page.lastFailureText(), "");
  EXPECT_EQ(page.lastCheckedText().toStdString(), abbreviatedDateTime(*fake->last));
}

}  // namespace
}  // namespace korvani

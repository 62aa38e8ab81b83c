/*
 * Drives the MCP settings page in a Qt test process and checks what it shows, stores and starts.
 * The fixture gives each test an in-memory settings store, an in-memory keychain, a real listener
 * and five client targets, which the page and the listener then share with the test. Most tests
 * set "mcpEnabled" first and then open the page with a fake registrar, so the test itself decides
 * when an add ends and how. Listener states arrive later through the event loop, so tests spin
 * until a state or signal is seen before they check the page. The token tests talk to the listener
 * over a loopback socket and judge it by its HTTP status.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include "Support/AppModelFixture.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Settings/MCPSettings.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Support/FocusMarks.h"
#include "Support/MCPSettingsFixture.h"
#include "Support/PaintedText.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::spinUntil;

// The copied text and the argument list are built separately and have to describe the same
// command: for tool "/x/fakeclient" the text is "/x/fakeclient mcp add korvani --
// /opt/korvani/korvani-mcp", and the arguments are that line without the tool.
MCPConnectTarget commandTarget(std::string id, std::string name, std::string tool) {
  MCPConnectTarget target;
  target.id = std::move(id);
  target.name = std::move(name);
  target.install = MCPConnectTarget::Install::command(tool);
  target.text = tool + " mcp add korvani -- /opt/korvani/korvani-mcp";
  target.arguments = {"mcp", "add", "korvani", "--", "/opt/korvani/korvani-mcp"};
  return target;
}

// The text is deliberately spread over several lines with a space before each colon, so a row's
// one-line display can be told apart from the full text that Copy hands over.
MCPConnectTarget fileTarget(std::string id, std::string name, const std::filesystem::path& file) {
  MCPClientConfig config{file, "mcpServers", json::Json{{"command", "/opt/korvani/korvani-mcp"}}};
  MCPConnectTarget target;
  target.id = std::move(id);
  target.name = std::move(name);
  target.install = MCPConnectTarget::Install::configFile(config);
  target.text = "{\n  \"mcpServers\" : {\n    \"korvani\" : {\n      \"command\" : \"/opt/korvani/korvani-mcp\"\n    }\n  }\n}";
  return target;
}

// Holds everything the page is given, so a test can change the settings, keychain or targets from
// outside and see the page react. SetUp leaves the page unopened, because several tests must write
// a setting or swap the listener first.
class MCPSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = std::make_shared<InMemoryUserDefaults>();
    UserDefaults::setStandard(defaults);
    // Tools our fake clients "have": small executables in a folder of our own.
    auto tool = folder / "fakeclient";
    // The temporary stream is closed at the end of the statement, so the script is fully written
    // before its permissions change and before anything runs it.
    std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // Only the folder is made, not mcp.json in it: Cursor then counts as available because its
    // folder exists, while Windsurf's "missing" folder is never created.
    std::filesystem::create_directories(folder / "cursor");
    // Tests address these by index, 0 for Codex and 1 for Cursor, so a new target belongs at the
    // end. Codex and Cursor can be added; Grok and Windsurf point at a tool and a folder that do
    // not exist.
    targets = {
        commandTarget("codex", "Codex", tool.string()),
        fileTarget("cursor", "Cursor", folder / "cursor" / "mcp.json"),
        commandTarget("grok", "Grok", (folder / "no-such-tool").string()),
        fileTarget("windsurf", "Windsurf", folder / "missing" / "mcp_config.json"),
    };
    // No install is set on this one, which is what makes its row copy only.
    MCPConnectTarget other;
    other.id = "other";
    other.name = "Other apps";
    other.text = "{\n  \"mcpServers\" : {}\n}";
    targets.push_back(other);
    listener = testing::makeTestListener(keychain);
  }

  // The page goes first because it was built on a reference to the listener. Shutdown reports its
  // end through a callback, so the event loop has to turn until that has come before the listener
  // is destroyed. A fresh store then keeps this test's settings from reaching the next one.
  void TearDown() override {
    view.reset();
    bool done = false;
    listener->shutdown([&] { done = true; });
    spinUntil([&] { return done; });
    listener.reset();
    UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
  }

  // Builds the page on the current listener, so a test that wants another listener or a stored
  // setting must arrange it before this call. The fake registrar runs nothing: it notes the
  // target's id and parks the callback, and the add stays unfinished until the test calls that
  // callback.
  MCPSettings& open() {
    MCPSettings::Services services;
    services.targets = [this] { return targets; };
    services.registrar = [this](const MCPConnectTarget& target, std::function<void(std::optional<std::string>)> done) {
      calls.push_back(target.id);
      pending.push_back(std::move(done));
    };
    services.copy = [this](const std::string& text) { copied.push_back(text); };
    view = std::make_unique<MCPSettings>(*listener, services);
    return *view;
  }

  // Reads the rows anew on each call, so the look is current. The reference points into `looks`,
  // which the next call overwrites: use it at once and do not hold it across a second call.
  const MCPSettings::RowLook& row(const std::string& id) {
    looks = view->rows();
    for (const auto& look : looks) {
      if (look.id == id) return look;
    }
    throw std::runtime_error("no row " + id);
  }

  testing::TemporaryFolder folder;
  // The same object is installed as the standard store, so what a test writes here is what the
  // page reads, and the other way round.
  std::shared_ptr<InMemoryUserDefaults> defaults;
  // Made with the fixture rather than in SetUp and shared, so tokens outlast a listener that a
  // test replaces.
  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  std::unique_ptr<MCPListener> listener;
  std::vector<MCPConnectTarget> targets;
  std::unique_ptr<MCPSettings> view;
  std::vector<std::string> calls;
  // One callback per add, in the order the adds began, and none is taken out after use: the third
  // add of a test is pending[2] even when the first two have ended.
  std::vector<std::function<void(std::optional<std::string>)>> pending;
  std::vector<std::string> copied;
  std::vector<MCPSettings::RowLook> looks;
};

TEST_F(MCPSettingsTest, StatusLooksFollowTheListenerState) {
  struct Case {
    MCPListener::State state;
    std::string symbol;
    std::string text;
  };
  const std::vector<Case> cases{
      {MCPListener::State::running(29981), "checkmark.circle.fill", "Running on 127.0.0.1:29981."},
      {MCPListener::State::failed("The socket could not be opened."), "exclamationmark.triangle.fill",
       "The socket could not be opened."},
      {MCPListener::State::stopped(), "circle", "Not running."},
      {MCPListener::State::portTaken(), "exclamationmark.triangle.fill",
       "Port 29981 is in use by something else. Korvani is not reachable."},
  };
  for (const auto& c : cases) {
    const auto look = MCPSettings::statusLook(c.state);
    EXPECT_EQ(look.symbol, c.symbol);
    EXPECT_EQ(look.text, c.text);
  }
  // Tones are compared as the colour they resolve to in one appearance, light for the warning and
  // dark for the running state.
  EXPECT_EQ(MCPSettings::statusLook(MCPListener::State::portTaken()).tone.rgb(Appearance::light),
            Brand::red.rgb(Appearance::light));
  EXPECT_EQ(MCPSettings::statusLook(MCPListener::State::running(1)).tone.rgb(Appearance::dark),
            Palette::accentText.rgb(Appearance::dark));
}

// Nothing is written to the fresh store here, so this covers a missing "mcpEnabled", not one
// stored as false.
TEST_F(MCPSettingsTest, OffByDefaultShowsOnlyAgentAccess) {
  auto& settings = open();
  EXPECT_FALSE(settings.toggle()->isChecked());
  EXPECT_FALSE(settings.showsClientSections());
  EXPECT_TRUE(settings.rows().empty());
  EXPECT_EQ(settings.status()->text(), "Not running.");
  EXPECT_EQ(settings.status()->symbol(), "circle");
  EXPECT_TRUE(settings.connectedLine()->isHidden());
}

TEST_F(MCPSettingsTest, TheSwitchStoresTheSettingAndStartsAndStopsTheListener) {
  auto& settings = open();
  settings.toggle()->click();
  // The stored setting and the sections must be right as soon as the click returns; only the
  // listener's state is waited for.
  EXPECT_EQ(defaults->boolean("mcpEnabled"), true);
  EXPECT_TRUE(settings.showsClientSections());
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::running; }));
  EXPECT_EQ(settings.status()->text().toStdString(), listener->state().summary());
  EXPECT_EQ(settings.status()->symbol(), "checkmark.circle.fill");

  settings.toggle()->click();
  EXPECT_EQ(defaults->boolean("mcpEnabled"), false);
  EXPECT_FALSE(settings.showsClientSections());
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::stopped; }));
  EXPECT_EQ(settings.status()->text(), "Not running.");
}

TEST_F(MCPSettingsTest, ASettingWrittenElsewhereMovesTheSwitchAndTheListener) {
  auto& settings = open();
  defaults->set("mcpEnabled", true);
  // The write and the reload are separate steps here; the second half of the test leaves reload
  // out and relies on show() alone.
  settings.reload();
  EXPECT_TRUE(settings.toggle()->isChecked());
  EXPECT_TRUE(settings.showsClientSections());
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::running; }));

  // Showing the tab reads the setting too.
  defaults->set("mcpEnabled", false);
  settings.show();
  EXPECT_FALSE(settings.toggle()->isChecked());
  EXPECT_FALSE(settings.showsClientSections());
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::stopped; }));
}

TEST_F(MCPSettingsTest, ATakenPortShowsTheWarningAndKeepsTheSectionsOpen) {
  QTcpServer holder;
  // Port 0 lets the system pick a free port. The holder keeps it until the test ends, so the
  // listener made next for that same port cannot have it.
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  listener = testing::makeTestListener(keychain, holder.serverPort());
  auto& settings = open();
  settings.toggle()->click();
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::portTaken; }));
  // The text names 29981 although the port taken here is whichever one the system gave, because
  // the portTaken state carries no port number.
  EXPECT_EQ(settings.status()->text(), "Port 29981 is in use by something else. Korvani is not reachable.");
  EXPECT_EQ(settings.status()->symbol(), "exclamationmark.triangle.fill");
  // A taken port is a listener problem, not a change of the user's choice, so the switch stays on
  // and the clients can still be reached.
  EXPECT_TRUE(settings.toggle()->isChecked());
  EXPECT_TRUE(settings.showsClientSections());
}

TEST_F(MCPSettingsTest, RowsShowEachClientAndOnlyAvailableOnesCanBeAdded) {
  defaults->set("mcpEnabled", true);
  auto& settings = open();
  const auto rows = settings.rows();
  ASSERT_EQ(rows.size(), targets.size());
  EXPECT_TRUE(row("codex").buttonEnabled);
  EXPECT_TRUE(row("cursor").buttonEnabled) << "its folder exists";
  EXPECT_FALSE(row("grok").buttonEnabled) << "its tool cannot be found";
  EXPECT_FALSE(row("windsurf").buttonEnabled) << "neither file nor folder exists";
  EXPECT_FALSE(row("other").buttonEnabled) << "copy only";
  // The display is the target's text with its line breaks and indentation folded into single
  // spaces and the space before each colon dropped.
  EXPECT_EQ(row("cursor").display.toStdString(),
            R"({ "mcpServers": { "korvani": { "command": "/opt/korvani/korvani-mcp" } } })");
  EXPECT_EQ(row("cursor").name, "Cursor");

  // Copying puts the full text, not the one-line form, on the clipboard; also for a row
  // that cannot be added.
  for (auto* button : view->findChildren<QToolButton*>("client-copy")) button->click();
  // One click per row has to give one text per target, five here, including the three that cannot
  // be added.
  ASSERT_EQ(copied.size(), targets.size());
  EXPECT_EQ(copied[1], targets[1].text);
}

TEST_F(MCPSettingsTest, TheLastAddToFinishDecidesAddedAndTheFailureLine) {
  defaults->set("mcpEnabled", true);
  auto& settings = open();
  // Cursor starts first, so pending[0] is its callback and pending[1] is Codex's, the reverse of
  // their order in `targets`.
  settings.add(targets[1]);  // Cursor
  settings.add(targets[0]);  // Codex
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(row("cursor").button, "Add") << "nothing changes while the add runs";

  pending[0](std::nullopt);
  EXPECT_EQ(settings.ran(), "cursor");
  EXPECT_EQ(row("cursor").button, "Added");
  EXPECT_FALSE(row("cursor").buttonEnabled);

  // Only one client is shown as added at a time: when Codex ends well, "Added" moves to it and
  // Cursor can be pressed again, though its own add succeeded too.
  pending[1](std::nullopt);
  EXPECT_EQ(row("cursor").button, "Add");
  EXPECT_TRUE(row("cursor").buttonEnabled);
  EXPECT_EQ(row("codex").button, "Added");
  EXPECT_EQ(settings.failureLabel(), nullptr);

  settings.add(targets[1]);
  pending[2](std::string("Cursor: Its config file is not a JSON object, so nothing was changed."));
  // A failure clears the last success as well, so Codex goes back to "Add" although it was Cursor
  // that failed.
  EXPECT_FALSE(settings.ran());
  EXPECT_EQ(row("codex").button, "Add");
  ASSERT_NE(settings.failureLabel(), nullptr);
  EXPECT_EQ(settings.failureLabel()->text(), "Cursor: Its config file is not a JSON object, so nothing was changed.");

  settings.add(targets[0]);
  pending[3](std::nullopt);
  EXPECT_EQ(settings.failureLabel(), nullptr) << "a success clears the failure";
}

// A keyboard user adds a client with Space on its "Add": the rows are drawn again when the add
// ends, and the focus stays with that client instead of going on to another control of the
// page (the switch, where the next Space shuts every agent out, or "Replace token"). "Added"
// cannot be pressed, so the row's Copy takes the focus; a failed add leaves "Add" to press again.
TEST_F(MCPSettingsTest, TheKeyboardStaysWithTheClientItAddedWhenTheRowsAreDrawnAgain) {
  struct Case {
    std::size_t client;  // in `targets`
    std::optional<std::string> failure;
    std::string focused;  // the control of the client's row the focus is on afterwards
  };
  const std::vector<Case> cases{
      {0, std::nullopt, "client-copy"},
      {1, "Cursor: Its config file is not a JSON object, so nothing was changed.", "client-add"},
  };
  defaults->set("mcpEnabled", true);
  auto& settings = open();
  settings.resize(560, 640);
  // Keyboard focus is only real in a shown, active window, so the page is sized, shown and waited
  // for before any key is sent.
  settings.show();
  QApplication::setActiveWindow(&settings);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
  // Finds the control afresh by the row's "target" property and skips rows that are not visible.
  // Call it again after an add instead of keeping the pointer, since the rows are drawn again when
  // the add ends.
  const auto control = [&](const std::string& id, const char* name) -> QWidget* {
    for (auto* row : settings.findChildren<QWidget*>("client-row")) {
      if (row->isVisible() && row->property("target").toString().toStdString() == id) {
        return row->findChild<QWidget*>(name);
      }
    }
    return nullptr;
  };
  for (const auto& c : cases) {
    const std::string id = targets[c.client].id;
    SCOPED_TRACE(id);
    ASSERT_NE(control(id, "client-add"), nullptr);
    control(id, "client-add")->setFocus(Qt::TabFocusReason);
    const auto callsBeforeAdd = calls.size();
    // The key goes to whatever holds the focus, not straight to the button, so the call count also
    // proves that "Add" had taken the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(calls.size(), callsBeforeAdd + 1) << "Space added nothing";
    pending.back()(c.failure);

    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(control(id, c.focused.c_str()), nullptr);
    EXPECT_EQ(focused, control(id, c.focused.c_str()))
        << "the focus is on " << testing::FocusMarks::focusedName();
    const auto copiedBefore = copied.size();
    const auto callsBefore = calls.size();
    ASSERT_TRUE(focused);
    // A second Space shows what a user would really set off. For Codex it must copy the text; for
    // Cursor, whose add failed, it must start another add.
    QTest::keyClick(focused, Qt::Key_Space);
    EXPECT_TRUE(settings.toggle()->isChecked()) << "Space switched agent access off";
    // No request is sent in this test, so no token has been made, and a single stored one would
    // mean the key press reached "Replace token".
    EXPECT_EQ(keychain->count(), 0u) << "Space replaced the token";
    if (c.focused == "client-copy") {
      ASSERT_EQ(copied.size(), copiedBefore + 1);
      EXPECT_EQ(copied.back(), targets[c.client].text);
    } else {
      ASSERT_EQ(calls.size(), callsBefore + 1);
      EXPECT_EQ(calls.back(), id);
      pending.back()(std::nullopt);
    }
  }
}

// The real registrar: a config file that holds an array is refused with the row's text,
// and a command that fails says so; nothing blocks the GUI thread meanwhile.
TEST_F(MCPSettingsTest, TheDefaultRegistrarReportsTheClientsRefusal) {
  defaults->set("mcpEnabled", true);
  // An array is valid JSON, so this reaches the check for an object instead of failing as a syntax
  // error.
  std::ofstream(folder / "cursor" / "mcp.json") << "[1, 2]";
  auto failing = folder / "failing";
  std::ofstream(failing) << "#!/bin/sh\necho 'already registered' >&2\nexit 1\n";
  std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
  // This one fails with output on stdout only. Stdout is not used as the reason, so the page falls
  // back to a sentence built from the client's name.
  auto quiet = folder / "quiet";
  std::ofstream(quiet) << "#!/bin/sh\necho 'only stdout'\nexit 1\n";
  std::filesystem::permissions(quiet, std::filesystem::perms::owner_all);

  // The registrar is left unset, which makes the page use its own and really edit the file or run
  // the tool.
  MCPSettings::Services services;
  services.targets = [this] { return targets; };
  view = std::make_unique<MCPSettings>(*listener, services);
  view->add(targets[1]);
  ASSERT_TRUE(spinUntil([&] { return view->failure().has_value(); }));
  EXPECT_EQ(*view->failure(), "Cursor: Its config file is not a JSON object, so nothing was changed.");

  view->add(commandTarget("codex", "Codex", failing.string()));
  // The failure of the add before may still be standing, so the wait is for the exact new text;
  // waiting for just any failure could end too early.
  ASSERT_TRUE(spinUntil([&] { return view->failure() == std::optional<std::string>("already registered"); }));
  view->add(commandTarget("codex", "Codex", quiet.string()));
  ASSERT_TRUE(spinUntil(
      [&] { return view->failure() == std::optional<std::string>("Codex did not accept the command."); }));
  // Runs the fixture's script, which exits with 0. Codex becomes the last one added and the
  // earlier failure goes away.
  view->add(targets[0]);
  ASSERT_TRUE(spinUntil([&] { return view->ran() == std::optional<std::string>("codex"); }));
  EXPECT_FALSE(view->failure());
}

// The HTTP status the listener on `port` answers a request carrying `token` with; 0 when
// there is no answer.
int statusWithToken(std::uint16_t port, const std::string& token) {
  // A plain blocking socket holds up the calling thread until the answer is in, so the listener
  // has to answer without help from this thread's event loop.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Ten seconds for each receive, so a listener that stays silent ends the read loop instead of
  // hanging the test.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Content-Length is 2 because the body is just "{}"; the two must change together.
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Korvani-Token: " + token +
                                "\r\nContent-Length: 2\r\n\r\n{}";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    // Reads until the connection is closed, where recv gives 0, or until an error or the timeout,
    // where it gives -1. What has come by then is still judged.
    for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, std::size_t(count));
  }
  ::close(fd);
  // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 401 ..." yields "401" from position 9 and the
  // result 401. Searching backwards from position 0 matches only at the very start.
  return received.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(received.substr(9, 3)) : 0;
}

// What the button is for: the old token is refused from the next request on, and the new
// one, read from the keychain as the bridge reads it, is accepted.
TEST_F(MCPSettingsTest, ReplacingTheTokenRefusesTheOldOneAndAcceptsTheNewOne) {
  defaults->set("mcpEnabled", true);
  auto& settings = open();
  listener->start();
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::running; }));
  const std::uint16_t port = listener->state().port();
  EXPECT_EQ(statusWithToken(port, "no token yet"), 401);  // makes and stores the first one
  // Wraps the same keychain the listener uses, so a read here sees what the listener has stored,
  // with no copy to keep in step.
  MCPKeychain stored(keychain);
  const auto old = stored.read(MCPToken::account);
  ASSERT_TRUE(old);
  ASSERT_EQ(statusWithToken(port, *old), 200);

  auto* replace = settings.findChild<QPushButton*>("replace-token");
  ASSERT_NE(replace, nullptr);
  replace->click();
  // Nothing spins between the click and this request, so the old token has to be refused without
  // waiting for the page's event loop.
  EXPECT_EQ(statusWithToken(port, *old), 401) << "the old token is refused with the next request";
  const auto fresh = stored.read(MCPToken::account);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(statusWithToken(port, *fresh), 200);
  // The new token takes the old one's place; a second entry would mean the old one was left
  // behind.
  EXPECT_EQ(keychain->count(), 1u);
}

// With the token from KORVANI_MCP_TOKEN, "Replace token" cannot replace it: the page says where
// it changes, and the token in force goes on working. The keyring's token, which clients set up
// before the variable was set still send, stays for when it is unset.
TEST_F(MCPSettingsTest, ReplacingATokenSetInTheEnvironmentSaysWhereItChangesAndKeepsIt) {
  bool closed = false;
  // The fixture's listener is closed in full before it is replaced, as TearDown will only shut
  // down the one held at the end.
  listener->shutdown([&] { closed = true; });
  ASSERT_TRUE(spinUntil([&] { return closed; }));
  MCPKeychain stored(keychain);
  // Stored ahead of the new listener, and different from the environment's token, so the checks at
  // the end can tell which of the two was touched.
  stored.write("token-in-the-keyring", MCPToken::account);
  listener = testing::makeTestListener(keychain, 0, "token-from-the-environment");
  defaults->set("mcpEnabled", true);
  auto& settings = open();
  settings.resize(560, 640);
  settings.show();
  int ended = 0;
  QObject::connect(listener.get(), &MCPListener::rotationEnded, &settings, [&] { ++ended; });
  listener->start();
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::running; }));
  const std::uint16_t port = listener->state().port();
  ASSERT_EQ(statusWithToken(port, "token-from-the-environment"), 200);

  auto* replace = settings.findChild<QPushButton*>("replace-token");
  ASSERT_NE(replace, nullptr);
  replace->click();
  // The click only begins the replacement. Its outcome is on the page once rotationEnded has come,
  // so the failure line is not looked at before that.
  ASSERT_TRUE(spinUntil([&] { return ended == 1; }));
  EXPECT_TRUE(settings.tokenFailure()->isVisible());
  const QString said =
      "The token was not replaced: it is set by KORVANI_MCP_TOKEN and changes only there. The token in force still "
      "works.";
  // Looks at the text as drawn on the page, so a message that is set but cut off or hidden does
  // not pass.
  EXPECT_TRUE(testing::paints(settings, said)) << testing::paintedText(settings).toStdString();
  EXPECT_EQ(statusWithToken(port, "token-from-the-environment"), 200) << "the token in force was changed";
  EXPECT_EQ(stored.read(MCPToken::account), "token-in-the-keyring") << "the keyring's token was removed or replaced";
  EXPECT_EQ(keychain->count(), 1u) << "a token was stored that nothing uses";
}

// A user whose keyring is locked learns why agents are refused, and one whose "Replace
// token" did not go through (the unlock prompt dismissed, the keyring refusing) learns that
// the old token still stands: both as the page draws them.
TEST_F(MCPSettingsTest, ALockedKeyringAndAReplacementThatFailedAreSaidOnThePage) {
  defaults->set("mcpEnabled", true);
  auto& settings = open();
  settings.resize(560, 640);
  settings.show();
  int ended = 0;
  QObject::connect(listener.get(), &MCPListener::rotationEnded, &settings, [&] { ++ended; });
  listener->start();
  ASSERT_TRUE(spinUntil([&] { return listener->state().kind() == MCPListener::State::Kind::running; }));
  const std::uint16_t port = listener->state().port();
  const std::string running = "Running on 127.0.0.1:" + std::to_string(port) + ".";
  // This refused request also makes the first token, which the next line needs to find in the
  // keychain.
  EXPECT_EQ(statusWithToken(port, "no token yet"), 401);
  const auto old = MCPKeychain(keychain).read(MCPToken::account);
  ASSERT_TRUE(old);
  const QString lockedLine = "Agents are refused while the keyring is locked: unlock it to let them in.";

  // The page does not learn of the lock from this flag alone: the listener meets it while
  // answering the next request, replies 503 and then reports it, which is why the status line is
  // waited for.
  keychain->lockReads = true;
  EXPECT_EQ(statusWithToken(port, *old), 503);
  ASSERT_TRUE(spinUntil([&] { return testing::paints(*settings.status(), lockedLine); }))
      << testing::paintedText(*settings.status()).toStdString();
  // The listener itself is still running, so the locked line is added to the running line and only
  // the symbol turns into a warning.
  EXPECT_TRUE(testing::paints(*settings.status(), QString::fromStdString(running)));
  EXPECT_EQ(settings.status()->symbol(), "exclamationmark.triangle.fill");
  keychain->lockReads = false;
  // A request that gets through again is what takes the locked line away.
  EXPECT_EQ(statusWithToken(port, *old), 200);
  ASSERT_TRUE(spinUntil([&] { return !testing::paints(*settings.status(), lockedLine); }));
  EXPECT_EQ(settings.status()->symbol(), "checkmark.circle.fill");

  auto* replace = settings.findChild<QPushButton*>("replace-token");
  ASSERT_NE(replace, nullptr);
  // Each case pairs a keychain switch with the sentence it must lead to. The first half is the
  // same in both, and the reason after it comes from the kind of failure.
  const struct {
    std::atomic<bool>* failure;
    const char* said;
  } failures[] = {
      {&keychain->lockWrites, "The token was not replaced. The keyring stayed locked."},
      {&keychain->refuseWrites, "The token was not replaced. refused."},
  };
  for (const auto& failure : failures) {
    *failure.failure = true;
    // The counter runs on through all attempts, so each round waits for it to pass the value it
    // had before its own click.
    const int before = ended;
    replace->click();
    ASSERT_TRUE(spinUntil([&] { return ended > before; }));
    EXPECT_TRUE(settings.tokenFailure()->isVisible());
    EXPECT_TRUE(testing::paints(settings, failure.said)) << testing::paintedText(settings).toStdString();
    EXPECT_EQ(statusWithToken(port, *old), 200) << failure.said << ": the old token still stands";
    *failure.failure = false;
  }

  const int before = ended;
  replace->click();
  // Checked straight after the click, before the new attempt can be reported as ended: starting a
  // replacement already takes down the old message.
  EXPECT_FALSE(settings.tokenFailure()->isVisible()) << "the last attempt's failure stays up";
  ASSERT_TRUE(spinUntil([&] { return ended > before; }));
  EXPECT_FALSE(settings.tokenFailure()->isVisible());
  // With both switches off the replacement goes through, so the token that outlived two failed
  // attempts is now refused.
  EXPECT_EQ(statusWithToken(port, *old), 401);
}

TEST_F(MCPSettingsTest, ThePageRenders) {
  defaults->set("mcpEnabled", true);
  auto& settings = open();
  // The add is made to fail on purpose, so the picture includes the failure line along with the
  // client rows.
  settings.add(targets[1]);
  pending[0](std::string("Cursor: Its config file is not a JSON object, so nothing was changed."));
  settings.resize(560, 640);
  settings.show();
  // Lets the pending show and layout events run before the page is grabbed.
  QApplication::processEvents();
  testing::TemporaryFolder shots;
  const QImage image = settings.grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(QString::fromStdString((shots / "mcp.png").string())));
}

}  // namespace
}  // namespace korvani

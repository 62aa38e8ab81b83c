// The setup sheet walked as a user walks it: a fresh store, an agent command line that the
// app has to find on its own (in ~/.local/bin, which only the login-shell path lists), a
// CV dropped on the profile step, a place typed into the first search. Only widgets are
// driven; the app state is read, never set.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "KorvaniKit/Rules/ProfileDraft.h"
#include "Support/AppModelFixture.h"
#include "Support/TemporaryFolder.h"

namespace korvani::testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class SetupWalkthrough : public AppModelFixture {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    // A home of this test's own, so ~/.local/bin holds only our claude.
    const char* home = std::getenv("HOME");
    savedHome_ = home ? home : "";
    ::setenv("HOME", homeFolder.path().c_str(), 1);
    Shell::resetForTesting();
    // Nothing chosen yet: the app has to discover the agent itself.
    for (const auto& engine : AgentEngine::allCases()) defaults->remove(engine.pathKey());
    installClaude();
  }

  void TearDown() override {
    AppModelFixture::TearDown();
    ::setenv("HOME", savedHome_.c_str(), 1);
    Shell::resetForTesting();
  }

  // A claude that answers the connection test and the CV extraction the way the real one
  // prints its JSON envelope.
  void installClaude() {
    const fs::path bin = homeFolder / ".local" / "bin";
    ProfileDraft draft;
    draft.name = "Anna Berg";
    draft.headline = "Backend developer";
    draft.location = "Lyon";
    draft.primarySkills = {"Go", "Postgres"};
    draft.suggestedSearchTitles = {"Backend Developer", "Go Engineer"};
    const json::Json okReply{{"is_error", false}, {"result", R"({"ok":true})"}};
    const json::Json draftReply{{"is_error", false}, {"result", draft.encode().dump()}};
    writeFile(bin / "ok.json", okReply.dump());
    writeFile(bin / "draft.json", draftReply.dump());
    writeFile(bin / "claude",
              "#!/bin/sh\n"
              "here=$(dirname \"$0\")\n"
              "if [ \"$1\" = --version ]; then echo '2.1.0 (Claude Code)'; exit 0; fi\n"
              "prompt=$(cat)\n"
              "echo \"$prompt\" >> \"$here/prompts\"\n"
              "case \"$prompt\" in\n"
              "  'Reply with exactly this JSON'*) cat \"$here/ok.json\" ;;\n"
              "  *) cat \"$here/draft.json\" ;;\n"
              "esac\n");
    fs::permissions(bin / "claude", fs::perms::owner_all);
  }

  static void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString() << " cannot be clicked";
    QTest::mouseClick(button, Qt::LeftButton);
  }

  TemporaryFolder homeFolder;
  std::string savedHome_;
};

TEST_F(SetupWalkthrough, FromAFreshStoreToReadyThroughTheSheetAlone) {
  model->refreshInstalledEngines();
  model->setShowingSetup(true);
  SetupView sheet(*model);
  sheet.show();

  // Step 1: the agent is found on the login-shell path and passes its test.
  auto* agentStep = qobject_cast<ConnectAgentStep*>(sheet.content());
  ASSERT_NE(agentStep, nullptr) << "the sheet did not open on the agent step";
  ASSERT_TRUE(spinUntil([&] { return agentStep->row(AgentEngine::claude)->statusText().startsWith("Ready"); },
                        std::chrono::seconds(60)))
      << "claude in ~/.local/bin was not found and tested: "
      << agentStep->row(AgentEngine::claude)->statusText().toStdString();
  EXPECT_TRUE(agentStep->row(AgentEngine::claude)->statusText().endsWith("2.1.0")) << "the version it reported";
  ASSERT_TRUE(spinUntil([&] { return sheet.continueButton()->isEnabled(); }));
  click(sheet.continueButton());

  // Step 2: a CV dropped on the page is read and built into the profile by the agent.
  ASSERT_TRUE(spinUntil([&] { return qobject_cast<ImportCVStep*>(sheet.content()) != nullptr; }))
      << "Continue did not lead to the profile step";
  auto* cvStep = qobject_cast<ImportCVStep*>(sheet.content());
  const fs::path cv = homeFolder / "Anna Berg CV.txt";
  writeFile(cv, "Anna Berg\nBackend developer in Lyon with eight years of Go and Postgres.\n");
  {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(cv.string()))});
    auto* zone = cvStep->page()->dropZone();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the drop zone refused the CV";
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
  }
  ASSERT_TRUE(spinUntil([&] { return cvStep->page()->buildButton()->isVisible(); })) << "the CV was not listed";
  click(cvStep->page()->buildButton());
  ASSERT_TRUE(spinUntil([&] { return sheet.continueButton()->isEnabled(); }, std::chrono::seconds(60)))
      << "the profile was not built: " << sheet.requirementText().toStdString();
  ASSERT_TRUE(model->profileIfAny());
  EXPECT_EQ(model->profileIfAny()->name(), "Anna Berg");
  click(sheet.continueButton());

  // Step 3: the suggested titles are on; a typed place becomes the search's place.
  ASSERT_TRUE(spinUntil([&] { return qobject_cast<FirstSearchStep*>(sheet.content()) != nullptr; }));
  auto* searchStep = qobject_cast<FirstSearchStep*>(sheet.content());
  searchStep->whereField()->selectAll();
  QTest::keyClicks(searchStep->whereField(), "Grenoble");
  EXPECT_EQ(searchStep->summaryText().toStdString(),
            "Searching 2 titles in Grenoble, starting with the last 14 days and then only what is new.");
  ASSERT_TRUE(spinUntil([&] { return sheet.startButton()->isEnabled(); }));
  click(sheet.startButton());

  ASSERT_TRUE(spinUntil([&] { return !model->isShowingSetup(); })) << "Start Searching did not finish setup";
  EXPECT_TRUE(model->isSetupComplete());
  EXPECT_TRUE(model->hasSelectedAgent());
  ModelContext fresh(*container);
  const auto searches = fresh.fetch<SearchQuery>();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0]->terms(), (std::vector<std::string>{"Backend Developer", "Go Engineer"}));
  ASSERT_EQ(searches[0]->places().size(), 1u);
  // By its name at once; with its city from the table as soon as the table has been read.
  EXPECT_EQ(searches[0]->places()[0].name.rfind("Grenoble", 0), 0u) << searches[0]->places()[0].name;
  ASSERT_TRUE(spinUntil([&] {
    ModelContext later(*container);
    const auto now = later.fetch<SearchQuery>();
    return now.size() == 1 && now[0]->places().size() == 1 && now[0]->places()[0].latitude.has_value();
  }, std::chrono::seconds(30))) << "the typed place never got its city";
  ModelContext later(*container);
  EXPECT_EQ(later.fetch<SearchQuery>()[0]->places()[0].name, "Grenoble, Auvergne-Rhône-Alpes, France");
  const auto profiles = fresh.fetch<Profile>();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_NE(profiles[0]->cvText().find("eight years of Go"), std::string::npos);
}

}  // namespace
}  // namespace korvani::testing

// A first run started from the setup sheet that finds nothing because nothing could run:
// the progress sheet and the empty main window must say why, in what they draw, not end
// as a run that went well.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "Korvani/App/ContentView.h"
#include "Korvani/Services/Runs/ScrapeWorker.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Views/Matches/ScrapeProgressView.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Support/MatchViewsFixture.h"
#include "Support/PaintedText.h"

namespace korvani::testing {
namespace {

class RunWithoutResults : public MatchViewsFixture {
 protected:
  ContentView::Options options() {
    ContentView::Options o;
    StartupTask::Hooks inert;
    inert.storeOverridden = true;
    inert.setupComplete = [] { return false; };
    o.hooks = inert;
    return o;
  }

  // Walks the last setup step with the clients `change` makes of the fake ones, presses
  // "Start Searching", and checks what the progress sheet and then the main window draw.
  void expectTheRunSaysWhy(const std::function<void(ScrapeClients&)>& change, const std::string& sentence) {
    model->setClientsFactory([this, change] {
      auto clients = outside.clients();
      change(clients);
      return clients;
    });
    prepareSetup(false);
    ContentView content(*model, options());
    content.resize(1180, 760);
    content.show();
    model->setSetupStep(SetupStep::search);
    model->setShowingSetup(true);
    auto* setup = content.findChild<SetupView*>();
    ASSERT_NE(setup, nullptr) << "the setup sheet did not open";
    ASSERT_TRUE(spinUntil([&] { return setup->startButton()->isVisible() && setup->startButton()->isEnabled(); }))
        << "Start Searching cannot be pressed";
    QTest::mouseClick(setup->startButton(), Qt::LeftButton);

    ASSERT_TRUE(spinUntil([&] { return model->run() && model->run()->state().isFinished && !model->isBusy(); }))
        << "the first run did not end";
    auto* sheet = qobject_cast<ScrapeProgressView*>(content.progressContent());
    ASSERT_NE(sheet, nullptr) << "the first run showed no progress sheet";
    const QString drawn = paintedText(*sheet);
    EXPECT_TRUE(drawn.startsWith("Today's run stopped early")) << drawn.toStdString();
    EXPECT_FALSE(drawn.contains("Korvani is set up")) << drawn.toStdString();
    EXPECT_TRUE(paints(*sheet, QString::fromStdString(sentence))) << drawn.toStdString();
    // No phase is ticked as done when the search never ran: the run found nothing.
    ASSERT_FALSE(sheet->phaseRows().empty());
    EXPECT_EQ(sheet->phaseRows().front()->phase().state, ScrapeProgressState::PhaseState::failed);

    sheet->seeMatchesButton()->click();
    auto* list = qobject_cast<MatchesList*>(content.workspace()->contentColumn());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return paints(*list, QString::fromStdString(sentence)); }))
        << "the empty main window draws: " << paintedText(*list).toStdString();
    EXPECT_FALSE(paints(*list, "Add a search, then run today's scrape."));

    // The next run takes the reason away as it starts.
    auto next = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
    model->setRun(next);
    EXPECT_FALSE(paints(*list, QString::fromStdString(sentence))) << paintedText(*list).toStdString();
  }
};

TEST_F(RunWithoutResults, WithoutBunTheSheetAndTheEmptyWindowSaySo) {
  expectTheRunSaysWhy([](ScrapeClients& clients) { clients.environment.isRuntimeAvailable = [] { return false; }; },
                      ScrapeWorker::noBunText);
}

TEST_F(RunWithoutResults, WhenEveryPortalFailsTheSheetAndTheEmptyWindowSaySo) {
  expectTheRunSaysWhy(
      [](ScrapeClients& clients) {
        clients.search = [](const Portal&, const std::string&, const std::string&, std::int64_t, Instant, std::int64_t,
                            std::int64_t, std::stop_token) -> std::vector<PortalResult> {
          throw PortalError("The service answered 503.", "HTTP_ERROR");
        };
      },
      "Fakeportal: The service answered 503.");
}

TEST_F(RunWithoutResults, WithNoPortalReadyTheSheetSaysSo) {
  expectTheRunSaysWhy(
      [](ScrapeClients& clients) {
        clients.environment.discover = [] {
          Portal portal;
          portal.name = "fakeportal";
          portal.needsInstall = true;
          return std::vector<Portal>{portal};
        };
      },
      ScrapeWorker::noReadyPortalText);
}

}  // namespace
}  // namespace korvani::testing

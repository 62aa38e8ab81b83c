/*
 * Checks the screenshot tour from its string helpers up to the started program. The capture tests
 * call one capture step directly, while the tour tests run Snapshot::run over an app model and
 * then judge what it left behind: the printed SNAPSHOT lines, the files on disk and the state of
 * the model. Waits are shortened and the request to quit only raises a counter, which is how a
 * test learns that the tour has ended. Signal handlers, the settings callback and sample data have
 * to be in place before the tour starts, because it drives the model and photographs whatever
 * window or sheet the handlers put up.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Support/AppModelFixture.h"
#include "Support/AppProcess.h"
#include "Support/LayoutRest.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/AppState/AppModel.h"
#include "Korvani/App/ContentView.h"
#include "Korvani/App/MainWindow.h"
#include "Korvani/Store/Models.h"
#include "Korvani/DevAids/SeedData.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/UI/Grid.h"
#include "Korvani/DevAids/WindowCapture.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using testing::spinUntil;

// Ignores the span the caller asks for and sleeps one millisecond instead, so the waiting steps
// are still awaited but a tour of many pages finishes quickly.
WindowCapture::Wait quickWaits() {
  return [](std::chrono::milliseconds) { return WindowCapture::sleep(std::chrono::milliseconds(1)); };
}

// A final newline gives no extra empty entry, so "a\n" yields one line and empty text yields none;
// a blank line in the middle is kept as an empty string.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// ---- the pieces ----

TEST(SnapshotPieces, PageSetsKeepEveryPieceAsWrittenAndAdmitOnlyExactKeys) {
  // No value and an empty text differ: without a value there is no limit and pages are admitted,
  // while "" gives a set that exists but holds nothing, so no page is taken.
  EXPECT_FALSE(Snapshot::pageSet(std::nullopt).has_value());
  EXPECT_EQ(Snapshot::pageSet(""), std::optional<std::set<std::string>>(std::set<std::string>{}));
  EXPECT_EQ(Snapshot::pageSet(",,,"), std::optional<std::set<std::string>>(std::set<std::string>{}));
  // Pieces are not trimmed. The blank after the comma stays part of the second key.
  EXPECT_EQ(Snapshot::pageSet("matches, searches"),
            std::optional<std::set<std::string>>(std::set<std::string>{"matches", " searches"}));
  // Empty pieces are dropped: the text splits into "profile", "", "matches" and "", and two keys
  // remain.
  EXPECT_EQ(Snapshot::pageSet("profile,,matches,"),
            std::optional<std::set<std::string>>(std::set<std::string>{"profile", "matches"}));

  // The set holds "matches", " searches" and "Profile", so looking up "searches" fails on the
  // leading blank and "profile" on the capital letter.
  const auto pages = Snapshot::pageSet("matches, searches,Profile");
  EXPECT_TRUE(Snapshot::admits(pages, "matches"));
  EXPECT_FALSE(Snapshot::admits(pages, "searches"));
  EXPECT_FALSE(Snapshot::admits(pages, "profile"));
  EXPECT_TRUE(Snapshot::admits(std::nullopt, "scoring"));
  // Pins the number of pages. The legibility tests take their cases from the same list, so a page
  // added or removed there changes both.
  EXPECT_EQ(Snapshot::pageKeys().size(), 12u);
}

TEST(SnapshotPieces, PicturePathsAreConcatenatedAndLayoutPathsReplaceOnlyTheTrailingPng) {
  // The folder, a slash and the name are simply joined. A folder that already ends in a slash
  // therefore gives a double one, as the next case shows.
  EXPECT_EQ(Snapshot::picturePath("/tmp/shots", "detail", "dark"), "/tmp/shots/detail-dark.png");
  EXPECT_EQ(Snapshot::picturePath("/tmp/shots/", "detail", "light"), "/tmp/shots//detail-light.png");
  EXPECT_EQ(WindowCapture::layoutPath("/tmp/shots/detail-dark.png"), "/tmp/shots/detail-dark-layout.json");
  // A ".png" inside a folder name must survive; replacing the first match instead of the ending
  // would send the layout file to another folder.
  EXPECT_EQ(WindowCapture::layoutPath("/tmp/a.png.d/x-light.png"), "/tmp/a.png.d/x-light-layout.json");
  // The ending is compared with its case. ".PNG" does not count as ".png", so nothing is cut off
  // and "-layout.json" is added to the whole name.
  EXPECT_EQ(WindowCapture::layoutPath("/tmp/shots.png/x.PNG"), "/tmp/shots.png/x.PNG-layout.json");
}

TEST(SnapshotDemoProgress, AFirstDailyRunPartWayThroughScoring) {
  const auto progress = Snapshot::demoProgress();
  const auto& s = progress->state();
  EXPECT_TRUE(s.isFirstRun);
  // The counts have to fit together as one run: 41 found, 12 of them stored, 5 of those scored and
  // 2 strong fits.
  EXPECT_EQ(s.found, std::optional<int>(41));
  EXPECT_EQ(s.stored, std::optional<int>(12));
  EXPECT_EQ(s.scored, std::optional<int>(5));
  EXPECT_EQ(s.strongFits, std::optional<int>(2));
  // This run leaves toScore unset, and its scoring fraction is taken against the 12 stored
  // postings; demoScoring sets toScore to 99 instead.
  EXPECT_FALSE(s.toScore.has_value());
  EXPECT_EQ(s.detail, std::string("Scoring Senior Data Scientist at ") + SeedData::employers[0]);
  ASSERT_EQ(s.phases.size(), 3u);
  EXPECT_EQ(s.phases[0].state, ScrapeProgressState::PhaseState::done);
  EXPECT_FALSE(s.phases[0].fraction.has_value());
  EXPECT_EQ(s.phases[1].state, ScrapeProgressState::PhaseState::done);
  EXPECT_EQ(s.phases[2].state, ScrapeProgressState::PhaseState::active);
  // Compared as exact doubles, which works because both sides come from the same division; a
  // rounded value such as 0.42 would fail.
  EXPECT_EQ(s.phases[2].fraction, std::optional<double>(5.0 / 12.0));
  EXPECT_EQ(s.phases[2].eta, std::optional<double>(140));
  EXPECT_FALSE(s.isFinished || s.isCancelled);
}

TEST(SnapshotDemoProgress, AScoringOperationWithOnlyTheScorePhaseAndFreshObjectsEachTime) {
  const auto first = Snapshot::demoScoring();
  const auto second = Snapshot::demoScoring();
  // Two calls must share neither the progress object nor its cancellation, or cancelling or
  // changing one picture's run would reach into another's.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->cancellation().get(), second->cancellation().get());
  const auto& s = first->state();
  ASSERT_EQ(s.phases.size(), 1u);
  EXPECT_EQ(s.phases[0].id, "score");
  EXPECT_EQ(s.phases[0].title, "Score them against your profile");
  EXPECT_EQ(s.phases[0].state, ScrapeProgressState::PhaseState::active);
  EXPECT_EQ(s.phases[0].fraction, std::optional<double>(12.0 / 99.0));
  EXPECT_EQ(s.phases[0].eta, std::optional<double>(2400));
  EXPECT_EQ(s.toScore, std::optional<int>(99));
  EXPECT_EQ(s.scored, std::optional<int>(12));
  EXPECT_EQ(s.strongFits, std::optional<int>(3));
  // One check covers three conditions: it fails as soon as a found count, a stored count or the
  // first-run mark appears, since those belong to a daily run and not to scoring alone.
  EXPECT_FALSE(s.found.has_value() || s.stored.has_value() || s.isFirstRun);
  EXPECT_EQ(s.detail, std::string("Scoring Senior AI Engineer at ") + Snapshot::demoScoringEmployer);

  // Different pointers alone would not rule out shared state behind them, so a change to the
  // second object is looked for in the first.
  second->setDetail("changed");
  EXPECT_NE(first->state().detail, "changed");
}

// ---- the capture step ----

class WindowCaptureTest : public ::testing::Test {
 protected:
  // Without an argument screenGrab stays empty and the capture uses its own way of taking the
  // picture. The options point at the fixture's `out`, so the stream has to outlive the capture.
  WindowCapture::Options options(std::function<QPixmap(QWidget&)> screenGrab = {}) {
    WindowCapture::Options o;
    o.wait = quickWaits();
    o.out = &out;
    o.screenGrab = std::move(screenGrab);
    return o;
  }

  // Runs the capture coroutine to its end from ordinary test code by spinning until `done` is set.
  // The assertion leaves only this helper when the time runs out; the calling test carries on with
  // its own checks.
  void capture(const std::string& path, QWidget* window, WindowCapture::Options o) {
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
      auto step = WindowCapture::capture(path, window, o);
      co_await step;
      done = true;
    };
    // The lambda's captures live in `run` and not in the coroutine frame, so both `run` and `task`
    // must stay in scope until the capture is over.
    auto task = run();
    ASSERT_TRUE(spinUntil([&] { return done; }));
  }

  testing::TemporaryFolder folder;
  std::ostringstream out;
};

TEST_F(WindowCaptureTest, WritesAPictureOfTheWindowsSizeWithItsLayoutFile) {
  QWidget window;
  window.resize(320, 200);
  auto* label = new QLabel("Korvani", &window);
  label->setGeometry(16, 24, 120, 20);
  // Registers a probe under a name of its own in the shared store. The capture is never handed the
  // probe, so finding the name in the layout file shows that it reads that store.
  GridProbes::shared().update([] {
    GridProbes::Probe p;
    p.name = p.area = "capture-test";
    p.width = p.height = 8;
    return p;
  }(), UUID());
  const std::string path = (folder / "window-light.png").string();
  capture(path, &window, options());

  // The line ends right after the path. The fallback suffix would appear here if the window had
  // been drawn without the screen.
  EXPECT_EQ(out.str(), "SNAPSHOT " + path + "\n");
  const QImage picture(QString::fromStdString(path));
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(320, 200));
  std::ifstream layout(folder / "window-light-layout.json");
  std::stringstream text;
  text << layout.rdbuf();
  // These searches depend on the writer's exact spacing, with a blank on both sides of the colon;
  // a change of JSON format breaks them even if the values are right.
  EXPECT_NE(text.str().find("\"width\" : 320"), std::string::npos);
  EXPECT_NE(text.str().find("\"name\" : \"capture-test\""), std::string::npos);
}

TEST_F(WindowCaptureTest, WithoutTheScreenItDrawsTheWindowAfterThreeTriesAndNeverKeepsAStalePicture) {
  QWidget window;
  window.resize(200, 100);
  const std::string path = (folder / "sheet-dark.png").string();
  // Puts a file that is no image at the target path. If the capture left it in place, loading it
  // below would give a null picture.
  std::ofstream(path) << "an old picture";
  int tries = 0;
  // The grab hands back an empty pixmap each time, so the capture gives up after the third try,
  // draws the widget itself and marks the line with the fallback suffix.
  capture(path, &window, options([&](QWidget&) {
            ++tries;
            return QPixmap();
          }));
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(out.str(), "SNAPSHOT " + path + WindowCapture::fallbackSuffix + "\n");
  const QImage picture(QString::fromStdString(path));
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(200, 100));
}

TEST_F(WindowCaptureTest, AFolderNamedWithPngKeepsItsLayoutFileBesideThePicture) {
  QWidget window;
  window.resize(60, 40);
  // The folder's own name ends in ".png", which is the case layoutPath has to leave alone when it
  // is used on a real path.
  fs::create_directories(folder / "shots.png");
  const std::string path = (folder / "shots.png" / "x-light.png").string();
  capture(path, &window, options());
  EXPECT_EQ(out.str(), "SNAPSHOT " + path + "\n");
  EXPECT_TRUE(fs::exists(folder / "shots.png" / "x-light-layout.json"));
}

TEST_F(WindowCaptureTest, WithoutAnyMainWindowNothingIsWritten) {
  // A visible plain widget is present on purpose: with a null window the capture looks for a main
  // window, and it must not settle for just any top-level widget.
  QWidget notMain;
  notMain.show();
  const std::string path = (folder / "x-light.png").string();
  capture(path, nullptr, options());
  EXPECT_EQ(out.str(), "SNAPSHOT no window\n");
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(WindowCaptureTest, AMissingFolderPrintsNoLineAndWritesNoFiles) {
  QWidget window;
  window.resize(50, 50);
  // The parent folder is never created. The capture does not make it, and since no picture can be
  // saved it prints nothing at all, unlike the tour, which makes its folder itself.
  const std::string path = (folder / "missing" / "x-light.png").string();
  capture(path, &window, options());
  EXPECT_EQ(out.str(), "") << "no line may claim a picture that is not there";
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// ---- the tour ----

class SnapshotTour : public testing::AppModelFixture {
 protected:
  // The base fixture is set up first and torn down last, so the window exists only while the model
  // does. The size 640 x 400 is what later checks expect of a picture of the main window.
  void SetUp() override {
    AppModelFixture::SetUp();
    main = std::make_unique<QMainWindow>();
    main->setCentralWidget(new QLabel("matches"));
    main->resize(640, 400);
    main->show();
  }

  // Destroying the main window also destroys a sheet still attached to it as a child; the QPointer
  // then becomes null by itself.
  void TearDown() override {
    main.reset();
    AppModelFixture::TearDown();
  }

  void seed() { SeedData::insert(*model); }

  // Runs the tour over `pages` and returns the result lines.
  std::vector<std::string> tour(std::optional<std::string> pages, std::string folderPath = {}) {
    // The default folder does not exist yet. Making it is the tour's task, which the test with an
    // empty page set relies on.
    if (folderPath.empty()) folderPath = (shots / "out").string();
    Snapshot::Tour t;
    t.folder = folderPath;
    t.pages = Snapshot::pageSet(pages);
    t.model = model.get();
    // Copied when the tour starts, so a test has to assign openSettings before it calls tour(); a
    // later assignment has no effect on the running tour.
    t.openSettings = openSettings;
    t.environment.wait = quickWaits();
    t.environment.out = &out;
    // Stands in for quitting the application. The count tells the spin below that the tour has
    // ended, and tests compare it with 1 to see that it asked exactly once.
    t.environment.requestQuit = [this] { ++quitRequests; };
    auto task = Snapshot::run(std::move(t));
    // As long as the legibility tour gets: a tour cut off mid-page stays suspended on its
    // own timer, and its frames are never freed.
    EXPECT_TRUE(spinUntil([&] { return quitRequests > 0; }, std::chrono::seconds(90)));
    return linesOf(out.str());
  }

  // Gives the picture names in the order they were printed and checks that each has both its
  // files. A line "SNAPSHOT <folder>/matches-light.png" becomes "matches-light"; the closing
  // "SNAPSHOT done" line does not start with the prefix and is passed over.
  std::vector<std::string> picturesWritten() {
    std::vector<std::string> out_;
    for (const auto& line : linesOf(out.str())) {
      const std::string prefix = "SNAPSHOT " + (shots / "out").string() + "/";
      if (line.rfind(prefix, 0) != 0) continue;
      std::string name = line.substr(prefix.size());
      // Cuts at the first ".png", which also removes a fallback suffix printed after the path, so
      // the names are the same whichever way the picture was made.
      name = name.substr(0, name.find(".png"));
      out_.push_back(name);
      EXPECT_TRUE(fs::exists(shots / "out" / (name + ".png"))) << name;
      EXPECT_TRUE(fs::exists(shots / "out" / (name + "-layout.json"))) << name;
    }
    return out_;
  }

  // Presents a window-modal sheet of `size` on the main window while `showing` holds.
  void presentSheetWhile(std::function<bool()> showing, QSize size) {
    // Compares the wanted state with the sheet that is there, so repeated or unrelated signals do
    // nothing. The dialog is shown with open(), which returns at once; a blocking exec() would
    // hold up the model's signal and the tour behind it.
    auto present = [this, showing, size] {
      if (showing() && !sheet) {
        sheet = new QDialog(main.get());
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedSize(size);
        sheet->open();
      } else if (!showing() && sheet) {
        sheet->reject();
        // Deleted at once and not later, so that the QPointer is null before the next change can
        // ask for a new sheet.
        delete sheet.data();
      }
    };
    // The same handler listens to all three signals because each page raises a different state;
    // `showing` decides which of them matters to the test.
    QObject::connect(model.get(), &AppModel::showingProgressChanged, present);
    QObject::connect(model.get(), &AppModel::showingSetupChanged, present);
    QObject::connect(model.get(), &AppModel::placeSheetChanged, present);
  }

  // Reads the file back from disk. A missing or unreadable file gives an empty size, so a
  // comparison with a real size fails.
  QSize pictureSize(const std::string& name) {
    return QImage(QString::fromStdString((shots / "out" / (name + ".png")).string())).size();
  }

  testing::TemporaryFolder shots;
  std::unique_ptr<QMainWindow> main;
  // The dialog is a child of the main window and can go with it, hence a pointer that clears
  // itself.
  QPointer<QDialog> sheet;
  std::ostringstream out;
  int quitRequests = 0;
  Snapshot::OpenSettings openSettings;
};

TEST_F(SnapshotTour, SidebarPagesAreTakenInTourOrderAllLightThenAllDark) {
  // The keys are given out of order and with one unknown entry: the tour keeps its own order, and
  // "settingsX" does not let the settings page in.
  tour("profile,matches,settingsX");
  EXPECT_EQ(picturesWritten(),
            (std::vector<std::string>{"matches-light", "profile-light", "matches-dark", "profile-dark"}));
  EXPECT_EQ(linesOf(out.str()).back(), "SNAPSHOT done " + (shots / "out").string());
  EXPECT_EQ(quitRequests, 1);
  // The sidebar is not put back after the tour; it stays on the last page taken.
  EXPECT_EQ(model->sidebar(), std::optional<SidebarItem>(SidebarItem::profile));
  EXPECT_EQ(pictureSize("matches-dark"), QSize(640, 400));
}

TEST_F(SnapshotTour, AnEmptyPageSetTakesNoPictureAndStillEnds) {
  const auto lines = tour("");
  // With no page admitted the closing line is the only output, yet the folder is still made and
  // the request to quit still comes.
  EXPECT_EQ(lines, std::vector<std::string>{"SNAPSHOT done " + (shots / "out").string()});
  EXPECT_TRUE(fs::is_directory(shots / "out"));
  EXPECT_EQ(quitRequests, 1);
}

// APP_SNAPSHOT under a regular file: nothing can be written there, and the tour must not
// pass for a done one.
TEST_F(SnapshotTour, AFolderThatCannotBeMadeFailsWithASentenceAndStatusOne) {
  std::ofstream(shots / "plain-file") << "not a folder";
  const std::string folder = (shots / "plain-file" / "shots").string();
  // The exit code is state of the whole process, so it is cleared before the tour and again at the
  // end; otherwise the 1 set here would reach the other tests and the test program itself.
  AppTermination::setExitCode(0);
  const auto lines = tour("matches,profile", folder);
  ASSERT_EQ(lines.size(), 1u) << out.str();
  // A match at position 0 checks the beginning of the sentence. The part between this and the
  // closing words is left open.
  EXPECT_EQ(lines[0].rfind("SNAPSHOT failed: the folder " + folder + " could not be made", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("no picture was taken."), std::string::npos) << lines[0];
  EXPECT_EQ(quitRequests, 1);
  EXPECT_EQ(AppTermination::exitCode(), 1);
  AppTermination::setExitCode(0);
}

// The program itself, as the screenshot script starts it.
TEST(SnapshotProgram, EndsWithStatusOneWhenNothingCouldBeWritten) {
  testing::TemporaryFolder root;
  testing::AppProcess app(root.path() / "user");
  std::ofstream(root.path() / "plain-file") << "not a folder";
  app.variables["APP_SNAPSHOT"] = (root.path() / "plain-file" / "shots").string();
  app.variables["APP_SNAPSHOT_PAGES"] = "matches";
  app.variables["APP_SEED"] = "1";
  const auto output = app.run(KORVANI_APP_PROGRAM, {}, 120);
  // The test above reads only the stored exit code. Here the status must come out of a real
  // process, together with its printed lines.
  EXPECT_EQ(output.exitCode, 1) << output.standardOutput << output.standardError;
  EXPECT_NE(output.standardOutput.find("SNAPSHOT failed: the folder "), std::string::npos) << output.standardOutput;
  EXPECT_EQ(output.standardOutput.find("SNAPSHOT done"), std::string::npos) << output.standardOutput;
}

TEST_F(SnapshotTour, TheDetailPageOpensTheBestScoredPostingAndClosesIt) {
  seed();
  std::optional<PersistentIdentifier> shown;
  // The tour clears the selection when it leaves the page, so the posting is remembered while it
  // is shown; the empty change at the end must not overwrite it.
  QObject::connect(model.get(), &AppModel::selectionChanged, [&] {
    if (model->selection()) shown = model->selection();
  });
  tour("detail");
  EXPECT_EQ(picturesWritten(), (std::vector<std::string>{"detail-light", "detail-dark"}));
  ASSERT_TRUE(shown);
  EXPECT_EQ(model->mainContext().model<Job>(*shown)->title(), "Senior Data Scientist");
  EXPECT_FALSE(model->selection().has_value());
}

// The match list opens its first posting (the best) by itself and keeps its selection on
// the rows it shows; the detail page then shows another match, the next best of those
// shown, so that its pictures differ from the matches page.
TEST_F(SnapshotTour, TheDetailPageShowsTheNextBestShownPostingWhenTheListOpenedTheBest) {
  seed();
  const auto best = Snapshot::bestScoredPosting(*model);
  ASSERT_TRUE(best);
  // Selects the best posting before the tour, as the list would have done, which forces the detail
  // page to look for a different one.
  model->setSelection(best);
  const auto title = [this](const PersistentIdentifier& id) { return model->mainContext().model<Job>(id)->title(); };
  std::vector<std::string> shown;
  QObject::connect(model.get(), &AppModel::selectionChanged, [&] {
    if (!model->selection()) return;
    // What the list does: a posting it does not show (a failed gate) is not kept.
    const std::string now = title(*model->selection());
    // Whole titles are compared, so the best posting, "Senior Data Scientist", does not match
    // "Data Scientist". Setting the selection back can run this handler again, and that inner call
    // passes this check and ends.
    if (now == "Data Scientist" || now == "Backend Engineer") {
      model->setSelection(best);
      return;
    }
    shown.push_back(now);
  });
  tour("detail");
  EXPECT_EQ(picturesWritten(), (std::vector<std::string>{"detail-light", "detail-dark"}));
  ASSERT_FALSE(shown.empty());
  // Only the last title counts. Postings tried earlier and the best one, put back by the handler,
  // may stand before it in the list.
  EXPECT_EQ(shown.back(), "Machine Learning Engineer");
  EXPECT_FALSE(model->selection().has_value());
}

TEST_F(SnapshotTour, TheDetailPageIsSkippedWithoutPostings) {
  // Nothing was seeded, so there is no posting to open. The page is left out, but the tour still
  // has to reach its end, which tour() checks.
  tour("detail");
  EXPECT_TRUE(picturesWritten().empty());
  EXPECT_EQ(model->sidebar(), std::optional<SidebarItem>(SidebarItem::matches));
}

TEST_F(SnapshotTour, BestScoredPostingPrefersTheFirstFetchedOnATieAndCountsNoScoreAsZero) {
  EXPECT_FALSE(Snapshot::bestScoredPosting(*model).has_value());
  auto& context = model->mainContext();
  auto unscored = std::make_shared<Job>("k0", "Unscored", "A", "https://a.example/0");
  context.insert(unscored);
  context.save();
  // A posting without a score counts as zero and is still chosen when it is the only one;
  // requiring a score above zero would return nothing here.
  EXPECT_EQ(Snapshot::bestScoredPosting(*model), unscored->persistentModelID());
  std::vector<std::shared_ptr<Job>> tied;
  // Both postings get 70 and so beat the unscored one at 0. The first inserted must win, so a
  // later equal score may not replace the one already found.
  for (int i = 1; i <= 2; ++i) {
    auto job = std::make_shared<Job>("k" + std::to_string(i), "Tied", "A", "https://a.example/" + std::to_string(i));
    auto score = std::make_shared<Score>();
    score->setOverall(70);
    job->setScore(score);
    context.insert(job);
    tied.push_back(job);
  }
  context.save();
  EXPECT_EQ(Snapshot::bestScoredPosting(*model), tied[0]->persistentModelID());
}

TEST_F(SnapshotTour, TheSearchPagePhotographsTheFormRunsAndBothPlaceSheets) {
  seed();
  // The sheet's size differs from the 640 x 400 of the main window, so the size of a picture tells
  // which of the two was photographed.
  presentSheetWhile([this] { return model->placeSheet().has_value(); }, QSize(440, 300));
  std::vector<std::string> targets;
  QObject::connect(model.get(), &AppModel::placeSheetChanged, [&] {
    if (model->placeSheet()) targets.push_back(model->placeSheet()->id());
  });
  tour("search");
  EXPECT_EQ(picturesWritten(), (std::vector<std::string>{"search-light", "search-runs-light", "place-search-light",
                                                         "place-light", "search-dark", "search-runs-dark",
                                                         "place-search-dark", "place-dark"}));
  EXPECT_EQ(pictureSize("place-light"), QSize(440, 300)) << "the sheet, not the main window";
  const auto search = model->mainContext().fetch<SearchQuery>().front();
  // Each appearance opens two sheets, first the one for a new place and then the one for a place
  // the search already has: entries 0 and 1 are light, 2 and 3 dark.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0], "new");
  EXPECT_EQ(targets[1], search->places().front().id.string());
  EXPECT_EQ(model->sidebar(), std::optional<SidebarItem>(SidebarItem::searches));
  EXPECT_FALSE(model->selection().has_value());
  EXPECT_FALSE(model->placeSheet().has_value());
  EXPECT_FALSE(model->isShowingSearchRuns());
}

TEST_F(SnapshotTour, TheStatusPageLeavesEverySearchAsItWasAndNoOverride) {
  seed();
  // Adds a disabled search beside the seeded ones. A tour that simply switched every search on at
  // the end would be caught by this one.
  auto extra = std::make_shared<SearchQuery>("Off", std::vector<std::string>{"x"}, "");
  extra->setIsEnabled(false);
  model->mainContext().insert(extra);
  bool sawNotComplete = false;
  QObject::connect(model.get(), &AppModel::setupCompleteOverrideChanged,
                   [&] { sawNotComplete |= model->setupCompleteOverride() == std::optional<bool>(false); });
  tour("status");
  EXPECT_EQ(picturesWritten(), (std::vector<std::string>{"status-setup-light", "status-setup-dark"}));
  EXPECT_TRUE(sawNotComplete);
  EXPECT_FALSE(model->setupCompleteOverride().has_value());
  for (const auto& search : model->mainContext().fetch<SearchQuery>()) {
    // The title decides the expected value: false for "Off", true for the others.
    EXPECT_EQ(search->isEnabled(), search->title() != "Off") << search->title();
  }
}

TEST_F(SnapshotTour, ListStatePagesPutTheFilterAndSearchTextBack) {
  seed();
  // Sets a filter that is not the default, so that the comparison after the tour can tell whether
  // the pages have reset it.
  auto narrow = MatchFilter();
  narrow.minimumScore = 40;
  model->setMatchFilter(narrow);
  std::vector<std::string> searches;
  QObject::connect(model.get(), &AppModel::matchSearchChanged, [&] { searches.push_back(model->matchSearch()); });
  tour("empty,filters");
  EXPECT_EQ(picturesWritten(), (std::vector<std::string>{"filters-light", "filters-dark", "matches-filtered-light",
                                                         "matches-filtered-dark", "matches-empty-light",
                                                         "matches-empty-dark"}));
  // Each text is set once and cleared once, although two pictures are taken of each state: "data"
  // for the filtered list, then "qqzz" for the empty one. The filter pages come first although
  // "empty" was asked for first.
  EXPECT_EQ(searches, (std::vector<std::string>{"data", "", "qqzz", ""}));
  // The default filter is expected here, not the minimum score of 40 set above.
  EXPECT_EQ(model->matchFilter(), MatchFilter());
  EXPECT_EQ(model->matchSearch(), "");
  EXPECT_FALSE(model->isShowingMatchFilters());
}

TEST_F(SnapshotTour, ProgressPagesPhotographTheAttachedSheetAndClearTheRun) {
  presentSheetWhile([this] { return model->isShowingProgress(); }, QSize(480, 320));
  std::vector<bool> firstRuns;
  QObject::connect(model.get(), &AppModel::runChanged, [&] {
    if (model->run()) firstRuns.push_back(model->run()->state().isFirstRun);
  });
  tour("progress,scoring");
  EXPECT_EQ(picturesWritten(),
            (std::vector<std::string>{"progress-light", "progress-dark", "scoring-light", "scoring-dark"}));
  EXPECT_EQ(pictureSize("scoring-dark"), QSize(480, 320));
  // One run serves both appearances of a page, so there are two entries and not four: the daily
  // run with its first-run mark, then the scoring run without it. Clearing the run raises the
  // signal too, but is not recorded.
  EXPECT_EQ(firstRuns, (std::vector<bool>{true, false}));
  EXPECT_EQ(model->run(), nullptr);
  EXPECT_FALSE(model->isShowingProgress());
}

TEST_F(SnapshotTour, SettingsAndSetupPagesPhotographTheirOwnWindows) {
  // The page is photographed with agent access off and on, so the tour has to change this value;
  // starting from false shows that it is put back afterwards.
  defaults->set("mcpEnabled", false);
  std::unique_ptr<QWidget> settings;
  // The tour opens settings only through this callback, so a bare widget is enough. Its 560 x 420
  // differs from both the main window and the sheet, which lets the size checks tell the three
  // apart.
  openSettings = [&] {
    settings = std::make_unique<QWidget>();
    settings->resize(560, 420);
    settings->show();
  };
  std::vector<std::string> tabs;
  QObject::connect(model.get(), &AppModel::settingsTabChanged, [&] { tabs.push_back(rawValue(model->settingsTab())); });
  presentSheetWhile([this] { return model->isShowingSetup(); }, QSize(520, 360));
  tour("settings,setup");
  // The settings tabs are all taken in light and then all in dark before the setup page begins;
  // light and dark alternate per page, not over the whole tour.
  EXPECT_EQ(picturesWritten(),
            (std::vector<std::string>{"settings-general-light", "settings-agent-light", "settings-mcp-off-light",
                                      "settings-mcp-light", "settings-updates-light", "settings-general-dark",
                                      "settings-agent-dark", "settings-mcp-off-dark", "settings-mcp-dark",
                                      "settings-updates-dark", "setup-ai-light", "setup-cv-light",
                                      "setup-search-light", "setup-ai-dark", "setup-cv-dark", "setup-search-dark"}));
  EXPECT_EQ(pictureSize("settings-mcp-off-dark"), QSize(560, 420));
  EXPECT_EQ(pictureSize("setup-cv-light"), QSize(520, 360));
  EXPECT_EQ(defaults->boolean("mcpEnabled"), false) << "the user's setting is put back";
  EXPECT_EQ(model->settingsTab(), SettingsTab::general) << "the tab shown before the tour";
  EXPECT_FALSE(model->isShowingSetup());
  EXPECT_EQ(model->setupStep(), SetupStep::ai);
}

// The sample data marks the agent as ready without a test; the agent step's pictures show
// it tested (what a user sees), and the later steps still find the mark.
TEST_F(SnapshotTour, TheSetupPageShowsTheAgentStepWithTheAgentTested) {
  SeedData::insert(*model);
  model->setAgentReadyOverride(true);
  std::vector<std::string> tested;
  std::vector<QString> shownStatus;
  // Replaces each outside action of the agent step with a local answer, so nothing is looked up,
  // started, opened or copied during the test.
  AgentChecks checks;
  checks.discover = [](AgentEngine engine) -> QCoro::Task<std::vector<AgentInstall>> {
    std::vector<AgentInstall> found;
    // Only one engine is reported as installed, and its row is the one whose text is read later.
    if (engine == AgentEngine::claude) found.push_back(AgentInstall{"2.1.0", "/opt/claude/bin/claude"});
    co_return found;
  };
  // Answers ready at once and notes the request, so the row can show a tested agent only if the
  // step really asked for a test.
  checks.test = [&tested](AgentEngine engine, std::string modelName) -> QCoro::Task<AgentStatus> {
    tested.push_back(engine.rawValue() + "/" + modelName);
    co_return AgentStatus::ready(0.4, "2.1.0");
  };
  checks.resolves = [](AgentEngine engine) { return engine == AgentEngine::claude; };
  checks.runInTerminal = [](const std::string&) { return false; };
  checks.openURL = [](const std::string&) {};
  checks.copy = [](const std::string&) {};
  // Uses the real agent step but plain widgets for the others. The factory refers to `checks`,
  // which is declared earlier and therefore outlives the presenter.
  SetupSheetPresenter presenter(*model, main.get(), [&](SetupStep step, AppModel& m, QWidget* parent) -> QWidget* {
    if (step == SetupStep::ai) return new ConnectAgentStep(m, checks, parent);
    return new QWidget(parent);
  });
  // Built by hand because tour() offers no way to pass a screenGrab.
  Snapshot::Tour t;
  t.folder = (shots / "out").string();
  t.pages = Snapshot::pageSet(std::string("setup"));
  t.model = model.get();
  t.environment.wait = quickWaits();
  t.environment.out = &out;
  t.environment.requestQuit = [this] { ++quitRequests; };
  // Reads the status text at the very moment of the picture. Windows without an agent step add
  // nothing, so the other setup steps do not count towards the two entries expected below.
  t.environment.screenGrab = [&](QWidget& window) {
    for (auto* step : window.findChildren<ConnectAgentStep*>()) shownStatus.push_back(step->row(AgentEngine::claude)->statusText());
    return window.grab();
  };
  auto task = Snapshot::run(std::move(t));
  ASSERT_TRUE(spinUntil([&] { return quitRequests > 0; }));
  EXPECT_FALSE(tested.empty()) << "the agent step was never tested";
  ASSERT_EQ(shownStatus.size(), 2u) << "one picture of the agent step in each appearance";
  for (const auto& status : shownStatus) EXPECT_TRUE(status.startsWith("Ready")) << status.toStdString();
  EXPECT_EQ(model->agentReadyOverride(), std::optional<bool>(true)) << "the sample data's mark is put back";
}

TEST_F(SnapshotTour, TheSettingsPageLeavesTheAgentAccessSettingAsItFoundIt) {
  // Covers a value that was never stored and one that is true; the settings test above covers
  // false. Restoring the missing value as false would look the same to many readers but fails
  // here.
  for (const std::optional<bool> before : {std::optional<bool>(), std::optional<bool>(true)}) {
    if (before) {
      defaults->set("mcpEnabled", *before);
    } else {
      defaults->remove("mcpEnabled");
    }
    // The output and the counter outlast a tour. With the counter still at 1, the second spin
    // would end at once, before its tour had finished.
    out.str("");
    quitRequests = 0;
    tour("settings");
    EXPECT_EQ(defaults->boolean("mcpEnabled"), before) << "a setting the user never made stays unmade";
  }
}

// The app's own main window and views on the sample store: the sheets the tour asks for
// through the app state are found and photographed.
TEST_F(SnapshotTour, TheAppsOwnViewsPresentWhatThePagesAskFor) {
  seed();
  // Drops the fixture's placeholder window first, so that the app's own window is the main window
  // the tour finds.
  main.reset();
  StartupTask::Hooks hooks;
  hooks.storeOverridden = true;
  ContentViewOptions options;
  options.hooks = hooks;
  auto window = std::make_unique<MainWindow>(*model);
  window->setContent(new ContentView(*model, std::move(options)));
  window->resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
  window->show();
  // Start away from the matches page, whose list picks a match of its own whenever the
  // selection names none.
  model->setSidebar(SidebarItem::profile);
  testing::waitForLayoutRest();
  // Pages left behind go at the next turn of a real event loop; this test spins by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  tour("setup,search,progress");
  EXPECT_EQ(picturesWritten(),
            (std::vector<std::string>{"setup-ai-light", "setup-cv-light", "setup-search-light", "setup-ai-dark",
                                      "setup-cv-dark", "setup-search-dark", "search-light", "search-runs-light",
                                      "place-search-light", "place-light", "search-dark", "search-runs-dark",
                                      "place-search-dark", "place-dark", "progress-light", "progress-dark"}));
  // The real sheets choose their own size, so no fixed value can be expected; it is enough that a
  // sheet's picture is not empty and differs from the whole window.
  const QSize whole(window->width(), window->height());
  EXPECT_EQ(pictureSize("search-runs-dark"), whole);
  for (const char* sheetPicture : {"setup-cv-light", "place-search-light", "place-dark", "progress-dark"}) {
    EXPECT_NE(pictureSize(sheetPicture), whole) << sheetPicture << " shows the main window, not its sheet";
    EXPECT_FALSE(pictureSize(sheetPicture).isEmpty()) << sheetPicture;
  }
  EXPECT_EQ(model->run(), nullptr);
  EXPECT_FALSE(model->isShowingSetup());
  window.reset();
}

TEST_F(SnapshotTour, TheEntryRefusesWithoutATemporaryStoreAndRunsOncePerProcess) {
  // Feeds the entry its variables from a map copied into the lookup, so the test never touches the
  // process environment; a name missing from the map reads as unset.
  auto environment = [this](std::map<std::string, std::string> variables) {
    Snapshot::Environment e;
    e.launch.arguments = {"Korvani"};
    e.launch.variable = [variables](const std::string& name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    e.out = &out;
    e.wait = quickWaits();
    e.requestQuit = [this] { ++quitRequests; };
    return e;
  };
  // The entry starts at most one tour per process, and another case of this program may
  // have asked for one already: the steps run in a fresh process, which reports the first
  // step that went wrong.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child starts the test program again and runs this test from its
  // beginning, so the parent's stream and counter stay unchanged. The order matters: calls without
  // a folder must not use up the one start, the refusal does, and the last call must then do
  // nothing.
  EXPECT_EXIT(
      {
        auto check = [](bool holds, const char* what) {
          // A failed expectation inside the child would not reach the parent, so a failure is
          // reported through the message on stderr and exit status 1, where EXPECT_EXIT waits for
          // 0.
          if (holds) return;
          std::fprintf(stderr, "%s\n", what);
          std::_Exit(1);
        };
        Snapshot::runIfRequested(*model, {}, environment({}));
        Snapshot::runIfRequested(*model, {}, environment({{"APP_SNAPSHOT", ""}}));
        check(out.str().empty(), "Without APP_SNAPSHOT the entry printed a line.");
        check(quitRequests == 0, "Without APP_SNAPSHOT the entry asked to quit.");

        const std::string folder = (shots / "refused").string();
        Snapshot::runIfRequested(*model, {},
                                 environment({{"APP_SNAPSHOT", folder}, {"APP_STORE", "/home/x/Korvani.store"}}));
        check(out.str() == "SNAPSHOT refused: set APP_STORE to a file in /tmp\n",
              "A store outside the temporary folders was not refused with its line.");
        check(quitRequests == 1, "The refusal did not ask to quit once.");
        check(!fs::exists(folder), "The refused tour made its folder.");

        // A later call, even with a valid store, does nothing: a tour makes its folder before
        // it first waits.
        Snapshot::runIfRequested(*model, {},
                                 environment({{"APP_SNAPSHOT", folder}, {"APP_STORE", container->path().string()},
                                              {"APP_SNAPSHOT_PAGES", ""}}));
        check(!fs::exists(folder), "A second call in the same process started a tour.");
        check(quitRequests == 1, "A second call in the same process asked to quit.");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvani

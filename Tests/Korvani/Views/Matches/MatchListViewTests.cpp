#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <QAccessible>
#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Support/MatchViewsFixture.h"

namespace korvani {
namespace {

using testing::MatchViewsFixture;
using testing::Seed;
using testing::spinUntil;

// ---- rules ----

TEST(MatchListRulesTest, EmptyStateTextsFollowStoreFilterAndSearch) {
  struct Case {
    bool hasJobs;
    std::int64_t scored;
    std::string search;
    bool narrowed;
    std::string title;
    std::string description;
    bool clearFilters;
    // Why the last run stopped early, when it did.
    std::optional<std::string> runProblem = std::nullopt;
  };
  const std::string noBun = "bun is not installed, so no portal can run. Install bun, then try again.";
  const std::vector<Case> cases = {
      {false, 0, "", false, "No Matches Yet", "Add a search, then run today's scrape.", false},
      {false, 0, "", false, "No Matches Yet", noBun, false, noBun},
      {true, 0, "", true, "Scoring Your Matches", "Matches appear here as soon as they are scored.", false, noBun},
      {true, 0, "", true, "Scoring Your Matches", "Matches appear here as soon as they are scored.", false},
      {true, 4, "data", true, "No Matches for \u201C" "data\u201D",
       "Every match is filtered out. Widen the filter to see them.", true},
      {true, 4, "", true, "Nothing to Show", "Every match is filtered out. Widen the filter to see them.", true},
      {true, 4, "", false, "Nothing to Show", "Nothing matched.", false},
      {true, 4, " ", true, "No Matches for \u201C \u201D", "Every match is filtered out. Widen the filter to see them.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(MatchListRules::emptyTitle(c.hasJobs, c.scored, c.search), c.title);
    EXPECT_EQ(MatchListRules::emptyDescription(c.hasJobs, c.scored, c.narrowed, c.runProblem), c.description);
    EXPECT_EQ(MatchListRules::offersClearFilters(c.narrowed, c.scored), c.clearFilters);
  }
  // Only a run that has ended gives its reason; one under way has none to give yet.
  ScrapeProgressState run;
  run.stoppedReason = noBun;
  EXPECT_EQ(MatchListRules::runProblem(run), std::nullopt);
  run.isFinished = true;
  EXPECT_EQ(MatchListRules::runProblem(run), noBun);
  run.stoppedReason.reset();
  EXPECT_EQ(MatchListRules::runProblem(run), std::nullopt);
}

TEST(MatchListRulesTest, SubtitleAndNarrowing) {
  EXPECT_EQ(MatchListRules::subtitle(3, 3, 3, false), "3 new today");
  EXPECT_EQ(MatchListRules::subtitle(3, 5, 20, true), "3 new today \u00B7 5 of 20 shown");
  EXPECT_EQ(MatchListRules::subtitle(0, 0, 7, true), "0 of 7 shown");
  EXPECT_EQ(MatchListRules::subtitle(0, 4, 4, false), "");

  MatchFilter narrowing;
  narrowing.isAscending = true;
  EXPECT_FALSE(MatchListRules::isNarrowed(MatchFilter(), ""));
  EXPECT_TRUE(MatchListRules::isNarrowed(MatchFilter(), " "));
  EXPECT_TRUE(MatchListRules::isNarrowed(narrowing, ""));
}

TEST(MatchListRulesTest, SelectionStaysOnAVisibleRow) {
  const PersistentIdentifier a{Job::entityDescription().name, 1};
  const PersistentIdentifier b{Job::entityDescription().name, 2};
  const PersistentIdentifier gone{Job::entityDescription().name, 9};
  EXPECT_EQ(MatchListRules::keptSelection({a, b}, std::nullopt), a);
  EXPECT_EQ(MatchListRules::keptSelection({a, b}, b), std::nullopt);
  EXPECT_EQ(MatchListRules::keptSelection({a, b}, gone), a);
  // With no rows the selection keeps whatever it holds.
  EXPECT_EQ(MatchListRules::keptSelection({}, gone), std::nullopt);
}

MatchListCandidate candidate(std::int64_t score) {
  MatchListCandidate job;
  job.title = "Role";
  job.company = "Acme";
  job.location = "Aarhus";
  job.score = score;
  job.scoreBand = "Good Fit";
  job.status = "scored";
  return job;
}

TEST(MatchListRulesTest, RowChipsInOrderWithTheirTones) {
  auto job = candidate(52);
  job.isVetoed = true;
  job.status = "unreachable";
  job.deadline = instant::fromSecondsSince1970(1'760'000'000);
  const auto chips = MatchListRules::rowChips(job);
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips[0].text, "Good Fit");
  EXPECT_EQ(chips[1].text, "vetoed");
  EXPECT_EQ(chips[1].symbol, "nosign");
  EXPECT_EQ(chips[2].text, "unreachable");
  EXPECT_FALSE(chips[2].tone.has_value());
  EXPECT_EQ(chips[3].text, MatchDates::abbreviatedDate(*job.deadline));
  EXPECT_EQ(chips[3].symbol, "calendar");

  auto closed = candidate(70);
  closed.status = "expired";
  closed.guardFlagged = true;
  const auto closedChips = MatchListRules::rowChips(closed);
  ASSERT_EQ(closedChips.size(), 3u);
  EXPECT_EQ(closedChips[1].text, "review");
  EXPECT_EQ(closedChips[2].text, "closed");

  const std::vector<std::pair<std::int64_t, AppColor>> tones = {
      {60, Brand::green}, {59, Brand::amber}, {45, Brand::amber}, {44, Brand::red}};
  for (const auto& [score, tone] : tones) {
    const auto chip = MatchListRules::rowChips(candidate(score)).front();
    ASSERT_TRUE(chip.tone);
    EXPECT_EQ(chip.tone->rgb(Appearance::light), tone.rgb(Appearance::light)) << score;
  }
}

TEST(MatchListRulesTest, CompanyLineFilterSymbolAndEngine) {
  auto job = candidate(70);
  EXPECT_EQ(MatchListRules::companyLine(job), "Acme \u00B7 Aarhus");
  job.location = "";
  EXPECT_EQ(MatchListRules::companyLine(job), "Acme");

  EXPECT_EQ(MatchListRules::filterSymbol(MatchFilter()), "line.3.horizontal.decrease.circle");
  MatchFilter narrowing;
  narrowing.minimumScore = 70;
  EXPECT_EQ(MatchListRules::filterSymbol(narrowing), "line.3.horizontal.decrease.circle.fill");

  EXPECT_EQ(MatchListRules::engineFor("codex"), AgentEngine::codex);
  for (const char* other : {"claude", "", "Codex", "gpt"}) EXPECT_EQ(MatchListRules::engineFor(other), AgentEngine::claude);
}

// ---- the column on a store ----

class MatchListViewTest : public MatchViewsFixture {
 protected:
  std::unique_ptr<MatchesList> makeList() {
    auto list = std::make_unique<MatchesList>(*model);
    EXPECT_TRUE(spinUntil([&] { return list->loadsStarted() > 0 && !list->refresh()->error() && loaded(*list); }));
    return list;
  }
  // Whether the refresher has no reload running.
  static bool loaded(MatchesList& list) {
    auto idle = std::make_shared<bool>(false);
    list.refresh()->waitUntilIdle([idle] { *idle = true; });
    return *idle;
  }
  static bool settle(MatchesList& list) {
    return spinUntil([&] { return loaded(list); });
  }
  static std::vector<std::string> titles(const MatchesList& list) {
    std::vector<std::string> out;
    for (int row = 0; row < list.rows()->count(); ++row) out.push_back(list.rows()->rowLook(row).title.toStdString());
    return out;
  }
};

// The list's reader is made on a thread of its own while the main thread builds and draws
// the window; a first read asked for meanwhile gets the reader from that thread, not on a
// later turn of the main thread, which here does not come until the test spins.
TEST_F(MatchListViewTest, AReaderBeingMadeReachesItsFirstReadWithoutATurnOfTheMainThread) {
  using Start = std::function<void(MatchReader&)>;
  const std::vector<std::pair<std::string, Start>> starts = {
      {"made ahead for the list", [](MatchReader& slot) { slot.prepareListRead(); }},
      {"made for a main-thread user", [](MatchReader& slot) { slot.withStore([](auto, auto) {}); }},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    auto slot = MatchReader::make(container);
    start(*slot);
    auto handOver = [&slot] {
      auto handed = std::make_shared<std::promise<bool>>();
      slot->withStoreOnAnyThread([handed](std::shared_ptr<MatchListStore> store, std::exception_ptr error) {
        handed->set_value(store && !error);
      });
      return handed->get_future();
    };
    auto first = handOver();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the reader reached its first read only through the main thread";
    EXPECT_TRUE(first.get());
    // Made, with the main thread not yet told: a later read gets it at once all the same.
    auto second = handOver();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(second.get());
    ASSERT_TRUE(spinUntil([&] { return slot->hasStore(); }));
    EXPECT_EQ(slot->storesMade(), 1);
  }
}

TEST_F(MatchListViewTest, NoPostingsShowsTheFirstEmptyState) {
  auto list = makeList();
  EXPECT_TRUE(list->showsEmptyState());
  EXPECT_EQ(list->emptyState()->title().toStdString(), "No Matches Yet");
  EXPECT_EQ(list->emptyState()->description().toStdString(), "Add a search, then run today's scrape.");
  EXPECT_TRUE(list->emptyState()->actionTitles().empty());
  EXPECT_EQ(list->subtitle(), "");
  EXPECT_TRUE(list->toolbar()->isFirstRun());
}

TEST_F(MatchListViewTest, RowsFollowFilterAndSearchAndKeepTheSelectionVisible) {
  prepareSetup();
  seed("Analyst", 62, [](Seed& s) { s.company = "Beta"; });
  auto top = seed("Data Scientist", 88);
  seed("Engineer", 71, [](Seed& s) {
    s.company = "Gamma";
    s.location = "";
  });
  seed("Unscored", std::nullopt);

  auto list = makeList();
  EXPECT_EQ(titles(*list), (std::vector<std::string>{"Data Scientist", "Engineer", "Analyst"}));
  EXPECT_EQ(list->subtitle(), "3 new today");
  EXPECT_FALSE(list->toolbar()->isFirstRun());
  ASSERT_TRUE(model->selection());
  EXPECT_EQ(*model->selection(), top->persistentModelID());
  EXPECT_EQ(list->rows()->rowLook(1).companyLine.toStdString(), "Gamma");

  // Ascending order. Filter and search changes filter the rows read before: only a save
  // makes the list read the store again. The seeding's own save notices reach the list on
  // the main thread: counted once a mark posted after them has run and the reader has
  // applied what it took from them.
  auto marked = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(list.get(), [marked] { *marked = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(spinUntil([&] { return *marked && !list->reader()->isApplyingChanges() && loaded(*list); }));
  const int reads = list->storeReads();
  MatchFilter ascending;
  ascending.isAscending = true;
  model->setMatchFilter(ascending);
  ASSERT_TRUE(settle(*list));
  EXPECT_EQ(titles(*list), (std::vector<std::string>{"Analyst", "Engineer", "Data Scientist"}));
  EXPECT_EQ(list->subtitle(), "3 new today \u00B7 3 of 3 shown");

  // A minimum score that hides the selected posting moves the selection to the first row.
  model->setSelection(list->rows()->job(0).id);
  MatchFilter high;
  high.minimumScore = 80;
  model->setMatchFilter(high);
  ASSERT_TRUE(settle(*list));
  EXPECT_EQ(titles(*list), (std::vector<std::string>{"Data Scientist"}));
  EXPECT_EQ(*model->selection(), top->persistentModelID());

  // A search that matches nothing: the selection stays, the empty state offers clearing.
  model->setMatchFilter(MatchFilter());
  model->setMatchSearch("zzz");
  ASSERT_TRUE(settle(*list));
  EXPECT_TRUE(list->showsEmptyState());
  EXPECT_EQ(list->emptyState()->title().toStdString(), "No Matches for \u201Czzz\u201D");
  EXPECT_EQ(list->subtitle(), "0 of 3 shown");
  EXPECT_EQ(*model->selection(), top->persistentModelID());
  ASSERT_EQ(list->emptyState()->actionTitles(), (std::vector<QString>{"Clear Filters"}));

  auto buttons = list->emptyState()->findChildren<QPushButton*>();
  ASSERT_FALSE(buttons.empty());
  model->setMatchFilter(high);
  buttons.front()->click();
  EXPECT_EQ(model->matchFilter(), MatchFilter());
  EXPECT_EQ(model->matchSearch(), "");
  ASSERT_TRUE(settle(*list));
  EXPECT_EQ(titles(*list).size(), 3u);
  EXPECT_EQ(list->storeReads(), reads);
}

TEST_F(MatchListViewTest, SavesReloadOnceAfterHalfASecond) {
  seed("First", 70);
  auto list = makeList();
  const int before = list->loadsStarted();
  // Ten saves in a burst fold into one reload.
  for (int i = 0; i < 10; ++i) seed("Burst " + std::to_string(i), 60 + i);
  ASSERT_TRUE(spinUntil([&] { return titles(*list).size() == 11; }, std::chrono::seconds(5)));
  ASSERT_TRUE(settle(*list));
  EXPECT_EQ(list->loadsStarted(), before + 1);

  // A save that leaves the visible rows as they are reads again but redraws nothing.
  const int resets = list->rows()->matchModel()->resets();
  const int reads = list->storeReads();
  seed("Not scored yet", std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return list->storeReads() > reads && !list->reader()->isApplyingChanges(); },
                        std::chrono::seconds(5)));
  ASSERT_TRUE(settle(*list));
  EXPECT_EQ(list->rows()->matchModel()->resets(), resets);
}

// A run saves its own record at every batch: saves that name no posting, score or profile
// leave the list alone, with no load and no read of the store.
TEST_F(MatchListViewTest, ASaveOfRecordsTheListDoesNotShowCausesNoRead) {
  seed("First", 70);
  auto list = makeList();
  // Save notices reach the list on the main thread: once a mark posted after them has run,
  // and the reader has applied what it took from them, and the list is idle.
  auto applied = [&] {
    auto marked = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(list.get(), [marked] { *marked = true; }, Qt::QueuedConnection);
    return spinUntil([&] { return *marked && !list->reader()->isApplyingChanges() && loaded(*list); });
  };
  ASSERT_TRUE(applied());  // the seeding's own save
  const int loads = list->loadsStarted();
  const int reads = list->storeReads();
  auto& context = model->mainContext();
  context.insert(std::make_shared<ScrapeRun>());
  context.save();
  context.insert(std::make_shared<SearchQuery>("Data", std::vector<std::string>{"data"}, "Aarhus"));
  context.save();
  // Until the reader has applied whatever it took from the saves, and the list is idle.
  ASSERT_TRUE(applied());
  EXPECT_EQ(list->loadsStarted(), loads);
  EXPECT_EQ(list->storeReads(), reads);

  // A changed score is read again by id, not with every posting.
  seed("Second", 90);
  ASSERT_TRUE(spinUntil([&] { return titles(*list).size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(titles(*list), (std::vector<std::string>{"Second", "First"}));
  EXPECT_EQ(list->reader()->store()->fullReads(), 1);
}

TEST_F(MatchListViewTest, ClickingARowSelectsItAndArrowKeysMove) {
  auto first = seed("First", 90);
  auto second = seed("Second", 80);
  auto list = makeList();
  list->resize(480, 600);
  list->show();
  auto* rows = list->rows();
  ASSERT_EQ(rows->count(), 2);
  EXPECT_TRUE(rows->isRowSelected(0));
  const QPointF at = rows->rowRect(1).center();
  ASSERT_TRUE(rows->rowRect(1).isValid()) << "the second row is not laid out";
  QMouseEvent press(QEvent::MouseButtonPress, at, rows->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(rows->viewport(), &press);
  EXPECT_EQ(*model->selection(), second->persistentModelID());
  EXPECT_TRUE(rows->isRowSelected(1));
  EXPECT_FALSE(rows->isRowSelected(0));
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(rows, &up);
  EXPECT_EQ(*model->selection(), first->persistentModelID());
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QCoreApplication::sendEvent(rows, &end);
  EXPECT_EQ(*model->selection(), second->persistentModelID());
  // The selection made elsewhere shows as the row look.
  model->setSelection(first->persistentModelID());
  EXPECT_TRUE(rows->isRowSelected(0));
  EXPECT_EQ(rows->currentIndex().row(), 0);
}

TEST_F(MatchListViewTest, ReloadsKeepTheScrollPlaceAndSelectionChangesScroll) {
  for (int i = 0; i < 40; ++i) seed("Role " + std::to_string(i), 90 - i);
  auto list = makeList();
  list->resize(480, 500);
  list->show();
  auto* rows = list->rows();
  ASSERT_EQ(rows->count(), 40);
  auto* bar = rows->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 3 * MatchRowDelegate::rowHeight()) << "the rows fit without scrolling";
  ASSERT_TRUE(rows->isRowSelected(0));
  const auto selected = *model->selection();

  // The user scrolls away from the selected first row.
  const int place = bar->maximum() / 2;
  bar->setValue(place);
  const int topRow = rows->indexAt(QPoint(1, 1)).row();
  const auto topTitle = [&] { return rows->rowLook(rows->indexAt(QPoint(1, 1)).row()).title.toStdString(); };
  const std::string top = topTitle();

  struct Case {
    const char* what;
    std::function<void()> save;
  };
  const std::vector<Case> saves{
      {"a save that changes no visible row", [&] { seed("Waiting", std::nullopt); }},
      {"a new row below the place", [&] { seed("Low", 10); }},
      {"a new row above the place", [&] { seed("High", 99); }},
      {"a row changed on screen", [&] {
         auto& job = rows->job(rows->indexAt(QPoint(1, 1)).row());
         model->mainContext().model<Job>(job.id)->setTitle("Renamed");
         model->mainContext().save();
       }},
  };
  for (const auto& c : saves) {
    const int reads = list->storeReads();
    c.save();
    ASSERT_TRUE(spinUntil([&] { return list->storeReads() > reads && !list->reader()->isApplyingChanges(); },
                          std::chrono::seconds(5)))
        << c.what;
    ASSERT_TRUE(settle(*list)) << c.what;
    QCoreApplication::processEvents();
    EXPECT_EQ(*model->selection(), selected) << c.what;
    if (std::string(c.what) == "a row changed on screen") {
      EXPECT_EQ(topTitle(), "Renamed") << c.what;
    } else {
      EXPECT_EQ(topTitle(), top) << c.what;
    }
    EXPECT_GE(bar->value(), place) << c.what << ": pulled back towards the selected row";
  }
  EXPECT_EQ(rows->indexAt(QPoint(1, 1)).row(), topRow + 1) << "one row was added above the place";

  // A selection made elsewhere scrolls to its row; a new filter follows the selection too.
  model->setSelection(rows->job(rows->count() - 1).id);
  EXPECT_EQ(bar->value(), bar->maximum());
  model->setSelection(rows->job(1).id);
  EXPECT_LT(bar->value(), place);
  bar->setValue(bar->maximum());
  MatchFilter ascending;
  ascending.isAscending = true;
  model->setMatchFilter(ascending);
  ASSERT_TRUE(settle(*list));
  QCoreApplication::processEvents();
  const int selectedRow = *list->rows()->matchModel()->rowOf(*model->selection());
  EXPECT_TRUE(rows->viewport()->rect().contains(rows->rowRect(selectedRow).center()));
}

TEST_F(MatchListViewTest, EveryChipIsDrawnAtTheNarrowestListWithTheRowsGrowingToHoldThem) {
  MatchFilter gateFailures;
  gateFailures.showsGateFailures = true;
  model->setMatchFilter(gateFailures);
  // Every chip a row can show; two such rows alike but for the deadline.
  const auto everyChip = [](bool withDeadline) {
    return [withDeadline](Seed& s) {
      s.locationVerdict = "FAIL";
      s.guardFlagged = true;
      s.status = "unreachable";
      if (withDeadline) s.deadline = instant::now() + std::chrono::hours(240);
    };
  };
  seed("Holds the selection", 95);
  seed("Alike", 50, everyChip(true));
  seed("Alike", 50, everyChip(false));
  auto list = makeList();
  auto* rows = list->rows();
  ASSERT_EQ(rows->count(), 3);
  const int oneLine = MatchRowDelegate::rowHeight();

  struct Width {
    int width;
    bool wraps;
  };
  for (const Width w : {Width{list->minimumWidth(), true}, Width{2000, false}}) {
    SCOPED_TRACE(w.width);
    list->resize(w.width, 600);
    list->show();
    ASSERT_TRUE(spinUntil([&] { return rows->rowRect(2).isValid(); }));
    QCoreApplication::processEvents();
    int withDeadline = -1;
    int withoutDeadline = -1;
    for (int row = 1; row < 3; ++row) (rows->job(row).deadline ? withDeadline : withoutDeadline) = row;
    ASSERT_GE(withDeadline, 1);
    ASSERT_GE(withoutDeadline, 1);
    ASSERT_FALSE(rows->isRowSelected(withDeadline) || rows->isRowSelected(withoutDeadline));
    if (w.wraps) {
      EXPECT_GT(rows->rowRect(withDeadline).height(), oneLine) << "the row did not grow for a second line of chips";
    } else {
      EXPECT_EQ(rows->rowRect(withDeadline).height(), oneLine) << "a wide list wastes a line on every row";
    }

    // The two rows are drawn alike but for the deadline chip, which must be drawn inside
    // its row.
    const QImage drawn = rows->viewport()->grab().toImage();
    const QRect a = rows->rowRect(withDeadline);
    const QRect b = rows->rowRect(withoutDeadline);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    int lowest = -1;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        if (drawn.pixel(a.left() + x, a.top() + y) != drawn.pixel(b.left() + x, b.top() + y)) {
          ++differing;
          lowest = y;
        }
      }
    }
    EXPECT_GT(differing, 100) << "the deadline chip is not drawn";
    EXPECT_LT(lowest, a.height() - 4) << "the deadline chip reaches the row's edge";
  }
}

TEST_F(MatchListViewTest, ManyRowsBuildNoWidgetsAndPaintOnlyWhatIsOnScreen) {
  {
    ModelContext context(*model->container());
    for (int i = 0; i < 2000; ++i) {
      auto job = std::make_shared<Job>("bulk" + std::to_string(i), "Role " + std::to_string(i), "Acme", "u");
      job->setLocation("Aarhus");
      auto score = std::make_shared<Score>();
      score->setOverall(50 + i % 50);
      score->setBand("Good Fit");
      job->setScore(score);
      context.insert(job);
    }
    context.save();
  }
  auto list = makeList();
  list->resize(480, 600);
  list->show();
  ASSERT_TRUE(spinUntil([&] { return list->rows()->count() == 2000; }));
  auto* rows = list->rows();
  EXPECT_TRUE(rows->viewport()->findChildren<QWidget*>().empty()) << "rows are widgets";
  const int painted = rows->rowDelegate()->rowsPainted();
  rows->grab();  // paints the viewport as the screen would
  const int onScreen = rows->viewport()->height() / MatchRowDelegate::rowHeight() + 2;
  EXPECT_GT(rows->rowDelegate()->rowsPainted(), painted);
  EXPECT_LE(rows->rowDelegate()->rowsPainted() - painted, onScreen);
  // Every row has one height, and its text reaches assistive technology.
  EXPECT_EQ(rows->rowRect(0).height(), MatchRowDelegate::rowHeight());
  const QString spoken = rows->model()->index(0, 0).data(Qt::AccessibleTextRole).toString();
  EXPECT_TRUE(spoken.contains("Acme \u00B7 Aarhus")) << spoken.toStdString();
  EXPECT_TRUE(spoken.contains("out of 100")) << spoken.toStdString();
}

TEST_F(MatchListViewTest, ToolbarSearchFieldFilterSymbolAndRunButton) {
  auto list = makeList();
  auto* toolbar = list->toolbar();
  auto* field = toolbar->searchField();
  EXPECT_EQ(field->placeholderText().toStdString(), "Search Matches");
  EXPECT_EQ(field->width(), 176);

  field->setText("data");
  EXPECT_EQ(model->matchSearch(), "data");
  EXPECT_EQ(toolbar->filterSymbolName(), "line.3.horizontal.decrease.circle");
  model->setMatchSearch("");
  EXPECT_EQ(field->text(), "");

  MatchFilter narrowing;
  narrowing.showsClosed = false;
  model->setMatchFilter(narrowing);
  EXPECT_EQ(toolbar->filterSymbolName(), "line.3.horizontal.decrease.circle.fill");

  toolbar->filterButton()->click();
  EXPECT_TRUE(model->isShowingMatchFilters());
  ASSERT_TRUE(spinUntil([&] { return toolbar->popover() != nullptr; }));
  model->setShowingMatchFilters(false);
  EXPECT_EQ(toolbar->popover(), nullptr);

  // Without setup the run button opens setup instead of starting anything.
  EXPECT_TRUE(toolbar->runButton()->isEnabled());
  toolbar->runButton()->click();
  EXPECT_TRUE(model->isShowingSetup());
  EXPECT_EQ(coordinator().active(), nullptr);
}

// The field offers clearing with a symbol of its own while it holds text. The style's clear
// button is read from image files, which loaded every image-format plugin Qt has while the
// first window was built.
TEST_F(MatchListViewTest, TheSearchFieldIsNamedForAssistiveTechnology) {
  auto list = makeList();
  list->show();
  auto* field = list->toolbar()->searchField();
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(field);
  ASSERT_NE(spoken, nullptr);
  EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), "Search Matches");
  // Typed text is the field's value, never its name.
  field->setText("data");
  EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), "Search Matches");
  EXPECT_EQ(spoken->text(QAccessible::Value).toStdString(), "data");
}

TEST_F(MatchListViewTest, TheSearchFieldClearsWithItsOwnSymbolAndLoadsNoImagePlugins) {
  auto list = makeList();
  list->resize(480, 600);
  list->show();
  auto* field = list->toolbar()->searchField();
  auto drawn = [&] {
    QCoreApplication::processEvents();
    return field->grab().toImage();
  };
  QAction* clear = field->clearAction();
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->isVisible());
  const QImage empty = drawn();

  field->setText("data");
  EXPECT_TRUE(clear->isVisible());
  const QImage typed = drawn();
  // The symbol's ink sits at the field's trailing end, clear of the typed text.
  const QRect trailing(field->width() - 24, 0, 24, field->height());
  bool inked = false;
  for (int x = trailing.left(); x <= trailing.right() && !inked; ++x) {
    for (int y = trailing.top(); y <= trailing.bottom() && !inked; ++y) inked = typed.pixel(x, y) != empty.pixel(x, y);
  }
  EXPECT_TRUE(inked) << "No clear symbol is drawn at the end of a field with text.";

  clear->trigger();
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(model->matchSearch(), "");
  EXPECT_FALSE(clear->isVisible());

  // A process keeps the plugins it mapped for its life, and other tests of this program may
  // load some: the check runs in a fresh process, which takes the steps above alone first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::ifstream maps("/proc/self/maps");
        std::stringstream mapped;
        mapped << maps.rdbuf();
        if (mapped.str().find("libQt6Widgets") == std::string::npos) {
          std::fputs("/proc/self/maps could not be read.\n", stderr);
          std::_Exit(2);
        }
        for (const char* folder : {"plugins/imageformats/", "plugins/iconengines/"}) {
          if (mapped.str().find(folder) != std::string::npos) {
            std::fprintf(stderr, "A plugin from %s was loaded.\n", folder);
            std::_Exit(1);
          }
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MatchListViewTest, RunButtonStartsTodaysRunWithTheChosenEngine) {
  prepareSetup();
  defaults->set(AgentEngine::engineKey, "codex");
  auto list = makeList();
  auto* run = list->toolbar()->runButton();
  run->click();
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_FALSE(run->isEnabled());
  // The store had no posting: this is the first run, so the progress sheet opens.
  EXPECT_TRUE(model->isShowingProgress());
  auto handle = coordinator().active();
  finish(handle);
  ASSERT_TRUE(spinUntil([&] { return run->isEnabled(); }));
  ASSERT_FALSE(outside.scoredWith().empty());
  EXPECT_EQ(outside.scoredWith().front(), "codex/gpt-6-luna");
}

TEST_F(MatchListViewTest, RendersRowsAndTheEmptyState) {
  seed("Vetoed", 50, [](Seed& s) {
    s.locationVerdict = "FAIL";
    s.deadline = instant::now() + std::chrono::hours(240);
  });
  seed("Flagged", 80, [](Seed& s) {
    s.status = "expired";
    s.guardFlagged = true;
  });
  auto list = makeList();
  expectRenders(*list, "match-list", QSize(480, 600));
  model->setMatchSearch("nothing here");
  ASSERT_TRUE(settle(*list));
  expectRenders(*list, "match-list-empty", QSize(480, 600));
}

}  // namespace
}  // namespace korvani

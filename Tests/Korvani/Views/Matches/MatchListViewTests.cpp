#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <numeric>
#include <sstream>

#include <QAccessible>
#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QWindow>

#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Store/MatchListData.h"
#include "Korvani/UI/FirstFrameExecutor.h"
#include "Support/ManualMainExecutor.h"
#include "Support/MatchReaderProbe.h"
#include "Support/MatchViewsFixture.h"
#include "Support/PaintedText.h"
#include "Support/UnreadableTable.h"
#include "Support/UserZone.h"
#include "Korvani/Services/Runs/DailyScheduler.h"
#include "Korvani/Services/Runs/PostingDate.h"
#include "KorvaniKit/Foundation/LocalClock.h"

namespace korvani {
namespace {

using testing::MatchViewsFixture;
using testing::Seed;
using testing::spinUntil;
using namespace std::chrono_literals;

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
  EXPECT_EQ(chips[3].text, DateTexts::abbreviatedDate(*job.deadline));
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

// Calls `seen` as `watched` receives an event of `type`, before the event is handled.
class EventSpy : public QObject {
 public:
  EventSpy(QObject* watched, QEvent::Type type, std::function<void()> seen)
      : watched_(watched), type_(type), seen_(std::move(seen)) {
    watched_->installEventFilter(this);
  }
  ~EventSpy() override {
    if (watched_) watched_->removeEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == watched_ && event->type() == type_) seen_();
    return false;
  }

 private:
  QPointer<QObject> watched_;
  QEvent::Type type_;
  std::function<void()> seen_;
};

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
  seed("First", 70);
  using Start = std::function<void(MatchReader&)>;
  const std::vector<std::pair<std::string, Start>> starts = {
      {"made ahead for the list", [](MatchReader& slot) { slot.prepareListRead(); }},
      {"made for a main-thread user", [](MatchReader& slot) { slot.count(FetchDescriptor<Job>(), [](std::int64_t) {}); }},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    auto probe = std::make_shared<testing::MatchReaderProbe>();
    auto slot = MatchReader::make(container, mainExecutor(), testing::MatchReaderProbe::options(probe));
    start(*slot);
    auto answered = std::make_shared<int>(0);
    auto load = [&] {
      slot->loadList(MatchFilter(), "", [answered](std::optional<MatchListSnapshot> snapshot, std::exception_ptr) {
        if (snapshot) ++*answered;
      });
    };
    load();
    ASSERT_TRUE(probe->waitForRowsHandedOver(1, std::chrono::seconds(10)))
        << "the reader reached its first read only through the main thread";
    // Made, with the main thread not yet told: a later read reaches the store all the same.
    load();
    ASSERT_TRUE(probe->waitForRowsHandedOver(2, std::chrono::seconds(10)))
        << "a read asked for before the main thread had the reader waited for it";
    ASSERT_TRUE(spinUntil([&] { return *answered == 2; }));
    ASSERT_NE(probe->waitForStore(), nullptr);
    EXPECT_EQ(probe->storesMade(), 1);
  }
}

// Rows read by the time the window draws its first frame are drawn in it, also when they came
// in after the event loop ran what was posted before that frame (they would be handled behind it).
TEST_F(MatchListViewTest, RowsReadByTheFirstFrameAreDrawnInIt) {
  seed("First", 70);
  seed("Second", 60);
  // The read waits at its first filtering step until the window's first expose lets it go.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  MatchListStore::Options options;
  options.atFilterStep = [opened] { opened.wait(); };
  auto probe = std::make_shared<testing::MatchReaderProbe>();
  MatchesList list(*model, MatchReader::make(container, FirstFrameExecutor::shared(),
                                             testing::MatchReaderProbe::options(probe, options)));
  list.resize(480, 400);
  ASSERT_TRUE(spinUntil([&] { return list.loadsStarted() > 0; }));
  // What the rows show in their first paint, which is the window's first frame.
  std::optional<int> firstPainted;
  EventSpy paints(list.rows()->viewport(), QEvent::Paint, [&] {
    if (!firstPainted) firstPainted = list.rows()->count();
  });
  list.show();
  // Installed after the list's own, so it sees the expose first: the read ends and its rows are
  // posted before the frame is drawn.
  bool released = false;
  EventSpy expose(list.windowHandle(), QEvent::Expose, [&] {
    if (std::exchange(released, true)) return;
    gate->set_value();
    probe->waitForRowsHandedOver();
  });
  ASSERT_TRUE(spinUntil([&] { return firstPainted.has_value(); })) << "the window was never drawn";
  ASSERT_TRUE(released);
  EXPECT_EQ(*firstPainted, 2) << "the first frame was drawn without the rows read for it";
  ASSERT_TRUE(spinUntil([&] { return loaded(list); }));
  EXPECT_EQ(titles(list), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(list.loadsStarted(), 1);
  // The moments a first read is dated by, in their order.
  const auto asked = list.firstLoadAsked();
  const auto ended = probe->firstRowsHandedOver();
  const auto arrived = list.firstLoadArrived();
  ASSERT_TRUE(asked && ended && arrived);
  EXPECT_LE(*asked, *ended);
  EXPECT_LE(*ended, *arrived);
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
  ASSERT_TRUE(spinUntil([&] { return *marked && !readerProbe->applyingSaves() && loaded(*list); }));
  const int reads = readerProbe->storeReads();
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
  EXPECT_EQ(readerProbe->storeReads(), reads);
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
  const int reads = readerProbe->storeReads();
  seed("Not scored yet", std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return readerProbe->storeReads() > reads && !readerProbe->applyingSaves(); },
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
    return spinUntil([&] { return *marked && !readerProbe->applyingSaves() && loaded(*list); });
  };
  ASSERT_TRUE(applied());  // the seeding's own save
  const int loads = list->loadsStarted();
  const int reads = readerProbe->storeReads();
  auto& context = model->mainContext();
  context.insert(std::make_shared<ScrapeRun>());
  context.save();
  context.insert(std::make_shared<SearchQuery>("Data", std::vector<std::string>{"data"}, "Aarhus"));
  context.save();
  // Until the reader has applied whatever it took from the saves, and the list is idle.
  ASSERT_TRUE(applied());
  EXPECT_EQ(list->loadsStarted(), loads);
  EXPECT_EQ(readerProbe->storeReads(), reads);

  // A changed score is read again by id, not with every posting.
  seed("Second", 90);
  ASSERT_TRUE(spinUntil([&] { return titles(*list).size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(titles(*list), (std::vector<std::string>{"Second", "First"}));
  EXPECT_EQ(readerProbe->store()->fullReads(), 1);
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
    const int reads = readerProbe->storeReads();
    c.save();
    ASSERT_TRUE(spinUntil([&] { return readerProbe->storeReads() > reads && !readerProbe->applyingSaves(); },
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

// A title longer than two lines of the row is drawn as two lines, the second ending in an
// ellipsis, with the company line under it; a short title is drawn whole. What the rows paint
// is read, since a title clipped to two lines' height would still be handed over whole.
TEST_F(MatchListViewTest, ATitleLongerThanTwoLinesEndsTheSecondInAnEllipsis) {
  const std::string long_ =
      "Senior Machine Learning Platform Engineer for Forecasting, Pricing and Energy Trading Systems "
      "across the Nordic and Baltic Markets";
  seed(long_, 90, [](Seed& s) { s.company = "Nordvind Energy"; });
  seed("Analyst", 60, [](Seed& s) { s.company = "Halcyon Bio"; });
  auto list = makeList();
  auto* rows = list->rows();
  list->resize(list->minimumWidth(), 600);
  list->show();
  ASSERT_TRUE(spinUntil([&] { return rows->count() == 2 && rows->rowRect(1).isValid(); }));
  QCoreApplication::processEvents();

  const QString painted = testing::paintedText(*rows->viewport());
  const QString title = QString::fromStdString(long_);
  const qsizetype cut = painted.indexOf(QChar(0x2026));
  ASSERT_GT(cut, 0) << "no ellipsis in: " << painted.toStdString();
  const QString shown = painted.left(cut).simplified();
  EXPECT_TRUE(title.startsWith(shown)) << "drawn: " << shown.toStdString();
  EXPECT_GT(shown.size(), 20) << "the title lost its first lines";
  EXPECT_FALSE(painted.contains(QStringLiteral("Baltic Markets"))) << "the title's end is drawn: " << painted.toStdString();
  EXPECT_TRUE(painted.mid(cut).startsWith(QStringLiteral("\u2026 Nordvind Energy"))) << painted.toStdString();
  EXPECT_TRUE(painted.contains(QStringLiteral("Analyst Halcyon Bio"))) << painted.toStdString();
}

// A deadline is a day: the row shows the day it was read as in every zone, the day before
// in none (it is stored as that day's midnight UTC, which west of UTC is the evening before).
TEST_F(MatchListViewTest, ARowShowsItsDeadlineAsTheDayReadInEveryZone) {
  seed("Analyst", 70, [](Seed& s) { s.deadline = PostingDate::date("2026-12-20"); });
  for (const char* zone : testing::UserZone::zones) {
    SCOPED_TRACE(zone);
    testing::UserZone user(zone);
    auto list = makeList();
    auto* rows = list->rows();
    list->resize(600, 400);
    list->show();
    ASSERT_TRUE(spinUntil([&] { return rows->count() == 1 && rows->rowRect(0).isValid(); }));
    QCoreApplication::processEvents();
    const QString painted = testing::paintedText(*rows->viewport());
    EXPECT_TRUE(painted.contains(QStringLiteral("Dec 20, 2026"))) << painted.toStdString();
  }
}

// The machine moves to another zone while the list shows (a traveller's laptop): the next
// check of the day reads the zone again, and the list takes that zone's "today" at once, for
// the Found filter and "new today" alike, without a save or a page switch. The posting was
// first seen just before today began where the machine goes, and today where it was.
TEST_F(MatchListViewTest, AfterAMoveToAnotherZoneTheListTakesItsToday) {
  const char* zones[] = {"Pacific/Kiritimati", "Pacific/Pago_Pago"};  // 25 hours apart
  const Instant now = instant::now();
  std::sort(std::begin(zones), std::end(zones), [&](const char* a, const char* b) {
    return localclock::dayOf(now, a).start < localclock::dayOf(now, b).start;
  });
  const char* from = zones[0];  // whose day began first
  const char* to = zones[1];
  SCOPED_TRACE(std::string(from) + " to " + to);
  testing::UserZone user(from);
  seed("Analyst", 80, [&](Seed& s) { s.firstSeen = localclock::dayOf(now, to).start - std::chrono::seconds(1); });
  MatchFilter today;
  today.foundWithinDays = 1;
  model->setMatchFilter(today);
  auto list = makeList();
  ASSERT_EQ(titles(*list), (std::vector<std::string>{"Analyst"}));
  ASSERT_EQ(list->subtitle(), "1 new today \u00B7 1 of 1 shown");

  ::setenv("TZ", to, 1);
  DailyScheduler scheduler(*model);
  scheduler.checkNow();
  EXPECT_TRUE(spinUntil([&] { return titles(*list).empty(); })) << "the list kept the day it began in";
  EXPECT_EQ(list->subtitle(), "0 of 1 shown");
}

// Every row's height follows the list's width (the chips wrap into more lines), so keeping
// the scroll offset in pixels would move the reading place at each resize: the row at the top
// stays there, as far into it as before.
TEST_F(MatchListViewTest, AResizeKeepsTheRowAtTheTopOnScreen) {
  MatchFilter gateFailures;
  gateFailures.showsGateFailures = true;
  model->setMatchFilter(gateFailures);
  for (int i = 0; i < 60; ++i) {
    seed("Role " + std::to_string(i), 90 - i / 2, [](Seed& s) {
      s.locationVerdict = "FAIL";
      s.guardFlagged = true;
      s.status = "unreachable";
      s.deadline = instant::now() + std::chrono::hours(240);
    });
  }
  auto list = makeList();
  auto* rows = list->rows();
  ASSERT_EQ(rows->count(), 60);
  list->resize(2000, 600);
  list->show();
  ASSERT_TRUE(spinUntil([&] { return rows->rowRect(59).isValid(); }));
  QCoreApplication::processEvents();
  const int wide = rows->rowRect(0).height();
  // Row 30 at the top, a third of it scrolled past.
  rows->verticalScrollBar()->setValue(30 * wide + wide / 3);
  ASSERT_EQ(rows->indexAt(QPoint(1, 1)).row(), 30);

  struct Size {
    const char* what;
    int width, height;
  };
  const std::vector<Size> sizes = {{"the narrowest", list->minimumWidth(), 600},
                                   {"back to wide", 2000, 600},
                                   {"narrowest and shorter", list->minimumWidth(), 420},
                                   {"wide and taller", 1400, 760}};
  bool grew = false;
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.what);
    list->resize(size.width, size.height);
    QCoreApplication::processEvents();
    const QRect top = rows->rowRect(rows->indexAt(QPoint(1, 1)).row());
    grew = grew || top.height() != wide;
    EXPECT_EQ(rows->indexAt(QPoint(1, 1)).row(), 30) << "the reading place moved";
    EXPECT_NEAR(-top.top(), top.height() / 3, 1) << "the row moved within the top";
  }
  EXPECT_TRUE(grew) << "no size changed the rows' height";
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

// `count` rows made in memory as a read of the store gives them, "Role 0" first, or last
// when `reversed`.
VisibleMatches rowsInMemory(int count, bool reversed = false) {
  auto data = std::make_shared<MatchListData>();
  data->hasJobs = true;
  for (int i = 0; i < count; ++i) {
    auto job = candidate(90 - i % 50);
    job.id = PersistentIdentifier{Job::entityDescription().name, i + 1};
    job.title = "Role " + std::to_string(i);
    data->candidates.push_back(std::move(job));
  }
  data->indexRows();
  std::vector<std::uint32_t> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0u);
  if (reversed) std::reverse(order.begin(), order.end());
  return VisibleMatches(std::move(data), std::move(order));
}

// The rows alone in a window, bound to a selection of their own.
struct RowsWindow {
  MatchRows::Selection selection;
  QWidget window;
  MatchRows* rows;
  explicit RowsWindow(QSize size)
      : rows(new MatchRows({[this] { return selection; }, [this](MatchRows::Selection id) { selection = id; }}, &window)) {
    window.resize(size);
    rows->setGeometry(QRect(QPoint(), size));
    window.show();
  }
};

void press(QWidget* widget, int key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

void click(MatchRows* rows, QPoint at) {
  QMouseEvent event(QEvent::MouseButtonPress, at, rows->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(rows->viewport(), &event);
}

// Whatever the list does, it looks at about as many rows as the screen shows: a new list,
// a reload, another row height, scrolling, keys and clicks cost the same for 50,000 rows as
// for a screenful (a list view that lays out every row makes an index for each of them).
TEST_F(MatchListViewTest, ALongListCostsTheRowsOnScreenNotTheRowsItHolds) {
  constexpr int many = 50'000;
  const auto list = rowsInMemory(many);
  const auto reordered = rowsInMemory(many, true);
  RowsWindow shown(QSize(480, 720));
  auto* rows = shown.rows;
  const int oneLine = MatchRowDelegate::rowHeight();
  shown.selection = list[25'000].id;
  int clicked = -1;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> holds;
  };
  const std::vector<Step> steps = {
      {"a new list, scrolled to the selected row", [&] { rows->setJobs(list); },
       [&] { return rows->viewport()->rect().contains(rows->rowRect(25'000).center()); }},
      {"the list again in another order, keeping the place",
       [&] { rows->setJobs(reordered, MatchRows::Scroll::keepPlace); },
       [&] { return rows->job(0).title == "Role 49999" && rows->indexAt(QPoint(1, 1)).isValid(); }},
      {"a narrower list, whose rows take more lines of chips", [&] { rows->setGeometry(0, 0, 260, 720); },
       [&] { return rows->rowRect(0).height() > oneLine; }},
      {"scrolled to the middle",
       [&] { rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum() / 2); },
       [&] { return std::abs(rows->indexAt(QPoint(1, 1)).row() - many / 2) < 10; }},
      {"the end key", [&] { press(rows, Qt::Key_End); },
       [&] { return shown.selection == rows->job(many - 1).id && rows->rowRect(many - 1).bottom() < rows->viewport()->height(); }},
      {"page up", [&] { press(rows, Qt::Key_PageUp); },
       [&] { return rows->currentIndex().row() < many - 2 && rows->currentIndex().row() > many - 10; }},
      {"a click on a row on screen",
       [&] {
         clicked = rows->indexAt(QPoint(1, 1)).row() + 1;
         click(rows, rows->rowRect(clicked).center());
       },
       [&] { return shown.selection == rows->job(clicked).id; }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto before = rows->matchModel()->indexesMade();
    step.act();
    QCoreApplication::processEvents();
    rows->grab();  // paints the viewport as the screen would
    const auto made = rows->matchModel()->indexesMade() - before;
    EXPECT_TRUE(step.holds());
    const int onScreen = rows->viewport()->height() / rows->rowRect(0).height() + 2;
    EXPECT_LE(made, 20 * onScreen) << "row indexes made with " << onScreen << " rows on screen";
  }
}

// The scroll bar asks to be painted again only when its handle or its ends change: new lists
// of many rows leave the handle at its least length at the top, and the rows alone change.
TEST_F(MatchListViewTest, TheScrollBarIsPaintedAgainOnlyWhenWhatItShowsChanges) {
  RowsWindow shown(QSize(480, 720));
  auto* rows = shown.rows;
  auto* bar = rows->rowsScrollBar();
  const auto many = rowsInMemory(50'000);
  const auto fewer = rowsInMemory(30'000, true);
  const auto short_ = rowsInMemory(12);
  // Laid out: the bar's range is that of the rows now.
  auto laidOut = [&] {
    return spinUntil([&] {
      const int content = rows->count() * rows->rowRect(0).height() - rows->viewport()->height();
      return bar->isVisible() && bar->maximum() == std::max(0, content);
    });
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool barChanges;
  };
  const std::vector<Step> steps = {
      {"another long list", [&] { rows->setJobs(fewer); }, false},
      {"the first again", [&] { rows->setJobs(many); }, false},
      {"scrolled to the middle", [&] { bar->setValue(bar->maximum() / 2); }, true},
      {"a list of a screenful and a half", [&] { rows->setJobs(short_); }, true},
      {"a long list again", [&] { rows->setJobs(many); }, true},
      {"scrolled to the end", [&] { bar->setValue(bar->maximum()); }, true},
  };
  rows->setJobs(many);
  ASSERT_TRUE(laidOut()) << "the rows were never laid out";
  bar->repaint();  // as the screen shows it
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = bar->repaintsAsked();
    step.act();
    ASSERT_TRUE(laidOut()) << "the rows were never laid out";
    EXPECT_EQ(bar->repaintsAsked() > before, step.barChanges);
    bar->repaint();
  }
}

// A fixed row height for a plain list view.
class FixedHeightRows : public QStyledItemDelegate {
 public:
  explicit FixedHeightRows(int height) : height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(1, height_); }

 private:
  int height_;
};

// A plain list view with the viewport margins of the match rows.
class PlainList : public QListView {
 public:
  explicit PlainList(QWidget* parent) : QListView(parent) { setViewportMargins(0, 4, 0, 4); }
};

// The rows place themselves, scroll, answer hit tests and move the cursor exactly as a plain
// list view of the same rows does, at viewports of several screenfuls, a few rows and less
// than one row.
TEST_F(MatchListViewTest, RowsLayOutScrollAndMoveAsAPlainListViewOfTheSameRows) {
  constexpr int count = 40;
  RowsWindow shown(QSize(480, 700));
  auto* rows = shown.rows;
  rows->setJobs(rowsInMemory(count));
  QCoreApplication::processEvents();
  const int height = rows->rowRect(0).height();
  ASSERT_GT(height, 0);

  QStringListModel names;
  QStringList texts;
  for (int i = 0; i < count; ++i) texts << QString::number(i);
  names.setStringList(texts);
  FixedHeightRows fixed(height);
  QWidget plainWindow;
  auto* plain = new PlainList(&plainWindow);
  plain->setItemDelegate(&fixed);
  plain->setModel(&names);
  plain->setUniformItemSizes(true);
  plain->setFrameShape(QFrame::NoFrame);
  plain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  plain->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  plain->setSelectionMode(QAbstractItemView::SingleSelection);
  plainWindow.resize(shown.window.size());
  plainWindow.show();

  auto rowAt = [](QAbstractItemView* view, QPoint at) { return view->indexAt(at).row(); };
  for (const int viewportHeight : {700, 5 * height / 2, height / 2 + 3}) {
    SCOPED_TRACE("viewport " + std::to_string(viewportHeight) + ", rows " + std::to_string(height) + " high");
    rows->setGeometry(0, 0, 480, viewportHeight + 8);
    plain->setGeometry(0, 0, 480, viewportHeight + 8);
    QCoreApplication::processEvents();
    ASSERT_EQ(rows->viewport()->size(), plain->viewport()->size());
    ASSERT_EQ(rows->rowRect(0).height(), height) << "the row height changed with the viewport";
    EXPECT_EQ(rows->rowRect(0).width(), rows->viewport()->width()) << "rows reach under the scroll bar";
    auto* bar = rows->verticalScrollBar();
    auto* plainBar = plain->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), plainBar->maximum());
    EXPECT_EQ(bar->singleStep(), plainBar->singleStep());
    EXPECT_EQ(bar->pageStep(), plainBar->pageStep());

    for (const int value : {0, plainBar->maximum() / 3, plainBar->maximum()}) {
      bar->setValue(value);
      plainBar->setValue(value);
      for (const int row : {0, 1, 7, count - 1}) {
        EXPECT_EQ(rows->rowRect(row), plain->visualRect(names.index(row))) << "row " << row << " at " << value;
      }
      const int bottom = rows->viewport()->height() - 1;
      for (const QPoint at : {QPoint(1, 1), QPoint(100, height - 1), QPoint(100, height), QPoint(479, bottom),
                              QPoint(480, 1), QPoint(-1, 1), QPoint(5, -1)}) {
        EXPECT_EQ(rowAt(rows, at), rowAt(plain, at)) << "at " << at.x() << "," << at.y() << ", scrolled " << value;
      }
    }

    for (const auto hint : {QAbstractItemView::EnsureVisible, QAbstractItemView::PositionAtTop,
                            QAbstractItemView::PositionAtBottom, QAbstractItemView::PositionAtCenter}) {
      for (const int row : {0, 1, 20, count - 1}) {
        for (const int from : {0, plainBar->maximum() / 2, plainBar->maximum()}) {
          bar->setValue(from);
          plainBar->setValue(from);
          rows->scrollTo(rows->matchModel()->index(row), hint);
          plain->scrollTo(names.index(row), hint);
          EXPECT_EQ(bar->value(), plainBar->value()) << "hint " << hint << ", row " << row << ", from " << from;
        }
      }
    }

    for (const int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End,
                          Qt::Key_Left, Qt::Key_Right}) {
      for (const int row : {0, 1, 2, 20, count - 3, count - 2, count - 1}) {
        shown.selection = rows->job(row).id;
        rows->followSelection();
        plain->setCurrentIndex(names.index(row));
        press(rows, key);
        press(plain, key);
        EXPECT_EQ(rows->currentIndex().row(), plain->currentIndex().row())
            << QKeySequence(key).toString().toStdString() << " from row " << row;
        EXPECT_EQ(shown.selection, rows->job(rows->currentIndex().row()).id);
      }
    }
  }
}

// Screen readers get the rows through Qt's list accessibility: each row a child with its
// text, its place on screen, whether it is on screen, and the hit test of a point in it.
TEST_F(MatchListViewTest, AssistiveTechnologyReadsTheRowsAsAList) {
  RowsWindow shown(QSize(480, 700));
  auto* rows = shown.rows;
  rows->setJobs(rowsInMemory(30));
  QCoreApplication::processEvents();
  rows->verticalScrollBar()->setValue(3 * rows->rowRect(0).height());
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->childCount(), 30);
  QAccessibleInterface* row = list->child(4);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->text(QAccessible::Name).contains("Role 4")) << row->text(QAccessible::Name).toStdString();
  const QRect place(rows->viewport()->mapToGlobal(rows->rowRect(4).topLeft()), rows->rowRect(4).size());
  EXPECT_EQ(row->rect(), place);
  EXPECT_FALSE(row->state().invisible);
  EXPECT_TRUE(list->child(0)->state().invisible) << "scrolled out above";
  EXPECT_TRUE(list->child(29)->state().invisible) << "below the screen";
  QAccessibleInterface* hit = list->childAt(place.center().x(), place.center().y());
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->text(QAccessible::Name), row->text(QAccessible::Name));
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

// Run on a store that cannot be read says why under the button, where the user looks; the
// next run that starts takes the sentence away.
TEST_F(MatchListViewTest, RunOnAStoreThatCannotBeReadSaysWhyUnderTheButton) {
  prepareSetup();
  auto list = makeList();
  auto* run = list->toolbar()->runButton();
  const auto* note = list->toolbar()->runRefusal();
  EXPECT_TRUE(note->isHidden());
  {
    testing::UnreadableTable unreadable(container->path().string(), "Profile");
    run->click();
  }
  EXPECT_EQ(coordinator().active(), nullptr);
  EXPECT_FALSE(note->isHidden()) << "Run did nothing visible";
  EXPECT_TRUE(note->text().startsWith("The store could not")) << note->text().toStdString();

  run->click();
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_TRUE(note->isHidden());
  finish(coordinator().active());
}

// The list's first read fails: the list says so (not "No Matches Yet" over a store full of
// them), and reads again on its reader's clock, 2 s later, then twice as long each time, until
// the store answers; the rows then come in, with no page switch.
TEST_F(MatchListViewTest, AFirstReadThatFailedIsSaidAndReadAgainUntilTheStoreAnswers) {
  seed("First", 90);
  seed("Second", 80);
  auto clock = std::make_shared<testing::ManualMainExecutor>();
  auto unreadable = std::make_unique<testing::UnreadableTable>(container->path().string(), "Job");
  MatchesList list(*model, MatchReader::make(container, *clock));
  // The reader answers through the test's executor, the list's refresher through the event loop.
  auto spinDraining = [&](const std::function<bool()>& done) {
    return spinUntil([&] {
      clock->drain();
      return done();
    });
  };
  ASSERT_TRUE(spinDraining([&] { return list.isUnread() && loaded(list); })) << "the failed read is not said";
  EXPECT_EQ(list.emptyState()->title().toStdString(), MatchListRules::unreadTitle);
  EXPECT_TRUE(list.emptyState()->description().startsWith("The store could not"))
      << list.emptyState()->description().toStdString();
  EXPECT_EQ(list.loadsStarted(), 1);

  // Still failing when read again: the next read waits twice as long.
  clock->advance(MatchReader::firstRetry - 1ms);
  ASSERT_TRUE(testing::settle());
  EXPECT_EQ(list.loadsStarted(), 1) << "read again before 2 s";
  clock->advance(1ms);
  ASSERT_TRUE(spinDraining([&] { return list.loadsStarted() == 2 && loaded(list); })) << "not read again at 2 s";
  EXPECT_TRUE(list.isUnread());
  clock->advance(2 * MatchReader::firstRetry - 1ms);
  ASSERT_TRUE(testing::settle());
  EXPECT_EQ(list.loadsStarted(), 2) << "read again as soon as the first time";

  // The store answers: the rows come in at the next read, in this same list.
  unreadable.reset();
  clock->advance(1ms);
  ASSERT_TRUE(spinDraining([&] { return titles(list).size() == 2; })) << "the rows never came in";
  EXPECT_EQ(titles(list), (std::vector<std::string>{"First", "Second"}));
  EXPECT_FALSE(list.isUnread());
  EXPECT_FALSE(list.showsEmptyState());
  const int loads = list.loadsStarted();
  clock->advance(MatchReader::longestRetry);
  ASSERT_TRUE(testing::settle());
  EXPECT_EQ(list.loadsStarted(), loads) << "read again after the store answered";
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

/*
 * Checks the detail view of the selected posting at two levels. Plain rule tests feed hand-built
 * snapshots to MatchDetailRules and compare the sections, chips, help texts and verdict wording it
 * returns. The widget tests seed postings into a store, set the selection on the model and poll
 * with spinUntil, because the read, the page build and the scoring finish in later turns of the
 * event loop. What is selected drives a read, the read yields a snapshot, and the snapshot becomes
 * a page; the later tests interrupt that path with refused runs, deletions, unreadable tables and
 * selection changes.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <unicode/timezone.h>

#include "Korvani/Views/Matches/MatchDetail.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Support/ManualMainExecutor.h"
#include "Support/MatchViewsFixture.h"
#include "Support/PaintedText.h"
#include "Support/ShownText.h"
#include "Support/UnreadableTable.h"
#include "Support/UserZone.h"
#include "Korvani/Services/Runs/PostingDate.h"

namespace korvani {
namespace {

using Section = MatchDetailRules::Section;
using testing::MatchViewsFixture;
using testing::Seed;
using testing::spinUntil;

// Builds a readable posting, scored when a number is passed. The test is on the optional's
// presence, so 0 still gives a score while nullopt gives none. Band and verdicts are the same for
// any number, and the old fingerprint makes a scored snapshot count as outdated until a test
// replaces it.
MatchDetailSnapshot snapshot(std::optional<std::int64_t> overall) {
  MatchDetailSnapshot s;
  s.title = "Data Scientist";
  s.company = "Acme";
  s.rawDescription = "Text";
  if (overall) {
    ScoreSnapshot score;
    score.overall = *overall;
    score.band = "Good Fit";
    score.locationVerdict = "PASS";
    score.languageGate = "PASS";
    score.profileFingerprint = "profile-v1:old";
    s.score = score;
  }
  return s;
}

// Date texts come from a formatter kept per thread; a time zone chosen since is still
// followed, and so is the one chosen before it again.
TEST(DateTextsTest, FollowTheDefaultTimeZoneAsItChanges) {
  // createDefault returns a copy that the caller owns, hence the unique_ptr. The default zone is
  // shared by the whole process, so it has to be put back for the tests that run after this one.
  const std::unique_ptr<icu::TimeZone> before(icu::TimeZone::createDefault());
  const Instant lateOnTheFifth = instant::fromSecondsSince1970(1736119800);  // 2025-01-05 23:30 UTC
  std::vector<std::string> dates;
  for (const char* zone : {"UTC", "Asia/Tokyo", "UTC"}) {
    // adoptDefault takes ownership of the zone createTimeZone allocates, so nothing is deleted
    // here. UTC comes twice so that the last pass has to leave Tokyo's zone behind again.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    dates.push_back(DateTexts::abbreviatedDate(lateOnTheFifth));
  }
  // setDefault copies the zone, so the unique_ptr still frees its own. The zone is restored before
  // the checks below.
  icu::TimeZone::setDefault(*before);
  // Tokyo is nine hours ahead: 23:30 on the fifth in UTC is 08:30 on the sixth there. A formatter
  // that kept its first zone would give the same text twice.
  EXPECT_NE(dates[0], dates[1]) << dates[0];  // already the sixth in Tokyo
  EXPECT_EQ(dates[0], dates[2]);
}

// The vectors are compared whole, so the order of sections on the page is checked along with their
// presence.
TEST(MatchDetailRulesTest, SectionsForScoredVetoedAndUnscoredPostings) {
  auto scored = snapshot(72);
  // Only strengths are filled in. The expected list has no gaps section, so an empty list brings
  // no heading of its own.
  scored.score->strengths = {"Python"};
  EXPECT_EQ(MatchDetailRules::sections(scored), (std::vector<Section>{Section::gates, Section::breakdown,
                                                                      Section::strengths}));
  // The opposite mix: gaps without strengths, plus a veto and a guard flag. The veto notice goes
  // before the gates and the guard notice comes last.
  auto vetoed = snapshot(40);
  vetoed.isVetoed = true;
  vetoed.score->gaps = {"No Danish"};
  vetoed.guardFlagged = true;
  EXPECT_EQ(MatchDetailRules::sections(vetoed),
            (std::vector<Section>{Section::vetoNotice, Section::gates, Section::breakdown, Section::gaps,
                                  Section::guardNotice}));
  // Without a score there are no gates or breakdown to draw, and the single notScored section
  // stands in for them.
  EXPECT_EQ(MatchDetailRules::sections(snapshot(std::nullopt)), (std::vector<Section>{Section::notScored}));
}

// Fills each optional header field so that the order can be checked: band, location, portal,
// posted date, deadline. The tones are compared by their light-appearance colour.
TEST(MatchDetailRulesTest, HeaderChips) {
  auto s = snapshot(59);
  s.location = "Aarhus";
  s.portal = "jobindex-search";
  s.postedDate = instant::fromSecondsSince1970(1'750'000'000);
  s.deadline = instant::fromSecondsSince1970(1'760'000'000);
  const auto chips = MatchDetailRules::headerChips(s);
  // Fatal on a wrong count, since the lines below index up to chips[4].
  ASSERT_EQ(chips.size(), 5u);
  EXPECT_EQ(chips[0].text, "Good Fit");
  // The band text is "Good Fit" for 59, 60 and 44 alike, yet the tones are amber, green and red:
  // the colour follows the number and not the band. 59 and 60 sit on either side of the step from
  // amber to green.
  EXPECT_EQ(chips[0].tone->rgb(Appearance::light), Brand::amber.rgb(Appearance::light));
  EXPECT_EQ(chips[1].symbol, "mappin.and.ellipse");
  // The "-search" ending is dropped for display, so "jobindex-search" reads "jobindex". A portal
  // made of nothing but the ending gives an empty text.
  EXPECT_EQ(chips[2].text, "jobindex");
  EXPECT_EQ(chips[3].text, "posted " + DateTexts::abbreviatedDate(*s.postedDate));
  EXPECT_EQ(chips[4].text, "closes " + DateTexts::abbreviatedDate(*s.deadline));
  EXPECT_EQ(MatchDetailRules::portalText("-search"), "");
  // No score, location, portal or dates: each chip depends on its own field, so none is left.
  EXPECT_TRUE(MatchDetailRules::headerChips(snapshot(std::nullopt)).empty());
  EXPECT_EQ(MatchDetailRules::headerChips(snapshot(60))[0].tone->rgb(Appearance::light),
            Brand::green.rgb(Appearance::light));
  EXPECT_EQ(MatchDetailRules::headerChips(snapshot(44))[0].tone->rgb(Appearance::light),
            Brand::red.rgb(Appearance::light));
}

// Runs each case through needsScoring and passes that answer on to scoreHelp, the pairing that
// decides whether the command is worth pressing and how it explains itself.
TEST(MatchDetailRulesTest, ScoreCommandHelpAndWorthiness) {
  const auto current = MatchDetailRules::currentFingerprint(std::string("Ada\nPython"));
  ASSERT_TRUE(current);
  auto unread = snapshot(std::nullopt);
  // Empty text is what marks a posting as unread. It outranks the missing score: there is a
  // current fingerprint, but scoring is still not worthwhile.
  unread.rawDescription.clear();
  auto fresh = snapshot(70);
  // Takes the fingerprint the rules compute for the current profile text, so this score matches
  // and needs no renewal, unlike the two below.
  fresh.score->profileFingerprint = current;
  auto outdated = snapshot(70);
  auto unmarked = snapshot(70);
  // A score that carries no fingerprint cannot be matched to the current profile, so it is treated
  // like one made against an older profile.
  unmarked.score->profileFingerprint.reset();
  struct Case {
    MatchDetailSnapshot snapshot;
    std::optional<std::string> fingerprint;
    bool worth;
    std::string help;
  };
  const std::vector<Case> cases = {
      {unread, current, false, "This posting could not be read, so there is nothing to score"},
      {snapshot(std::nullopt), std::nullopt, false, "Already scored against your current profile"},
      {snapshot(std::nullopt), current, true, "Score this posting against your profile"},
      {fresh, current, false, "Already scored against your current profile"},
      {outdated, current, true, "Score it again: your profile changed after this score was made"},
      {unmarked, current, true, "Score it again: your profile changed after this score was made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.help);
    const bool worth = c.snapshot.needsScoring(c.fingerprint);
    EXPECT_EQ(worth, c.worth);
    EXPECT_EQ(MatchDetailRules::scoreHelp(c.snapshot, worth), c.help);
  }
  // With the first argument true in both calls, the second one alone switches the command off.
  EXPECT_FALSE(MatchDetailRules::scoreEnabled(true, true));
  EXPECT_TRUE(MatchDetailRules::scoreEnabled(true, false));
  EXPECT_EQ(MatchDetailRules::engineFor("codex"), AgentEngine::codex);
  // An empty engine name falls back to claude instead of failing.
  EXPECT_EQ(MatchDetailRules::engineFor(""), AgentEngine::claude);
}

TEST(MatchDetailRulesTest, PostingAddressesOpenOnlyAsWebAddresses) {
  EXPECT_TRUE(MatchDetailRules::postingURL("https://jobs.example/42?ref=a"));
  EXPECT_TRUE(MatchDetailRules::postingURL("http://jobs.example/42"));
  for (const char* refused : {"", "not a url", "file:///etc/passwd", "javascript:alert(1)", "https://", "jobs.example"}) {
    EXPECT_FALSE(MatchDetailRules::postingURL(refused)) << refused;
  }
}

TEST(MatchDetailRulesTest, ScoreSectionTexts) {
  // Copies the score out of the temporary snapshot, which is gone after this statement.
  auto score = *snapshot(0).score;
  score.locationVerdict = "FAIL";
  score.languageGate = "FAIL";
  // Both gates fail here and the location reason is the one given. Once the location passes, the
  // language reason takes its place.
  EXPECT_EQ(MatchDetailRules::vetoReason(score), "This role needs you to relocate.");
  score.locationVerdict = "PASS";
  EXPECT_EQ(MatchDetailRules::vetoReason(score), "This role requires a language your profile does not list.");

  EXPECT_EQ(MatchDetailRules::gateStyle("FAIL").symbol, "xmark.circle.fill");
  EXPECT_EQ(MatchDetailRules::gateStyle("FLAG").symbol, "exclamationmark.triangle.fill");
  EXPECT_EQ(MatchDetailRules::gateStyle("PASS").symbol, "checkmark.circle.fill");
  // An empty verdict gets the same symbol as a pass, and the lower-case "pass" below still gets
  // the green tone, so neither is styled as a failure.
  EXPECT_EQ(MatchDetailRules::gateStyle("").symbol, "checkmark.circle.fill");
  EXPECT_EQ(MatchDetailRules::gateStyle("pass").tone.rgb(Appearance::light), Brand::green.rgb(Appearance::light));
  EXPECT_EQ(MatchDetailRules::verdictWord("FLAG"), "Flag");
  EXPECT_EQ(MatchDetailRules::verdictWord(""), "");

  EXPECT_EQ(MatchDetailRules::overallText(0), "0 / 100");
  EXPECT_EQ(MatchDetailRules::overallText(100), "100 / 100");
  score.engine = "Codex";
  score.scoredAt = instant::fromSecondsSince1970(1'750'000'000);
  EXPECT_EQ(MatchDetailRules::breakdownCaption(score),
            "Weighted 30 / 25 / 15 / 30. Scored by Codex on " + DateTexts::abbreviatedDateTime(score.scoredAt) + ".");

  // Text and score are both missing, and the unread wording wins: it must not promise that the
  // next run will score a posting with nothing to score.
  auto unread = snapshot(std::nullopt);
  unread.rawDescription.clear();
  EXPECT_EQ(MatchDetailRules::notScoredText(unread), "This posting could not be read, so there is nothing to score.");
  EXPECT_EQ(MatchDetailRules::notScoredText(snapshot(std::nullopt)),
            "The next run will score it, or press Score to do it now.");
}

// Adds to the shared fixture a detail view bound to its model, along with helpers that read what
// the view's widgets hold. Tests set the selection after makeDetail and wait for showsPage before
// touching the page.
class MatchDetailTest : public MatchViewsFixture {
 protected:
  std::unique_ptr<MatchDetail> makeDetail() {
    auto detail = std::make_unique<MatchDetail>(*model);
    // Records the address instead of handing it to the system, so a click can be checked without
    // opening a browser. The callback writes to this fixture, so the detail must not outlive it.
    detail->setOpenURL([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    return detail;
  }
  static bool showsPage(MatchDetail& detail) {
    return detail.current() && !detail.current()->showsPlaceholder();
  }
  // Collects the text of QLabels at any depth, hidden ones included. Finding a text here shows
  // that a label holds it, not that it is visible.
  static std::vector<QString> texts(QWidget* root) {
    std::vector<QString> out;
    for (auto* label : root->findChildren<QLabel*>()) out.push_back(label->text());
    return out;
  }
  // Compares whole label texts: "48" would not match a label reading "48 / 100".
  static bool contains(const std::vector<QString>& texts, const QString& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::vector<std::string> opened;
};

TEST_F(MatchDetailTest, NoSelectionShowsThePlaceholder) {
  auto detail = makeDetail();
  ASSERT_NE(detail->current(), nullptr);
  EXPECT_TRUE(detail->current()->showsPlaceholder());
  // isHidden reports the widget's own hidden state, so it can be checked although this test does
  // not show the window itself.
  EXPECT_TRUE(detail->current()->openButton()->isHidden());
  EXPECT_TRUE(detail->current()->navigationTitle().isEmpty());
  expectRenders(*detail, "match-detail-empty");
}

TEST_F(MatchDetailTest, AVetoedScoredPostingShowsItsSections) {
  prepareSetup();
  // The failed language gate is what makes this posting vetoed, while the lists and the guard
  // fields give each remaining section something to show. The score of 48 is then expected as "48
  // / 100".
  auto job = seed("Data Scientist", 48, [](Seed& s) {
    s.languageGate = "FAIL";
    s.languageNote = "Danish required";
    s.strengths = {"Python", "Statistics"};
    s.gaps = {"No Danish"};
    s.guardFlagged = true;
    s.guardSummary = "removed 1 hidden instruction";
  });
  auto detail = makeDetail();
  // Setting the selection starts the read but does not wait for it, so the page is polled for
  // before it is used.
  model->setSelection(job->persistentModelID());
  ASSERT_TRUE(spinUntil([&] { return showsPage(*detail); }));
  auto* page = detail->current()->page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(detail->current()->navigationTitle(), "Data Scientist");
  // Sections are looked up by object name. The two lists are named by their headings, so changing
  // those names breaks this lookup.
  for (const char* name : {"veto-notice", "gates", "breakdown", "What fits", "What does not", "guard-notice"}) {
    EXPECT_NE(page->findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_EQ(page->findChild<QWidget*>("not-scored"), nullptr);
  const auto shown = texts(page);
  EXPECT_TRUE(contains(shown, "This role requires a language your profile does not list."));
  EXPECT_TRUE(contains(shown, "48 / 100"));
  EXPECT_TRUE(contains(shown, "removed 1 hidden instruction"));
  const auto gateLines = page->findChildren<GateLine*>();
  // The location line comes first and the language line second. The count is fatal because both
  // are indexed below.
  ASSERT_EQ(gateLines.size(), 2);
  EXPECT_EQ(gateLines[0]->note(), "");  // the location gate never shows a note
  EXPECT_EQ(gateLines[1]->note(), "Danish required");
  EXPECT_EQ(gateLines[1]->verdictText(), "Fail");

  // Scored against the current profile: nothing to do.
  auto* score = detail->current()->scoreButton();
  EXPECT_FALSE(score->isEnabled());
  EXPECT_EQ(score->toolTip(), "Already scored against your current profile");

  detail->current()->openButton()->click();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://jobs.example/1"}));
  expectRenders(*detail, "match-detail-vetoed");
}

// The posted date and the deadline are days: the detail shows the days they were read as,
// whatever the user's zone.
TEST_F(MatchDetailTest, PostedDateAndDeadlineShowTheDaysReadInEveryZone) {
  prepareSetup();
  auto detail = makeDetail();
  detail->resize(900, 640);
  detail->show();
  for (const char* zone : testing::UserZone::zones) {
    SCOPED_TRACE(zone);
    testing::UserZone user(zone);
    // The zone is part of the title so that the wait below can tell this pass's page from the one
    // left by the pass before it.
    auto job = seed(std::string("Analyst in ") + zone, 70, [](Seed& s) {
      s.postedDate = PostingDate::date("2026-12-01");
      // 09:00 at +01:00 is 08:00 UTC, which at ten hours behind UTC is still 22:00 on the 19th.
      // The page must say Dec 20 all the same, the day written in the posting. Likewise, midnight
      // UTC on Dec 1 would be Nov 30 in any zone west of it.
      s.deadline = PostingDate::date("2026-12-20T09:00:00+01:00");
    });
    model->setSelection(job->persistentModelID());
    ASSERT_TRUE(spinUntil([&] { return showsPage(*detail) && detail->current()->navigationTitle().toStdString() ==
                                                                 job->title(); }));
    // Lets pending layout and paint events run before the page's painted text is read.
    QCoreApplication::processEvents();
    const QString painted = testing::paintedText(*detail->current()->page());
    EXPECT_TRUE(painted.contains(QStringLiteral("posted Dec 1, 2026"))) << painted.toStdString();
    EXPECT_TRUE(painted.contains(QStringLiteral("closes Dec 20, 2026"))) << painted.toStdString();
  }
}

TEST_F(MatchDetailTest, OutdatedScoreEnablesScoringAndAReloadShowsTheNewScore) {
  prepareSetup();
  auto job = seed("Engineer", 61, [](Seed& s) { s.fingerprint = "profile-v1:old"; });
  auto detail = makeDetail();
  model->setSelection(job->persistentModelID());
  ASSERT_TRUE(spinUntil([&] { return showsPage(*detail); }));
  auto* current = detail->current();
  EXPECT_TRUE(current->scoreButton()->isEnabled());
  EXPECT_EQ(current->scoreButton()->toolTip(), "Score it again: your profile changed after this score was made");

  // Set before the click so that the new score differs from the seeded 61, and the wait below
  // cannot be met by the old page.
  outside.overall = 90;
  current->scoreButton()->click();
  ASSERT_NE(coordinator().active(), nullptr);
  // Checked straight after the click, without waiting: the run is already active and the button
  // already off, so a second press cannot start another scoring.
  EXPECT_EQ(coordinator().active()->kind, RunCoordinator::Kind::single);
  EXPECT_FALSE(current->scoreButton()->isEnabled());
  ASSERT_TRUE(spinUntil([&] { return current->shown() && current->shown()->score->overall == 90; }));
  EXPECT_FALSE(current->error());
  // The button is disabled both while a run is active and once the score is current, so the wait
  // also asks that the model is no longer busy. The tooltip then tells the two states apart.
  ASSERT_TRUE(spinUntil([&] { return !current->scoreButton()->isEnabled() && !model->isBusy(); }));
  EXPECT_EQ(current->scoreButton()->toolTip(), "Already scored against your current profile");
}

// The page is built again only when the posting it shows or its data changed: saves of other
// postings do not reload it, and a reload that reads the posting as it was keeps the page.
TEST_F(MatchDetailTest, ThePageIsBuiltAgainOnlyWhenItsPostingChanged) {
  prepareSetup();
  auto job = seed("Engineer", 61);
  auto detail = makeDetail();
  model->setSelection(job->persistentModelID());
  ASSERT_TRUE(spinUntil([&] { return showsPage(*detail); }));
  auto* current = detail->current();
  // The count is a baseline, since the first page has already been built. Together with the page
  // pointer it shows whether the widget was kept or replaced.
  const int builds = current->rebuilds();
  auto* page = current->page();

  seed("Another", 70);
  auto& context = model->mainContext();
  context.insert(std::make_shared<Profile>());
  context.save();  // reloads the page: its score is judged against the profile
  ASSERT_TRUE(spinUntil([&] {
    bool idle = false;
    current->refresh()->waitUntilIdle([&idle] { idle = true; });
    return idle;
  }));
  EXPECT_EQ(current->rebuilds(), builds);
  EXPECT_EQ(current->page(), page);

  job->setTitle("Senior Engineer");
  context.save();
  // The title belongs to this posting, so here the page has to be built again, and exactly once
  // for the one save.
  ASSERT_TRUE(spinUntil([&] { return current->navigationTitle() == "Senior Engineer"; }));
  EXPECT_EQ(current->rebuilds(), builds + 1);
}

TEST_F(MatchDetailTest, ARefusedScoreShowsTheAlertAndNotTheErrorLine) {
  prepareSetup();
  auto job = seed("Analyst", std::nullopt);
  auto detail = makeDetail();
  model->setSelection(job->persistentModelID());
  ASSERT_TRUE(spinUntil([&] { return showsPage(*detail); }));
  auto* current = detail->current();
  EXPECT_NE(current->page()->findChild<QWidget*>("not-scored"), nullptr);
  EXPECT_EQ(current->scoreButton()->toolTip(), "Score this posting against your profile");

  // Another operation takes the coordinator first.
  testing::Gate gate;
  // The exclusive run takes the coordinator before rescore is called, which makes the refusal
  // certain instead of a matter of timing.
  auto started = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive);
  // Calls rescore directly with the snapshot the page was built from, without going through the
  // button.
  current->rescore(*current->snapshot());
  ASSERT_TRUE(spinUntil([&] { return current->error().has_value(); }));
  EXPECT_EQ(*current->error(), "Another operation is already running. Wait for it to finish.");
  ASSERT_NE(current->alert(), nullptr);
  EXPECT_EQ(current->alert()->informativeText().toStdString(), *current->error());
  // The refusal is reported in the alert alone. Text in lastError as well would say the same thing
  // twice.
  EXPECT_EQ(model->lastError(), "");
  // Pressing OK is what clears the error, so the page's error and its alert go together.
  current->alert()->button(QMessageBox::Ok)->click();
  EXPECT_FALSE(current->error());
  // The gate is opened before the run is finished, and both happen while the gate is still in
  // scope.
  gate.open();
  finish(started.handle);

  // An agent's error is shown as written, never as markup or a link.
  current->setError(testing::markupAndAmpersand.toStdString());
  ASSERT_NE(current->alert(), nullptr);
  // Guards the loop: if no label held the text, its check would not run and the test would pass
  // without having looked at anything.
  bool shown = false;
  for (auto* label : current->alert()->findChildren<QLabel*>()) {
    if (label->text() != testing::markupAndAmpersand) continue;
    shown = true;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_TRUE(shown) << "the alert does not hold the error";
}

TEST_F(MatchDetailTest, ASelectionChangeStartsAFreshPageAndADeletedPostingGoesBackToThePlaceholder) {
  auto first = seed("First", 70);
  // Without text and address, neither button has anything to act on, so both are expected to be
  // disabled once this page shows.
  auto second = seed("Second", std::nullopt, [](Seed& s) {
    s.rawDescription.clear();
    s.url.clear();
  });
  auto detail = makeDetail();
  model->setSelection(first->persistentModelID());
  ASSERT_TRUE(spinUntil([&] { return showsPage(*detail); }));
  auto* current = detail->current();
  // Raises an alert on the first posting so that the selection change has one to take down.
  current->setError("The agent stopped.");
  ASSERT_NE(current->alert(), nullptr);
  // The checks that follow run without spinning, so the clearing must happen inside setSelection
  // itself and not with the next read.
  model->setSelection(second->persistentModelID());
  // Nothing of the first posting stays: its page, its read and its alert go at once.
  EXPECT_TRUE(current->showsPlaceholder());
  EXPECT_EQ(current->page(), nullptr);
  EXPECT_FALSE(current->snapshot());
  EXPECT_FALSE(current->error());
  EXPECT_EQ(current->alert(), nullptr);
  EXPECT_TRUE(current->openButton()->isHidden());
  EXPECT_TRUE(current->navigationTitle().isEmpty());
  ASSERT_TRUE(spinUntil([&] { return showsPage(*detail); }));
  // The same widget serves both postings. Its contents are replaced, so pointers to it stay good
  // across a selection change, while page pointers do not.
  EXPECT_EQ(detail->current(), current);
  EXPECT_FALSE(current->openButton()->isEnabled());
  EXPECT_FALSE(current->scoreButton()->isEnabled());
  EXPECT_EQ(current->scoreButton()->toolTip(), "This posting could not be read, so there is nothing to score");
  EXPECT_TRUE(contains(texts(current->page()), "This posting could not be read, so there is nothing to score."));

  // The selection still names the deleted posting. It is the save that lets the view find it gone
  // and return to the placeholder.
  model->mainContext().deleteModel(second);
  model->mainContext().save();
  ASSERT_TRUE(spinUntil([&] { return current->showsPlaceholder(); }, std::chrono::seconds(5)));
}

// A selected posting the store cannot read is said in the page's place, never drawn as no
// selection; when the list reads again (on its reader's clock) and the store answers, the
// posting is read again with it and its page shows.
TEST_F(MatchDetailTest, ASelectedPostingThatCannotBeReadIsSaidAndReadAgainWithTheList) {
  auto job = seed("First", 70);
  // The app state of a window whose reader answers through the test's clock.
  auto clock = std::make_shared<testing::ManualMainExecutor>();
  // Shares the store but answers through its own executor. The clock is declared before the app,
  // list and detail, so it is destroyed after them.
  AppModel app(container, *clock);
  // Made after the seed, which has to write the posting first, and before the selection, so that
  // the first read already fails.
  auto unreadable = std::make_unique<testing::UnreadableTable>(container->path().string(), "Job");
  MatchesList list(app);
  MatchDetail detail(app);
  app.setSelection(job->persistentModelID());
  // Answers wait in the executor until it is drained, so each poll drains it first. A plain
  // spinUntil would not see them arrive.
  auto spinDraining = [&](const std::function<bool()>& done) {
    return spinUntil([&] {
      clock->drain();
      return done();
    });
  };
  // Waits for both failures, the detail's and the list's, because this test is about the two
  // recovering together.
  ASSERT_TRUE(spinDraining([&] { return detail.current()->refresh()->error() && list.isUnread(); }));
  EXPECT_TRUE(detail.current()->showsPlaceholder());
  const auto said = texts(detail.current());
  EXPECT_TRUE(contains(said, MatchDetailRules::unreadTitle));
  // The placeholder is up in both situations, so the words are what separates a failed read from
  // an empty selection.
  EXPECT_FALSE(contains(said, "No Selection"));

  // The table is made readable before the clock moves. In the other order the retry could come due
  // while reads still fail.
  unreadable.reset();
  clock->advance(MatchReader::firstRetry);
  ASSERT_TRUE(spinDraining([&] { return showsPage(detail); })) << "the posting was not read again";
  EXPECT_EQ(detail.current()->navigationTitle(), "First");
  // The list's read answered too, before the clock it answers through goes.
  auto listIdle = [&] {
    // Shared with the callback, which can then still write the flag if it runs after this poll has
    // returned.
    auto idle = std::make_shared<bool>(false);
    list.refresh()->waitUntilIdle([idle] { *idle = true; });
    return *idle && !list.isUnread();
  };
  ASSERT_TRUE(spinDraining(listIdle));
}

// A selected posting the store cannot read, with no list to read again alongside it: the page
// says so with Try Again, which reads it again at once; left alone, it is read again by itself
// on the reader's clock once the store answers.
TEST_F(MatchDetailTest, APostingThatCannotBeReadIsReadAgainOnTryAgainAndByItself) {
  auto job = seed("First", 70);
  // Each pass builds its own clock, app and detail, so the second starts from a fresh failed read
  // and not from the page the first one recovered.
  for (const bool clicked : {true, false}) {
    SCOPED_TRACE(clicked ? "Try Again" : "left alone");
    auto unreadable = std::make_unique<testing::UnreadableTable>(container->path().string(), "Job");
    auto clock = std::make_shared<testing::ManualMainExecutor>();
    AppModel app(container, *clock);
    MatchDetail detail(app);
    auto spinDraining = [&](const std::function<bool()>& done) {
      return spinUntil([&] {
        clock->drain();
        return done();
      });
    };
    // isVisibleTo asks whether the button would show if the detail did. The window is not shown
    // here, so isVisible would be false even for an offered button. The result is null when no
    // such button is found.
    const auto tryAgain = [&]() -> QPushButton* {
      for (auto* button : detail.current()->findChildren<QPushButton*>()) {
        if (button->text() == "Try Again" && button->isVisibleTo(detail.current())) return button;
      }
      return nullptr;
    };
    app.setSelection(job->persistentModelID());
    ASSERT_TRUE(spinDraining([&] { return detail.current()->refresh()->error().has_value(); }));
    EXPECT_TRUE(contains(texts(detail.current()), MatchDetailRules::unreadTitle));
    ASSERT_NE(tryAgain(), nullptr) << "a failed read offers no Try Again";

    unreadable.reset();
    if (clicked) {
      // The clock is not advanced in this pass, so the page can come back only through the click
      // and not through the timed retry.
      tryAgain()->click();
    } else {
      clock->advance(MatchReader::firstRetry);
    }
    ASSERT_TRUE(spinDraining([&] { return showsPage(detail); })) << "the posting was not read again";
    EXPECT_EQ(detail.current()->navigationTitle(), "First");
    // The button goes once the read succeeds, and the page takes its place.
    EXPECT_EQ(tryAgain(), nullptr);
  }
}

// A read's page reaches the screen a few turns after the read; a selection changed meanwhile
// drops it, so only the newest posting's page is ever shown.
TEST_F(MatchDetailTest, ASelectionChangedWhileAPageIsBuiltShowsOnlyTheNewestPostingsPage) {
  auto first = seed("First", 70);
  auto second = seed("Second", 40);
  auto detail = makeDetail();
  auto* current = detail->current();
  std::vector<std::string> shown;
  // Records the title at each shownChanged, so a page that appears briefly and is replaced still
  // leaves a trace.
  QObject::connect(current, &SelectedMatchDetail::shownChanged,
                   [&] { shown.push_back(current->navigationTitle().toStdString()); });
  model->setSelection(first->persistentModelID());
  // Kept in a local so that the observer is removed from the same object it was added to, whatever
  // the selection has become by then.
  const auto firstReads = current->refresh();
  bool moved = false;
  const int watch = firstReads->observe([&] {
    // Waits for the notification at which the snapshot has arrived, the gap between read and page.
    // The flag makes the change happen once, even if changing the selection notifies again.
    if (moved || !current->snapshot()) return;
    moved = true;
    EXPECT_TRUE(current->showsPlaceholder()) << "the page was put on screen in its read's own turn";
    model->setSelection(second->persistentModelID());
  });
  ASSERT_TRUE(spinUntil([&] { return current->navigationTitle() == "Second"; }));
  firstReads->stopObserving(watch);
  EXPECT_TRUE(moved);
  // Compared as a whole list: the first title must be missing, and the second must appear once.
  EXPECT_EQ(shown, (std::vector<std::string>{"Second"}));
  EXPECT_TRUE(contains(texts(current->page()), "40 / 100"));
  EXPECT_FALSE(contains(texts(current->page()), "70 / 100"));
}

// A scoring that fails once its posting is no longer selected raises no alert over the
// posting selected since; while its posting stays selected it does.
TEST_F(MatchDetailTest, AScoringFailureReachesOnlyThePostingItWasFor) {
  prepareSetup();
  auto first = seed("Analyst", std::nullopt);
  auto second = seed("Engineer", std::nullopt);
  // The test sets this while the scoring is waiting on it, so the two run on different threads and
  // a plain bool would be a data race.
  std::atomic<bool> release{false};
  // Holds the scoring open until released, then fails it. A stop request ends the wait too, so a
  // cancelled run does not hang.
  outside.duringScore = [&release](std::stop_token stop) {
    while (!release && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throw std::runtime_error("The agent stopped.");
  };
  auto detail = makeDetail();
  auto* current = detail->current();
  // Compares ids and not just the presence of a page, because in the second pass a page is already
  // up from the first.
  const auto shows = [&](const std::shared_ptr<Job>& job) {
    return current->shown() && current->shown()->id == job->persistentModelID();
  };
  for (const bool movesOn : {false, true}) {
    SCOPED_TRACE(movesOn ? "the selection moved on" : "the posting stays selected");
    release = false;
    model->setSelection(first->persistentModelID());
    ASSERT_TRUE(spinUntil([&] { return shows(first); }));
    // The counter runs on across passes, so each pass waits for it to rise above its own starting
    // value.
    const int scorings = outside.scorings;
    current->rescore(*current->shown());
    // The scoring must be under way before the selection moves. Otherwise the test would not cover
    // a failure that arrives late.
    ASSERT_TRUE(spinUntil([&] { return outside.scorings > scorings; }));
    if (movesOn) {
      model->setSelection(second->persistentModelID());
      ASSERT_TRUE(spinUntil([&] { return shows(second); }));
    }
    release = true;
    // The failure has been delivered once the model is idle, so the absence of an alert checked
    // below is a result and not just an early look.
    ASSERT_TRUE(spinUntil([&] { return !model->isBusy(); }));
    if (movesOn) {
      EXPECT_FALSE(current->error());
      EXPECT_EQ(current->alert(), nullptr);
    } else {
      ASSERT_TRUE(current->error());
      // Searches for the message within the error, leaving room for words around it.
      EXPECT_NE(current->error()->find("The agent stopped."), std::string::npos) << *current->error();
      ASSERT_NE(current->alert(), nullptr);
      // Pressing OK clears the error, so the next pass, which selects the same posting again,
      // starts without one.
      current->alert()->button(QMessageBox::Ok)->click();
    }
  }
}

}  // namespace
}  // namespace korvani

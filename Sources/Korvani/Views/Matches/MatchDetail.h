#pragma once

// The detail column of the Matches page: the posting selected in the match list, read as
// an immutable snapshot through the app's match reader and reloaded half a second after a
// save of that posting. A header card, the score sections (or the not-scored card), the
// posting-guard notice, and two commands: open the posting, score it (again).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/MatchDetailSnapshot.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "KorvaniKit/Runtime/SnapshotRefresh.h"

class QPushButton;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace korvani {

// The texts and rules of the match detail, free of widgets.
namespace MatchDetailRules {

// The blocks of the page below the header card, in page order.
enum class Section { vetoNotice, gates, breakdown, strengths, gaps, notScored, guardNotice };
std::vector<Section> sections(const MatchDetailSnapshot& snapshot);

// Band, place, portal, posted, closing: each when it applies, in this order.
std::vector<MatchListRules::Chip> headerChips(const MatchDetailSnapshot& snapshot);
// The portal's name with every "-search" removed.
std::string portalText(const std::string& portal);

// The fingerprint of the first profile's prompt summary; none without a profile.
std::optional<std::string> currentFingerprint(const std::optional<std::string>& promptSummary);
std::string scoreHelp(const MatchDetailSnapshot& snapshot, bool worthScoring);
bool scoreEnabled(bool worthScoring, bool isBusy);
// Only "codex" picks codex; anything else is claude.
AgentEngine engineFor(const std::string& engineID);
// A posting address the Open Posting command hands to the browser: a valid web address
// (http or https) only; anything else opens nothing.
std::optional<QUrl> postingURL(const std::string& url);

// Whether a save changed what the page of `posting` shows: the posting, its score, or the
// profile its score is judged against.
bool changesPosting(const StoreSaved& notice, const PersistentIdentifier& posting);

// The veto notice's reason: a failed location gate wins over a failed language gate.
std::string vetoReason(const ScoreSnapshot& score);
struct GateStyle {
  std::string symbol;
  AppColor tone;
};
GateStyle gateStyle(const std::string& verdict);
// "PASS" → "Pass".
std::string verdictWord(const std::string& verdict);
// "72 / 100"
std::string overallText(std::int64_t overall);
// "Weighted 30 / 25 / 15 / 30. Scored by <engine> on <date and time>."
std::string breakdownCaption(const ScoreSnapshot& score);
std::string notScoredText(const MatchDetailSnapshot& snapshot);

inline constexpr const char* vetoTitle = "Ruled out by a gate";
inline constexpr const char* guardTitle = "This posting carries targeting signals";
inline constexpr const char* guardExplanation =
    "The text below was cleaned before anything read it. What the gate removed is not shown here, and was never "
    "sent to the model.";
inline constexpr const char* alertTitle = "Scoring failed";
// In place of the page while the selected posting could not be read, over the store's sentence.
inline constexpr const char* unreadTitle = "Can't Read This Match";

}  // namespace MatchDetailRules

// One gate check: the verdict's symbol, the gate's title with its optional note, and the
// verdict word, in the verdict's colour.
class GateLine : public QWidget {
  Q_OBJECT
 public:
  GateLine(const std::string& title, const std::string& verdict, const std::string& note, QWidget* parent = nullptr);
  QString title() const;
  QString verdictText() const;
  QString note() const;
  const std::string& symbol() const { return symbol_; }

 private:
  std::string symbol_;
  QWidget* titleLabel_;
  QWidget* noteLabel_ = nullptr;
  QWidget* verdictLabel_;
};

// The page of the selected posting. The column keeps one and points it at each new
// selection, which drops everything of the one before (its reads, page, error and alert)
// and starts from the "No Selection" placeholder.
//
// A read's page is built over a few turns of the event loop, so none holds the GUI
// thread long: the blocks are made in one, laid out at the column's width in the next,
// and handed to the scroll area in a third. Until then the page shown before stays, with
// its commands; a newer read or selection drops a page not yet shown.
class SelectedMatchDetail : public QWidget {
  Q_OBJECT
 public:
  using Refresh = SnapshotRefresh<std::optional<PersistentIdentifier>, std::optional<MatchDetailSnapshot>>;
  using OpenURL = std::function<void(const QUrl&)>;

  SelectedMatchDetail(AppModel& model, std::optional<PersistentIdentifier> selection, OpenURL openURL,
                      QWidget* parent = nullptr);
  ~SelectedMatchDetail() override;

  // Shows another posting (none for no selection); the same one changes nothing.
  void select(std::optional<PersistentIdentifier> selection);
  void configureRefresh();
  QWidget* header(const MatchDetailSnapshot& snapshot);
  std::string scoreHelp(const MatchDetailSnapshot& snapshot, bool worthScoring) const;
  // Starts scoring the posting and returns at once; a failure shows in the alert while the
  // posting is still the one selected.
  void rescore(const MatchDetailSnapshot& snapshot);

  // The score sections.
  QWidget* vetoNotice(const ScoreSnapshot& score);
  QWidget* gates(const ScoreSnapshot& score);
  QWidget* breakdown(const ScoreSnapshot& score);
  QWidget* checks(const std::string& title, const std::vector<std::string>& items, const std::string& symbol,
                  AppColor tone);
  QWidget* notScored(const MatchDetailSnapshot& snapshot);
  QWidget* guardNotice(const MatchDetailSnapshot& snapshot);

  const std::optional<PersistentIdentifier>& selection() const { return selection_; }
  // The selection's reads; replaced by the next selection's.
  const std::shared_ptr<Refresh>& refresh() const { return refresh_; }
  // The newest read of the posting, which the page may not show yet.
  const std::optional<MatchDetailSnapshot>& snapshot() const { return refresh_->value(); }
  // The read the page on screen shows; none while the placeholder shows.
  const std::optional<MatchDetailSnapshot>& shown() const;
  // Calls `done` once the read under way has ended and what it read is on screen.
  void whenShown(std::function<void()> done);
  // The text of the "Scoring failed" alert while it is up.
  const std::optional<std::string>& error() const { return error_; }
  void setError(std::optional<std::string> error);
  QMessageBox* alert() const { return alert_; }
  bool showsPlaceholder() const;
  // The navigation title: the posting's title while its page shows.
  QString navigationTitle() const;
  QPushButton* openButton() const { return open_; }
  QPushButton* scoreButton() const { return score_; }
  // The page's blocks as shown on screen.
  QWidget* page() const { return page_; }
  // How many times what the column shows changed: only when the posting shown or its data
  // changed.
  int rebuilds() const { return rebuilds_; }

 signals:
  // A read's page, or the placeholder, has just been put on screen.
  void shownChanged();

 private:
  // A read's page on its way to the screen.
  struct Build {
    MatchDetailSnapshot snapshot;
    std::unique_ptr<QWidget> page;
    // Whether the posting is worth scoring, weighed while the page is laid out.
    std::optional<bool> worthScoring;
    int step = 0;
  };

  int observeRefresh();
  // "No Selection", or why the selected posting is not shown.
  void updatePlaceholder();
  void rebuild();
  void buildStep();
  QWidget* makePage(const MatchDetailSnapshot& snapshot);
  // Puts `page` (owned from now on) on screen for `value`, or the placeholder when both are
  // empty, and wakes those waiting for it.
  void putOnScreen(std::optional<MatchDetailSnapshot> value, QWidget* page, std::optional<bool> worthScoring);
  void wakeShownWaiters();
  bool worthScoring(const MatchDetailSnapshot& snapshot) const;
  // Without `worthScoring`, weighs it for the page on screen.
  void updateCommands(std::optional<bool> worthScoring = std::nullopt);
  static QCoro::Task<> scoreTask(QPointer<SelectedMatchDetail> self, std::uint64_t selections,
                                 std::shared_ptr<ScrapeService> service, PersistentIdentifier id, AgentEngine engine);

  AppModel& model_;
  std::optional<PersistentIdentifier> selection_;
  // Counts the selections shown, so work begun for one never reaches a later one.
  std::uint64_t selections_ = 0;
  OpenURL openURL_;
  std::shared_ptr<Refresh> refresh_;
  std::shared_ptr<MatchReader> reader_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The read the page on screen was built for (an empty one for the placeholder).
  std::optional<std::optional<MatchDetailSnapshot>> shown_;
  std::optional<Build> building_;
  QTimer* steps_;
  std::vector<std::function<void()>> shownWaiters_;
  int rebuilds_ = 0;
  int observer_ = -1;
  MatchReader::RowsObservation rowsChanged_;
  std::optional<std::string> lastRefreshError_;
  std::optional<std::string> error_;
  QPointer<QMessageBox> alert_;
  SaveObservation saves_;

  QWidget* toolbar_;
  QPushButton* open_;
  QPushButton* score_;
  QStackedLayout* stack_;
  MatchPlaceholder* placeholder_;
  QScrollArea* scroll_;
  QWidget* page_ = nullptr;
};

// The detail column: one SelectedMatchDetail, pointed at each new selection.
class MatchDetail : public QWidget {
  Q_OBJECT
 public:
  // Narrower, the page (score ring beside the title, gate lines, fit bars with their
  // values) is cut on the right; the main window's minimum leaves the column this much.
  static constexpr int minimumWidth = 360;

  explicit MatchDetail(AppModel& model, QWidget* parent = nullptr);
  // Opens posting addresses; the default hands them to the desktop's browser.
  void setOpenURL(SelectedMatchDetail::OpenURL openURL) { openURL_ = std::move(openURL); }
  SelectedMatchDetail* current() const { return current_; }

 private:
  void selectionChanged();

  AppModel& model_;
  SelectedMatchDetail::OpenURL openURL_;
  QPointer<SelectedMatchDetail> current_;
};

}  // namespace korvani

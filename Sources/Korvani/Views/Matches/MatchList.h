#pragma once

// The Matches page's content column: the scored postings that pass the match filter and
// the search text, one row each, with the page's toolbar (search field, filter button and
// popover, today's run) and an explanatory empty state. The list reads the store only
// through the app's match reader and keeps the app's selection on a visible row.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Views/Matches/MatchListRules.h"
#include "Korvani/Views/Matches/MatchRows.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "Korvani/Views/Matches/MatchesToolbar.h"
#include "KorvaniKit/Runtime/SnapshotRefresh.h"

class QLabel;
class QStackedLayout;

namespace korvani {

// The content column of the Matches page.
class MatchesList : public QWidget {
  Q_OBJECT
 public:
  using Refresh = SnapshotRefresh<MatchListRules::Request, MatchListSnapshot>;

  explicit MatchesList(AppModel& model, QWidget* parent = nullptr);
  // The list reading through `reader`, made for the model's container.
  MatchesList(AppModel& model, std::shared_ptr<MatchReader> reader, QWidget* parent = nullptr);
  ~MatchesList() override;

  // Points the refresher at the current filter and search text (and loads).
  void configureRefresh();
  bool isNarrowed() const;
  void keepSelection();
  // Stops the list from acting on the app state: for a list on its way out, which would
  // otherwise still move the selection until it is deleted.
  void retire();
  bool isRetired() const { return retired_; }
  std::string emptyTitle(std::int64_t scoredCount) const;
  std::string emptyDescription(std::int64_t scoredCount) const;

  const MatchListSnapshot& snapshot() const { return refresh_->value(); }
  const std::shared_ptr<Refresh>& refresh() const { return refresh_; }
  std::string title() const { return "Matches"; }
  std::string subtitle() const;
  bool showsEmptyState() const;
  // No load got rows from the store yet, and the last one failed: the empty state says so.
  bool isUnread() const;
  MatchPlaceholder* emptyState() const { return empty_; }
  MatchesToolbar* toolbar() const { return toolbar_; }
  MatchRows* rows() const { return rows_; }
  // How many loads this list started (each after its debounce).
  int loadsStarted() const { return loadsStarted_; }
  // The list's reader.
  const std::shared_ptr<MatchReader>& reader() const { return reader_; }
  // When the list asked for its first load, and when that load's rows came in on the main
  // thread: what a first read is dated by.
  using Moment = std::chrono::steady_clock::time_point;
  std::optional<Moment> firstLoadAsked() const { return firstLoadAsked_; }
  std::optional<Moment> firstLoadArrived() const { return firstLoadArrived_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void snapshotChanged();
  void errorChanged();
  void updateEmptyState();

  AppModel& model_;
  std::shared_ptr<Refresh> refresh_;
  std::shared_ptr<MatchReader> reader_;
  bool retired_ = false;
  int observer_ = -1;
  std::optional<std::string> lastError_;
  int loadsStarted_ = 0;
  std::optional<Moment> firstLoadAsked_;
  std::optional<Moment> firstLoadArrived_;
  bool shown_ = false;
  // The request of the rows shown: a reload for the same one keeps the list's scroll place.
  std::optional<MatchListRules::Request> shownRequest_;
  MatchReader::RowsObservation rowsChanged_;
  QMetaObject::Connection runState_;

  MatchesToolbar* toolbar_;
  QLabel* title_;
  QLabel* subtitle_;
  MatchRows* rows_;
  MatchPlaceholder* empty_;
  QStackedLayout* stack_;
};

}  // namespace korvani

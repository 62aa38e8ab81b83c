#include "Korvani/Views/Matches/OutdatedScoreMenuItem.h"

#include <chrono>

#include <QPointer>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Services/Matches/MatchReader.h"

namespace korvani {

namespace OutdatedScore {

FetchDescriptor<Job> descriptor(const std::optional<std::string>& fingerprint, std::int64_t withinDays,
                                std::int64_t limit, Instant now) {
  return Job::outdatedScoreDescriptor(fingerprint, withinDays, limit, now);
}

std::string title(std::int64_t count) {
  if (count > 0) return "Score " + std::to_string(count) + " Outdated Matches";
  return "No Outdated Matches";
}

bool isEnabled(std::int64_t count, bool isBusy) { return count > 0 && !isBusy; }

}  // namespace OutdatedScore

OutdatedScoreMenuItem::OutdatedScoreMenuItem(AppModel& model, QObject* parent, FirstCount first)
    : QAction(parent), model_(model), reader_(model.matchReader()) {
  setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
  connect(this, &QAction::triggered, this, [this] {
    model_.rescoreOutdated(OutdatedScore::withinDays, OutdatedScore::limit);
  });
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, [this] { updateLook(); });
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] { updateLook(); });
  // Only postings, scores and the profile change the count; a run's own record does not.
  saves_ = model_.container()->observeSaves([this](const StoreSaved& notice) {
    if (!MatchChanges::of(notice).empty()) recount();
  });
  updateLook();
  if (first == FirstCount::atOnce) recount();
}

OutdatedScoreMenuItem::~OutdatedScoreMenuItem() = default;

void OutdatedScoreMenuItem::recount() {
  if (counting_) {
    countAgain_ = true;
    return;
  }
  // The fingerprint is a digest made on the worker: the first digest of the process sets
  // up the crypto library, which took milliseconds of the first window's construction.
  std::optional<std::string> summary;
  try {
    if (auto profile = model_.profileIfAny()) summary = profile->promptSummary();
  } catch (...) {
    // A store that cannot be read offers nothing to rescore.
  }
  counting_ = true;
  QPointer<OutdatedScoreMenuItem> self(this);
  reader_->outdatedCount(summary, OutdatedScore::withinDays, OutdatedScore::limit, instant::now(),
                         [self](std::int64_t count) {
                           if (self) self->counted(count);
                         });
}

void OutdatedScoreMenuItem::counted(std::int64_t count) {
  counting_ = false;
  count_ = count;
  ++countsFinished_;
  updateLook();
  if (std::exchange(countAgain_, false)) recount();
}

void OutdatedScoreMenuItem::updateLook() {
  setText(QString::fromStdString(OutdatedScore::title(count_)));
  setEnabled(OutdatedScore::isEnabled(count_, model_.isBusy()));
}

}  // namespace korvani

#include "Korvani/Views/Matches/OutdatedScoreMenuItem.h"

#include <chrono>

#include "Korvani/App/AppModel.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"

namespace korvani {

namespace OutdatedScore {

FetchDescriptor<Job> descriptor(const std::optional<std::string>& fingerprint, std::int64_t withinDays,
                                std::int64_t limit, Instant now) {
  if (!fingerprint || fingerprint->empty()) {
    // Nothing to compare with: a predicate no posting meets.
    return FetchDescriptor<Job>({Attribute("score").isNull(), Attribute("score").isNotNull()});
  }
  const Instant cutoff = now - std::chrono::seconds(withinDays * 86'400);
  const std::string current = *fingerprint;
  return FetchDescriptor<Job>(
      {Attribute("score").isNotNull(), Attribute("rawDescription") != "", Attribute("firstSeen") >= StoreValue(cutoff)},
      {{"firstSeen", SortOrder::forward}}, limit, [current](const Job& job) {
        auto score = job.score();
        if (!score) return false;
        const auto& stored = score->profileFingerprint();
        return !stored || *stored != current;
      });
}

std::string title(std::int64_t count) {
  if (count > 0) return "Score " + std::to_string(count) + " Outdated Matches";
  return "No Outdated Matches";
}

bool isEnabled(std::int64_t count, bool isBusy) { return count > 0 && !isBusy; }

}  // namespace OutdatedScore

OutdatedScoreMenuItem::OutdatedScoreMenuItem(AppModel& model, QObject* parent) : QAction(parent), model_(model) {
  setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
  connect(this, &QAction::triggered, this, [this] {
    model_.rescoreOutdated(OutdatedScore::withinDays, OutdatedScore::limit);
  });
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, [this] { recount(); });
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, [this] { recount(); });
  saves_ = model_.container()->observeSaves([this](const StoreSaved&) { recount(); });
  recount();
}

void OutdatedScoreMenuItem::recount() {
  std::optional<std::string> fingerprint;
  std::int64_t count = 0;
  try {
    if (auto profile = model_.profileIfAny()) fingerprint = ScoreProvenance::fingerprint(profile->promptSummary());
    count = static_cast<std::int64_t>(
        model_.mainContext()
            .fetch(OutdatedScore::descriptor(fingerprint, OutdatedScore::withinDays, OutdatedScore::limit, instant::now()))
            .size());
  } catch (...) {
    // A store that cannot be read offers nothing to rescore.
    count = 0;
  }
  count_ = count;
  setText(QString::fromStdString(OutdatedScore::title(count)));
  setEnabled(OutdatedScore::isEnabled(count, model_.isBusy()));
}

}  // namespace korvani

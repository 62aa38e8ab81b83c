#pragma once

// The menu command that rescores matches whose score was made against an older profile.
// Its title counts the recent outdated matches as the store changes, and it is enabled
// only when there is something to rescore and no operation runs. It rescores nothing
// itself: the app state's rescore command makes its own choice when it runs.

#include <cstdint>
#include <optional>
#include <string>

#include <QAction>

#include <memory>

#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

class AppModel;

namespace OutdatedScore {

inline constexpr std::int64_t withinDays = 7;
inline constexpr std::int64_t limit = 50;

// The recent postings whose score was made against another profile than `fingerprint`
// (or carries none), that have text to score, first seen at or after now minus the
// window, oldest first, at most `limit`. Without a fingerprint it matches nothing.
FetchDescriptor<Job> descriptor(const std::optional<std::string>& fingerprint, std::int64_t withinDays,
                                std::int64_t limit, Instant now);

// "Score <n> Outdated Matches", or "No Outdated Matches".
std::string title(std::int64_t count);
bool isEnabled(std::int64_t count, bool isBusy);

}  // namespace OutdatedScore

class MatchReader;

// The menu item (Option-Command-R). Main thread only. The count is one limited query run
// by the app's match reader off the main thread; title and state follow when the answer
// arrives.
class OutdatedScoreMenuItem : public QAction {
  Q_OBJECT
 public:
  // When the first count is made: at once, or at the first recount() (the app counts
  // once its window is on screen, so the reader's threads and the crypto library's set-up
  // never compete with the first frame; the item sits in a menu that frame does not show).
  enum class FirstCount { atOnce, atFirstRecount };

  explicit OutdatedScoreMenuItem(AppModel& model, QObject* parent = nullptr, FirstCount first = FirstCount::atOnce);
  ~OutdatedScoreMenuItem() override;

  // Counts again with the current profile and time; saves arriving while a count runs
  // make one more count after it.
  void recount();
  std::int64_t count() const { return count_; }
  // How many counts have finished, for tests that wait for one.
  int countsFinished() const { return countsFinished_; }

 private:
  void counted(std::int64_t count);
  void updateLook();

  AppModel& model_;
  std::shared_ptr<MatchReader> reader_;
  std::int64_t count_ = 0;
  int countsFinished_ = 0;
  bool counting_ = false;
  bool countAgain_ = false;
  SaveObservation saves_;
};

}  // namespace korvani

#pragma once

// The "--scrape" developer mode: runs one complete daily run without user interaction,
// prints plain result lines on standard output and ends the program with status 0 when the
// run ran to its end and found, stored and scored postings as expected, 1 otherwise. It refuses to touch the
// user's own store unless "--real" is given: APP_STORE must name a file in a temporary
// folder. A temporary store gets a test profile and search when it lacks them; the user's
// own store is run as the user set it up, or not at all.
//
// On a temporary store a run that finds nothing has a broken portal. On the user's own store,
// run each morning from cron, it is a quiet day when every search answered: a line says so
// and the status is 0, so cron mails only the days something went wrong.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <QTimer>
#include <qcoro/qcorotask.h>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/ScrapeWorker.h"

namespace korvani {

class AppModel;

namespace HeadlessScrape {

inline constexpr const char* refusalText =
    "SCRAPE refused: set APP_STORE to a file in /tmp, or pass --real to use your own database";

// What a run on the user's own store needs that only the user can give, said in an ERROR line.
inline constexpr const char* noProfileText =
    "There is no profile in this database yet. Build one from your CV on Korvani's Profile page, then run again.";
inline constexpr const char* incompleteProfileText =
    "The profile has no name or no primary skill yet. Finish it on Korvani's Profile page, then run again.";
inline constexpr const char* noSearchText =
    "There is no search in this database yet. Add one on Korvani's Searches page, then run again.";

// The settings read from APP_SCRAPE_* when the mode starts.
struct Settings {
  AgentEngine engine = AgentEngine::claude;
  std::string model;
  std::string query = "data scientist";
  std::string location;
  std::int64_t limit = 3;
  // The user's own store: nothing of the test set-up is written into it, and the engine and
  // model are the ones chosen in the settings unless the variables name others.
  bool usersStore = false;

  // `variable` reads one environment variable (none when unset).
  static Settings read(const std::function<std::optional<std::string>(const std::string&)>& variable,
                       bool usersStore = false);
};

// "+7" → 7, "-2" → -2, "0" → 0; anything else (empty, "seven", "7x", out of range) → 3.
std::int64_t parseLimit(const std::optional<std::string>& text);

// Outside text (titles, companies, errors, progress) as one safe line: line breaks and tabs
// become spaces and every other control character (escape sequences included) U+FFFD, so a
// record stays on its line and no text can pass for a result line or drive the terminal.
// Invalid UTF-8 is decoded lossily.
std::string printable(std::string_view text);

// Prints the run's progress ("... <phase>: <detail>") whenever it changes, polling the app
// state on the GUI thread. Polling stops when it is destroyed.
class ProgressPrinter {
 public:
  ProgressPrinter(AppModel& model, std::ostream& out, std::chrono::milliseconds interval);
  ~ProgressPrinter();
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  // One poll now.
  void poll();
  bool isPolling() const { return timer_.isActive(); }

 private:
  AppModel& model_;
  std::ostream& out_;
  std::string last_;
  QTimer timer_;
};

// A run that ran to its end without an error, every one of its portal searches answering,
// and stored no new posting: nothing went wrong, there was nothing new.
bool isQuietDay(const ScrapeWorker::Outcome& outcome);

// The verdict: a run is complete when it ran to its end (not stopped, not failed) and
// neither found nothing nor stored new postings but scored none of them. On the user's own
// store a quiet day is complete too.
bool isComplete(const ScrapeWorker::Outcome& outcome, bool usersStore = false);

// "QUIET no new postings today for “Mine” and “Remote”": the quiet day's line, naming the
// run's searches.
std::string quietLine(const ScrapeWorker::Outcome& outcome);

// What the mode reads of its surroundings and how it ends; the defaults are the process's.
struct Environment {
  std::vector<std::string> arguments;
  std::function<std::optional<std::string>(const std::string&)> variable;
  std::ostream* out = nullptr;  // standard output when none
  // Ends the program with the status (through the app's normal quit).
  std::function<void(int)> finish;
  std::function<std::vector<Portal>()> installedPortals;
  // The clients of the run; ScrapeClients::live() when none.
  std::optional<ScrapeClients> clients;
  // Pause before starting, and between progress polls.
  std::chrono::milliseconds startDelay{300};
  std::chrono::milliseconds pollInterval{500};

  // The process's arguments, environment and standard output; `finish` is
  // AppTermination::finish (the normal quit sequence, then the status as exit code).
  static Environment process();
};

// Main thread. Does nothing without "--scrape"; otherwise checks the store, prints the
// refusal (and finishes with 1) or starts the mode's task and returns at once.
void runIfRequested(AppModel& model);
void runIfRequested(AppModel& model, Environment environment);

// The mode's task after the store check: prints everything and returns the exit status,
// or none when the app was already quitting. Does not call `finish`.
QCoro::Task<std::optional<int>> run(AppModel& model, Settings settings, Environment environment);

}  // namespace HeadlessScrape

}  // namespace korvani

#pragma once

// The sample store (APP_SEED=1): fills an empty temporary store with a believable data set
// - a profile, a search with two places, seven scored postings over every band and gate
// verdict (one guard-flagged), one posting waiting for scoring and three past runs - so
// that every page of the main window has content without any portal tool or agent having
// run. It only ever writes into a store that passes the temporary-store check.

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "Korvani/Store/Store.h"

namespace korvani {

class AppModel;

namespace SeedData {

inline constexpr const char* refusalText = "APP_SEED ignored: APP_STORE must be a file in /tmp";

// The sample people, employers and places; made up, used nowhere else.
inline constexpr const char* personName = "Freja Lindqvist";
inline constexpr std::array<const char*, 7> employers = {
    "Nordvind Energy", "Kestrel Analytics", "Fjordline Power", "Halcyon Bio",
    "Ostervold Capital", "Brightgrid Labs", "Pellworm Systems"};
inline constexpr const char* formerEmployer = "Sundby Consulting";
inline constexpr const char* waitingEmployer = "Tidewater Data";
inline constexpr const char* university = "Northsea Technical University";
inline constexpr std::array<const char*, 2> boards = {"nordjobs", "workbay"};
inline constexpr const char* searchTitle = "From my CV";

// What the mode reads of its surroundings; the defaults are the process's.
struct Environment {
  Store::LaunchEnvironment launch = Store::LaunchEnvironment::process();
  std::ostream* out = nullptr;  // standard output when none
};

// Main thread. While the app admits work and APP_SEED is exactly "1": refuses (one line on
// standard output) unless APP_STORE passes the temporary-store check; otherwise marks the
// agent as ready and, when the store holds no posting yet, inserts the sample data and
// saves. Never throws and never ends the process.
void insertIfRequested(AppModel& model);
void insertIfRequested(AppModel& model, const Environment& environment);

// The sample data itself, into the app state's main store context, then a save (a failed
// save is dropped). No checks.
void insert(AppModel& model);

// Every place the sample data names (the postings', the profile's, the search's), once each,
// as written there: each is a place the place sheet can find.
std::vector<std::string> placeNames();

}  // namespace SeedData

}  // namespace korvani

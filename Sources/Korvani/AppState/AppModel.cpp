/*
 * Holds the interface's observable state and turns commands into runs. Setters assign a field and
 * emit its signal, a few also write the user defaults, and the constructor reads those back.
 * Commands that start a run look at the setup state, then hand ScrapeService a request with
 * exclusive admission; a start that fails ends in lastError_, except for an unforced backlog pass.
 * An agent counts as verified while the fingerprint kept from its last passed test equals the one
 * computed from its present path and model, so changing either calls for a new test.
 */
#include "Korvani/AppState/AppModel.h"

#include "Korvani/Services/Runs/RunFailureNotes.h"

#include <algorithm>
#include <set>
#include <cstdlib>
#include <utility>

#include "Korvani/Concurrency/Async.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "Korvani/Services/Matches/MatchReader.h"
#include "Korvani/Services/Runs/ScrapeService.h"
#include "Korvani/Store/Store.h"
#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

// The pause is kept as ISO-8601 text with milliseconds: the settings store has no date
// type, and anything that does not read back as such a date counts as no pause.
std::optional<Instant> storedDate(std::string_view key) {
  auto value = defaults().value(key);
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*value);
  if (!text) return std::nullopt;
  return instant::parseISO8601(*text);
}

}  // namespace

// ---- small types ----

std::string rawValue(SidebarItem item) {
  switch (item) {
    case SidebarItem::matches:
      return "matches";
    case SidebarItem::searches:
      return "searches";
    case SidebarItem::profile:
      return "profile";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler can warn when a new item lacks a case.
  return "matches";
}

// Inverts rawValue by trying each item, so the two directions cannot drift apart. The match is
// exact: "Matches" gives nullopt.
std::optional<SidebarItem> sidebarItemFromRaw(std::string_view raw) {
  for (auto item : allSidebarItems()) {
    if (rawValue(item) == raw) return item;
  }
  return std::nullopt;
}

// A new item has to be added to this list as well, or sidebarItemFromRaw will not recognise its
// text.
const std::vector<SidebarItem>& allSidebarItems() {
  static const std::vector<SidebarItem> items{SidebarItem::matches, SidebarItem::searches, SidebarItem::profile};
  return items;
}

std::string rawValue(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general:
      return "general";
    case SettingsTab::agent:
      return "agent";
    case SettingsTab::mcp:
      return "mcp";
    case SettingsTab::updates:
      return "updates";
  }
  return "general";
}

std::optional<SettingsTab> settingsTabFromRaw(std::string_view raw) {
  // A tab missing from this list would still be written by setSettingsTab, but the next launch
  // could not read it back and would fall to the general tab.
  for (auto tab : {SettingsTab::general, SettingsTab::agent, SettingsTab::mcp, SettingsTab::updates}) {
    if (rawValue(tab) == raw) return tab;
  }
  return std::nullopt;
}

// A target without a place has the fixed id "new", so two such targets share one id.
std::string PlaceSheetTarget::id() const { return place_ ? place_->id.string() : "new"; }

// Mirrors setMatchFilter, which does not write under an overridden store, so the user's own filter
// is neither used nor changed there. A missing text is read as an empty one, and a text fromStored
// rejects gives the default filter.
MatchFilter restoredMatchFilter() {
  if (AppModel::isStoreOverridden()) return MatchFilter{};
  auto text = defaults().string(AppModel::matchFilterKey).value_or("");
  return MatchFilter::fromStored(text).value_or(MatchFilter{});
}

// ---- construction ----

bool AppModel::isStoreOverridden() { return Store::isOverridden(); }

AppModel::AppModel(std::shared_ptr<ModelContainer> container, QObject* parent)
    : AppModel(std::move(container), mainExecutor(), nullptr, parent) {}

AppModel::AppModel(std::shared_ptr<ModelContainer> container, MainExecutor& readerAnswers,
                   std::shared_ptr<MatchReaderObserver> readerObserver, QObject* parent)
    : QObject(parent) {
  // Restored fields are assigned directly rather than through their setters, which would write the
  // same values back and emit signals during construction.
  scoringResumesAt_ = storedDate(scoringResumesAtKey);
  matchFilter_ = restoredMatchFilter();
  verifiedAgentConfiguration_ = defaults().string(verifiedConfigurationKey).value_or("");
  if (auto tab = defaults().string(settingsTabKey)) settingsTab_ = settingsTabFromRaw(*tab).value_or(SettingsTab::general);
  container_ = std::move(container);
  // The coordinator is handed this model by reference, so the restored fields and the container
  // are set before it is made.
  runCoordinator_ = std::make_unique<RunCoordinator>(*this);
  MatchReader::Options readerOptions;
  readerOptions.observer = std::move(readerObserver);
  matchReader_ = MatchReader::make(container_, readerAnswers, std::move(readerOptions));
  emit runCoordinatorChanged();
}

// Stops the source whose token verifyActiveAgentIfNeeded passes to the agent test.
AppModel::~AppModel() {
  // A check in flight ends now rather than holding up the end of the process.
  agentCheckStop_.request_stop();
}

// ---- fields ----

#define KORVANI_ASSIGN(member, value, signal) \
  do {                                        \
    if (member == value) return;              \
    member = std::move(value);                \
    emit signal();                            \
  } while (false)

// The macro returns from the setter itself when the value is unchanged, so an equal assignment
// emits nothing and code placed after the macro would be skipped. It also moves the value away, so
// anything that needs the value must come before it.
void AppModel::setSidebar(std::optional<SidebarItem> value) { KORVANI_ASSIGN(sidebar_, value, sidebarChanged); }
void AppModel::setSelection(std::optional<PersistentIdentifier> value) {
  KORVANI_ASSIGN(selection_, value, selectionChanged);
}
void AppModel::setActivity(std::string value) { KORVANI_ASSIGN(activity_, value, activityChanged); }
// Replaces the list and emits without comparing. While the list is not empty, factsOf reports no
// profile, even if one is stored.
void AppModel::setPendingProfileDocuments(std::vector<ProfileSource> value) {
  pendingProfileDocuments_ = std::move(value);
  emit pendingProfileDocumentsChanged();
}
void AppModel::setLastError(std::string value) { KORVANI_ASSIGN(lastError_, value, lastErrorChanged); }
void AppModel::setShutdownMessage(std::string value) {
  KORVANI_ASSIGN(shutdownMessage_, value, shutdownMessageChanged);
}
void AppModel::setScoringResumesAt(std::optional<Instant> value) {
  // Written on every assignment, in every mode: the pause must survive a restart.
  if (value) {
    defaults().set(scoringResumesAtKey, UserDefaults::Value(instant::iso8601Fractional(*value)));
  } else {
    // Removing the key, rather than storing an empty text, makes storedDate find nothing at the
    // next launch.
    defaults().remove(scoringResumesAtKey);
  }
  KORVANI_ASSIGN(scoringResumesAt_, value, scoringResumesAtChanged);
}
void AppModel::setMatchFilter(MatchFilter value) {
  // Comes before the assignment, which moves the value away.
  if (!isStoreOverridden()) defaults().set(matchFilterKey, UserDefaults::Value(value.stored()));
  KORVANI_ASSIGN(matchFilter_, value, matchFilterChanged);
}
void AppModel::setShowingMatchFilters(bool value) {
  KORVANI_ASSIGN(isShowingMatchFilters_, value, showingMatchFiltersChanged);
}
void AppModel::setShowingSearchRuns(bool value) {
  KORVANI_ASSIGN(isShowingSearchRuns_, value, showingSearchRunsChanged);
}
void AppModel::setMatchSearch(std::string value) { KORVANI_ASSIGN(matchSearch_, value, matchSearchChanged); }
// Emits even for an equal target, so a repeated request for the same sheet still reaches
// observers.
void AppModel::setPlaceSheet(std::optional<PlaceSheetTarget> value) {
  placeSheet_ = std::move(value);
  emit placeSheetChanged();
}
void AppModel::setShowingSetup(bool value) { KORVANI_ASSIGN(isShowingSetup_, value, showingSetupChanged); }
void AppModel::setSetupStep(SetupStep value) { KORVANI_ASSIGN(setupStep_, value, setupStepChanged); }
void AppModel::setRun(std::shared_ptr<ScrapeProgress> value) {
  run_ = std::move(value);
  emit runChanged();
}
void AppModel::setShowingProgress(bool value) {
  KORVANI_ASSIGN(isShowingProgress_, value, showingProgressChanged);
}
void AppModel::setSetupCompleteOverride(std::optional<bool> value) {
  KORVANI_ASSIGN(setupCompleteOverride_, value, setupCompleteOverrideChanged);
}
void AppModel::setInstalledEngines(AgentEngineSet value) {
  // The first lookup tells observers too, even when it finds nothing: only from then on
  // is a missing agent known to be missing.
  if (std::exchange(enginesLookedUp_, true) && installedEngines_ == value) return;
  installedEngines_ = std::move(value);
  emit installedEnginesChanged();
}
void AppModel::setVerifiedAgentConfiguration(std::string value) {
  KORVANI_ASSIGN(verifiedAgentConfiguration_, value, verifiedAgentConfigurationChanged);
}
void AppModel::setAgentReadyOverride(std::optional<bool> value) {
  KORVANI_ASSIGN(agentReadyOverride_, value, agentReadyOverrideChanged);
}
void AppModel::setSettingsTab(SettingsTab value) {
  if (!isStoreOverridden()) defaults().set(settingsTabKey, UserDefaults::Value(rawValue(value)));
  KORVANI_ASSIGN(settingsTab_, value, settingsTabChanged);
}
// A sentence replaces the standing refusal, whichever command that belonged to. Without a sentence
// only a refusal of the same command is withdrawn, so one command's success does not wipe out
// another's message.
void AppModel::noteRefusal(UserCommand command, std::optional<std::string> sentence) {
  std::optional<Refusal> next = refusal_;
  if (sentence) {
    next = Refusal{command, std::move(*sentence)};
  } else if (next && next->command == command) {
    next.reset();
  }
  KORVANI_ASSIGN(refusal_, next, refusalChanged);
}

#undef KORVANI_ASSIGN

// ---- commands ----

bool AppModel::isBusy() const {
  // Any lifecycle other than running counts as busy too, even with no active operation.
  return runCoordinator_->active() != nullptr || runCoordinator_->lifecycle() != RunCoordinator::Lifecycle::running;
}

bool AppModel::isSetupComplete() const {
  // An override decides alone, also when it is false.
  if (setupCompleteOverride_) return *setupCompleteOverride_;
  return defaults().boolean(setupCompleteKey).value_or(false);
}

void AppModel::setClientsFactory(ClientsFactory factory) { clientsFactory_ = std::move(factory); }

// Starting a run calls this twice, once for the ScrapeService and once inside request(), so a
// factory has to cope with repeated calls.
ScrapeClients AppModel::liveClients() const { return clientsFactory_ ? clientsFactory_() : ScrapeClients::live(); }

RunCoordinator::Request AppModel::request(RunCoordinator::Kind kind, AgentEngine engine, std::string model,
                                          bool isFirstRun, std::int64_t withinDays, std::int64_t limit) const {
  RunCoordinator::Request request;
  request.kind = kind;
  request.engine = engine;
  request.model = std::move(model);
  request.isFirstRun = isFirstRun;
  request.withinDays = withinDays;
  request.limit = limit;
  request.clients = liveClients();
  return request;
}

// Checks the lifecycle first, then the store, then setup, and inserts a search only when all three
// allow it. An unfinished setup is not treated as a refusal: it opens the setup sheet instead of
// showing a sentence.
void AppModel::addSearch() {
  // Said in the error line, and by New Search on the Searches page, shown for it (the menu
  // command is given from any page).
  auto refuse = [this](std::string sentence) {
    // Copied here and moved only in the last call, since both need the sentence.
    setLastError(sentence);
    setSidebar(SidebarItem::searches);
    noteRefusal(UserCommand::newSearch, std::move(sentence));
  };
  if (runCoordinator_->lifecycle() != RunCoordinator::Lifecycle::running) {
    refuse(RunCoordinator::Fault(RunCoordinator::Fault::Kind::shuttingDown).what());
    return;
  }
  // A store that cannot be read says so; taken for one without a profile, it would send the
  // user through setup again.
  SetupProgress::Facts facts;
  try {
    facts = readSetupFacts();
  } catch (const std::exception& error) {
    refuse(error.what());
    return;
  }
  // Once the checks that refuse are passed, an earlier refusal no longer applies, even if the
  // command ends at the setup sheet.
  noteRefusal(UserCommand::newSearch, std::nullopt);
  // A missing runnable search is not asked about here, since this command is how one gets added. A
  // missing agent comes before a missing profile: with neither, setup opens at the agent step.
  if (!facts.hasAgent || !facts.hasProfile) {
    setSetupStep(facts.hasAgent ? SetupStep::cv : SetupStep::ai);
    setShowingSetup(true);
    return;
  }
  auto search = std::make_shared<SearchQuery>("New Search", std::vector<std::string>{}, "");
  auto& context = mainContext();
  context.insert(search);
  // A new record's identifier is temporary until its first save; saving now keeps the
  // selection pointing at the search once it is stored. A failed save leaves it pending.
  try {
    context.save();
  } catch (...) {
  }
  setSidebar(SidebarItem::searches);
  setSelection(search->persistentModelID());
}

// Unforced, it respects the pause and swallows a failed start. Forced, it ignores the pause,
// reports the failure and lifts the pause once the run has started.
void AppModel::scoreBacklog(bool force) {
  if (!isSetupComplete()) return;
  // A pause that has run out no longer blocks: with a resume time of 10:00, a call at 09:59
  // returns and one at 10:00 goes on.
  if (!force && scoringResumesAt_ && *scoringResumesAt_ > instant::now()) return;
  auto engine = AgentEngine::active();
  ScrapeService service(*this, liveClients());
  try {
    service.start(request(RunCoordinator::Kind::backlog, engine, engine.storedModel(), false,
                          ScrapeService::standardWithinDays, ScrapeService::standardLimit),
                  RunCoordinator::Admission::exclusive);
  } catch (const std::exception& error) {
    if (force) setLastError(error.what());
    return;
  }
  // Comes after the start, so an attempt that throws leaves the pause in place.
  if (force) setScoringResumesAt(std::nullopt);
}

// Returns the sentence of a refusal, which is also put in lastError_. The result is nullopt both
// when a run started and when the user was sent to setup, so a caller cannot take nullopt as proof
// of a run.
std::optional<std::string> AppModel::startRun(ScrapeService& service, AgentEngine engine, const std::string& model,
                                              bool isFirst) {
  auto refuse = [this](std::string sentence) {
    setLastError(sentence);
    return std::optional<std::string>(std::move(sentence));
  };
  // Asked before isBusy(), which is also true outside the running lifecycle and would give the
  // busy sentence for a quit.
  if (runCoordinator_->lifecycle() != RunCoordinator::Lifecycle::running) {
    return refuse(RunCoordinator::Fault(RunCoordinator::Fault::Kind::shuttingDown).what());
  }
  if (isBusy()) return refuse(RunCoordinator::Fault(RunCoordinator::Fault::Kind::busy).what());
  SetupProgress::Facts facts;
  try {
    facts = readSetupFacts();
  } catch (const std::exception& error) {
    return refuse(error.what());
  }
  if (isSetupComplete() && facts.hasProfile && facts.hasAgent && facts.hasRunnableSearch) {
    try {
      service.start(request(RunCoordinator::Kind::daily, engine, model, isFirst, ScrapeService::standardWithinDays,
                            ScrapeService::standardLimit),
                    RunCoordinator::Admission::exclusive);
    } catch (const std::exception& error) {
      return refuse(error.what());
    }
    // Assigned for later runs too, so starting one hides a progress view still marked as showing.
    setShowingProgress(isFirst);
    return std::nullopt;
  }
  // All facts can hold while setup was never marked complete. Nothing is then unfinished, and the
  // search step is the fallback.
  setSetupStep(SetupProgress::firstUnfinished(facts).value_or(SetupStep::search));
  setShowingSetup(true);
  return std::nullopt;
}

// Works like a forced backlog pass, but with the caller's day range and limit: a failed start is
// reported, and the pause is lifted only after a start that succeeded.
void AppModel::rescoreOutdated(std::int64_t withinDays, std::int64_t limit) {
  if (!isSetupComplete()) return;
  auto engine = AgentEngine::active();
  ScrapeService service(*this, liveClients());
  try {
    service.start(request(RunCoordinator::Kind::rescore, engine, engine.storedModel(), false, withinDays, limit),
                  RunCoordinator::Admission::exclusive);
  } catch (const std::exception& error) {
    setLastError(error.what());
    return;
  }
  setScoringResumesAt(std::nullopt);
}

void AppModel::stopRun() {
  if (auto active = runCoordinator_->active()) runCoordinator_->stop(active);
}

// Closes the run records that have no finish time, then clears the failure notes that are no
// longer needed. The notes go last, after the save, because until then they may be the only place
// where a failure's sentence is kept.
void AppModel::recoverInterruptedRuns() {
  if (runCoordinator_->lifecycle() != RunCoordinator::Lifecycle::running) return;
  auto& context = mainContext();
  std::vector<std::shared_ptr<ScrapeRun>> unfinished;
  try {
    unfinished = context.fetch(FetchDescriptor<ScrapeRun>({Attribute("finishedAt").isNull()}));
  } catch (...) {
    return;
  }
  // The running operation's record is open because it runs, not because it was cut off.
  const auto active = runCoordinator_->active();
  const std::optional<UUID> running = active ? active->runID : std::nullopt;
  // Without a running ID nothing is erased, and every unfinished record is treated as interrupted.
  std::erase_if(unfinished, [&running](const std::shared_ptr<ScrapeRun>& run) { return running && run->uuid() == *running; });
  // The sentences of failures whose record could not be saved at the time.
  const auto kept = RunFailureNotes::all();
  // Ids of notes that may be forgotten. They are only collected here; forgetting waits for the
  // save.
  std::set<std::string> written;
  for (const auto& run : unfinished) {
    run->setFinishedAt(instant::now());
    const auto note = kept.find(run->uuid().string());
    std::string line = interruptedRunText;
    if (note != kept.end()) {
      line = note->second;
      written.insert(note->first);
    }
    // Earlier text is kept and the new line goes below it: "A" and "B" become "A\nB", while an
    // empty text becomes just "B", without a leading line break.
    auto text = run->errorText();
    run->setErrorText(text.empty() ? line : text + "\n" + line);
  }
  try {
    context.save();
  } catch (...) {
    // Leaves before any note is forgotten, so a later recovery can still use them.
    return;
  }
  // Notes of runs with no open record left (finished since, or never stored) go too.
  for (const auto& note : kept) {
    const std::string& run = note.first;
    const bool open = std::any_of(unfinished.begin(), unfinished.end(),
                                  [&run](const auto& record) { return record->uuid().string() == run; });
    // The running run was taken out of the unfinished list above and would look closed here, so
    // its note is spared explicitly.
    if (!open && !(running && running->string() == run)) written.insert(run);
  }
  if (!written.empty()) RunFailureNotes::forget(written);
}

void AppModel::refreshInstalledEngines() {
  // Builds a new set instead of adding to the old one, so an agent that has been uninstalled drops
  // out.
  AgentEngineSet found;
  for (const auto& engine : AgentEngine::allCases()) {
    if (Shell::resolve(engine.executable())) found.insert(engine);
  }
  setInstalledEngines(std::move(found));
}

namespace {

// The agent test on `worker`, stopped through `stop`.
QCoro::Task<AgentStatus> testAgentOn(SerialExecutor& worker, AgentEngine engine, std::string model,
                                     std::stop_token stop) {
  // The job owns copies of its arguments, because it runs through the worker while this coroutine
  // is suspended.
  auto job = [engine, model, stop] { return AgentProbe::test(engine, model, stop); };
  AgentStatus status = co_await onExecutor(worker, job);
  co_return status;
}

}  // namespace

// Tests the active agent only when that can tell something new: it must be installed, and its
// present configuration must not have passed already. With an overridden store or a readiness
// override no test is made at all.
QCoro::Task<> AppModel::verifyActiveAgentIfNeeded() {
  if (isStoreOverridden()) co_return;
  if (agentReadyOverride_) co_return;
  if (installedEngines_.empty()) refreshInstalledEngines();
  auto engine = AgentEngine::active();
  if (!installedEngines_.contains(engine)) co_return;
  if (hasSelectedAgent()) co_return;
  auto model = engine.storedModel();
  const auto stop = agentCheckStop_.get_token();
  if (stop.stop_requested()) co_return;
  // Taken before the wait, so the answer can be tied to the settings the test began with. If the
  // model changes from "a" to "b" meanwhile, the two fingerprints differ and the answer is
  // dropped.
  const std::string testedConfiguration = configuration(engine);
  if (!agentTester_) {
    if (!probeExecutor_) probeExecutor_ = std::make_unique<SerialExecutor>("korvani.agent-check");
    // The tester keeps this raw pointer, so the executor must not be replaced or destroyed while
    // the tester can still be called.
    SerialExecutor* worker = probeExecutor_.get();
    agentTester_ = [worker](AgentEngine tested, std::string testedModel, std::stop_token testStop) {
      return testAgentOn(*worker, tested, std::move(testedModel), std::move(testStop));
    };
  }
  // A local copy stays alive in the coroutine across the wait, even if the member is assigned
  // again meanwhile.
  auto tester = agentTester_;
  auto pending = tester(engine, model, stop);
  AgentStatus status = AgentStatus::unknown();
  try {
    // Only a cancellation is absorbed here; other exceptions go on to whoever awaits this task.
    status = co_await pending;
  } catch (const CancellationError&) {
    // Stopped by the quit: nothing learned, nothing recorded.
    co_return;
  }
  bool ready = status.kind() == AgentStatus::Kind::ready;
  // Settings changed during the test: its answer is about a configuration no longer in use.
  if (configuration(engine) != testedConfiguration) co_return;
  recordAgentTest(engine, testedConfiguration, status);
  if (!ready) setLastError(engine.displayName() + ": " + status.summary());
}

std::shared_ptr<Profile> AppModel::profile() {
  // While quitting, nothing new may reach the store: hand out a profile that is never saved.
  if (runCoordinator_->lifecycle() != RunCoordinator::Lifecycle::running) return std::make_shared<Profile>();
  auto& context = mainContext();
  // A failed read is passed on: a profile made for it would be saved beside the user's own
  // once the store reads again, and the first of the two is not always theirs.
  auto profiles = context.fetch<Profile>();
  if (!profiles.empty()) return profiles.front();
  auto profile = std::make_shared<Profile>();
  // Inserted without a save, so the new profile is pending until the context is next saved.
  context.insert(profile);
  return profile;
}

// Turns a failed read into text instead of throwing. A null profile with no failure means there is
// none yet; a null profile with a failure means the store could not tell.
AppModel::ProfileRead AppModel::readProfile() {
  ProfileRead read;
  try {
    auto profiles = mainContext().fetch<Profile>();
    if (!profiles.empty()) read.profile = profiles.front();
  } catch (const std::exception& error) {
    read.failure = error.what();
  } catch (...) {
    read.failure = "The store could not be read.";
  }
  return read;
}

// Drops that distinction: null covers both no profile and a failed read.
std::shared_ptr<Profile> AppModel::profileIfAny() { return readProfile().profile; }

// Does not pass on a failed read: searches or a profile that cannot be read count as missing.
// Where that would mislead the user, readSetupFacts is used.
SetupProgress::Facts AppModel::setupFacts() {
  std::vector<std::shared_ptr<SearchQuery>> searches;
  try {
    searches = mainContext().fetch<SearchQuery>();
  } catch (...) {
  }
  return factsOf(searches, profileIfAny());
}

// Lets a failed fetch throw, which addSearch and startRun turn into a refusal instead of sending
// the user to setup.
SetupProgress::Facts AppModel::readSetupFacts() {
  const auto searches = mainContext().fetch<SearchQuery>();
  const auto profiles = mainContext().fetch<Profile>();
  return factsOf(searches, profiles.empty() ? nullptr : profiles.front());
}

SetupProgress::Facts AppModel::factsOf(const std::vector<std::shared_ptr<SearchQuery>>& searches,
                                      const std::shared_ptr<Profile>& profile) {
  // Repeated for as long as no agent is known, so one installed later is found at the next reading
  // of the facts. Once the set has an entry, this line no longer refreshes it.
  if (installedEngines_.empty()) refreshInstalledEngines();
  SetupProgress::Facts facts;
  facts.hasAgent = hasSelectedAgent();
  facts.hasProfile = profile && profile->hasSourceProfile() && pendingProfileDocuments_.empty();
  // One search that is both enabled and has terms is enough. A disabled search with terms does not
  // count, and an empty list gives false.
  facts.hasRunnableSearch = std::any_of(searches.begin(), searches.end(), [](const std::shared_ptr<SearchQuery>& s) {
    return s->isEnabled() && !s->terms().empty();
  });
  return facts;
}

bool AppModel::hasSelectedAgent() const {
  if (agentReadyOverride_) return *agentReadyOverride_;
  auto engine = AgentEngine::active();
  if (!installedEngines_.contains(engine)) return false;
  // Compared afresh at each call, so a changed path or model makes the agent unverified without
  // anyone clearing the stored text.
  return verifiedAgentConfiguration_ == configuration(engine);
}

// True when a lookup has been made, the active agent was not found, and the last passed test was
// of that agent. The bar in the compared prefix ends the agent's name, so an agent called "ab"
// does not match a fingerprint starting with "abc|".
bool AppModel::isVerifiedAgentMissing() const {
  if (agentReadyOverride_ || !enginesLookedUp_) return false;
  const auto engine = AgentEngine::active();
  if (installedEngines_.contains(engine)) return false;
  // Any passed test of this engine, whatever path or model it was made with.
  return verifiedAgentConfiguration_.starts_with(engine.rawValue() + "|");
}

// A failed test stores an empty text. That can never equal a fingerprint, which contains at least
// its two bars, so the agent then counts as unverified. Results for an agent that is not the
// active one are ignored.
void AppModel::recordAgentTest(AgentEngine engine, bool ready) {
  if (engine != AgentEngine::active()) return;
  setVerifiedAgentConfiguration(ready ? configuration(engine) : std::string());
  // With an overridden store the result holds for this process only.
  if (!isStoreOverridden()) {
    defaults().set(verifiedConfigurationKey, UserDefaults::Value(verifiedAgentConfiguration_));
  }
}

// Accepts a result only if the configuration tested is still the present one, then leaves the
// check for the active agent to the overload above.
void AppModel::recordAgentTest(AgentEngine engine, const std::string& tested, bool ready) {
  if (tested != configuration(engine)) return;
  recordAgentTest(engine, ready);
}

void AppModel::recordAgentTest(AgentEngine engine, const std::string& tested, const AgentStatus& status) {
  // The overload called below checks the active agent as well, but returns silently. Without this
  // line, a result it ignored would still be kept in lastAgentTest_ and announced.
  if (engine != AgentEngine::active() || tested != configuration(engine)) return;
  const bool ready = status.kind() == AgentStatus::Kind::ready;
  recordAgentTest(engine, ready);
  // Set after the fingerprint and before the signal, so a slot of agentTestRecorded finds both up
  // to date.
  lastAgentTest_ = AgentTestResult{engine, tested, ready, status.summary()};
  emit agentTestRecorded();
}

// Marks setup as complete and starts the first daily run. If a fact is missing or something is
// running, it returns with nothing changed and can be called again.
void AppModel::finishSetup() {
  auto facts = setupFacts();
  if (!facts.hasAgent || !facts.hasProfile || !facts.hasRunnableSearch || isBusy()) return;
  // Has to come before startRun, which asks isSetupComplete() and would otherwise open the setup
  // sheet again.
  defaults().set(setupCompleteKey, true);
  setShowingSetup(false);
  // Stays true when the jobs cannot be counted, so the run is then treated as a first one and
  // shows its progress.
  bool isFirst = true;
  try {
    isFirst = mainContext().fetchCount<Job>() == 0;
  } catch (...) {
  }
  auto engine = AgentEngine::active();
  ScrapeService service(*this, liveClients());
  // The returned sentence can be dropped, because startRun has already put it in lastError_.
  startRun(service, engine, engine.storedModel(), isFirst);
}

// Builds the fingerprint as agent, path and model joined by bars. Agent "x" at "/opt/x" with model
// "m" gives "x|/opt/x|m"; once that file is no longer executable it gives "x||m", and the earlier
// test stops matching.
std::string AppModel::configuration(AgentEngine engine) {
  // A stored path whose program is gone (a moved home folder, an uninstall) is not what runs:
  // the agent is then looked up by name, so a test passed with the old program no longer
  // counts for it.
  std::string path = engine.storedPath();
  if (!path.empty() && !agenttext::isExecutableFile(path)) path.clear();
  return engine.rawValue() + "|" + path + "|" + engine.storedModel();
}

}  // namespace korvani

#include "Korvani/Services/MCP/MCPAppSource.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QThread>

#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/RunHost.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/MCP/MCPMatchViews.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Services/Runs/SearchPortals.h"
#include "KorvaniKit/MCP/SetupProgress.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Places/NameFolding.h"

namespace korvani {

namespace {

using Kind = RunCoordinator::Kind;

bool onMainThread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

std::string phaseWord(ScrapeProgressState::PhaseState state) {
  switch (state) {
    case ScrapeProgressState::PhaseState::pending: return "pending";
    case ScrapeProgressState::PhaseState::active: return "active";
    case ScrapeProgressState::PhaseState::done: return "done";
    case ScrapeProgressState::PhaseState::failed: return "failed";
  }
  return "pending";
}

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};

}  // namespace

// ---- construction and draining ----

std::shared_ptr<MCPAppSource> MCPAppSource::make(RunHost& model, ScrapeClients clients,
                                                std::shared_ptr<AddressSearch> places) {
  if (!places) places = GazetteerSearch::shared();
  return std::make_shared<MCPAppSource>(Private{}, model, std::move(clients), std::move(places));
}

MCPAppSource::MCPAppSource(Private, RunHost& model, ScrapeClients clients, std::shared_ptr<AddressSearch> places)
    : model_(model),
      clients_(std::move(clients)),
      places_(std::move(places)),
      builder_(std::make_unique<SerialExecutor>("korvani.mcp-reader")) {
  // The reader store is built off the main thread; reads wait for it on the main thread.
  auto reader = reader_;
  auto container = model_.container();
  onExecutorThen(
      *builder_, mainExecutor(), [container] { return std::make_shared<MCPMatchViews>(container); },
      [reader](std::optional<std::shared_ptr<MCPMatchViews>> store, std::exception_ptr error) {
        if (error) {
          reader->reject(error);
        } else {
          reader->resolve(*store);
        }
      });
}

// The builder finishes its job before it goes; the reader store goes with the last
// reference to it.
MCPAppSource::~MCPAppSource() = default;

void MCPAppSource::drainRequests(std::function<void()> done) {
  auto self = shared_from_this();
  auto drain = [self, done = std::move(done)] {
    if (self->requestCount_ == 0) {
      done();
    } else {
      self->drainWaiters_.push_back(done);
    }
  };
  if (onMainThread()) {
    drain();
  } else {
    postToMain(std::move(drain));
  }
}

QCoro::Task<> MCPAppSource::drainRequests() {
  if (requestCount_ == 0) co_return;
  auto drained = std::make_shared<detail::Eventual<detail::Done>>();
  drainWaiters_.push_back([drained] { drained->resolve(detail::Done{}); });
  co_await drained->wait();
}

void MCPAppSource::requireRunning() const {
  if (model_.runCoordinator().lifecycle() != RunCoordinator::Lifecycle::running) throw MCPFault::shuttingDown();
}

void MCPAppSource::beginRequest() { ++requestCount_; }

void MCPAppSource::endRequest() {
  if (requestCount_ > 0) --requestCount_;
  if (requestCount_ != 0 || drainWaiters_.empty()) return;
  auto waiters = std::move(drainWaiters_);
  drainWaiters_.clear();
  for (auto& waiter : waiters) waiter();
}

// ---- the counted bracket ----

template <typename T, typename Work>
void MCPAppSource::serve(Reply<T> reply, Work work) {
  postToMain([self = shared_from_this(), reply = std::move(reply), work = std::move(work)]() mutable {
    // The task runs on by itself; its frame keeps `self` until the answer is given.
    self->answer<T>(self, std::move(reply), std::move(work));
  });
}

template <typename T, typename Work>
QCoro::Task<> MCPAppSource::answer(std::shared_ptr<MCPAppSource> self, Reply<T> reply, Work work) {
  try {
    requireRunning();
  } catch (...) {
    reply(MCPOutcome<T>::failure(std::current_exception()));
    co_return;
  }

  beginRequest();
  std::optional<MCPOutcome<T>> outcome;
  try {
    using Result = std::invoke_result_t<Work&, MCPAppSource&>;
    if constexpr (IsTask<Result>::value) {
      auto pending = work(*this);
      T value = co_await pending;
      outcome.emplace(std::move(value));
    } else {
      outcome.emplace(work(*this));
    }
  } catch (...) {
    outcome.emplace(MCPOutcome<T>::failure(std::current_exception()));
  }
  try {
    reply(std::move(*outcome));
  } catch (...) {
    // A reply that throws must not keep the quit sequence waiting for this request.
  }
  endRequest();
  self.reset();
}

// ---- setup ----

// Neither counted nor refused while quitting. A store that cannot be read is that error,
// never a store where nothing is set up.
void MCPAppSource::setupFacts(Reply<SetupProgress::Facts> reply) {
  postToMain([self = shared_from_this(), reply = std::move(reply)] {
    std::optional<MCPOutcome<SetupProgress::Facts>> outcome;
    try {
      outcome.emplace(self->model_.readSetupFacts());
    } catch (...) {
      outcome.emplace(MCPOutcome<SetupProgress::Facts>::failure(std::current_exception()));
    }
    reply(std::move(*outcome));
  });
}

void MCPAppSource::requireSetUp() {
  if (const auto step = SetupProgress::firstUnfinished(model_.readSetupFacts())) {
    throw MCPFault::notSetUp(std::string(SetupProgress::blocker(*step)));
  }
}

// ---- matches ----

QCoro::Task<std::shared_ptr<MCPMatchViews>> MCPAppSource::readerStore() {
  auto reader = reader_;
  co_return co_await reader->wait();
}

QCoro::Task<std::vector<MCPMatchSummary>> MCPAppSource::listMatchesWork(MatchFilter filter, std::int64_t limit) {
  auto pendingStore = readerStore();
  auto store = co_await pendingStore;
  auto pending = mcpMatches(*store, std::move(filter), limit);
  co_return co_await pending;
}

QCoro::Task<MCPMatchDetail> MCPAppSource::matchWork(std::string key) {
  auto pendingStore = readerStore();
  auto store = co_await pendingStore;
  auto pending = mcpMatch(*store, std::move(key));
  co_return co_await pending;
}

void MCPAppSource::listMatches(MatchFilter filter, std::int64_t limit, Reply<std::vector<MCPMatchSummary>> reply) {
  serve<std::vector<MCPMatchSummary>>(std::move(reply), [filter = std::move(filter), limit](MCPAppSource& source) {
    return source.listMatchesWork(filter, limit);
  });
}

void MCPAppSource::match(std::string key, Reply<MCPMatchDetail> reply) {
  serve<MCPMatchDetail>(std::move(reply),
                        [key = std::move(key)](MCPAppSource& source) { return source.matchWork(key); });
}

// ---- searches ----

// A failed read is passed on: taken for a missing search, it would have a client tell its
// user the search is gone, or make it again.
std::shared_ptr<SearchQuery> MCPAppSource::searchQuery(const UUID& uuid) {
  auto found = model_.mainContext().fetch<SearchQuery>(
      FetchDescriptor<SearchQuery>({Attribute("uuid") == StoreValue(uuid)}, {}, 1));
  return found.empty() ? nullptr : found.front();
}

MCPSearch MCPAppSource::search(const SearchQuery& query) {
  MCPSearch s;
  s.uuid = query.uuid();
  s.title = query.title();
  s.terms = query.terms();
  for (const auto& place : query.searchPlaces()) {
    // Without coordinates there is no spot to measure a radius from: say so beside it.
    const bool byName = !place.latitude || !place.longitude;
    s.places.push_back(MCPPlace{place.name, place.radiusKm, byName ? std::optional<std::string>(byNameNote)
                                                                    : std::nullopt});
  }
  s.maxAgeDays = query.maxAgeDays();
  s.portals = query.portals();
  s.isEnabled = query.isEnabled();
  s.resultLimit = query.resultLimit();
  s.createdAt = query.createdAt();
  return s;
}

void MCPAppSource::apply(const MCPSearchDraft& draft, const std::optional<std::vector<SearchPlace>>& places,
                         SearchQuery& query) {
  if (draft.title) query.setTitle(*draft.title);
  if (draft.terms) query.setTerms(*draft.terms);
  if (draft.maxAgeDays) query.setMaxAgeDays(*draft.maxAgeDays);
  if (draft.portals) query.setPortals(*draft.portals);
  if (draft.isEnabled) query.setIsEnabled(*draft.isEnabled);
  if (draft.resultLimit) query.setResultLimit(*draft.resultLimit);
  if (places) query.setPlaces(*places);
}

QCoro::Task<std::optional<SearchPlace>> MCPAppSource::cityNamed(std::string name) {
  std::vector<MapItem> items;
  if (auto ready = places_->searchNow(name)) {
    items = std::move(*ready);
  } else {
    auto answer = std::make_shared<detail::Eventual<std::vector<MapItem>>>();
    places_->start(name, [answer](std::vector<MapItem> found, std::exception_ptr error) {
      postToMain([answer, found = std::move(found), error]() mutable {
        // A table that cannot be read knows no city: the name stays as it was sent.
        answer->resolve(error ? std::vector<MapItem>{} : std::move(found));
      });
    });
    items = co_await answer->wait();
  }
  co_return CityLookup::meantCity(items, name);
}

QCoro::Task<std::vector<SearchPlace>> MCPAppSource::placesFor(std::vector<MCPPlace> sent,
                                                             std::vector<SearchPlace> held) {
  // A client adds a place by sending the list it read with one more: the places it sends
  // back are the ones the user picked, and keep what the picking gave them.
  std::vector<bool> taken(held.size(), false);
  std::vector<SearchPlace> out;
  out.reserve(sent.size());
  for (const auto& place : sent) {
    const std::string folded = NameFolding::fold(place.name);
    std::optional<SearchPlace> made;
    for (std::size_t i = 0; i < held.size() && !made; ++i) {
      if (taken[i] || NameFolding::fold(held[i].name) != folded) continue;
      taken[i] = true;
      made = held[i];
    }
    if (!made) {
      auto pending = cityNamed(place.name);
      made = co_await pending;
      if (!made) made = SearchPlace{UUID(), place.name, std::nullopt, std::nullopt, 0};
    }
    made->radiusKm = place.radiusKm;
    out.push_back(std::move(*made));
  }
  co_return out;
}

std::vector<MCPSearch> MCPAppSource::searches() {
  // A failed read is an error, never an empty list.
  const auto queries = model_.mainContext().fetch<SearchQuery>();
  std::vector<MCPSearch> out;
  out.reserve(queries.size());
  for (const auto& query : queries) out.push_back(search(*query));
  return out;
}

// Saves one change of an MCP client so that what the client is told is what the store
// holds: on a failed save the change is taken back at once, never left pending for the
// next autosave (a client that retries would get it twice). Changes the user made before
// are saved first, on their own, so taking ours back touches nothing of theirs; when that
// save fails, ours is not made at all.
void MCPAppSource::saveAlone(const std::function<void(ModelContext&)>& change) {
  auto& context = model_.mainContext();
  if (context.hasChanges()) context.save();
  change(context);
  try {
    context.save();
  } catch (...) {
    context.rollback();
    throw;
  }
}

std::vector<std::string> MCPAppSource::installedPortals() const {
  std::vector<std::string> names;
  for (const auto& portal : clients_.environment.discover()) names.push_back(portal.name);
  return names;
}

std::vector<std::string> MCPAppSource::portalFolders(const std::vector<std::string>& sent) const {
  const auto installed = installedPortals();
  std::vector<std::string> folders;
  for (const auto& name : sent) {
    const auto folder = SearchPortals::folderNamed(name, installed);
    if (!folder) {
      throw MCPFault::badArgument("No installed portal is named \u201c" + name + "\u201d. The installed portals are " +
                                  SearchPortals::listed(installed) +
                                  "; send a folder name or a display name, or [] for every portal.");
    }
    if (std::find(folders.begin(), folders.end(), *folder) == folders.end()) folders.push_back(*folder);
  }
  return folders;
}

QCoro::Task<MCPSearch> MCPAppSource::created(MCPSearchDraft draft) {
  // A portal name the runs do not know would leave the search never searched.
  if (draft.portals) draft.portals = portalFolders(*draft.portals);
  std::optional<std::vector<SearchPlace>> places;
  if (draft.places) {
    auto pending = placesFor(*draft.places, {});
    places = co_await pending;
    // The look-up may have waited for the city table: no write once quitting has begun.
    requireRunning();
  }
  auto query = std::make_shared<SearchQuery>(std::string(), std::vector<std::string>{}, std::string());
  apply(draft, places, *query);
  saveAlone([&](ModelContext& context) { context.insert(query); });
  co_return search(*query);
}

QCoro::Task<MCPSearch> MCPAppSource::updated(UUID uuid, MCPSearchDraft draft) {
  auto query = searchQuery(uuid);
  if (!query) throw MCPFault::noSuchSearch(uuid);
  if (draft.portals) draft.portals = portalFolders(*draft.portals);
  std::optional<std::vector<SearchPlace>> places;
  if (draft.places) {
    auto pending = placesFor(*draft.places, query->places());
    places = co_await pending;
    requireRunning();
    // The user may have changed or deleted the search meanwhile.
    query = searchQuery(uuid);
    if (!query) throw MCPFault::noSuchSearch(uuid);
  }
  saveAlone([&](ModelContext&) { apply(draft, places, *query); });
  co_return search(*query);
}

void MCPAppSource::deleted(const UUID& uuid) {
  auto query = searchQuery(uuid);
  if (!query) throw MCPFault::noSuchSearch(uuid);
  saveAlone([&](ModelContext& context) { context.deleteModel(query); });
}

void MCPAppSource::listSearches(Reply<std::vector<MCPSearch>> reply) {
  serve<std::vector<MCPSearch>>(std::move(reply), [](MCPAppSource& source) { return source.searches(); });
}

void MCPAppSource::createSearch(MCPSearchDraft draft, Reply<MCPSearch> reply) {
  serve<MCPSearch>(std::move(reply),
                   [draft = std::move(draft)](MCPAppSource& source) { return source.created(draft); });
}

void MCPAppSource::updateSearch(UUID uuid, MCPSearchDraft draft, Reply<MCPSearch> reply) {
  serve<MCPSearch>(std::move(reply), [uuid, draft = std::move(draft)](MCPAppSource& source) {
    return source.updated(uuid, draft);
  });
}

void MCPAppSource::deleteSearch(UUID uuid, Reply<std::monostate> reply) {
  serve<std::monostate>(std::move(reply), [uuid](MCPAppSource& source) {
    source.deleted(uuid);
    return std::monostate{};
  });
}

// ---- runs ----

RunCoordinator::Request MCPAppSource::runRequest(Kind kind, std::int64_t withinDays, std::int64_t limit) const {
  const AgentEngine engine = AgentEngine::active();
  RunCoordinator::Request request;
  request.kind = kind;
  request.engine = engine;
  request.model = engine.storedModel();
  request.isFirstRun = false;
  request.withinDays = withinDays;
  request.limit = limit;
  request.jobID = std::nullopt;
  request.clients = clients_;
  return request;
}

QCoro::Task<RunCoordinator::StartResult> MCPAppSource::startMCP(RunCoordinator::Request request,
                                                                std::string notDone, std::string_view tool) {
  request.clients = clients_;
  auto& coordinator = model_.runCoordinator();
  RunCoordinator::StartResult started;
  const RunCoordinator::Request asked = request;
  try {
    // Joins only an operation that covers the request.
    started = coordinator.start(std::move(request), RunCoordinator::Admission::join);
  } catch (const RunCoordinator::Fault& fault) {
    if (fault.kind() != RunCoordinator::Fault::Kind::busy) throw MCPFault::shuttingDown();
    if (const auto running = coordinator.active()) {
      // Work of the asked kind that began before what it was asked on was saved as it is now.
      std::string reason;
      if (running->doesAskedWork(asked)) {
        reason = asked.kind == Kind::rescore ? "which scores against the profile as it was before its last change"
                 : asked.searchID            ? "which began before that search was saved as it is now"
                                             : "which began before the enabled searches were saved as they are now";
      }
      throw busyWith(*running, reason, notDone, tool);
    }
    throw MCPFault::busy();
  }

  auto handle = started.handle;
  std::optional<std::string> startupFailure;
  try {
    co_await coordinator.awaitStarted(*handle);
  } catch (const std::exception& error) {
    startupFailure = error.what();
  }
  if (startupFailure) throw MCPFault::startupFailed(*startupFailure);
  co_return started;
}

MCPFault MCPAppSource::busyWith(const RunCoordinator::Handle& running, const std::string& reason,
                                const std::string& notDone, std::string_view tool) {
  std::string what;
  switch (running.kind) {
    case Kind::daily:
      what = "today's run of every enabled search";
      break;
    case Kind::search: {
      const auto query = running.searchID ? searchQuery(*running.searchID) : nullptr;
      what = query ? "a run of the search \u201c" + query->title() + "\u201d" : std::string("a run of one search");
      break;
    }
    case Kind::backlog:
      what = "scoring the postings that wait for a score";
      break;
    case Kind::rescore:
      what = "a rescore of up to " + std::to_string(running.limit) + " outdated matches" +
             (running.withinDays >= 1 ? " first seen in the last " + std::to_string(running.withinDays) + " days"
                                      : std::string(" of any age"));
      break;
    case Kind::single:
      what = "scoring one posting";
      break;
    case Kind::profile:
      what = "building your profile";
      break;
  }
  if (!reason.empty()) what += ", " + reason;
  std::string sentence = "Korvani is busy with " + what + ", so " + notDone + ". Call " + std::string(tool) +
                         " again once it has finished";
  // Until it has started, an operation may still find nothing to do and keep no run record.
  if (running.isStartupKnown() && !running.startupError() && running.runID) {
    sentence += "; get_run with id " + running.runID->string() + " shows when";
  }
  return MCPFault::busy(sentence + ".");
}

void MCPAppSource::requireSearchable(const SearchQuery& query) const {
  // A run would end at once and read as one that found nothing.
  if (!query.isEnabled()) throw MCPFault::badArgument(ScrapeWorker::oneSearchOffText);
  if (!SearchInput(query).hasTerm()) throw MCPFault::badArgument(noTermsText);
  const auto installed = installedPortals();
  if (!query.portals().empty() && SearchPortals::searchedBy(query.portals(), installed).empty()) {
    throw MCPFault::badArgument("The search asked for names no installed portal (" +
                                SearchPortals::quoted(query.portals()) +
                                "), so nothing was run. The installed portals are " + SearchPortals::listed(installed) +
                                "; give it one of them with update_search, or [] for every portal.");
  }
}

QCoro::Task<MCPRunStatus> MCPAppSource::runSearchWork(std::optional<UUID> uuid) {
  if (!model_.runCoordinator().active()) requireSetUp();
  // Checked also while a run goes: no run covers a search that does not exist.
  std::shared_ptr<SearchQuery> asked;
  if (uuid) {
    asked = searchQuery(*uuid);
    if (!asked) throw MCPFault::noSuchSearch(*uuid);
    requireSearchable(*asked);
  }
  // A new run covers the named search alone; a run already going is joined only when it runs
  // that search too, as it is saved now (or every search enabled now).
  auto request = runRequest(uuid ? Kind::search : Kind::daily, 7, 50);
  request.searchID = uuid;
  if (asked) {
    request.searches.emplace_back(*asked);
  } else {
    for (const auto& search : model_.mainContext().fetch<SearchQuery>()) {
      if (search->isEnabled()) request.searches.emplace_back(*search);
    }
  }
  auto pending = startMCP(std::move(request),
                          asked ? "the search \u201c" + asked->title() + "\u201d was not run" : "no search was run",
                          "run_search");
  const RunCoordinator::StartResult started = co_await pending;
  if (!started.handle->runID) throw MCPFault::busy();
  auto status = countedRun(*started.handle->runID);
  status.wasAlreadyRunning = started.joined;
  co_return status;
}

QCoro::Task<MCPRescoreStatus> MCPAppSource::rescoreWork(std::int64_t withinDays, std::int64_t limit) {
  if (!model_.runCoordinator().active()) requireSetUp();
  auto request = runRequest(Kind::rescore, withinDays, limit);
  // Only a rescore over the same window, against the profile as it is now, answers this one:
  // anything else selected nothing, or scores against a profile that has changed since.
  const auto profiles = model_.mainContext().fetch<Profile>();
  if (!profiles.empty()) request.profileFingerprint = ScoreProvenance::fingerprint(profiles.front()->promptSummary());
  auto pending = startMCP(std::move(request), "nothing was rescored", "rescore_matches");
  const RunCoordinator::StartResult started = co_await pending;

  MCPRescoreStatus result;
  if (!started.handle->runID) {
    result.selected = 0;
    result.note = nothingToRescoreNote;
    co_return result;
  }
  auto status = countedRun(*started.handle->runID);
  status.wasAlreadyRunning = started.joined;
  // A rescore joined is the same rescore: what it selected is the answer.
  result.selected = started.handle->selected;
  result.run = std::move(status);
  co_return result;
}

MCPRunStatus MCPAppSource::countedRun(const UUID& id) {
  requireRunning();
  beginRequest();
  struct End {
    MCPAppSource& source;
    ~End() { source.endRequest(); }
  } end{*this};
  return runStatus(id);
}

MCPRunStatus MCPAppSource::runStatus(const UUID& id) {
  // A context of its own, not the main one: the run as its worker last saved it. A failed
  // read is passed on, not taken for a missing run.
  ModelContext context(*model_.container());
  auto records = context.fetch<ScrapeRun>(FetchDescriptor<ScrapeRun>({Attribute("uuid") == StoreValue(id)}, {}, 1));
  if (records.empty()) throw MCPFault::noSuchRun(id);
  return status(*records.front(), false);
}

MCPRunStatus MCPAppSource::status(const ScrapeRun& record, bool wasAlreadyRunning) const {
  MCPRunStatus s;
  s.id = record.uuid();
  s.isFinished = record.finishedAt().has_value();
  s.wasAlreadyRunning = wasAlreadyRunning;
  s.startedAt = record.startedAt();
  s.finishedAt = record.finishedAt();
  s.found = record.found();
  s.stored = record.stored();
  s.scored = record.scored();
  s.strongFits = std::nullopt;
  s.portalTrouble = record.healthLines();
  // One line a failure; the record keeps them joined by line feeds.
  std::string line;
  for (const char c : record.errorText() + '\n') {
    if (c != '\n') {
      line += c;
    } else if (!line.empty()) {
      s.errors.push_back(std::exchange(line, std::string()));
    }
  }

  const auto& active = model_.runCoordinator().active();
  const auto& progress = model_.run();
  if (!s.isFinished && active && active->runID == record.uuid() && progress) {
    for (const auto& phase : progress->state().phases) {
      s.phases.push_back(MCPRunStatus::Phase{phase.id, phase.title, phaseWord(phase.state), phase.fraction, phase.eta});
    }
  }
  return s;
}

void MCPAppSource::runSearch(std::optional<UUID> uuid, Reply<MCPRunStatus> reply) {
  serve<MCPRunStatus>(std::move(reply), [uuid](MCPAppSource& source) { return source.runSearchWork(uuid); });
}

void MCPAppSource::run(UUID id, Reply<MCPRunStatus> reply) {
  serve<MCPRunStatus>(std::move(reply), [id](MCPAppSource& source) { return source.runStatus(id); });
}

void MCPAppSource::rescoreOutdated(std::int64_t withinDays, std::int64_t limit, Reply<MCPRescoreStatus> reply) {
  serve<MCPRescoreStatus>(std::move(reply), [withinDays, limit](MCPAppSource& source) {
    return source.rescoreWork(withinDays, limit);
  });
}

// ---- profile ----

std::shared_ptr<Profile> MCPAppSource::requireProfile() {
  // Read here rather than through the app state, which takes a failed read for no profile.
  const auto profiles = model_.mainContext().fetch<Profile>();
  if (profiles.empty()) throw MCPFault::notSetUp(std::string(SetupProgress::blocker(SetupProgress::Step::cv)));
  return profiles.front();
}

ProfileDraft MCPAppSource::patchedProfile(const MCPProfilePatch& patch) {
  auto profile = requireProfile();
  saveAlone([&](ModelContext&) {
    // A list the patch does not send keeps its stored lines exactly: through the draft,
    // apply() would write them again in its own form (and derive the titles from the roles).
    using Lines = std::vector<std::string>;
    struct Kept {
      bool sent;
      Lines lines;
      void (Profile::*set)(Lines);
    };
    const Kept kept[] = {
        {patch.languages.has_value(), profile->languages(), &Profile::setLanguages},
        {patch.primarySkills.has_value(), profile->primarySkills(), &Profile::setPrimarySkills},
        {patch.secondarySkills.has_value(), profile->secondarySkills(), &Profile::setSecondarySkills},
        {patch.experience.has_value(), profile->experienceLines(), &Profile::setExperienceLines},
        {patch.education.has_value(), profile->educationLines(), &Profile::setEducationLines},
        {patch.certifications.has_value(), profile->certifications(), &Profile::setCertifications},
        {patch.careerGoals.has_value(), profile->careerGoals(), &Profile::setCareerGoals},
        {patch.dealBreakers.has_value(), profile->dealBreakers(), &Profile::setDealBreakers},
        {patch.suggestedSearchTitles.has_value(), profile->suggestedTitles(), &Profile::setSuggestedTitles},
    };
    profile->apply(patch.applied(profile->draft()));
    for (const auto& field : kept) {
      if (!field.sent) (profile.get()->*field.set)(field.lines);
    }
    // Sent titles are the list the client wants, exactly as sent.
    if (patch.suggestedSearchTitles) profile->setSuggestedTitles(*patch.suggestedSearchTitles);
  });
  return profile->draft();
}

void MCPAppSource::profile(Reply<ProfileDraft> reply) {
  serve<ProfileDraft>(std::move(reply), [](MCPAppSource& source) { return source.requireProfile()->draft(); });
}

void MCPAppSource::updateProfile(MCPProfilePatch patch, Reply<ProfileDraft> reply) {
  serve<ProfileDraft>(std::move(reply),
                      [patch = std::move(patch)](MCPAppSource& source) { return source.patchedProfile(patch); });
}

}  // namespace korvani

// The daily run: preflight, the portal searches with their day windows and coverage,
// reading and cleaning the new postings, scoring and finishing.

#include "Korvani/Services/Runs/DailyRun.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Services/Runs/ScrapeWorker.h"
#include "Korvani/Services/Runs/SearchPortals.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Rules/ControlCharacters.h"
#include "KorvaniKit/Rules/PostingGuard.h"
#include "KorvaniKit/Portals/ScrapeWindow.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

using scrapeworker::describe;

namespace {

// Spaces and tabs around a term go (the Unicode space separators and the tab); line
// breaks stay.
bool isTrimmable(char32_t c) {
  if (c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || c == 0x202F || c == 0x205F || c == 0x3000) return true;
  return c >= 0x2000 && c <= 0x200A;
}

std::string trimmedTerm(const std::string& term) {
  auto scalars = unicode::toUTF32(term);
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && isTrimmable(scalars[first])) ++first;
  while (last > first && isTrimmable(scalars[last - 1])) --last;
  return unicode::fromUTF32(std::u32string_view(scalars).substr(first, last - first));
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::int64_t searchRadius(const SearchPlace& place) {
  return place.radiusKm >= 1 && place.latitude && place.longitude ? place.radiusKm : 0;
}

// A failed detail read: the posting waits to be read again, unless the board says it is
// gone or it failed too often.
void noteFailedRead(Job& job, const std::exception_ptr& error) {
  job.setFetchAttempts(job.fetchAttempts() + 1);
  auto text = unicode::graphemePrefix(describe(error), 200);
  // Also what marks the posting as waiting for a read, so never empty.
  if (text.empty()) text = "The posting could not be read.";
  job.setLastFetchError(std::move(text));
  bool gone = false;
  try {
    std::rethrow_exception(error);
  } catch (const PortalError& failure) {
    gone = failure.isGone();
  } catch (...) {
  }
  job.setStatus(gone || job.fetchAttempts() >= ScrapeWorker::fetchAttemptLimit ? "unreachable" : "new");
}

// Where a search looks, as the progress and the health lines say it.
std::string wherePhrase(const SearchPlace& place) {
  return place.name.empty() ? std::string(" anywhere") : " near " + place.name;
}

// The seconds a portal's call was given when it ran out of them, or nothing for any other
// failure.
std::optional<int> timedOutAfter(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Shell::Failure& failure) {
    if (failure.kind() == Shell::Failure::Kind::timedOut) return failure.seconds();
  } catch (...) {
  }
  return std::nullopt;
}

// The tool's word that the pages it may read end before the posting: nothing against the
// posting, which a later read reaches.
bool isNotReached(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PortalError& failure) {
    return failure.code == "NOT_REACHED";
  } catch (...) {
  }
  return false;
}

// The days a reply's pages may not have met on, from the window's first day on (a posting of
// an earlier day is not kept): those the tool names, or, from a tool that names only the
// oldest, every day from that one on.
struct UnmetDays {
  std::set<Instant> days;
  std::optional<Instant> from;

  // The first day a later run asks back to, so that the tool reads across there.
  std::optional<Instant> first() const { return days.empty() ? from : std::optional<Instant>(*days.begin()); }
};

std::set<Instant> daysFrom(const std::vector<std::string>& texts, const std::optional<Instant>& firstDay) {
  std::set<Instant> days;
  for (const auto& text : texts) {
    if (const auto day = ScrapeWorker::date(text); day && (!firstDay || *day >= *firstDay)) days.insert(*day);
  }
  return days;
}

UnmetDays unmetOf(const PortalSearchOutput::Meta& meta, const std::optional<Instant>& firstDay) {
  UnmetDays out;
  out.days = daysFrom(meta.unmetDays, firstDay);
  if (meta.unmetDays.empty()) {
    const auto oldest = ScrapeWorker::date(meta.recheckDay);
    if (oldest) out.from = firstDay ? std::max(*oldest, *firstDay) : *oldest;
  }
  return out;
}

// Those days as a line says them: "on" the days named (runs of days as "first to last"), or
// "from" a day "on".
std::optional<std::string> unmetPhrase(const UnmetDays& unmet) {
  const auto& format = PostingDate::isoFormatter();
  if (unmet.days.empty()) {
    if (!unmet.from) return std::nullopt;
    return "from " + format.string(*unmet.from) + " on";
  }
  const auto& days = unmet.days;
  std::vector<std::string> runs;
  for (auto at = days.begin(); at != days.end();) {
    auto end = at;
    while (std::next(end) != days.end() && *std::next(end) - *end == std::chrono::hours(24)) ++end;
    runs.push_back(end == at ? format.string(*at) : format.string(*at) + " to " + format.string(*end));
    at = std::next(end);
  }
  return "on " + joined(runs, ", ");
}

}  // namespace

std::vector<PortalResult> ScrapeWorker::withinWindow(const std::vector<PortalResult>& results,
                                                     const std::optional<Instant>& firstDay) {
  if (!firstDay) return results;
  std::vector<PortalResult> kept;
  for (const auto& result : results) {
    const auto posted = date(result.date);
    if (!posted || *posted >= *firstDay) kept.push_back(result);
  }
  return kept;
}

std::vector<PortalResult> ScrapeWorker::newPostings(const std::vector<PortalResult>& results,
                                                    const std::unordered_set<std::string>& storedKeys) {
  auto excluded = storedKeys;
  std::vector<std::pair<Instant, PortalResult>> kept;
  for (const auto& result : results) {
    if (!result.isUsable()) continue;
    if (!excluded.insert(result.key()).second) continue;
    kept.emplace_back(date(result.date).value_or(Instant::min()), result);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PortalResult> out;
  out.reserve(kept.size());
  for (auto& entry : kept) out.push_back(std::move(entry.second));
  return out;
}

DailyRun::DailyRun(Worker& worker, AgentEngine engine, std::string model, bool isFirstRun)
    : worker_(worker), engine_(engine), model_(std::move(model)) {
  progress_.isFirstRun = isFirstRun;
  progress_.isForeground = true;
}

DailyRun::Outcome DailyRun::run() {
  run_ = &worker_.record();
  if (auto early = preflight()) return std::move(*early);
  planTasks();
  search();
  if (auto stopped = closeSearches()) return std::move(*stopped);
  reportDegradedPortals();
  read();
  if (worker_.isCancelled(progress_)) return worker_.complete(*run_, progress_, outcome_);
  score();
  return record();
}

// ---- 1, 2. runtime check, searches and portals ----

std::optional<DailyRun::Outcome> DailyRun::preflight() {
  if (!worker_.clients().environment.isRuntimeAvailable()) {
    outcome_.errors = {ScrapeWorker::noBunText};
    worker_.send(ScrapeProgressSink::Error{ScrapeWorker::noBunText, false});
    return worker_.complete(*run_, progress_, outcome_);
  }

  const auto& input = worker_.input();
  for (const auto& search : input.searches) {
    if (search.isEnabled && (!input.onlySearch || search.uuid == *input.onlySearch)) enabled_.push_back(search);
  }
  if (enabled_.empty()) {
    outcome_.errors = {input.onlySearch ? ScrapeWorker::oneSearchOffText : ScrapeWorker::noEnabledSearchText};
    return worker_.complete(*run_, progress_, outcome_);
  }
  for (const auto& search : enabled_) {
    SearchRunStat stat;
    stat.searchID = search.uuid;
    stat.title = search.title;
    outcome_.searches.emplace(search.uuid, std::move(stat));
  }

  const auto portals = worker_.clients().environment.discover();
  for (const auto& portal : portals) {
    if (!portal.isEnabled) outcome_.healthLines.push_back(portalDisplayName(portal.name) + ": skipped (disabled)");
  }
  for (const auto& portal : portals) {
    if (portal.isEnabled && portal.needsInstall) {
      outcome_.healthLines.push_back(portalDisplayName(portal.name) + ": not installed yet (" +
                                     ScrapeWorker::installPortalHint + ")");
    }
  }
  // A search the run cannot search (no term, no installed portal) is said each run, not
  // found empty.
  std::vector<std::string> installed;
  for (const auto& portal : portals) installed.push_back(portal.name);
  for (const auto& search : enabled_) {
    if (const auto line = search.unsearchedLine(installed)) {
      outcome_.healthLines.push_back(*line);
      outcome_.note(*line, search.uuid);
    }
  }
  for (const auto& portal : portals) {
    if (portal.isEnabled && !portal.needsInstall) ready_.push_back(portal);
  }
  if (ready_.empty()) {
    outcome_.errors = {ScrapeWorker::noReadyPortalText};
    worker_.send(ScrapeProgressSink::Error{ScrapeWorker::noReadyPortalText, false});
    return worker_.complete(*run_, progress_, outcome_);
  }
  return std::nullopt;
}

// ---- 3. search tasks ----

void DailyRun::planTasks() {
  progress_.begin("search");
  for (const auto& search : enabled_) {
    for (const auto& rawTerm : search.terms) {
      const auto term = trimmedTerm(rawTerm);
      if (term.empty()) continue;
      // A search without a place runs each term once, in any location.
      for (const auto& place : search.placesToSearch()) {
        for (const auto& portal : ready_) {
          if (SearchPortals::runsOn(search.portals, portal.name)) tasks_.push_back({&search, term, place, &portal});
        }
      }
    }
  }
  for (const auto& search : enabled_) {
    if (search.searchPlaces.empty()) outcome_.note("No location, so this search looked everywhere.", search.uuid);
  }
  outcome_.searchTasks = static_cast<std::int64_t>(tasks_.size());
}

// ---- 4. search loop ----

void DailyRun::search() {
  searchStart_ = worker_.now();
  asked_.assign(tasks_.size(), false);
  searchClock_ = WorkClock{};
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    if (worker_.isCancelled(progress_)) break;
    if (!searchTask(i)) break;
  }
}

const std::unordered_set<std::string>& DailyRun::savedBefore() {
  if (!savedKeys_) savedKeys_ = worker_.storedKeys();
  return *savedKeys_;
}

PortalSearchOutput DailyRun::askPortal(const SearchTask& task, std::int64_t days, std::int64_t limit) {
  if (!worker_.cancellation().acceptsResults()) throw CancellationError();
  const auto& clients = worker_.clients();
  // Every task's window counts back from the search start, however late in the run it begins.
  std::optional<PortalSearchOutput> reply;
  worker_.suspend([&](std::stop_token stop) {
    reply = clients.search(*task.portal, task.term, clients.location(task.place, stop), days, searchStart_, limit,
                           searchRadius(task.place), stop);
  });
  return std::move(*reply);
}

std::int64_t DailyRun::unseen(const PortalSearchOutput& reply, const std::optional<Instant>& firstDay) {
  const auto& saved = savedBefore();
  std::unordered_set<std::string> keys;
  for (const auto& result : ScrapeWorker::withinWindow(reply.results, firstDay)) {
    if (!result.isUsable()) continue;
    auto key = result.key();
    if (!saved.contains(key) && !creditOf_.contains(key)) keys.insert(std::move(key));
  }
  return static_cast<std::int64_t>(keys.size());
}

bool DailyRun::searchTask(std::size_t index) {
  const auto& task = tasks_[index];
  // A portal whose call ran out of time is asked nothing more this run; the key stays, and
  // the search's line says why it was not searched there.
  if (const auto timedOut = timedOut_.find(task.portal->name); timedOut != timedOut_.end()) {
    outcome_.note(timedOut->second, task.search->uuid);
    progress_.advance("search", static_cast<int>(index + 1), static_cast<int>(tasks_.size()));
    return true;
  }
  const auto window = windowOf(task);
  asked_[index] = true;
  const auto days = window.window.days;
  const std::string span = days == 1 ? "last day" : "last " + std::to_string(days) + " days";
  progress_.detail = "Searching " + portalDisplayName(task.portal->name) + " for " + task.term +
                     wherePhrase(task.place) + " \u00B7 " + span;
  worker_.publish(progress_, false);
  if (const auto before = window.window.givenUpBefore) {
    // The start this combination owed lies past the longest window: said once, as the kept
    // start moves up to it whatever this task brings.
    sayHealth(portalDisplayName(task.portal->name) + ": " + task.term + wherePhrase(task.place) +
                  ": postings listed before " + PostingDate::isoFormatter().string(*before) +
                  " that no run read are given up, as its window reaches back " +
                  std::to_string(ScrapeWindow::longestWindowFactor * task.search->maxAgeDays) + " days at most",
              task.search->uuid);
  }

  auto answer = askDeeper(task, window);
  if (answer.reply) takeReply(task, window, answer);
  if (answer.reply && !answer.failure) ++outcome_.answeredTasks;
  if (answer.failure && !sayFailure(task, answer.failure)) {
    progress_.cancel();
    return false;
  }

  progress_.record("search", searchClock_.lap());
  progress_.advance("search", static_cast<int>(index + 1), static_cast<int>(tasks_.size()));
  progress_.found = static_cast<int>(searchResults_.size());
  worker_.publish(progress_, false);
  return true;
}

DailyRun::TaskWindow DailyRun::windowOf(const SearchTask& task) const {
  const auto& search = *task.search;
  TaskWindow window;
  window.key = ScrapeWindow::key(task.portal->name, task.place, task.term);
  if (auto found = search.scrapedAt.find(window.key); found != search.scrapedAt.end()) {
    window.lastScraped = found->second;
  }
  std::optional<Instant> owed;
  if (auto found = search.windowStarts.find(window.key); found != search.windowStarts.end()) owed = found->second;
  window.window = ScrapeWindow::window(window.lastScraped, owed, search.maxAgeDays, searchStart_);
  return window;
}

DailyRun::TaskReply DailyRun::askDeeper(const SearchTask& task, const TaskWindow& window) {
  TaskReply answer;
  answer.asked = task.search->resultLimit;
  try {
    answer.reply = askPortal(task, window.window.days, answer.asked);
  } catch (...) {
    answer.failure = std::current_exception();
  }
  auto& reply = answer.reply;
  // A tool lists its newest postings first, so a reply that fills its limit with postings
  // already known hides older ones behind them: ask again, a limit's worth more each time.
  answer.step = reply ? reply->usedLimit().value_or(answer.asked) : answer.asked;
  if (!reply) return answer;
  for (int round = 1; round < ScrapeWorker::searchRoundLimit; ++round) {
    if (reply->isPartial() || !ScrapeWindow::fillsLimit(reply->listed(), answer.asked, reply->usedLimit())) break;
    if (unseen(*reply, window.window.firstDay) >= answer.step) break;
    const std::int64_t larger = reply->usedLimit().value_or(answer.asked) + answer.step;
    try {
      auto deeper = askPortal(task, window.window.days, larger);
      const bool whole = !deeper.isPartial() && !ScrapeWindow::fillsLimit(deeper.listed(), larger, deeper.usedLimit());
      // No more, and not for want of postings: the tool goes no further than its own limit.
      if (deeper.listed() <= reply->listed() && !whole) break;
      reply = std::move(deeper);
      answer.asked = larger;
    } catch (...) {
      answer.failure = std::current_exception();
      break;
    }
  }
  return answer;
}

void DailyRun::takeReply(const SearchTask& task, const TaskWindow& window, TaskReply& answer) {
  const auto& search = *task.search;
  const auto& portal = *task.portal;
  const auto& reply = *answer.reply;
  bool partial = false;
  bool cutByLimit = false;
  std::optional<Instant> oldestDay;
  // Where the tool's pages met without overlapping, on the days it names, a posting may lie
  // that it never read: the combination owes the first of those days, and a line that says
  // how far back a reply reached says them too.
  const auto unmetDays = reply.meta ? unmetOf(*reply.meta, window.window.firstDay) : UnmetDays{};
  if (!isCancellation(answer.failure)) {
    try {
      auto acceptance = worker_.cancellation().beginAcceptance();
      const auto kept = ScrapeWorker::withinWindow(reply.results, window.window.firstDay);
      outcome_.searches[search.uuid].found += static_cast<std::int64_t>(kept.size());
      for (const auto& result : kept) creditOf_.try_emplace(result.key(), search.uuid);
      auto& portalResults = byPortal_[portal.name];
      portalResults.insert(portalResults.end(), kept.begin(), kept.end());
      for (const auto& result : kept) placeOf_.try_emplace(result.key(), task.place);
      for (auto result : kept) {
        result.portalTag = portal.name;
        searchResults_.push_back(std::move(result));
      }
      // What the reply reached back to; the key takes it only once its postings are stored.
      const bool filled = ScrapeWindow::fillsLimit(reply.listed(), answer.asked, reply.usedLimit());
      ScrapeWindow::Reading reading;
      reading.complete = !reply.isPartial() && !filled;
      reading.fetchedAt = reply.fetchedAt();
      // How far back the tool says it read, counting a board's display delay; a reply cut by
      // its limit reaches no further than that, whatever its postings' dates.
      if ((reply.isPartial() || filled) && reply.meta) oldestDay = ScrapeWorker::date(reply.meta->oldestDay);
      reading.oldestDay = oldestDay;
      for (const auto& result : reply.results) reading.dates.push_back(ScrapeWorker::date(result.date));
      if (const auto moment = ScrapeWindow::coveredUntil(searchStart_, window.window, reading)) {
        CoveredTask entry{search.uuid, window.key, *moment, {}, {}};
        // A day the tool has yet to read across is owed, so later runs ask back to it.
        if (window.window.firstDay) entry.owes = unmetDays.first();
        for (const auto& result : kept) {
          if (result.isUsable()) entry.keys.push_back(result.key());
        }
        covered_.push_back(std::move(entry));
      } else {
        // What was not read is said; the key keeps its moment, so the next run asks again.
        partial = reply.isPartial();
        cutByLimit = filled && !partial;
      }
    } catch (...) {
      answer.failure = std::current_exception();
    }
  }
  const auto display = portalDisplayName(portal.name);
  const auto where = task.term + wherePhrase(task.place);
  const auto unmet = unmetPhrase(unmetDays);
  const auto readBackTo = [&unmet](const Instant& day) {
    auto phrase = ", read back to " + PostingDate::isoFormatter().string(day);
    if (unmet) phrase += ", except where the board's pages did not meet " + *unmet;
    return phrase;
  };
  if (partial) {
    const auto note = reply.meta ? reply.meta->note.value_or("") : std::string();
    const auto reach = oldestDay ? readBackTo(*oldestDay) + "; the next run asks for the older ones again"
                                 : std::string("; the next run asks for them again");
    // The tool's own words, perhaps a board's.
    const auto said = note.empty() ? std::string() : " (" + unicode::graphemePrefix(note, 300) + ")";
    sayHealth(withoutControlCharacters(display + ": partial results for " + where + reach + said), search.uuid);
  } else if (cutByLimit) {
    // The next run asks past what is stored by now, a limit's worth at a time, as deep as its
    // calls and the tool go: only what lies within that is read by later runs.
    std::int64_t deepest = ScrapeWorker::searchRoundLimit * answer.step;
    if (const auto used = reply.usedLimit(); used && *used < answer.asked) deepest = std::min(deepest, *used);
    // The day the reply reached back to, which it may have read only in part.
    std::optional<Instant> last = oldestDay;
    if (!last && !reply.results.empty()) last = ScrapeWorker::date(reply.results.back().date);
    const auto reached = last ? readBackTo(*last) : std::string();
    // Later runs ask back to where this window began (the combination keeps its start), but
    // read only what their own limit leaves once the newer postings are read.
    if (static_cast<std::int64_t>(reply.listed()) + answer.step <= deepest) {
      sayHealth(display + ": " + where + " found more postings than its limit of " + std::to_string(answer.step) +
                    reached + "; later runs read further back as their limit allows",
                search.uuid);
    } else {
      sayHealth(display + ": " + where + " lists more postings than a run reads (" + std::to_string(deepest) +
                    " at most)" + reached + "; older ones are left unread",
                search.uuid);
    }
  } else if (unmet && reply.meta && !daysFrom(reply.meta->leftDays, window.window.firstDay).empty()) {
    // The reply reached its window's start, but the tool left seams it could have read across
    // (its requests ran out, or a seam fell on a page boundary again): said, as what lies
    // there waits for a later run.
    sayHealth(display + ": " + where + ": read to the window's start, except where the board's pages did not meet " +
                  *unmet + "; the next run asks for those days again",
              search.uuid);
  }
  if (!reply.unreadable.empty()) {
    // The tool's own entries, perhaps a board's text.
    sayHealth(withoutControlCharacters(display + ": " + where + " " + leftOutSentence(reply.unreadable)), search.uuid);
  }
}

bool DailyRun::sayFailure(const SearchTask& task, const std::exception_ptr& failure) {
  const auto& search = *task.search;
  const auto display = portalDisplayName(task.portal->name);
  bool cancelled = !worker_.cancellation().acceptsResults();
  try {
    std::rethrow_exception(failure);
  } catch (const CancellationError&) {
    cancelled = true;
  } catch (const PortalError& error) {
    if (!cancelled) {
      if (error.isRateLimited()) {
        const auto line = display + ": inconclusive (rate-limited)";
        sayHealth(line, search.uuid);
        // Its postings are not read this run either: the board just asked for fewer requests.
        rest(*task.portal, error.error, line);
      } else {
        // A tool's own text, perhaps straight from its standard error.
        const auto line = withoutControlCharacters(display + ": " + error.error);
        outcome_.errors.push_back(line);
        outcome_.note(line, search.uuid);
      }
    }
  } catch (...) {
    if (!cancelled) {
      auto line = withoutControlCharacters(display + ": " + describe(failure));
      if (const auto seconds = timedOutAfter(failure)) {
        // A board that hangs would cost the run's time once for each of its searches.
        line += " Its other searches and reads wait for the next run.";
        timedOut_.try_emplace(task.portal->name, line);
        rest(*task.portal,
             display + "'s search took longer than " + std::to_string(*seconds) +
                 " seconds, so this posting waits for the next run.",
             line);
      }
      outcome_.errors.push_back(line);
      outcome_.note(line, search.uuid);
    }
  }
  return !cancelled;
}

void DailyRun::sayHealth(const std::string& line, const UUID& search) {
  outcome_.healthLines.push_back(line);
  outcome_.note(line, search);
}

void DailyRun::reconcileCoverage(const std::function<bool(const std::string&)>& isSaved) {
  std::set<std::pair<UUID, std::string>> blocked;
  for (const auto& task : covered_) {
    if (!std::all_of(task.keys.begin(), task.keys.end(), isSaved)) blocked.emplace(task.search, task.windowKey);
  }
  SearchHistory::Coverage coverage;
  std::map<std::pair<UUID, std::string>, Instant> owes;
  for (const auto& task : covered_) {
    if (blocked.contains({task.search, task.windowKey})) continue;
    auto [entry, added] = coverage[task.search].try_emplace(task.windowKey, task.moment);
    if (!added) entry->second = std::max(entry->second, task.moment);
    if (task.owes) {
      auto [owed, fresh] = owes.try_emplace({task.search, task.windowKey}, *task.owes);
      if (!fresh) owed->second = std::min(owed->second, *task.owes);
    }
  }
  // Every combination of the run, searched or not (a stop, a portal that ran out of time),
  // owes the start of the window it had, unless its key moves. One not searched keeps a
  // start it owed already: the days it would give up are given up, and said, when it is.
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    const auto& task = tasks_[i];
    const auto window = windowOf(task);
    if (!window.window.reach) continue;
    const auto& uuid = task.search->uuid;
    auto& starts = coverage.windowStarts[uuid];
    const auto moved = coverage.find(uuid);
    if (moved != coverage.end() && moved->second.contains(window.key)) {
      const auto owed = owes.find({uuid, window.key});
      starts[window.key] = owed != owes.end() ? std::optional<Instant>(owed->second) : std::nullopt;
      continue;
    }
    if (!asked_[i] && task.search->windowStarts.contains(window.key)) continue;
    auto [entry, added] = starts.try_emplace(window.key, *window.window.reach);
    if (!added && entry->second) entry->second = std::min(*entry->second, *window.window.reach);
  }
  try {
    worker_.reconcileHistory(enabled_, coverage);
  } catch (...) {
    throw ScrapeWorker::PersistenceFailure("Could not save search history: " + describe(std::current_exception()));
  }
}

// ---- 5. closing the searches ----

std::optional<DailyRun::Outcome> DailyRun::closeSearches() {
  outcome_.found = static_cast<std::int64_t>(searchResults_.size());
  worker_.save(true);
  progress_.finish("search");
  worker_.committer().record(*run_, outcome_);
  worker_.save(false);
  if (!worker_.isCancelled(progress_)) return std::nullopt;
  // Nothing found this run is read: only combinations with nothing new keep their search.
  const auto& saved = savedBefore();
  reconcileCoverage([&saved](const std::string& key) { return saved.contains(key); });
  return worker_.complete(*run_, progress_, outcome_);
}

// ---- 6. degraded portals ----

void DailyRun::reportDegradedPortals() {
  for (const auto& portal : ready_) {
    const auto found = byPortal_.find(portal.name);
    const auto degraded = PortalDiagnosis::degradedSignals(
        found == byPortal_.end() ? std::vector<PortalResult>{} : found->second, portal.host);
    if (!degraded.empty()) {
      outcome_.healthLines.push_back(portalDisplayName(portal.name) + ": degraded (" + joined(degraded, "; ") + ")");
    }
  }
}

// ---- 7. reading the new postings, and those an earlier read failed on ----

void DailyRun::lap() {
  progress_.stored = storedThisRun_;
  progress_.record("read", readClock_.lap());
  progress_.advance("read", ++readThisRun_, toRead_);
  worker_.publish(progress_, false);
}

void DailyRun::postpone(const std::shared_ptr<Job>& job, const std::string& why) {
  auto acceptance = worker_.cancellation().beginAcceptance();
  // Also what marks the posting as waiting for a read, so never empty; its attempts stay as
  // they were.
  job->setLastFetchError(why.empty() ? "The posting was not read yet; a later run reads it." : why);
}

void DailyRun::rest(const Portal& portal, const std::string& why, const std::string& line) {
  auto text = unicode::graphemePrefix(withoutControlCharacters(why), 200);
  if (text.empty()) text = "The portal asked for fewer requests.";
  if (resting_.try_emplace(portal.name, std::move(text)).second) restLines_.emplace(portal.name, line);
}

void DailyRun::noteRest(const Portal& portal, const Job& job) {
  const auto line = restLines_.find(portal.name);
  if (line != restLines_.end() && job.searchID()) outcome_.note(line->second, *job.searchID());
}

DailyRun::DetailRead DailyRun::readDetail(const Portal& portal, const std::string& idOrURL,
                                          const std::shared_ptr<Job>& job) {
  auto& cancellation = worker_.cancellation();
  try {
    if (const auto resting = resting_.find(portal.name); resting != resting_.end()) {
      postpone(job, resting->second);
      noteRest(portal, *job);
      return DetailRead::postponed;
    }
    if (!cancellation.acceptsResults()) throw CancellationError();
    const auto& clients = worker_.clients();
    std::optional<PortalResult> read;
    worker_.suspend([&](std::stop_token stop) { read = clients.detail(portal, idOrURL, stop); });
    const auto& detail = *read;
    // The guard reads markup itself: a tool that flattened it would pass hidden text on as
    // shown. A long posting takes it a while, so it reads before the acceptance section,
    // which a Stop or a quit waits on, and gives way to the run's stop as a tool call does.
    std::optional<PostingGuard::Result> cleaned;
    if (detail.isActive != false) {
      const auto text = withoutControlCharacters(detail.description.value_or(""));
      worker_.suspend([&](std::stop_token stop) { cleaned = clients.check(text, detail.isDescriptionHTML(), stop); });
    }
    auto acceptance = cancellation.beginAcceptance();
    job->setLastFetchError("");
    if (!cleaned) {
      job->setStatus("expired");
    } else {
      job->setRawDescription(cleaned->cleaned);
      job->setGuardSummary(cleaned->findings.countsSummary());
      job->setGuardFlagged(cleaned->findings.isTargeted());
      job->setDeadline(ScrapeWorker::date(detail.deadline));
    }
    return DetailRead::read;
  } catch (const CancellationError&) {
    return DetailRead::stop;
  } catch (...) {
    if (!cancellation.acceptsResults()) return DetailRead::stop;
    const auto error = std::current_exception();
    try {
      if (throttle(portal, error, job->searchID())) {
        postpone(job, resting_.at(portal.name));
        return DetailRead::postponed;
      }
      if (isNotReached(error)) {
        postpone(job, unicode::graphemePrefix(withoutControlCharacters(describe(error)), 200));
        return DetailRead::postponed;
      }
      {
        auto acceptance = cancellation.beginAcceptance();
        noteFailedRead(*job, error);
      }
      if (const auto seconds = timedOutAfter(error)) {
        // A board that hangs would cost the run's time once for each posting.
        const auto display = portalDisplayName(portal.name);
        const auto line = display + ": a read took longer than " + std::to_string(*seconds) +
                          " seconds, so its other postings wait for the next run";
        rest(portal,
             display + "'s read of another posting took longer than " + std::to_string(*seconds) +
                 " seconds, so this one waits for the next run.",
             line);
        outcome_.healthLines.push_back(line);
        if (job->searchID()) outcome_.note(line, *job->searchID());
      }
    } catch (const CancellationError&) {
      return DetailRead::stop;
    }
    return DetailRead::read;
  }
}

bool DailyRun::throttle(const Portal& portal, const std::exception_ptr& error, const std::optional<UUID>& search) {
  try {
    std::rethrow_exception(error);
  } catch (const PortalError& failure) {
    if (!failure.isRateLimited()) return false;
    const auto line = portalDisplayName(portal.name) + ": inconclusive (rate-limited)";
    rest(portal, failure.error, line);
    outcome_.healthLines.push_back(line);
    if (search) outcome_.note(line, *search);
    return true;
  } catch (...) {
    return false;
  }
}

bool DailyRun::store(const std::shared_ptr<Job>& job) {
  const auto key = job->key();
  try {
    {
      auto acceptance = worker_.cancellation().beginAcceptance();
      worker_.insert(job);
      ++storedThisRun_;
      storedKeysThisRun_.insert(key);
      outcome_.stored = storedThisRun_;
      if (const auto credit = creditOf_.find(key); credit != creditOf_.end()) {
        if (auto entry = outcome_.searches.find(credit->second); entry != outcome_.searches.end()) {
          entry->second.stored += 1;
        }
      }
    }
    worker_.committer().record(*run_, outcome_);
    worker_.save(false);
  } catch (const CancellationError&) {
    progress_.cancel();
    return false;
  }
  return true;
}

void DailyRun::read() {
  const auto& saved = savedBefore();
  const auto fresh = ScrapeWorker::newPostings(searchResults_, saved);
  progress_.stored = 0;
  progress_.begin("read");
  for (const auto& portal : ready_) portalsByName_.emplace(portal.name, &portal);
  JobList again;
  for (auto& job : worker_.unreadJobs()) {
    if (portalsByName_.contains(job->portal())) again.push_back(std::move(job));
  }
  // A search may list a posting to read again: its id then serves, else its address.
  std::unordered_map<std::string, std::string> idOf;
  for (const auto& result : searchResults_) {
    if (result.id) idOf.try_emplace(result.key(), *result.id);
  }
  toRead_ = static_cast<int>(fresh.size() + again.size());
  readClock_ = WorkClock{};

  for (const auto& posting : fresh) {
    if (worker_.isCancelled(progress_)) break;

    if (!posting.portalTag) continue;
    const auto portal = portalsByName_.find(*posting.portalTag);
    if (portal == portalsByName_.end()) continue;

    progress_.detail = withoutControlCharacters("Reading " + posting.title.value_or("a posting"));
    worker_.publish(progress_, false);

    const auto key = posting.key();
    // What the portal tool printed is stored, and later sent to the agent, without controls.
    auto job = std::make_shared<Job>(key, withoutControlCharacters(posting.title.value_or("")),
                                     withoutControlCharacters(posting.company.value_or("")),
                                     withoutControlCharacters(posting.url.value_or("")));
    job->setLocation(withoutControlCharacters(posting.location.value_or("")));
    job->setPortal(*posting.portalTag);
    job->setSource("cli");
    job->setPostedDate(ScrapeWorker::date(posting.date));
    if (const auto credit = creditOf_.find(key); credit != creditOf_.end()) job->setSearchID(credit->second);
    if (auto place = placeOf_.find(key); place != placeOf_.end() && searchRadius(place->second) > 0) {
      job->setSearchPlace(place->second.name);
      job->setSearchRadiusKm(place->second.radiusKm);
    }

    const auto idOrURL = posting.id ? *posting.id : posting.url.value_or("");
    if (readDetail(*portal->second, idOrURL, job) == DetailRead::stop) {
      progress_.cancel();
      break;
    }
    // A posting whose read was put off is stored all the same, to be read by a later run.
    if (!store(job)) break;
    lap();
  }

  for (const auto& job : again) {
    if (progress_.isCancelled || worker_.isCancelled(progress_)) break;
    // A portal that asked for fewer requests, or ran out of time, is not asked again this run.
    if (const auto portal = portalsByName_.at(job->portal()); resting_.contains(portal->name)) {
      noteRest(*portal, *job);
      continue;
    }
    progress_.detail = withoutControlCharacters("Reading " + job->title());
    worker_.publish(progress_, false);
    const auto id = idOf.find(job->key());
    const auto read = readDetail(*portalsByName_.at(job->portal()), id != idOf.end() ? id->second : job->url(), job);
    if (read == DetailRead::stop) {
      progress_.cancel();
      break;
    }
    try {
      worker_.save(false);
    } catch (const CancellationError&) {
      progress_.cancel();
      break;
    }
    lap();
  }

  worker_.save(true);
  outcome_.stored = storedThisRun_;
  progress_.finish("read");
  reconcileCoverage([&](const std::string& key) { return saved.contains(key) || storedKeysThisRun_.contains(key); });
}

// ---- 8. scoring ----

void DailyRun::score() { worker_.scorePending(engine_, model_, progress_, *run_, outcome_); }

// ---- 9. finishing ----

DailyRun::Outcome DailyRun::record() {
  if (!outcome_.errors.empty()) worker_.send(ScrapeProgressSink::Error{outcome_.errors.front(), true});
  return worker_.complete(*run_, progress_, outcome_);
}

}  // namespace korvani

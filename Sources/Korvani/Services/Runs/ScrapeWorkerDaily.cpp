// The daily run: preflight, the portal searches with their day windows and coverage,
// reading and cleaning the new postings, scoring and finishing.

#include <time.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "Korvani/Services/Runs/ScrapeWorker.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Rules/ControlCharacters.h"
#include "KorvaniKit/Rules/PostingGuard.h"
#include "KorvaniKit/Portals/ScrapeWindow.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

using scrapeworker::cancelledOutcome;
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

struct SearchTask {
  const SearchInput* search;
  std::string term;
  SearchPlace place;
  const Portal* portal;
};

// A task that read its window: its key may take `moment` once every posting in `keys` (the
// usable ones it found inside the window) is saved.
struct CoveredTask {
  UUID search;
  std::string windowKey;
  Instant moment;
  std::vector<std::string> keys;
};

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

}  // namespace

std::vector<PortalResult> ScrapeWorker::withinWindow(const std::vector<PortalResult>& results, std::int64_t days,
                                                     Instant now) {
  if (days < 1) return results;
  // Calendar days in the user's time zone, so a day across a clock change has its own length.
  Instant cutoff = Instant::min();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (localtime_r(&seconds, &local)) {
    local.tm_mday -= static_cast<int>(std::min<std::int64_t>(days, 1'000'000));
    local.tm_isdst = -1;
    const std::time_t back = std::mktime(&local);
    if (back != static_cast<std::time_t>(-1)) {
      cutoff = std::chrono::system_clock::from_time_t(back) + (now - std::chrono::system_clock::from_time_t(seconds));
    }
  }
  // Dates are read as days (midnight UTC), so the window's first day counts whole: a
  // posting of that day is never older than the cutoff by its date alone.
  const auto firstDay = std::chrono::floor<std::chrono::days>(cutoff);
  std::vector<PortalResult> kept;
  for (const auto& result : results) {
    const auto posted = date(result.date);
    if (!posted || std::chrono::floor<std::chrono::days>(*posted) >= firstDay) kept.push_back(result);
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

ScrapeWorker::Outcome ScrapeWorker::performRunDaily(AgentEngine engine, const std::string& model, bool isFirstRun) {
  if (sealed_) return cancelledOutcome();

  // ---- 1. runtime check ----
  ScrapeProgressState progress;
  progress.isFirstRun = isFirstRun;
  progress.isForeground = true;
  Outcome outcome;
  auto& run = preparedRecord();

  if (!clients_.environment.isRuntimeAvailable()) {
    outcome.errors = {noBunText};
    send(ScrapeProgressSink::Error{noBunText, false});
    return complete(run, progress, outcome);
  }

  // ---- 2. searches and portals ----
  std::vector<SearchInput> enabled;
  for (const auto& search : input_.searches) {
    if (search.isEnabled && (!input_.onlySearch || search.uuid == *input_.onlySearch)) enabled.push_back(search);
  }
  if (enabled.empty()) {
    outcome.errors = {input_.onlySearch ? oneSearchOffText : noEnabledSearchText};
    return complete(run, progress, outcome);
  }
  for (const auto& search : enabled) {
    SearchRunStat stat;
    stat.searchID = search.uuid;
    stat.title = search.title;
    outcome.searches.emplace(search.uuid, std::move(stat));
  }

  const auto portals = clients_.environment.discover();
  for (const auto& portal : portals) {
    if (!portal.isEnabled) outcome.healthLines.push_back(portalDisplayName(portal.name) + ": skipped (disabled)");
  }
  for (const auto& portal : portals) {
    if (portal.isEnabled && portal.needsInstall) {
      outcome.healthLines.push_back(portalDisplayName(portal.name) + ": not installed yet (" + installPortalHint + ")");
    }
  }
  // A search the run cannot search (no term, no installed portal) is said each run, not
  // found empty.
  std::vector<std::string> installed;
  for (const auto& portal : portals) installed.push_back(portal.name);
  for (const auto& search : enabled) {
    if (const auto line = search.unsearchedLine(installed)) {
      outcome.healthLines.push_back(*line);
      outcome.note(*line, search.uuid);
    }
  }
  std::vector<Portal> ready;
  for (const auto& portal : portals) {
    if (portal.isEnabled && !portal.needsInstall) ready.push_back(portal);
  }
  if (ready.empty()) {
    outcome.errors = {noReadyPortalText};
    send(ScrapeProgressSink::Error{noReadyPortalText, false});
    return complete(run, progress, outcome);
  }

  // ---- 3. search tasks ----
  progress.begin("search");
  std::vector<SearchTask> tasks;
  for (const auto& search : enabled) {
    for (const auto& rawTerm : search.terms) {
      const auto term = trimmedTerm(rawTerm);
      if (term.empty()) continue;
      // A search without a place runs each term once, in any location.
      for (const auto& place : search.placesToSearch()) {
        for (const auto& portal : ready) {
          const bool named = search.portals.empty() ||
                             std::find(search.portals.begin(), search.portals.end(), portal.name) != search.portals.end();
          if (named) tasks.push_back({&search, term, place, &portal});
        }
      }
    }
  }
  for (const auto& search : enabled) {
    if (search.searchPlaces.empty()) outcome.note("No location, so this search looked everywhere.", search.uuid);
  }

  const Instant searchStart = clock_->date();
  WorkClock searchClock;
  std::vector<PortalResult> searchResults;
  std::unordered_map<std::string, UUID> creditOf;
  std::unordered_map<std::string, SearchPlace> placeOf;
  std::unordered_map<std::string, std::vector<PortalResult>> byPortal;
  std::vector<CoveredTask> covered;
  // The keys saved before this run, read once when first needed.
  std::optional<std::unordered_set<std::string>> savedKeys;
  const auto savedBefore = [&]() -> const std::unordered_set<std::string>& {
    if (!savedKeys) savedKeys = storedKeys();
    return *savedKeys;
  };

  // ---- 4. search loop ----
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (isCancelled(progress)) break;
    const auto& task = tasks[i];
    const auto& search = *task.search;
    const auto& portal = *task.portal;
    const auto display = portalDisplayName(portal.name);

    const auto windowKey = ScrapeWindow::key(portal.name, task.place, task.term);
    std::optional<Instant> lastScraped;
    if (auto found = search.scrapedAt.find(windowKey); found != search.scrapedAt.end()) lastScraped = found->second;
    const auto days = ScrapeWindow::days(lastScraped, search.maxAgeDays, searchStart);
    const std::string window = days == 1 ? "last day" : "last " + std::to_string(days) + " days";
    progress.detail = "Searching " + display + " for " + task.term + wherePhrase(task.place) + " \u00B7 " + window;
    publish(progress, false);

    const auto searchPortal = [&](std::int64_t limit) {
      if (!cancellation_->acceptsResults()) throw CancellationError();
      return suspend([&] {
        return clients_.search(portal, task.term, clients_.location(task.place, task_), days, limit,
                               searchRadius(task.place), task_);
      });
    };
    // Postings of a reply inside the window that neither the store nor an earlier task has.
    const auto unseen = [&](const PortalSearchOutput& reply) {
      const auto& saved = savedBefore();
      std::unordered_set<std::string> keys;
      for (const auto& result : withinWindow(reply.results, days, clock_->date())) {
        if (!result.isUsable()) continue;
        auto key = result.key();
        if (!saved.contains(key) && !creditOf.contains(key)) keys.insert(std::move(key));
      }
      return static_cast<std::int64_t>(keys.size());
    };

    std::exception_ptr failure;
    std::optional<PortalSearchOutput> reply;
    std::int64_t asked = search.resultLimit;
    try {
      reply = searchPortal(asked);
    } catch (...) {
      failure = std::current_exception();
    }
    // A tool lists its newest postings first, so a reply that fills its limit with postings
    // already known hides older ones behind them: ask again, a limit's worth more each time.
    const std::int64_t step = reply ? reply->usedLimit().value_or(asked) : asked;
    if (reply) {
      for (int round = 1; round < searchRoundLimit; ++round) {
        if (reply->isPartial() || !ScrapeWindow::fillsLimit(reply->results.size(), asked, reply->usedLimit())) break;
        if (unseen(*reply) >= step) break;
        const std::int64_t larger = reply->usedLimit().value_or(asked) + step;
        try {
          auto deeper = searchPortal(larger);
          const bool whole =
              !deeper.isPartial() && !ScrapeWindow::fillsLimit(deeper.results.size(), larger, deeper.usedLimit());
          // No more, and not for want of postings: the tool goes no further than its own limit.
          if (deeper.results.size() <= reply->results.size() && !whole) break;
          reply = std::move(deeper);
          asked = larger;
        } catch (...) {
          failure = std::current_exception();
          break;
        }
      }
    }

    bool partial = false;
    bool cutByLimit = false;
    if (reply && !isCancellation(failure)) {
      try {
        auto acceptance = cancellation_->beginAcceptance();
        const auto kept = withinWindow(reply->results, days, clock_->date());
        outcome.searches[search.uuid].found += static_cast<std::int64_t>(kept.size());
        for (const auto& result : kept) creditOf.try_emplace(result.key(), search.uuid);
        auto& portalResults = byPortal[portal.name];
        portalResults.insert(portalResults.end(), kept.begin(), kept.end());
        for (const auto& result : kept) placeOf.try_emplace(result.key(), task.place);
        for (auto result : kept) {
          result.portalTag = portal.name;
          searchResults.push_back(std::move(result));
        }
        // What the reply reached back to; the key takes it only once its postings are stored.
        partial = reply->isPartial();
        const bool filled = ScrapeWindow::fillsLimit(reply->results.size(), asked, reply->usedLimit());
        std::vector<std::optional<Instant>> dates;
        for (const auto& result : reply->results) dates.push_back(date(result.date));
        if (const auto moment = ScrapeWindow::coveredUntil(searchStart, lastScraped, days, !partial && !filled, dates)) {
          CoveredTask entry{search.uuid, windowKey, *moment, {}};
          for (const auto& result : kept) {
            if (result.isUsable()) entry.keys.push_back(result.key());
          }
          covered.push_back(std::move(entry));
        } else {
          cutByLimit = filled && !partial;
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
    const auto where = task.term + wherePhrase(task.place);
    if (partial) {
      const auto note = reply->meta ? reply->meta->note.value_or("") : std::string();
      // The tool's own words, perhaps a board's.
      const auto line = withoutControlCharacters(
          display + ": partial results for " + where + "; the next run asks for them again" +
          (note.empty() ? std::string() : " (" + unicode::graphemePrefix(note, 300) + ")"));
      outcome.healthLines.push_back(line);
      outcome.note(line, search.uuid);
    } else if (cutByLimit) {
      const auto line = display + ": " + where + " found more postings than its limit of " + std::to_string(step) +
                        "; later runs read further back";
      outcome.healthLines.push_back(line);
      outcome.note(line, search.uuid);
    }

    if (failure) {
      bool cancelled = !cancellation_->acceptsResults();
      try {
        std::rethrow_exception(failure);
      } catch (const CancellationError&) {
        cancelled = true;
      } catch (const PortalError& error) {
        if (!cancelled) {
          if (error.isRateLimited()) {
            const auto line = display + ": inconclusive (rate-limited)";
            outcome.healthLines.push_back(line);
            outcome.note(line, search.uuid);
          } else {
            // A tool's own text, perhaps straight from its standard error.
            const auto line = withoutControlCharacters(display + ": " + error.error);
            outcome.errors.push_back(line);
            outcome.note(line, search.uuid);
          }
        }
      } catch (...) {
        if (!cancelled) {
          const auto line = withoutControlCharacters(display + ": " + describe(failure));
          outcome.errors.push_back(line);
          outcome.note(line, search.uuid);
        }
      }
      if (cancelled) {
        progress.cancel();
        break;
      }
    }

    progress.record("search", searchClock.lap());
    progress.advance("search", static_cast<int>(i + 1), static_cast<int>(tasks.size()));
    progress.found = static_cast<int>(searchResults.size());
    publish(progress, false);
  }

  // A combination counts as searched only once every posting its tasks found is saved: a
  // stop, a failed save or a crash before then leaves its earlier moment, so the next run
  // asks for the longer window again and finds what was not stored.
  const auto reconcileCoverage = [&](const std::function<bool(const std::string&)>& isSaved) {
    std::set<std::pair<UUID, std::string>> blocked;
    for (const auto& task : covered) {
      if (!std::all_of(task.keys.begin(), task.keys.end(), isSaved)) blocked.emplace(task.search, task.windowKey);
    }
    SearchHistory::Coverage coverage;
    for (const auto& task : covered) {
      if (blocked.contains({task.search, task.windowKey})) continue;
      auto [entry, added] = coverage[task.search].try_emplace(task.windowKey, task.moment);
      if (!added) entry->second = std::max(entry->second, task.moment);
    }
    try {
      if (history_.reconcile && history_.reconcile(enabled, coverage)) operationMetrics_.saves += 1;
    } catch (...) {
      throw PersistenceFailure("Could not save search history: " + describe(std::current_exception()));
    }
  };

  // ---- 5. closing the searches ----
  outcome.found = static_cast<std::int64_t>(searchResults.size());
  save(true);
  progress.finish("search");
  committer_.record(run, outcome);
  save(false);
  if (isCancelled(progress)) {
    // Nothing found this run is read: only combinations with nothing new keep their search.
    const auto& saved = savedBefore();
    reconcileCoverage([&saved](const std::string& key) { return saved.contains(key); });
    return complete(run, progress, outcome);
  }

  // ---- 6. degraded portals ----
  for (const auto& portal : ready) {
    const auto found = byPortal.find(portal.name);
    const auto degraded = PortalDiagnosis::degradedSignals(
        found == byPortal.end() ? std::vector<PortalResult>{} : found->second, portal.host);
    if (!degraded.empty()) {
      outcome.healthLines.push_back(portalDisplayName(portal.name) + ": degraded (" + joined(degraded, "; ") + ")");
    }
  }

  // ---- 7. reading the new postings, and those an earlier read failed on ----
  const auto& saved = savedBefore();
  const auto fresh = newPostings(searchResults, saved);
  progress.stored = 0;
  progress.begin("read");
  std::map<std::string, const Portal*> portalsByName;
  for (const auto& portal : ready) portalsByName.emplace(portal.name, &portal);
  JobList again;
  for (auto& job : unreadJobs()) {
    if (portalsByName.contains(job->portal())) again.push_back(std::move(job));
  }
  // A search may list a posting to read again: its id then serves, else its address.
  std::unordered_map<std::string, std::string> idOf;
  for (const auto& result : searchResults) {
    if (result.id) idOf.try_emplace(result.key(), *result.id);
  }
  // Only counted: a stored posting is released once saved, so the run does not hold them all.
  int storedThisRun = 0;
  std::unordered_set<std::string> storedKeysThisRun;
  int readThisRun = 0;
  const int toRead = static_cast<int>(fresh.size() + again.size());
  WorkClock readClock;
  const auto stopRequested = [&] {
    if (committer_.persistenceFailure) throw PersistenceFailure(*committer_.persistenceFailure);
    if (task_.stop_requested()) cancellation_->request();
    if (cancellation_->isCancelled()) progress.cancel();
    return progress.isCancelled;
  };
  const auto lap = [&] {
    progress.stored = storedThisRun;
    progress.record("read", readClock.lap());
    progress.advance("read", ++readThisRun, toRead);
    publish(progress, false);
  };

  // Reads a posting's detail into `job`. False when the run is to stop (the read was
  // cancelled, or results are no longer taken), with `job` left as it was.
  const auto readDetail = [&](const Portal& portal, const std::string& idOrURL, const std::shared_ptr<Job>& job) {
    try {
      if (!cancellation_->acceptsResults()) throw CancellationError();
      const auto detail = suspend([&] { return clients_.detail(portal, idOrURL, task_); });
      auto acceptance = cancellation_->beginAcceptance();
      job->setLastFetchError("");
      if (detail.isActive == false) {
        job->setStatus("expired");
      } else {
        // The guard reads markup itself: a tool that flattened it would pass hidden text on as shown.
        const auto cleaned = PostingGuard::scan(withoutControlCharacters(detail.description.value_or("")),
                                                detail.isDescriptionHTML());
        job->setRawDescription(cleaned.cleaned);
        job->setGuardSummary(cleaned.findings.countsSummary());
        job->setGuardFlagged(cleaned.findings.isTargeted());
        job->setDeadline(date(detail.deadline));
      }
      return true;
    } catch (const CancellationError&) {
      return false;
    } catch (...) {
      if (!cancellation_->acceptsResults()) return false;
      const auto error = std::current_exception();
      try {
        auto acceptance = cancellation_->beginAcceptance();
        noteFailedRead(*job, error);
      } catch (const CancellationError&) {
        return false;
      }
      return true;
    }
  };

  for (const auto& posting : fresh) {
    if (stopRequested()) break;

    if (!posting.portalTag) continue;
    const auto portal = portalsByName.find(*posting.portalTag);
    if (portal == portalsByName.end()) continue;

    progress.detail = withoutControlCharacters("Reading " + posting.title.value_or("a posting"));
    publish(progress, false);

    const auto key = posting.key();
    // What the portal tool printed is stored, and later sent to the agent, without controls.
    auto job = std::make_shared<Job>(key, withoutControlCharacters(posting.title.value_or("")),
                                     withoutControlCharacters(posting.company.value_or("")),
                                     withoutControlCharacters(posting.url.value_or("")));
    job->setLocation(withoutControlCharacters(posting.location.value_or("")));
    job->setPortal(*posting.portalTag);
    job->setSource("cli");
    job->setPostedDate(date(posting.date));
    const auto credit = creditOf.find(key);
    if (credit != creditOf.end()) job->setSearchID(credit->second);
    if (auto place = placeOf.find(key); place != placeOf.end() && searchRadius(place->second) > 0) {
      job->setSearchPlace(place->second.name);
      job->setSearchRadiusKm(place->second.radiusKm);
    }

    const auto idOrURL = posting.id ? *posting.id : posting.url.value_or("");
    if (!readDetail(*portal->second, idOrURL, job)) {
      progress.cancel();
      break;
    }

    try {
      {
        auto acceptance = cancellation_->beginAcceptance();
        context().insert(job);
        ++storedThisRun;
        storedKeysThisRun.insert(key);
        outcome.stored = storedThisRun;
        if (credit != creditOf.end()) {
          if (auto entry = outcome.searches.find(credit->second); entry != outcome.searches.end()) {
            entry->second.stored += 1;
          }
        }
      }
      committer_.record(run, outcome);
      save(false);
    } catch (const CancellationError&) {
      progress.cancel();
      break;
    }
    lap();
  }

  for (const auto& job : again) {
    if (progress.isCancelled || stopRequested()) break;
    progress.detail = withoutControlCharacters("Reading " + job->title());
    publish(progress, false);
    const auto id = idOf.find(job->key());
    if (!readDetail(*portalsByName.at(job->portal()), id != idOf.end() ? id->second : job->url(), job)) {
      progress.cancel();
      break;
    }
    try {
      save(false);
    } catch (const CancellationError&) {
      progress.cancel();
      break;
    }
    lap();
  }

  save(true);
  outcome.stored = storedThisRun;
  progress.finish("read");
  reconcileCoverage([&](const std::string& key) { return saved.contains(key) || storedKeysThisRun.contains(key); });
  if (isCancelled(progress)) return complete(run, progress, outcome);

  // ---- 8. scoring ----
  scorePending(engine, model, progress, run, outcome);

  // ---- 9. finishing ----
  if (!outcome.errors.empty()) send(ScrapeProgressSink::Error{outcome.errors.front(), true});
  return complete(run, progress, outcome);
}

}  // namespace korvani

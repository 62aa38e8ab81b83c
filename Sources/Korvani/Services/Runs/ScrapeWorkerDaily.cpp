// The daily run: preflight, the portal searches with their day windows and coverage,
// reading and cleaning the new postings, scoring and finishing.

#include <time.h>

#include <algorithm>
#include <cctype>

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
      for (const auto& place : search.searchPlaces) {
        for (const auto& portal : ready) {
          const bool named = search.portals.empty() ||
                             std::find(search.portals.begin(), search.portals.end(), portal.name) != search.portals.end();
          if (named) tasks.push_back({&search, term, place, &portal});
        }
      }
    }
  }
  for (const auto& search : enabled) {
    if (!search.searchPlaces.empty()) continue;
    outcome.errors.push_back((search.title.empty() ? std::string("A search") : search.title) +
                             ": no location, so it was skipped. Add one on the search's page.");
    outcome.note("No location, so this search was skipped.", search.uuid);
  }

  const Instant searchStart = clock_->date();
  WorkClock searchClock;
  std::vector<PortalResult> searchResults;
  std::unordered_map<std::string, UUID> creditOf;
  std::unordered_map<std::string, SearchPlace> placeOf;
  std::unordered_map<std::string, std::vector<PortalResult>> byPortal;
  SearchHistory::Coverage coverage;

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
    progress.detail = "Searching " + display + " for " + task.term + " near " + task.place.name + " \u00B7 " + window;
    publish(progress, false);

    std::exception_ptr failure;
    try {
      if (!cancellation_->acceptsResults()) throw CancellationError();
      const auto results = suspend([&] {
        return clients_.search(portal, task.term, clients_.location(task.place, task_), days, search.resultLimit,
                               searchRadius(task.place), task_);
      }).results;
      auto acceptance = cancellation_->beginAcceptance();
      const auto kept = withinWindow(results, days, clock_->date());
      coverage[search.uuid][windowKey] = searchStart;
      outcome.searches[search.uuid].found += static_cast<std::int64_t>(kept.size());
      for (const auto& result : kept) creditOf.try_emplace(result.key(), search.uuid);
      auto& portalResults = byPortal[portal.name];
      portalResults.insert(portalResults.end(), kept.begin(), kept.end());
      for (const auto& result : kept) placeOf.try_emplace(result.key(), task.place);
      for (auto result : kept) {
        result.portalTag = portal.name;
        searchResults.push_back(std::move(result));
      }
    } catch (...) {
      failure = std::current_exception();
    }

    if (failure) {
      bool cancelled = !cancellation_->acceptsResults();
      try {
        std::rethrow_exception(failure);
      } catch (const CancellationError&) {
        cancelled = true;
      } catch (const PortalError& error) {
        if (!cancelled) {
          if (error.code == "RATE_LIMITED" || error.error.find("429") != std::string::npos) {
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

  // ---- 5. closing the searches ----
  outcome.found = static_cast<std::int64_t>(searchResults.size());
  save(true);
  try {
    if (history_.reconcile && history_.reconcile(enabled, coverage)) operationMetrics_.saves += 1;
  } catch (...) {
    throw PersistenceFailure("Could not save search history: " + describe(std::current_exception()));
  }
  progress.finish("search");
  committer_.record(run, outcome);
  save(false);
  if (isCancelled(progress)) return complete(run, progress, outcome);

  // ---- 6. degraded portals ----
  for (const auto& portal : ready) {
    const auto found = byPortal.find(portal.name);
    const auto degraded = PortalDiagnosis::degradedSignals(
        found == byPortal.end() ? std::vector<PortalResult>{} : found->second, portal.host);
    if (!degraded.empty()) {
      outcome.healthLines.push_back(portalDisplayName(portal.name) + ": degraded (" + joined(degraded, "; ") + ")");
    }
  }

  // ---- 7. reading the new postings ----
  const auto fresh = newPostings(searchResults, storedKeys());
  progress.stored = 0;
  progress.begin("read");
  std::map<std::string, const Portal*> portalsByName;
  for (const auto& portal : ready) portalsByName.emplace(portal.name, &portal);
  // Only counted: a stored posting is released once saved, so the run does not hold them all.
  int storedThisRun = 0;
  WorkClock readClock;

  for (const auto& posting : fresh) {
    if (committer_.persistenceFailure) throw PersistenceFailure(*committer_.persistenceFailure);
    if (task_.stop_requested()) cancellation_->request();
    if (cancellation_->isCancelled()) progress.cancel();
    if (progress.isCancelled) break;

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

    bool stop = false;
    try {
      if (!cancellation_->acceptsResults()) throw CancellationError();
      const auto idOrURL = posting.id ? *posting.id : posting.url.value_or("");
      const auto detail = suspend([&] { return clients_.detail(*portal->second, idOrURL, task_); });
      auto acceptance = cancellation_->beginAcceptance();
      if (detail.isActive == false) {
        job->setStatus("expired");
      } else {
        const auto cleaned = PostingGuard::scan(withoutControlCharacters(detail.description.value_or("")), false);
        job->setRawDescription(cleaned.cleaned);
        job->setGuardSummary(cleaned.findings.countsSummary());
        job->setGuardFlagged(cleaned.findings.isTargeted());
        job->setDeadline(date(detail.deadline));
      }
    } catch (const CancellationError&) {
      stop = true;
    } catch (...) {
      if (!cancellation_->acceptsResults()) {
        stop = true;
      } else {
        job->setStatus("unreachable");
        job->setFetchAttempts(job->fetchAttempts() + 1);
        job->setLastFetchError(unicode::graphemePrefix(describe(std::current_exception()), 200));
      }
    }
    if (stop) {
      progress.cancel();
      break;
    }

    try {
      {
        auto acceptance = cancellation_->beginAcceptance();
        context().insert(job);
        ++storedThisRun;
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

    progress.stored = storedThisRun;
    progress.record("read", readClock.lap());
    progress.advance("read", storedThisRun, static_cast<int>(fresh.size()));
    publish(progress, false);
  }

  save(true);
  outcome.stored = storedThisRun;
  progress.finish("read");
  if (isCancelled(progress)) return complete(run, progress, outcome);

  // ---- 8. scoring ----
  scorePending(engine, model, progress, run, outcome);

  // ---- 9. finishing ----
  if (!outcome.errors.empty()) send(ScrapeProgressSink::Error{outcome.errors.front(), true});
  return complete(run, progress, outcome);
}

}  // namespace korvani

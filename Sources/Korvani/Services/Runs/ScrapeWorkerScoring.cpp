// Scoring: the selection rules, the scoring loop with its retry and pause policy, and the
// backlog, rescore and single-posting operations.

#include <algorithm>

#include "Korvani/Services/Runs/ScrapeWorker.h"
#include "Korvani/Services/Runs/PostingDate.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Rules/Prompts.h"

namespace korvani {

using scrapeworker::cancelledOutcome;
using scrapeworker::describe;

namespace {

// Tests the type of a stored exception by rethrowing it, so a class derived from E matches as
// well. The pointer must not be null.
template <typename E>
bool holds(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- policy ----

namespace ScoringPolicy {

// Turns a failed attempt into the next step; attempts count from 1. An ordinary failure gives a
// retry after 5 s, then one after 20 s, and at the third attempt the posting is given up, so it
// costs at most three agent calls and 25 s of planned waiting. Rate limits, a missing agent and a
// failed login ignore the attempt number.
Decision decision(const std::exception_ptr& error, int attempt, Instant now) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return Decision::cancelled();
  } catch (const AgentRunner::Failure& failure) {
    switch (failure.kind()) {
      // Without a reset time from the agent the pause ends 1800 s, half an hour, after `now`.
      case AgentRunner::Failure::Kind::rateLimited:
        // A reset time the agent named stands as it is, also one already past.
        return Decision::pause(failure.retryAt().value_or(now + std::chrono::seconds(1800)));
      case AgentRunner::Failure::Kind::notInstalled:
      case AgentRunner::Failure::Kind::authenticationFailed:
        return Decision::permanent();
      case AgentRunner::Failure::Kind::failed:
        break;
    }
  } catch (...) {
  }
  // Reached by a plain agent failure and by every exception type not handled above.
  if (attempt <= 1) return Decision::retry(5);
  if (attempt == 2) return Decision::retry(20);
  return Decision::exhausted();
}

}  // namespace ScoringPolicy

Prompts::PostingContext ScrapeWorker::postingContext(const Job& job) {
  Prompts::PostingContext posting;
  posting.title = job.title();
  posting.company = job.company();
  posting.location = job.location();
  // A posting without a date leaves the field at its default.
  if (job.postedDate()) posting.postedDate = PostingDate::isoFormatter().string(*job.postedDate());
  posting.description = job.rawDescription();
  return posting;
}

ScoringRequest ScrapeWorker::scoringRequest(const Job& job, const ProfileInput& profile) const {
  auto posting = postingContext(job);
  auto commute = job.commuteRule();
  // The prompt is built before the request is put together, because posting and commute are moved
  // from in the next statement.
  auto prompt = Prompts::scoring(profile.promptSummary, posting, commute);
  return ScoringRequest{input_.agent, profile, std::move(posting), std::move(commute), std::move(prompt)};
}

// Credits one scored posting to the search that found it. The first credit creates the statistics
// entry, with a title if the search is among `titles`; a posting without a search is counted in
// the outcome alone.
void ScrapeWorker::attribute(const Job& job, const std::map<UUID, std::string>& titles, Outcome& outcome) {
  const auto& search = job.searchID();
  if (!search) return;
  auto entry = outcome.searches.find(*search);
  if (entry == outcome.searches.end()) {
    SearchRunStat stat;
    stat.searchID = *search;
    if (auto title = titles.find(*search); title != titles.end()) stat.title = title->second;
    entry = outcome.searches.emplace(*search, std::move(stat)).first;
  }
  entry->second.scored += 1;
}

std::string ScrapeWorker::engineName(AgentEngine engine) {
  return engine == AgentEngine::codex ? "Codex" : "Claude Code";
}

// ---- the scoring loop ----

void ScrapeWorker::scorePending(AgentEngine engine, const std::string& /*modelName*/, ScrapeProgressState& progress,
                                ScrapeRun& run, Outcome& outcome) {
  // Scores the waiting postings one after another. The outer loop takes a posting, the inner one
  // repeats its agent call until it succeeds, is given up or ends the whole pass; `leave` carries
  // that last case outward. Every exit from the loops except a thrown store failure runs through
  // the final save and the closing message.
  progress.begin("score");
  progress.scored = 0;
  if (!input_.profile || !input_.profile->isComplete) {
    outcome.errors.push_back(noProfileScoringText);
    progress.fail("score", noProfileScoringText);
    return;
  }
  const auto& profile = *input_.profile;

  // Only the ids: each posting is loaded when its turn comes and released after the
  // save that follows, so the loop never holds every waiting posting.
  const auto pending = pendingScoreIDs();
  const int total = static_cast<int>(pending.size());
  progress.toScore = total;
  WorkClock work;
  // Clears a pause an earlier operation left, also when nothing waits.
  send(ScrapeProgressSink::ScoringResumes{std::nullopt});

  const auto titles = input_.searchTitles();
  int streak = 0;
  std::int64_t strongFits = 0;
  std::optional<std::string> stopMessage;

  for (const auto& id : pending) {
    if (isCancelled(progress)) break;
    const auto job = readJob(id);
    if (!job) continue;  // deleted since it was chosen
    progress.detail = "Scoring " + job->title();
    publish(progress, false);

    const auto request = scoringRequest(*job, profile);
    int attempt = 1;
    bool leave = false;
    while (true) {
      std::exception_ptr failure;
      try {
        // Checked before each attempt, so no agent call is started for a result that could no
        // longer be written.
        if (!cancellation_->acceptsResults()) throw CancellationError();
        const ScoreReply reply = suspend([&] { return clients_.score(request, task_); });
        const auto breakdown = reply.breakdown();
        {
          // Held to the end of this block, so the score, the posting's changes and the counters
          // are made under one acceptance. If results were revoked during the agent call, the
          // CancellationError thrown here leaves all of them untouched.
          auto acceptance = cancellation_->beginAcceptance();
          auto score = std::make_shared<Score>();
          score->apply(breakdown, engineName(engine), profile.fingerprint);
          context().insert(score);
          score->setJob(job);
          job->setStatus("scored");
          // A reply without a usable deadline keeps the one the posting already has.
          if (auto deadline = date(reply.deadline)) job->setDeadline(*deadline);
          outcome.scored += 1;
          attribute(*job, titles, outcome);
          // A vetoed posting is no strong fit, however high its overall score.
          if (breakdown.overall() >= strongFitScore && !breakdown.isVetoed()) strongFits += 1;
          committer_.checkpointStrongFits = strongFits;
        }
        // The record takes over the new counts before the save that follows, so that they belong
        // to the same step as the score.
        committer_.record(run, outcome);
        save(false);
      } catch (...) {
        failure = std::current_exception();
      }

      if (!failure) {
        progress.scored = static_cast<int>(outcome.scored);
        progress.strongFits = static_cast<int>(strongFits);
        progress.record("score", work.lap());
        progress.advance("score", static_cast<int>(outcome.scored), total);
        isCancelled(progress);
        publish(progress, false);
        // Only failures in a row count towards the limit; one success starts the count again.
        streak = 0;
        break;
      }

      // The order of these tests matters: cancellation and store failures are sorted out before
      // the policy sees the error, since it would treat a store failure as an ordinary one and
      // call the agent again.
      if (holds<CancellationError>(failure)) {
        progress.cancel();
        leave = true;
        break;
      }
      // Ends the method at once, without the final save below; the caller receives the store
      // failure itself.
      if (holds<PersistenceFailure>(failure)) std::rethrow_exception(failure);
      // Once results are revoked, any other error counts as part of the cancellation and is not
      // reported as a scoring failure.
      if (!cancellation_->acceptsResults()) {
        progress.cancel();
        leave = true;
        break;
      }

      const auto decision = ScoringPolicy::decision(failure, attempt, clock_->date());
      const auto text = describe(failure);
      using Kind = ScoringPolicy::Decision::Kind;
      if (decision.kind == Kind::retry) {
        const auto wait = std::chrono::seconds(decision.seconds);
        // The result of the sleep is not used: a stop cuts the wait short, and the check that
        // follows decides whether to go on.
        suspend([&] { return clock_->sleep(wait, task_); });
        if (isCancelled(progress)) {
          leave = true;
          break;
        }
        attempt += 1;
        continue;
      }
      switch (decision.kind) {
        case Kind::pause:
          // The pause is not waited out here. The resume time is sent on and the pass ends, with
          // the remaining postings still waiting.
          send(ScrapeProgressSink::ScoringResumes{decision.resumesAt});
          outcome.errors.push_back(text);
          send(ScrapeProgressSink::Error{text, false});
          stopMessage = text;
          leave = true;
          break;
        case Kind::cancelled:
          progress.cancel();
          leave = true;
          break;
        // A missing agent or a failed login would meet the next posting too, so the pass ends at
        // the first one.
        case Kind::permanent:
          outcome.errors.push_back(text);
          send(ScrapeProgressSink::Error{text, false});
          stopMessage = text;
          leave = true;
          break;
        case Kind::exhausted:
          // Giving up one posting does not end the pass: its error is noted and the next posting
          // gets its turn, until failureStreakLimit postings in a row have failed.
          streak += 1;
          outcome.errors.push_back("Scoring " + job->title() + ": " + text);
          try {
            // Saved with the pass; later passes try the postings given up fewer times first.
            auto acceptance = cancellation_->beginAcceptance();
            job->setScoreAttempts(job->scoreAttempts() + 1);
          } catch (const CancellationError&) {
            // Results revoked: the app is quitting and nothing more is written.
          }
          if (streak >= failureStreakLimit) {
            send(ScrapeProgressSink::Error{text, false});
            stopMessage =
                sentences::joined("Stopped after " + std::to_string(streak) + " postings in a row failed.", text);
            leave = true;
          }
          break;
        case Kind::retry:
          break;
      }
      // Ends the attempts for this posting. The breaks above leave only the switch, and a retry
      // has already gone back with `continue`.
      break;
    }
    if (leave) break;
  }

  // Also runs after a pause, a cancellation or a stop, so the raised attempt counts are saved
  // before the remaining postings are counted.
  save(true);
  isCancelled(progress);
  const auto remaining = pendingScoreCount();
  // A stop reason comes first, with the number left appended, even if the pass was cancelled
  // meanwhile. A cancelled pass without one closes the step normally, although postings remain;
  // otherwise anything left over marks the step as failed.
  if (stopMessage) {
    progress.fail("score", sentences::joined(*stopMessage, std::to_string(remaining) + " still to score."));
  } else if (remaining == 0 || progress.isCancelled) {
    progress.finish("score");
  } else {
    progress.fail("score", std::to_string(remaining) + " postings could not be scored. Try again from the Jobs menu.");
  }
}

// ---- one scoring for rescore and single ----

void ScrapeWorker::applyScore(const std::shared_ptr<Job>& job, const ProfileInput& profile, AgentEngine engine) {
  // Makes one attempt, without the retries of scorePending, and lets every error through to the
  // caller, who also has to record and save the result.
  const auto request = scoringRequest(*job, profile);
  if (!cancellation_->acceptsResults()) throw CancellationError();
  const ScoreReply reply = suspend([&] { return clients_.score(request, task_); });
  const auto breakdown = reply.breakdown();

  // Held until the method returns, so a revoked result changes neither the score nor the posting.
  auto acceptance = cancellation_->beginAcceptance();
  auto score = job->score();
  const bool isNew = !score;
  if (isNew) score = std::make_shared<Score>();
  score->apply(breakdown, engineName(engine), profile.fingerprint);
  // An existing score is updated in place: a posting never gets a second one.
  if (isNew) context().insert(score);
  score->setJob(job);
  if (auto deadline = date(reply.deadline)) job->setDeadline(*deadline);
  job->setStatus("scored");
}

// ---- operations ----

ScrapeWorker::Outcome ScrapeWorker::performScoreBacklog(AgentEngine engine, const std::string& model) {
  // A sealed worker answers before a run record or any progress is touched.
  if (sealed_) return cancelledOutcome();
  Outcome outcome;
  auto progress = scoringState();
  auto& run = preparedRecord();
  scorePending(engine, model, progress, run, outcome);
  if (!outcome.errors.empty()) send(ScrapeProgressSink::Error{outcome.errors.front(), true});
  return complete(run, progress, outcome);
}

// Scores the prepared selection again, with one attempt per posting. A failing posting adds its
// error and the loop moves on, while a store failure is thrown to the caller.
ScrapeWorker::Outcome ScrapeWorker::performRescoreOutdated(AgentEngine engine, const std::string& /*model*/,
                                                           std::int64_t /*withinDays*/, std::int64_t /*limit*/) {
  if (sealed_) return cancelledOutcome();
  Outcome outcome;
  auto progress = scoringState();
  progress.toScore = static_cast<int>(preparedSelection_.size());
  progress.scored = 0;
  progress.begin("score");
  auto& run = preparedRecord();
  // The loop needs a profile for every request, so its absence ends the operation with an
  // exception, where scorePending notes an error and returns.
  if (!input_.profile) throw PersistenceFailure(noProfileRescoreText);
  const auto titles = input_.searchTitles();
  const auto& profile = *input_.profile;
  std::int64_t rescored = 0;

  for (const auto& id : preparedSelection_) {
    // A store failure the committer has already noted stops the loop before another agent call is
    // spent.
    if (committer_.persistenceFailure) throw PersistenceFailure(*committer_.persistenceFailure);
    // Passes a stop of the task on to the shared cancellation, which the next line and the scoring
    // step consult.
    if (task_.stop_requested()) cancellation_->request();
    if (cancellation_->isCancelled()) progress.cancel();
    if (progress.isCancelled) {
      outcome.errors.push_back(rescoreStoppedText);
      break;
    }
    const auto job = readJob(id);
    if (!job) continue;  // deleted since it was chosen
    progress.detail = "Scoring " + job->title();
    publish(progress, false);

    try {
      applyScore(job, profile, engine);
      rescored += 1;
      attribute(*job, titles, outcome);
      progress.scored = static_cast<int>(rescored);
      run.setScored(rescored);
      outcome.scored = rescored;
      committer_.record(run, outcome);
      save(false);
      isCancelled(progress);
      publish(progress, false);
    } catch (const PersistenceFailure&) {
      // Must stay ahead of the catch-all handler, which would file a store failure as this
      // posting's error and carry on.
      throw;
    } catch (const CancellationError&) {
      progress.cancel();
      break;
    } catch (...) {
      if (!cancellation_->acceptsResults()) {
        progress.cancel();
        break;
      }
      // The posting is not counted in `rescored`: with three postings and one failure, the run
      // shows 2 scored and one error.
      outcome.errors.push_back(job->title() + ": " + describe(std::current_exception()));
    }
  }

  save(true);
  if (!outcome.errors.empty()) send(ScrapeProgressSink::Error{outcome.errors.front(), true});
  return complete(run, progress, outcome);
}

// Scores the first posting of the prepared selection. Errors from scoring, saving and completing
// come back as a failed outcome and not as an exception, unlike in the two operations above.
ScrapeWorker::Outcome ScrapeWorker::scoreOne(AgentEngine engine, const std::string& /*model*/) {
  if (sealed_) return cancelledOutcome();
  Outcome outcome;
  auto progress = scoringState();
  progress.toScore = 1;
  progress.begin("score");
  if (committer_.persistenceFailure) {
    return failed(std::make_exception_ptr(PersistenceFailure(*committer_.persistenceFailure)));
  }
  // The code below dereferences the run and the profile and takes the front of the selection, so
  // all three must be present.
  if (!preparedRun_ || preparedSelection_.empty() || !input_.profile) {
    return failed(std::make_exception_ptr(PersistenceFailure(unavailableText)));
  }
  if (task_.stop_requested()) cancellation_->request();
  if (cancellation_->isCancelled()) progress.cancel();

  if (!progress.isCancelled) {
    bool scored = false;
    try {
      const auto job = readJob(preparedSelection_.front());
      if (!job) throw PersistenceFailure(unavailableText);
      applyScore(job, *input_.profile, engine);
      scored = true;
    } catch (const CancellationError&) {
      progress.cancel();
    } catch (...) {
      return failed(std::current_exception());
    }
    // Without a score there is nothing to record or save; a cancelled operation goes straight to
    // complete().
    if (scored) {
      outcome.scored = 1;
      committer_.record(*preparedRun_, outcome);
      try {
        save(true);
      } catch (const CancellationError&) {
        // A cancellation during the save is no failure; the operation still completes, with its
        // progress marked as cancelled.
        progress.cancel();
      } catch (...) {
        return failed(std::current_exception());
      }
    }
  }

  try {
    return complete(*preparedRun_, progress, outcome);
  } catch (...) {
    return failed(std::current_exception());
  }
}

}  // namespace korvani

#pragma once

// A run worker on a temporary store with fake clients, a recording sink and a clock the
// test controls, for the worker's test programs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Korvani/Store/IngestionExecutor.h"
#include "Korvani/Services/Runs/ScrapeWorker.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "Support/TemporaryFolder.h"

namespace korvani::testing {

// Time that moves only when told to. In `autoAdvance` mode a wait moves the clock by its
// length and returns at once (retry waits, trailing saves); otherwise a wait blocks until
// advance() reaches its end or the stop token is requested.
class ManualRunClock final : public scrapeworker::RunClock {
 public:
  explicit ManualRunClock(bool autoAdvance) : autoAdvance_(autoAdvance) {}

  ContinuousInstant continuousNow() const override {
    std::lock_guard lock(mutex_);
    return ContinuousInstant(elapsed_);
  }
  Instant date() const override {
    std::lock_guard lock(mutex_);
    return base_ + std::chrono::duration_cast<Instant::duration>(elapsed_ - start_);
  }
  bool sleep(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    waits_.push_back(duration);
    if (stop.stop_requested()) return false;
    if (autoAdvance_) {
      elapsed_ += duration;
      return true;
    }
    const auto end = elapsed_ + duration;
    wake_.wait(lock, stop, [&] { return elapsed_ >= end; });
    return !stop.stop_requested();
  }

  void advance(std::chrono::nanoseconds by) {
    {
      std::lock_guard lock(mutex_);
      elapsed_ += by;
    }
    wake_.notify_all();
  }
  // The waits of at least `minimum` (so retry waits, without the trailing saves).
  std::vector<std::chrono::nanoseconds> waits(std::chrono::nanoseconds minimum = std::chrono::seconds(1)) const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::nanoseconds> out;
    for (auto w : waits_) {
      if (w >= minimum) out.push_back(w);
    }
    return out;
  }
  std::size_t sleepers() const {
    std::lock_guard lock(mutex_);
    return waits_.size();
  }
  // Waits (a little, in real time) until `count` waits have begun: a trailing save starts
  // its wait on a thread of its own.
  bool awaitSleepers(std::size_t count) const {
    for (int i = 0; i < 400; ++i) {
      if (sleepers() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  bool autoAdvance_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any wake_;
  static constexpr std::chrono::nanoseconds start_{std::chrono::hours(1000)};
  mutable std::chrono::nanoseconds elapsed_{start_};
  Instant base_ = instant::now();
  mutable std::vector<std::chrono::nanoseconds> waits_;
};

// Every event the worker sent, in order.
class RecordingSink {
 public:
  ScrapeProgressSink sink() {
    return ScrapeProgressSink{[this](const ScrapeProgressSink::Event& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }};
  }
  std::vector<ScrapeProgressSink::Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  template <typename E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const auto& event : events()) {
      if (auto e = std::get_if<E>(&event)) out.push_back(*e);
    }
    return out;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : all<ScrapeProgressSink::Error>()) out.push_back(e.message + (e.ifEmpty ? " [ifEmpty]" : ""));
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ScrapeProgressSink::Event> events_;
};

inline ScoreReply reply(int technical, int experience, int behavioral, int career, std::string location = "PASS",
                        std::string language = "PASS", std::optional<std::string> deadline = std::nullopt) {
  ScoreReply r;
  r.technical = technical;
  r.experience = experience;
  r.behavioral = behavioral;
  r.career = career;
  r.locationVerdict = std::move(location);
  r.languageGate = std::move(language);
  r.deadline = std::move(deadline);
  return r;
}

inline ScoreReply replyWithOverall(int overall, std::string location = "PASS") {
  return reply(overall, overall, overall, overall, std::move(location));
}

class WorkerFixture : public ::testing::Test {
 protected:
  // Also called again inside a table test to start over on a fresh store.
  void SetUp() override {
    container = openModelContainer(folder / ("runs-" + std::to_string(++stores) + ".store"));
    input = RunInput();
    clients = ScrapeClients();
    history = SearchHistorySink();
    sink.clear();
    cancellation = std::make_shared<RunCancellation>();
    task = std::stop_source();
    clock = std::make_shared<ManualRunClock>(true);
    seedContext = std::make_unique<ModelContext>(container->core());
    input.agent.engine = AgentEngine::claude;
    input.agent.executable = "claude";
    input.agent.model = "sonnet";
    input.profile = ProfileInput{"Profile summary", "fp-1", true, true};
    input.setup = SetupProgress::Facts{true, true, true};
    clients.score = [](const ScoringRequest&, std::stop_token) { return replyWithOverall(80); };
  }

  void TearDown() override {
    worker.reset();
    seedContext.reset();
  }

  std::shared_ptr<ScrapeWorker> makeWorker() {
    ScrapeWorker::Setup setup;
    setup.executor = IngestionExecutor::make(container);
    setup.modelContainer = container;
    setup.input = input;
    setup.clients = clients;
    setup.sink = sink.sink();
    setup.history = history;
    setup.cancellation = cancellation;
    setup.operationID = UUID();
    setup.task = task.get_token();
    setup.clock = clock;
    worker = ScrapeWorker::make(std::move(setup));
    return worker;
  }

  // Runs `f` on the worker's executor and waits for it.
  template <typename F>
  auto on(F&& f) {
    return worker->run(std::forward<F>(f)).get();
  }

  // Stores a posting through a context of the test's own.
  std::shared_ptr<Job> addJob(const std::string& title, std::string status = "new",
                              std::string description = "A posting text.", int ageMinutes = 0) {
    auto job = std::make_shared<Job>("key-" + title, title, "Acme", "https://jobs.example/" + title);
    job->setStatus(std::move(status));
    job->setRawDescription(std::move(description));
    job->setFirstSeen(instant::now() - std::chrono::minutes(ageMinutes));
    seedContext->insert(job);
    seedContext->save();
    return job;
  }

  std::vector<std::shared_ptr<Job>> storedJobs() {
    ModelContext context(container->core());
    return context.fetch<Job>();
  }
  std::shared_ptr<Job> storedJob(const std::string& title) {
    for (auto& job : storedJobs()) {
      if (job->title() == title) return job;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<ScrapeRun>> storedRuns() {
    ModelContext context(container->core());
    return context.fetch<ScrapeRun>();
  }

  // prepare, then the work step of the kind, then settle and seal, as the coordinator does.
  ScrapeWorker::Outcome runOperation(const ScrapeWorker::Request& request, AgentEngine engine = AgentEngine::claude) {
    if (!worker) makeWorker();
    return on([&] {
      ScrapeWorker::Outcome outcome;
      try {
        const int selected = worker->prepare(request, runID);
        if (request.kind != "daily" && selected == 0) {
          outcome = ScrapeWorker::Outcome{};
        } else if (request.kind == "daily") {
          outcome = worker->performRunDaily(engine, "sonnet", request.isFirstRun);
        } else if (request.kind == "backlog") {
          outcome = worker->performScoreBacklog(engine, "sonnet");
        } else if (request.kind == "rescore") {
          outcome = worker->performRescoreOutdated(engine, "sonnet", request.withinDays, request.limit);
        } else {
          outcome = worker->scoreOne(engine, "sonnet");
        }
      } catch (...) {
        outcome = worker->failed(std::current_exception());
      }
      worker->settle();
      try {
        worker->finishAndSeal();
      } catch (...) {
        if (outcome.completion != ScrapeWorker::Outcome::Completion::failed) {
          outcome = worker->failed(std::current_exception());
        }
      }
      return outcome;
    });
  }

  // While the worker is held, asks on a thread of its own (as the coordinator does on the
  // main thread) for a Stop, or with `quit` revokes the results; then lets the worker go by
  // `release`. True when the call waited for the release.
  bool stopWaitsFor(bool quit, std::promise<void>& release) {
    auto asked = std::async(std::launch::async, [this, quit] {
      if (quit) {
        cancellation->revokeResults();
      } else {
        cancellation->request();
      }
    });
    const bool waited = asked.wait_for(std::chrono::seconds(20)) == std::future_status::timeout;
    release.set_value();
    asked.wait();
    return waited;
  }

  // The next run of the same store: a new worker, as the coordinator makes one per run.
  void nextRun() {
    worker.reset();
    cancellation = std::make_shared<RunCancellation>();
    task = std::stop_source();
    runID = UUID();
  }

  static ScrapeWorker::Request request(std::string kind) {
    ScrapeWorker::Request r;
    r.kind = std::move(kind);
    return r;
  }

  TemporaryFolder folder;
  std::shared_ptr<ModelContainer> container;
  std::unique_ptr<ModelContext> seedContext;
  RunInput input;
  ScrapeClients clients;
  RecordingSink sink;
  SearchHistorySink history;
  std::shared_ptr<RunCancellation> cancellation = std::make_shared<RunCancellation>();
  std::stop_source task;
  std::shared_ptr<ManualRunClock> clock = std::make_shared<ManualRunClock>(true);
  UUID runID;
  std::shared_ptr<ScrapeWorker> worker;
  int stores = 0;
};

}  // namespace korvani::testing

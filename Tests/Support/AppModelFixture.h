#pragma once

// The app state on a temporary store, with in-memory settings and fake outside clients
// (one portal that returns a fixed set of postings and an agent that scores each one), for
// the coordinator, scheduler, app-state and headless-scrape test programs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/ScrapeService.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Support/MatchReaderProbe.h"
#include "Support/TemporaryFolder.h"

namespace korvani::testing {

// Spins the event loop until `done` holds or `timeout` passes; returns whether it held.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Serves what is queued on the GUI thread now, and what that queues in turn, a few rounds
// deep: the notice of a save made before the call, and a rebuild it asked for, have run
// when it returns.
inline bool settle(int rounds = 3) {
  for (int round = 0; round < rounds; ++round) {
    bool served = false;
    // Goes with this round, so a call never served here cannot reach `served` later.
    QObject context;
    QMetaObject::invokeMethod(&context, [&served] { served = true; }, Qt::QueuedConnection);
    if (!spinUntil([&] { return served; })) return false;
  }
  return true;
}

// A main-thread gate a coroutine can wait at until the test opens it.
class Gate {
 public:
  auto wait() { return eventual_.wait(); }
  void open() { eventual_.resolve(detail::Done{}); }
  void fail(std::exception_ptr error) { eventual_.reject(std::move(error)); }

 private:
  detail::Eventual<detail::Done> eventual_;
};

// Fake outside calls: `postings` results from one ready portal, each scored `overall`.
struct FakeOutside {
  std::atomic<int> searches{0};
  std::atomic<int> scorings{0};
  std::atomic<int> overall{80};
  int postings = 2;
  // Called inside every scoring, on the worker's helper thread (may block on `stop`).
  std::function<void(std::stop_token)> duringScore;
  // "engine/model" of every scoring call, in order.
  std::vector<std::string> scoredWith() {
    std::lock_guard lock(mutex);
    return scoredWith_;
  }

  ScrapeClients clients() {
    ScrapeClients c;
    c.environment.discover = [] {
      Portal portal;
      portal.name = "fakeportal";
      portal.folder = "/nonexistent/fakeportal";
      return std::vector<Portal>{portal};
    };
    c.environment.isRuntimeAvailable = [] { return true; };
    c.search = [this](const Portal&, const std::string& query, const std::string&, std::int64_t, Instant, std::int64_t,
                      std::int64_t, std::stop_token) {
      ++searches;
      std::vector<PortalResult> results;
      for (int i = 0; i < postings; ++i) results.push_back(result(query, i));
      return results;
    };
    c.detail = [this](const Portal&, const std::string& idOrURL, std::stop_token) {
      for (int i = 0; i < postings; ++i) {
        auto r = result("data scientist", i);
        if (r.url == idOrURL || r.id == idOrURL) return r;
      }
      return result("data scientist", 0);
    };
    c.score = [this](const ScoringRequest& request, std::stop_token stop) {
      ++scorings;
      {
        std::lock_guard lock(mutex);
        scoredWith_.push_back(request.configuration.engine.rawValue() + "/" + request.configuration.model);
      }
      if (duringScore) duringScore(stop);
      checkCancellation(stop);
      ScoreReply reply;
      reply.technical = reply.experience = reply.behavioral = reply.career = overall.load();
      reply.locationVerdict = "PASS";
      reply.languageGate = "PASS";
      reply.gaps = {"No Kubernetes"};
      return reply;
    };
    return c;
  }

  static PortalResult result(const std::string& query, int i) {
    PortalResult r;
    r.id = "id-" + std::to_string(i);
    r.title = "Posting " + std::to_string(i) + " for " + query;
    r.company = "Company " + std::to_string(i);
    r.location = "Copenhagen";
    r.url = "https://jobs.example/" + std::to_string(i);
    r.isActive = true;
    r.description = "A role in data. Posting number " + std::to_string(i) + ".";
    return r;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> scoredWith_;
};

class AppModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("APP_STORE");
    defaults = std::make_shared<InMemoryUserDefaults>();
    UserDefaults::setStandard(defaults);
    // Engines resolve through stored paths to small files of ours, never the login shell.
    for (const auto& engine : AgentEngine::allCases()) {
      auto path = folder / ("fake-" + engine.rawValue());
      std::ofstream(path) << "#!/bin/sh\nexit 0\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      defaults->set(engine.pathKey(), UserDefaults::Value(path.string()));
    }
    // A store of its own each time, also when a test sets the fixture up again.
    static int stores = 0;
    container = openModelContainer(folder / ("app-" + std::to_string(++stores) + ".store"),
                                   std::make_shared<QtMainExecutor>());
    readerProbe = std::make_shared<MatchReaderProbe>();
    model = std::make_unique<AppModel>(container, mainExecutor(), readerProbe);
    model->setClientsFactory([this] { return outside.clients(); });
  }

  void TearDown() override {
    // Let an operation still in flight end before the state goes.
    if (model && model->runCoordinator().active()) {
      model->runCoordinator().stop(model->runCoordinator().active());
      spinUntil([&] { return !model->runCoordinator().active(); });
    }
    // Checks the views started on workers (an agent probe, say) end here, not with the
    // event loop, which would drop their resumption and leave their frames behind.
    spinUntil([] { return detail::jobsInFlight().load() == 0; }, std::chrono::seconds(10));
    // Widgets a test let go with deleteLater go now, before the state they refer to; left
    // for a later test's event loop they would still answer notices with this model gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model.reset();
    container.reset();
    UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
  }

  // A complete profile built from a CV, one runnable search, an agent counted as ready.
  void prepareSetup(bool complete = true) {
    auto& context = model->mainContext();
    auto profile = std::make_shared<Profile>();
    profile->setName("Ada");
    profile->setPrimarySkills({"Python"});
    profile->setCvText("Ada, data scientist.");
    context.insert(profile);
    auto search = std::make_shared<SearchQuery>("Data", std::vector<std::string>{"data scientist"}, "Copenhagen");
    context.insert(search);
    context.save();
    model->setAgentReadyOverride(true);
    if (complete) model->setSetupCompleteOverride(true);
  }

  std::shared_ptr<Job> addWaitingJob(const std::string& title) {
    auto job = std::make_shared<Job>("key-" + title, title, "Acme", "https://jobs.example/" + title);
    job->setRawDescription("A posting text.");
    model->mainContext().insert(job);
    model->mainContext().save();
    return job;
  }

  RunCoordinator::Request request(RunCoordinator::Kind kind) {
    RunCoordinator::Request r;
    r.kind = kind;
    r.engine = AgentEngine::claude;
    r.model = "sonnet";
    r.clients = outside.clients();
    return r;
  }

  // A profile build whose work waits at `gate` and then returns `commit`.
  RunCoordinator::Request profileBuild(Gate& gate, std::function<void()> commit = [] {}) {
    auto r = request(RunCoordinator::Kind::profile);
    r.profileWork = [&gate, commit](std::stop_token) -> QCoro::Task<RunCoordinator::Commit> {
      co_await gate.wait();
      co_return commit;
    };
    return r;
  }

  RunCoordinator& coordinator() { return model->runCoordinator(); }

  RunCoordinator::OperationResult finish(std::shared_ptr<RunCoordinator::Handle> handle) {
    EXPECT_TRUE(spinUntil([&] { return handle->isFinished(); })) << "the operation did not end";
    return handle->finishedResult().value_or(RunCoordinator::OperationResult{});
  }

  // Waits for the operation under way, if any, to end. A run with nothing to wait on may end
  // in the same turn of the loop that answered its start, so it may be gone already.
  void finishActive() {
    if (auto handle = coordinator().active()) finish(handle);
  }

  std::vector<std::shared_ptr<ScrapeRun>> runs() { return model->mainContext().fetch<ScrapeRun>(); }

  TemporaryFolder folder;
  std::shared_ptr<InMemoryUserDefaults> defaults;
  std::shared_ptr<ModelContainer> container;
  // Follows the model's match reader.
  std::shared_ptr<MatchReaderProbe> readerProbe;
  std::unique_ptr<AppModel> model;
  FakeOutside outside;
};

}  // namespace korvani::testing

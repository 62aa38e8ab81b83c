#include "Korvani/Concurrency/Async.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace korvani {

namespace {

struct BackgroundJobs {
  std::mutex mutex;
  std::map<std::uint64_t, std::jthread> threads;
  std::uint64_t next = 0;
  std::vector<std::function<void()>> waiters;  // GUI thread only
};

// Destroyed with the program's static objects: a job whose result could no longer be
// handed back (the app had gone) is asked to stop and joined there.
BackgroundJobs& backgroundJobs() {
  static BackgroundJobs jobs;
  return jobs;
}

void finishBackgroundJob(std::uint64_t id, const std::function<void()>& then) {
  auto& jobs = backgroundJobs();
  std::jthread thread;
  {
    std::lock_guard lock(jobs.mutex);
    auto found = jobs.threads.find(id);
    if (found == jobs.threads.end()) return;
    thread = std::move(found->second);
    jobs.threads.erase(found);
  }
  // The work has returned; what is left of the thread is its own end.
  if (thread.joinable()) thread.join();
  detail::jobsInFlight().fetch_sub(1);
  if (then) then();
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(jobs.mutex);
    if (!jobs.threads.empty()) return;
    waiters.swap(jobs.waiters);
  }
  for (auto& waiter : waiters) waiter();
}

}  // namespace

std::atomic<int>& detail::jobsInFlight() {
  static std::atomic<int> count{0};
  return count;
}

void detail::startBackgroundJob(ThreadName name, std::function<std::function<void()>(std::stop_token)> work) {
  auto& jobs = backgroundJobs();
  jobsInFlight().fetch_add(1);
  std::lock_guard lock(jobs.mutex);
  const auto id = jobs.next++;
  jobs.threads.emplace(id, startThread(name, [id, work = std::move(work)](std::stop_token stop) mutable {
    auto then = work(std::move(stop));
    work = nullptr;  // what the job held goes here, off the GUI thread
    postToMain([id, then = std::move(then)] { finishBackgroundJob(id, then); });
  }));
}

void detail::stopBackgroundJobs() {
  auto& jobs = backgroundJobs();
  std::lock_guard lock(jobs.mutex);
  for (auto& [id, thread] : jobs.threads) thread.request_stop();
}

void detail::afterBackgroundJobs(std::function<void()> then) {
  auto& jobs = backgroundJobs();
  {
    std::lock_guard lock(jobs.mutex);
    if (!jobs.threads.empty()) {
      jobs.waiters.push_back(std::move(then));
      return;
    }
  }
  then();
}

int detail::backgroundJobsInFlight() {
  auto& jobs = backgroundJobs();
  std::lock_guard lock(jobs.mutex);
  return static_cast<int>(jobs.threads.size());
}

void postToMain(std::function<void()> job) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // the app is gone; nothing left to resume
  QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

void QtMainExecutor::post(Job job) { postToMain(std::move(job)); }

MainExecutor& mainExecutor() {
  static QtMainExecutor executor;
  return executor;
}

DelayedJob QtMainExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  postToMain([delay, cancelled, job = std::move(job)]() mutable {
    QTimer::singleShot(delay, QCoreApplication::instance(), [cancelled, job = std::move(job)] {
      if (!cancelled->load()) job();
    });
  });
  return DelayedJob(cancelled);
}

}  // namespace korvani

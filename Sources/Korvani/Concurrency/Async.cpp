#include "Korvani/Concurrency/Async.h"

namespace korvani {

std::atomic<int>& detail::jobsInFlight() {
  static std::atomic<int> count{0};
  return count;
}

void postToMain(std::function<void()> job) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // the app is gone; nothing left to resume
  QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

void QtMainExecutor::post(Job job) { postToMain(std::move(job)); }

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

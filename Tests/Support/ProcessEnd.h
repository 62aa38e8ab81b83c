#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Whether processes a test's children started have ended, and the process IDs they wrote.
namespace korvani::testing {

// True once `pid` no longer runs (gone, or a zombie nobody has collected yet).
inline bool processEnded(pid_t pid) {
  if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

// Waits for `pid` to end, at most `limit`: a process that was sent SIGKILL ends at once, one
// nobody ended runs the whole limit.
inline bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (processEnded(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return processEnded(pid);
}

// The processes of `pids` still running once all have ended or `limit` has passed.
inline std::vector<pid_t> stillRunningAfter(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<pid_t> running = pids;
  for (;;) {
    std::erase_if(running, [](pid_t pid) { return processEnded(pid); });
    if (running.empty() || std::chrono::steady_clock::now() >= until) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The process IDs in `file` (white space between them) once it holds at least `count`;
// what it holds after 30 s otherwise.
inline std::vector<pid_t> pidsIn(const std::filesystem::path& file, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<pid_t> pids;
  for (;;) {
    pids.clear();
    std::ifstream in(file);
    pid_t pid = 0;
    while (in >> pid) pids.push_back(pid);
    if (pids.size() >= count || std::chrono::steady_clock::now() >= until) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace korvani::testing

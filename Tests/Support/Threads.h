#pragma once

// This process's threads as /proc shows them: their names, and their nice values as `top -H`
// shows them.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace korvani::testing {

// Calls `visit` with the /proc folder and the name of each thread of this process. A thread
// that ends meanwhile may come with an empty name or not at all; an error walking the folder
// ends the walk there.
template <typename Visit>
void forEachThread(Visit&& visit) {
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error)) {
    std::ifstream comm(task->path() / "comm");
    std::string name;
    std::getline(comm, name);
    visit(task->path(), name);
  }
}

// By name: how many threads of this process have each of `names` (0 for those none has).
inline std::map<std::string, int> threadsNamed(const std::vector<std::string>& names) {
  std::map<std::string, int> found;
  for (const auto& name : names) found[name] = 0;
  forEachThread([&](const std::filesystem::path&, const std::string& name) {
    if (found.contains(name)) ++found[name];
  });
  return found;
}

// By thread id: the nice value of each thread of this process called `name`.
inline std::map<pid_t, int> nicenessOfThreadsNamed(const std::string& name) {
  std::map<pid_t, int> found;
  forEachThread([&](const std::filesystem::path& folder, const std::string& threadName) {
    if (threadName != name) return;
    std::ifstream stat(folder / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto closing = text.rfind(')');
    if (closing == std::string::npos) return;  // the thread ended meanwhile
    // After the name's closing parenthesis: the state is the 3rd field and the nice value the 19th.
    std::istringstream fields(text.substr(closing + 2));
    std::string field;
    int read = 0;
    for (int i = 3; i <= 19 && fields >> field; ++i) read = i;
    if (read == 19) found[static_cast<pid_t>(std::stoi(folder.filename().string()))] = std::stoi(field);
  });
  return found;
}

}  // namespace korvani::testing

#pragma once

// The nice values of this process's threads, read back from /proc as `top -H` shows them.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace korvani::testing {

// By thread id: the nice value of each thread of this process called `name`.
inline std::map<pid_t, int> nicenessOfThreadsNamed(const std::string& name) {
  std::map<pid_t, int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto closing = text.rfind(')');
    if (closing == std::string::npos) continue;  // the thread ended meanwhile
    // After the name's closing parenthesis: the state is the 3rd field and the nice value the 19th.
    std::istringstream fields(text.substr(closing + 2));
    std::string field;
    int read = 0;
    for (int i = 3; i <= 19 && fields >> field; ++i) read = i;
    if (read == 19) found[static_cast<pid_t>(std::stoi(entry.path().filename().string()))] = std::stoi(field);
  }
  return found;
}

}  // namespace korvani::testing

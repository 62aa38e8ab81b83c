#pragma once

#include <string>
#include <vector>

namespace korvani::platform {

// Starts the program at `path` detached from us, as the desktop starts programs: a child
// starts a new session and starts the program, then ends at once and is collected here, so
// the program belongs to no one of ours and nothing is left to wait for. Both start without
// a copy of the app (`ChildStart`). The program gets
// exactly `argv` and `envp`, standard input and output from /dev/null, our standard error,
// no other descriptor of ours, default signal actions, and the descriptor limit we were
// started with. Returns 0 once the program has started, else the error that stopped it.
int startDetached(const std::string& path, std::vector<std::string> argv, std::vector<std::string> envp);

}  // namespace korvani::platform

// The built app as a desktop session starts it: its descriptor table already holds the MCP
// endpoint's connections once the app has threads. Grown later, while the table is shared,
// each doubling waits out a grace period of the kernel's (15-40 ms on a busy machine), and
// the endpoint's first clients would queue behind it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "Korvani/Services/MCP/MCPConnections.h"
#include "Support/AppProcess.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;

// The numbers /proc/<pid>/status gives for `names`; empty once the process is gone.
std::map<std::string, unsigned long> status(pid_t pid, std::initializer_list<const char*> names) {
  std::map<std::string, unsigned long> found;
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    for (const char* name : names) {
      if (line.rfind(std::string(name) + ":", 0) == 0) found[name] = std::stoul(line.substr(std::strlen(name) + 1));
    }
  }
  return found;
}

// The endpoint is off (as it is until the user switches it on), so only the app's start can
// have grown the table.
TEST(DescriptorTableProcess, TheAppHoldsTheEndpointsDescriptorsBeforeItHasASecondThread) {
  testing::TemporaryFolder folder;
  testing::AppProcess app(folder / "user");
  app.variables["KORVANI_FEED"] = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/feed";
  const auto running = app.launch(KORVANI_APP_PROGRAM, {});
  ASSERT_TRUE(running->started()) << "cannot start " << KORVANI_APP_PROGRAM;

  std::map<std::string, unsigned long> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (running->running() && std::chrono::steady_clock::now() < deadline) {
    seen = status(running->pid(), {"Threads", "FDSize"});
    if (seen["Threads"] >= 2) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(seen["Threads"], 2u) << "the app never started a second thread; it wrote:\n" << running->output();
  EXPECT_GT(seen["FDSize"], MCPConnections::descriptorsReserved({}))
      << "with threads running, the descriptor table holds " << seen["FDSize"] << " descriptors";
}

}  // namespace
}  // namespace korvani

#pragma once

#include <filesystem>
#include <string>

#include "Korvani/Services/Agents/AgentRunner.h"

// The real `claude` and `codex` command lines that scripts/setup.sh --tests installs, pinned, into
// .tools/agents for tests only. Tests run them offline and never signed in.
namespace korvani::testing {

inline std::filesystem::path realAgentsBin() {
  return std::filesystem::path(KORVANI_SOURCE_DIR) / ".tools" / "agents" / "node_modules" / ".bin";
}

inline std::filesystem::path realAgent(AgentEngine engine) { return realAgentsBin() / engine.rawValue(); }

// Empty when the engine's real command line is there; else the sentence a test fails with.
inline std::string missingRealAgent(AgentEngine engine) {
  if (agenttext::isExecutableFile(realAgent(engine).string())) return "";
  return "The real " + engine.rawValue() + " command line is not installed at " + realAgent(engine).string() +
         "; run scripts/test.sh (or scripts/setup.sh --tests), which installs it for the tests.";
}

}  // namespace korvani::testing
